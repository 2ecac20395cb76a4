// vornsum's command line: the options, as parsed and checked.
#pragma once

#include <string>
#include <vector>

#include "checksum_line.h"

namespace vornsum {

// Of --quiet, --status and --warn the last one given counts.
enum class Verbosity { kNormal, kQuiet, kStatus, kWarn };

struct Options {
  Algorithm algorithm;
  bool lengthGiven = false;
  std::string backend = "auto";
  bool listBackends = false, tag = false, check = false, zero = false;
  bool binary = false;  // untagged lines mark the name with '*' (-b)
  bool text = false;    // -t came after -b and --tag
  const char *modeOption = nullptr;  // -b or -t, given at all
  Verbosity verbosity = Verbosity::kNormal;
  bool strict = false, ignoreMissing = false;
  const char *checkOnly = nullptr;   // the first check-only option given
  unsigned jobs = 1;
  std::vector<std::string> files;
};

// The options and files of the command line; --help and --version are
// answered here, and a usage error ends the program (status 2).
Options parseOptions(int argc, char **argv);

}  // namespace vornsum
