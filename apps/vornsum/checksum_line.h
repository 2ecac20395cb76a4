// The text forms vornsum reads and writes: algorithm tags, checksum lines in
// both forms (untagged "HEX  NAME" and tagged "VORN1280-512 (NAME) = HEX"),
// the escaping of awkward file names, and the quoting of names in messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornsum {

struct Algorithm {
  int width = 1280;
  bool dm12 = false;
  int bits = 512;
  bool operator==(const Algorithm &) const = default;
};

// The algorithms are libvorn's table of them.
// Whether the width, step and length make one of them.
bool isAlgorithm(const Algorithm &a);
// Its name: "VORN1280-512", "VORN1280-DM12-512", "VORN1536-1024".
std::string tagOf(const Algorithm &a);
// The name without the length: "VORN1280-DM12".
std::string familyOf(int width, bool dm12);
// Every width and step, in the table's order.
std::vector<Algorithm> families();
// Reads a tag, in upper case as written; nullopt unless it names one of the
// algorithms.
std::optional<Algorithm> parseTag(std::string_view tag);

std::string hexOf(const unsigned char *bytes, size_t n);

// A name in an output line: names holding a backslash, newline or carriage
// return are written with those escaped (\\, \n, \r), and the line then
// starts with a backslash.
bool needsEscape(std::string_view name);
std::string escapeName(std::string_view name);

// A name quoted for an error message, as a shell would need it.
std::string quoteName(std::string_view name);

// The two forms of untagged line, which one list does not mix: "HEX NAME"
// (one blank) and "HEX  NAME" or "HEX *NAME" (a blank and a mark). The first
// untagged line of a list decides; in a list of the first form a space or
// '*' after the blank is part of the name, and in a list of the second form
// a line without the mark is improper. That way a file whose name starts
// with a space is never checked in place of another.
enum class UntaggedForm { kUndecided, kOneSpace, kTwoCharacter };

// One line of a checksum file, without its line terminator.
struct ChecksumLine {
  enum Kind { kSkip, kImproper, kEntry } kind = kImproper;
  bool tagged = false;  // the line names its algorithm
  // The form an untagged line was read in, once its digest was read: the
  // form it decides for its list when it is the first.
  UntaggedForm form = UntaggedForm::kUndecided;
  Algorithm algorithm;
  std::string name;
  std::vector<unsigned char> digest;
};

// Lines are "HEX  NAME" (a single blank, or a blank and '*', also separate
// digest and name, in the list's `form`) or "TAG (NAME) = HEX" (the space
// after the tag and the blanks around '=' may be left out). Empty lines and
// lines starting with '#' are skipped; a line of blanks is improper. A NUL
// byte ends the name. Untagged lines take their digest length from the
// number of hex digits and their width and step from `untagged`. A digest
// length given by the user (wantBits > 0) must match every line.
ChecksumLine parseChecksumLine(std::string_view line, Algorithm untagged,
                               int wantBits, UntaggedForm form);

}  // namespace vornsum
