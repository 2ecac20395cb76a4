/*
 * Turns the command line into one Options value, or ends the program with a usage error, the help
 * text or the version. parseOptions sets the defaults and walks the arguments with getopt_long,
 * and applyOption stores each option as it comes, judging its value on its own. Rules that involve
 * several options wait for validate, which runs after the last argument, so that most of them do
 * not depend on the order of the options. The helpers read getopt's global variables (optarg,
 * optopt), so parsing belongs on one thread, and an argument must be used before the next
 * getopt_long call.
 */
#include "options.h"

#include <getopt.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

#include <thread>

#include "output.h"
#include "vorn/vorn.h"

#ifndef VORNSUM_VERSION
// Printed through %s by --version, so a definition given by the build has to be a quoted string.
#define VORNSUM_VERSION "unknown"
#endif

namespace vornsum {
namespace {

// Some facts here are repeated by hand and must change together with the code: the limit of eight
// files is kLanes in hash_jobs.h, and the exit statuses are the constants in output.h.
const char kHelp[] =
    "Usage: vornsum [OPTION]... [FILE]...\n"
    "Print or check Vorn checksums.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "  -l, --length=BITS     digest length: 512 (default), 768 or 1024\n"
    "  -w, --width=WIDTH     permutation width: 1280 (default) or 1536\n"
    "      --dm12            absorb with the DM12 block step (width 1280)\n"
    "      --backend=NAME    hash with the library NAME, or 'auto' (default)\n"
    "      --list-backends   list the libraries, whether this processor can\n"
    "                          run them, and which one 'auto' picks\n"
    "  -b, --binary          mark names with '*' in untagged lines (files are\n"
    "                          always read as they are)\n"
    "  -c, --check           read checksums from the FILEs and check them\n"
    "      --tag             create tagged checksum lines\n"
    "  -t, --text            no '*' mark (default)\n"
    "  -z, --zero            end each output line with NUL, not newline,\n"
    "                          and disable file name escaping\n"
    "  -j, --jobs=N          hash with up to N threads (default: the number\n"
    "                          of processors), each up to eight files at once\n"
    "\n"
    "The following five options are useful only when verifying checksums:\n"
    "      --ignore-missing  don't fail or report status for missing files\n"
    "      --quiet           don't print OK for each successfully verified "
    "file\n"
    "      --status          don't output anything, status code shows "
    "success\n"
    "      --strict          exit non-zero for improperly formatted checksum "
    "lines\n"
    "      --warn            warn about improperly formatted checksum lines\n"
    "Of --quiet, --status and --warn the last one given counts.\n"
    "\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Lines are 'HEX  NAME' or, with --tag, 'VORN1280-512 (NAME) = HEX'\n"
    "(VORN1280-DM12-512 for the DM12 step). Names holding a backslash,\n"
    "newline or carriage return are escaped and the line starts with '\\'.\n"
    "When checking, untagged lines take the digest length from the number of\n"
    "hex digits, and the width and step from --width and --dm12.\n"
    "Standard input, FIFOs and devices are read one at a time, in order.\n"
    "\n"
    "The environment variable VORN_CPU hides processor features from the\n"
    "choice of library: VORN_CPU=-avx512, or VORN_CPU=-avx2,-avx512 for\n"
    "portable code only. It never adds features; --list-backends shows its\n"
    "effect, and a malformed value is an error.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or a\n"
    "checksum did not match, 2 on a usage error.\n";

// The affinity mask comes first, so a process confined to 2 of 16 processors gets 2 threads. If
// the call fails, for instance because the system has more processors than cpu_set_t can hold, the
// library's count is used; that may be 0 for unknown, hence the final 1. The result is at least 1.
unsigned processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n != 0 ? n : 1;
}

// Takes plain decimal digits only: a sign, a space, a suffix or empty text fails, while leading
// zeros pass. On failure `value` is left as it was.
bool parseNumber(const char *text, long max, long &value) {
  if (text == nullptr || *text == '\0') return false;
  long v = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after every digit keeps v from overflowing however long the text is, since v is at
    // most max before it is multiplied. With max 4096, "4097" goes 4, 40, 409, 4097 and fails at
    // the last digit.
    if (v > max) return false;
  }
  value = v;
  return true;
}

// Values start above every character code, so a long option without a short form cannot be
// mistaken for a letter in applyOption's switch.
enum {
  kDm12 = 256, kBackend, kListBackends, kTag, kQuiet, kStatus, kStrict,
  kWarn, kIgnoreMissing, kHelpOption, kVersion
};

// With a null flag field getopt_long returns the last field, so --length and -l reach the same
// case. The all-zero entry marks the end of the table and must stay last.
const option kLongOptions[] = {
    {"length", required_argument, nullptr, 'l'},
    {"width", required_argument, nullptr, 'w'},
    {"dm12", no_argument, nullptr, kDm12},
    {"backend", required_argument, nullptr, kBackend},
    {"list-backends", no_argument, nullptr, kListBackends},
    {"binary", no_argument, nullptr, 'b'},
    {"check", no_argument, nullptr, 'c'},
    {"tag", no_argument, nullptr, kTag},
    {"text", no_argument, nullptr, 't'},
    {"zero", no_argument, nullptr, 'z'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, kQuiet},
    {"status", no_argument, nullptr, kStatus},
    {"strict", no_argument, nullptr, kStrict},
    {"warn", no_argument, nullptr, kWarn},
    {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0}};

// Whether an algorithm has this width (bits 0: any) and length (width 0: any).
bool someAlgorithmHas(long width, long bits) {
  for (size_t i = 0; i < vorn_algorithm_count(); ++i) {
    const vorn_algorithm &v = *vorn_algorithm_at(i);
    if ((width == 0 || v.width == width) && (bits == 0 || v.digest_bits == bits))
      return true;
  }
  return false;
}

// Keeps the first name for validate's message. Only the pointer is stored, so `name` must outlive
// the options; the callers pass string literals.
void checkOnlyOption(Options &o, const char *name) {
  if (o.checkOnly == nullptr) o.checkOnly = name;
}

// Applies one option that getopt_long returned; `given` is how it was
// written, for messages.
void applyOption(Options &o, int c, const char *given) {
  long v = 0;
  switch (c) {
    case 'l':
      // Zero needs its own test because someAlgorithmHas takes it as "any" and would accept it.
      // usageError does not return, so a bad value never reaches the assignment.
      if (!parseNumber(optarg, 100000, v) || v == 0 || !someAlgorithmHas(0, v))
        usageError(std::string("invalid digest length '") + optarg +
                   "' (512, 768 or 1024)");
      o.algorithm.bits = static_cast<int>(v);
      o.lengthGiven = true;
      break;
    case 'w':
      if (!parseNumber(optarg, 100000, v) || v == 0 || !someAlgorithmHas(v, 0))
        usageError(std::string("invalid width '") + optarg + "' (1280 or 1536)");
      o.algorithm.width = static_cast<int>(v);
      break;
    case 'j':
      if (!parseNumber(optarg, 4096, v) || v < 1)
        usageError(std::string("invalid number of jobs '") + optarg +
                   "' (1 to 4096)");
      o.jobs = static_cast<unsigned>(v);
      break;
    case kDm12: o.algorithm.dm12 = true; break;
    case kBackend: o.backend = optarg; break;
    case kListBackends: o.listBackends = true; break;
    case 'c': o.check = true; break;
    case 'z': o.zero = true; break;
    // The later of -b and -t wins, but modeOption stays set either way, so that validate can
    // reject both with --check.
    case 'b': o.binary = true; o.text = false; o.modeOption = "-b"; break;
    case 't': o.binary = false; o.text = true; o.modeOption = "-t"; break;
    // Clearing text makes the order count: "-t --tag" is accepted, while "--tag -t" sets text
    // again and validate refuses it.
    case kTag: o.tag = true; o.text = false; break;
    case kQuiet: o.verbosity = Verbosity::kQuiet; checkOnlyOption(o, "--quiet"); break;
    case kStatus: o.verbosity = Verbosity::kStatus; checkOnlyOption(o, "--status"); break;
    case kWarn: o.verbosity = Verbosity::kWarn; checkOnlyOption(o, "--warn"); break;
    case kStrict: o.strict = true; checkOnlyOption(o, "--strict"); break;
    case kIgnoreMissing: o.ignoreMissing = true; checkOnlyOption(o, "--ignore-missing"); break;
    // Exits during parsing, so later arguments are not looked at and validate does not run. finish
    // reports a failed write, which is why the result of fputs is not tested.
    case kHelpOption:
      fputs(kHelp, stdout);
      exit(finish(kExitOk));
    case kVersion:
      printf("vornsum (Vorn) %s\n", VORNSUM_VERSION);
      exit(finish(kExitOk));
    case ':':
      usageError(std::string("option '") + given + "' requires an argument");
    default:
      if (optopt != 0)
        usageError(std::string("invalid option -- '") +
                   static_cast<char>(optopt) + "'");
      usageError(std::string("unrecognized option '") + given + "'");
  }
}

// Options that do not go together, or a backend nobody has.
void validate(const Options &o) {
  // Has to wait for the whole command line, since --width may follow --dm12. The widths in the
  // message come from families(), joined by " and " from the second one on.
  if (!isAlgorithm(o.algorithm)) {
    std::string widths;
    for (const Algorithm &f : families())
      if (f.dm12) widths += (widths.empty() ? "" : " and ") + std::to_string(f.width);
    usageError("the DM12 step exists for width " + widths + " only");
  }
  if (o.check && o.tag)
    usageError("the --tag option is meaningless when verifying checksums");
  if (o.check && o.modeOption != nullptr)
    usageError("the --binary and --text options are meaningless when "
               "verifying checksums");
  if (o.check && o.zero)
    usageError("the --zero option is not supported when verifying checksums");
  if (o.tag && o.text) usageError("--tag does not support --text mode");
  // For "--quiet --strict" without --check, the message names --quiet, the first one given.
  if (!o.check && o.checkOnly != nullptr)
    usageError(std::string("the ") + o.checkOnly +
               " option is meaningful only when verifying checksums");
  // "auto" asks for a choice and is not looked up as a library name.
  if (o.backend != "auto") {
    // A name that no backend has is a usage error; a known one that cannot
    // be used here is reported when it is needed.
    bool known = false;
    for (size_t i = 0; i < vorn_backend_count(); ++i) {
      vorn_backend_info info;
      vorn_backend_describe(i, &info);
      known = known || o.backend == info.name;
    }
    if (!known)
      usageError("unknown backend '" + o.backend + "'", "--list-backends");
  }
}

}  // namespace

Options parseOptions(int argc, char **argv) {
  Options o;
  // Set before the loop so that -j can replace it.
  o.jobs = processorCount();
  // Stops getopt_long from printing its own messages; applyOption words them instead.
  opterr = 0;
  for (;;) {
    const int prev = optind;
    // The leading colon makes a missing argument come back as ':' and not '?', which lets
    // applyOption tell it from an unknown option.
    const int c = getopt_long(argc, argv, ":l:w:bctzj:", kLongOptions, nullptr);
    if (c == -1) break;
    applyOption(o, c, argv[prev]);
  }
  // What is left from optind on are the operands, including names that start with '-' after a
  // "--".
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[i]);
  // From here on files holds at least one name, so later code needs no case for an empty list.
  if (o.files.empty()) o.files.push_back("-");
  validate(o);
  return o;
}

}  // namespace vornsum
