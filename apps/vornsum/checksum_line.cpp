#include "checksum_line.h"

#include <algorithm>
#include <cctype>

#include "vorn/vorn.h"

namespace vornsum {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads exactly bits/4 hex digits.
std::optional<std::vector<unsigned char>> parseHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::string> unescapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

Algorithm fromTable(const vorn_algorithm &v) {
  return {v.width, v.step == VORN_STEP_DM12, v.digest_bits};
}

const vorn_algorithm *find(const Algorithm &a) {
  for (size_t i = 0; i < vorn_algorithm_count(); ++i)
    if (fromTable(*vorn_algorithm_at(i)) == a) return vorn_algorithm_at(i);
  return nullptr;
}

}  // namespace

bool isAlgorithm(const Algorithm &a) { return find(a) != nullptr; }

std::string tagOf(const Algorithm &a) {
  const vorn_algorithm *v = find(a);
  return v != nullptr ? v->name : "";
}

std::string familyOf(int width, bool dm12) {
  for (size_t i = 0; i < vorn_algorithm_count(); ++i) {
    const vorn_algorithm &v = *vorn_algorithm_at(i);
    if (v.width == width && (v.step == VORN_STEP_DM12) == dm12) {
      const std::string name = v.name;
      return name.substr(0, name.rfind('-'));
    }
  }
  return "";
}

std::vector<Algorithm> families() {
  std::vector<Algorithm> out;
  for (size_t i = 0; i < vorn_algorithm_count(); ++i) {
    Algorithm a = fromTable(*vorn_algorithm_at(i));
    a.bits = 0;
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

std::optional<Algorithm> parseTag(std::string_view tag) {
  const std::string name(tag);
  const vorn_algorithm *v = vorn_algorithm_find(name.c_str());
  // libvorn's lookup ignores case; tags are written in upper case. A NUL in
  // the tag makes the two differ too.
  if (v == nullptr || name != v->name) return std::nullopt;
  return fromTable(*v);
}

std::string hexOf(const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

bool needsEscape(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

std::string escapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string quoteName(std::string_view name) {
  auto safe = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("%+,-./:=@_^").find(c) !=
                                  std::string_view::npos;
  };
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  bool allSafe = !name.empty(), hasQuote = false, hasControl = false,
       hasShellSpecial = false;
  for (unsigned char c : name) {
    allSafe = allSafe && safe(c);
    hasQuote = hasQuote || c == '\'';
    hasControl = hasControl || control(c);
    hasShellSpecial =
        hasShellSpecial || std::string_view("\"$`\\!").find(static_cast<char>(c)) !=
                               std::string_view::npos;
  }
  if (allSafe) return std::string(name);
  if (hasQuote && !hasControl && !hasShellSpecial) {
    std::string quoted = "\"";
    quoted.append(name);
    quoted += '"';
    return quoted;
  }
  std::string out = "'";
  for (unsigned char c : name) {
    if (c == '\'') {
      out += "'\\''";
    } else if (control(c)) {
      out += "'$'\\";
      switch (c) {
        case '\n': out += 'n'; break;
        case '\t': out += 't'; break;
        case '\r': out += 'r'; break;
        default: {
          const char oct[] = {static_cast<char>('0' + (c >> 6)),
                              static_cast<char>('0' + ((c >> 3) & 7)),
                              static_cast<char>('0' + (c & 7)), 0};
          out += oct;
        }
      }
      out += "''";
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "'";
  // Drop the empty quotes a leading or trailing control character leaves.
  if (out.size() > 2 && out.compare(0, 2, "''") == 0) out.erase(0, 2);
  if (out.size() > 2 && out.compare(out.size() - 2, 2, "''") == 0)
    out.erase(out.size() - 2);
  return out;
}

namespace {

// Everything from the first NUL byte on is ignored, as in a C string.
std::string_view beforeNul(std::string_view s) {
  return s.substr(0, s.find('\0'));
}

// "TAG (NAME) = HEX": the tag, at most one space, the name up to the last
// ')', and '=' with any blanks around it. Fills r.algorithm, r.digest and
// rawName; false if the line is not of that form.
bool parseTagged(std::string_view rest, ChecksumLine &r,
                 std::string_view &rawName) {
  size_t p = 0;
  while (p < rest.size() && rest[p] != ' ' && rest[p] != '(') ++p;
  const auto a = parseTag(rest.substr(0, p));
  if (!a) return false;
  if (p < rest.size() && rest[p] == ' ') ++p;
  if (p == rest.size() || rest[p] != '(') return false;
  const size_t open = p + 1, close = rest.rfind(')');
  if (close == std::string_view::npos || close < open) return false;
  rawName = rest.substr(open, close - open);
  std::string_view tail = beforeNul(rest.substr(close + 1));
  while (!tail.empty() && isBlank(tail.front())) tail.remove_prefix(1);
  if (tail.empty() || tail.front() != '=') return false;
  tail.remove_prefix(1);
  while (!tail.empty() && isBlank(tail.front())) tail.remove_prefix(1);
  if (tail.size() != static_cast<size_t>(a->bits) / 4) return false;
  auto digest = parseHex(tail);
  if (!digest) return false;
  r.tagged = true;
  r.algorithm = *a;
  r.digest = std::move(*digest);
  return true;
}

// "HEX NAME": the hex digits, one blank, and a name, which a second space
// or a '*' (the other tools' mode mark) precedes in the two-character form.
// A space or '*' after the blank makes that form unless it is all that is
// left. Fills r.algorithm, r.digest and rawName; false if the line is not
// of either form, or of the other form than the list's.
bool parseUntagged(std::string_view rest, Algorithm untagged,
                   UntaggedForm form, ChecksumLine &r,
                   std::string_view &rawName) {
  rest = beforeNul(rest);
  size_t hexLen = 0;
  while (hexLen < rest.size() && hexValue(rest[hexLen]) >= 0) ++hexLen;
  const int bits = static_cast<int>(hexLen * 4);
  if (!isAlgorithm({untagged.width, untagged.dm12, bits}) ||
      hexLen == rest.size() || !isBlank(rest[hexLen]))
    return false;
  size_t p = hexLen + 1;
  const bool marked =
      p + 1 < rest.size() && (rest[p] == ' ' || rest[p] == '*');
  if (!marked && form == UntaggedForm::kTwoCharacter) return false;
  if (marked && form != UntaggedForm::kOneSpace) {
    r.form = UntaggedForm::kTwoCharacter;
    ++p;
  } else {
    r.form = UntaggedForm::kOneSpace;
  }
  rawName = rest.substr(p);
  r.algorithm = untagged;
  r.algorithm.bits = bits;
  r.digest = *parseHex(rest.substr(0, hexLen));
  return true;
}

}  // namespace

ChecksumLine parseChecksumLine(std::string_view line, Algorithm untagged,
                               int wantBits, UntaggedForm form) {
  ChecksumLine r;
  if (line.empty() || line[0] == '#') {
    r.kind = ChecksumLine::kSkip;
    return r;
  }
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size()) return r;  // only blanks: improper
  bool escaped = false;
  if (line[i] == '\\') {
    escaped = true;
    ++i;
  }
  const std::string_view rest = line.substr(i);
  std::string_view rawName;
  const bool parsed = rest.substr(0, 4) == "VORN"
                          ? parseTagged(rest, r, rawName)
                          : parseUntagged(rest, untagged, form, r, rawName);
  if (!parsed) return r;
  if (wantBits > 0 && r.algorithm.bits != wantBits) {
    r.form = UntaggedForm::kUndecided;  // not a line of this list at all
    return r;
  }
  rawName = beforeNul(rawName);
  if (rawName.empty()) return r;
  if (escaped) {
    auto name = unescapeName(rawName);
    if (!name) return r;
    r.name = std::move(*name);
  } else {
    r.name = std::string(rawName);
  }
  r.kind = ChecksumLine::kEntry;
  return r;
}

}  // namespace vornsum
