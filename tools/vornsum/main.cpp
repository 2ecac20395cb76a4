// vornsum: print or check Vorn checksums, in the manner of the usual
// checksum tools.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checksum_line.h"
#include "hash_jobs.h"
#include "vorn/vorn.h"

#ifndef VORNSUM_VERSION
#define VORNSUM_VERSION "unknown"
#endif

namespace vornsum {
namespace {

constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2;

struct Options {
  Algorithm algorithm;
  // Tells an explicit --length=512 from the default 512. Checking needs the difference, because
  // the parser is given a digest length only when the user chose one.
  bool lengthGiven = false;
  std::string backend = "auto";
  bool listBackends = false, tag = false, check = false;
  bool quiet = false, status = false, strict = false, warn = false,
       ignoreMissing = false;
  unsigned jobs = 1;
  std::vector<std::string> files;
};

// ---- messages ------------------------------------------------------------

// Standard output is flushed before anything goes to standard error, so that
// the two read in order when they share a terminal or a file.
void message(const std::string &text) {
  fflush(stdout);
  fprintf(stderr, "vornsum: %s\n", text.c_str());
}

void fileError(const std::string &name, int error) {
  message(quoteName(name) + ": " + strerror(error));
}

// Does not return, so callers can use it as a plain statement inside a condition or a switch case
// and rely on the values being valid afterwards.
[[noreturn]] void usageError(const std::string &text,
                             const char *hint = "--help") {
  fflush(stdout);
  fprintf(stderr, "vornsum: %s\nTry 'vornsum %s' for more information.\n",
          text.c_str(), hint);
  exit(kExitUsage);
}

// Writes by length rather than up to a terminator. The result of fwrite is not looked at here,
// because main tests the stream once at the end.
void out(const std::string &text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

// ---- options -------------------------------------------------------------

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
    "      --tag             create tagged checksum lines\n"
    "  -c, --check           read checksums from the FILEs and check them\n"
    "  -j, --jobs=N          hash up to N files at once (default: the number\n"
    "                          of processors)\n"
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
    "\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Lines are 'HEX  NAME' or, with --tag, 'VORN1280-512 (NAME) = HEX'\n"
    "(VORN1280-DM12-512 for the DM12 step). Names holding a backslash,\n"
    "newline or carriage return are escaped and the line starts with '\\'.\n"
    "When checking, untagged lines take the digest length from the number of\n"
    "hex digits, and the width and step from --width and --dm12.\n"
    "\n"
    "The environment variable VORN_CPU hides processor features from the\n"
    "choice of library: VORN_CPU=-avx512, or VORN_CPU=-avx2,-avx512 for\n"
    "portable code only. It never adds features; --list-backends shows its\n"
    "effect, and a malformed value is an error.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or a\n"
    "checksum did not match, 2 on a usage error.\n";

unsigned processorCount() {
  cpu_set_t set;
  // The affinity mask counts the processors this process may run on: when it is pinned to 2 of 64,
  // the answer is 2. If the call fails, the standard library's count is used, which may be 0 when
  // unknown and then becomes 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n != 0 ? n : 1;
}

// Accepts decimal digits alone, so signs, spaces and an empty string are refused. The output value
// is left untouched on failure.
bool parseNumber(const char *text, long max, long &value) {
  if (text == nullptr || *text == '\0') return false;
  long v = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v from overflowing however long the text is. With max 100000,
    // v is at most 100000 before a step and so at most 1000009 after it.
    if (v > max) return false;
  }
  value = v;
  return true;
}

// Returns only when the options fit together. A bad value or combination ends the program through
// usageError, and --help and --version exit from inside the loop, so callers need no validation of
// their own.
Options parseOptions(int argc, char **argv) {
  enum {
    // Numbering starts above the range of a char, so that long-only options cannot collide with
    // the letters that share the switch below.
    kDm12 = 256, kBackend, kListBackends, kTag, kQuiet, kStatus, kStrict,
    kWarn, kIgnoreMissing, kHelpOption, kVersion
  };
  static const option kLong[] = {
      {"length", required_argument, nullptr, 'l'},
      {"width", required_argument, nullptr, 'w'},
      {"dm12", no_argument, nullptr, kDm12},
      {"backend", required_argument, nullptr, kBackend},
      {"list-backends", no_argument, nullptr, kListBackends},
      {"tag", no_argument, nullptr, kTag},
      {"check", no_argument, nullptr, 'c'},
      {"jobs", required_argument, nullptr, 'j'},
      {"quiet", no_argument, nullptr, kQuiet},
      {"status", no_argument, nullptr, kStatus},
      {"strict", no_argument, nullptr, kStrict},
      {"warn", no_argument, nullptr, kWarn},
      {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};

  Options o;
  o.jobs = processorCount();
  const char *checkOnly = nullptr;  // the first check-only option seen
  // Silences getopt's own messages, since the ':' and default cases word their own.
  opterr = 0;
  for (;;) {
    const int prev = optind;
    // The leading colon in the option string makes getopt_long return ':' for a missing argument
    // instead of '?', which separates that case from an unknown option.
    const int c = getopt_long(argc, argv, ":l:w:cj:", kLong, nullptr);
    if (c == -1) break;
    long v = 0;
    switch (c) {
      case 'l':
        if (!parseNumber(optarg, 100000, v) ||
            (v != 512 && v != 768 && v != 1024))
          usageError(std::string("invalid digest length '") + optarg +
                     "' (512, 768 or 1024)");
        o.algorithm.bits = static_cast<int>(v);
        o.lengthGiven = true;
        break;
      case 'w':
        if (!parseNumber(optarg, 100000, v) || (v != 1280 && v != 1536))
          usageError(std::string("invalid width '") + optarg +
                     "' (1280 or 1536)");
        o.algorithm.width = static_cast<int>(v);
        break;
      case kDm12: o.algorithm.dm12 = true; break;
      case kBackend: o.backend = optarg; break;
      case kListBackends: o.listBackends = true; break;
      case kTag: o.tag = true; break;
      case 'c': o.check = true; break;
      case 'j':
        if (!parseNumber(optarg, 4096, v) || v < 1)
          usageError(std::string("invalid number of jobs '") + optarg +
                     "' (1 to 4096)");
        o.jobs = static_cast<unsigned>(v);
        break;
      // The first check-only option is kept, so '--quiet --warn' without --check complains about
      // --quiet.
      case kQuiet: o.quiet = true; checkOnly = checkOnly ? checkOnly : "--quiet"; break;
      case kStatus: o.status = true; checkOnly = checkOnly ? checkOnly : "--status"; break;
      case kStrict: o.strict = true; checkOnly = checkOnly ? checkOnly : "--strict"; break;
      case kWarn: o.warn = true; checkOnly = checkOnly ? checkOnly : "--warn"; break;
      case kIgnoreMissing:
        o.ignoreMissing = true;
        checkOnly = checkOnly ? checkOnly : "--ignore-missing";
        break;
      case kHelpOption:
        fputs(kHelp, stdout);
        exit(kExitOk);
      case kVersion:
        printf("vornsum (Vorn) %s\n", VORNSUM_VERSION);
        exit(kExitOk);
      case ':':
        usageError(std::string("option '") + argv[prev] +
                   "' requires an argument");
      default:
        if (optopt != 0)
          usageError(std::string("invalid option -- '") +
                     static_cast<char>(optopt) + "'");
        usageError(std::string("unrecognized option '") + argv[prev] + "'");
    }
  }
  // Once getopt_long has returned -1, everything from optind on is an operand. No operand at all
  // means standard input, also with --check.
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[i]);
  if (o.files.empty()) o.files.push_back("-");

  // Combinations are tested after the loop, so the order of the options on the command line does
  // not matter: '--dm12 --width=1536' and the reverse are both refused.
  if (o.algorithm.dm12 && o.algorithm.width != 1280)
    usageError("the DM12 step exists for width 1280 only");
  if (o.check && o.tag)
    usageError("the --tag option is meaningless when verifying checksums");
  if (!o.check && checkOnly != nullptr)
    usageError(std::string("the ") + checkOnly +
               " option is meaningful only when verifying checksums");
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
  return o;
}

// ---- backends ------------------------------------------------------------

// The backend for each width and step, opened once.
class Backends {
 public:
  explicit Backends(std::string name) : name_(std::move(name)) {}

  // The backend, or null with `error` set.
  const vorn_backend *get(const Algorithm &a, std::string &error,
                          int *status = nullptr) {
    // The digest length is not part of the key, so one entry serves 512, 768 and 1024 bits of the
    // same width and step.
    auto key = std::make_pair(a.width, a.dm12);
    auto it = opened_.find(key);
    // Failures are stored as well as successes. A checksum file with a thousand lines of one
    // unusable algorithm tries to open it once and gets the same error for each line.
    if (it == opened_.end()) {
      Entry e;
      e.status = vorn_backend_open(a.width,
                                   a.dm12 ? VORN_STEP_DM12 : VORN_STEP_EDMC,
                                   name_.c_str(), &e.backend);
      // The text is copied into the entry because later lookups are answered from the map, without
      // a library call that could supply it again.
      if (e.status != VORN_OK) e.error = vorn_last_error();
      it = opened_.emplace(key, e).first;
    }
    // On success this clears whatever the caller's string held, as the stored error is then empty.
    error = it->second.error;
    if (status != nullptr) *status = it->second.status;
    return it->second.backend;
  }

 private:
  // A failed open leaves the backend null and fills in the status and the text.
  struct Entry {
    const vorn_backend *backend = nullptr;
    int status = VORN_OK;
    std::string error;
  };
  std::string name_;
  std::map<std::pair<int, bool>, Entry> opened_;
};

// The exit status reflects VORN_CPU alone: a malformed value gives 1, while missing or unusable
// libraries are just shown in the table and still give 0.
int listBackends() {
  const char *dir = vorn_library_dir();
  printf("Libraries are loaded from %s\n", dir != nullptr ? dir : "(unknown)");
  // A bit set in detected but not in usable is one that VORN_CPU hides: detected 3 with usable 1
  // marks the second feature as hidden. When the variable is malformed, usable is not consulted
  // and just absent features are marked.
  unsigned detected = 0, usable = 0;
  const int cpuStatus = vorn_cpu_features(&detected, &usable);
  std::string cpuLine = "Processor features:";
  // Walks the bits 1, 2, 4 and so on until one has no name, so the named features have to be
  // contiguous from the lowest bit; a gap would end the list early.
  for (unsigned bit = 1; vorn_cpu_feature_name(bit) != nullptr; bit <<= 1)
    cpuLine += std::string(" ") + vorn_cpu_feature_name(bit) +
               (!(detected & bit)                          ? " (absent)"
                : cpuStatus == VORN_OK && !(usable & bit) ? " (hidden by VORN_CPU)"
                                                          : "");
  printf("%s\n", cpuLine.c_str());
  // A malformed mask refuses every library: say why once.
  if (cpuStatus != VORN_OK) printf("No library is used: %s\n", vorn_last_error());
  printf("\n%-22s %-15s %-12s %s\n", "BACKEND", "COMPUTES", "NEEDS", "STATUS");
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    vorn_backend_describe(i, &info);
    const int status = vorn_backend_probe(info.name);
    // The row for a malformed mask gets the short status text, because the full reason was printed
    // once above the table.
    std::string state = "ready";
    if (status == VORN_ERR_MISSING) state = std::string("missing: ") + vorn_last_error();
    else if (status == VORN_ERR_CPU) state = std::string("cannot run: ") + vorn_last_error();
    else if (status == VORN_ERR_CPU_MASK) state = vorn_strerror(status);
    else if (status != VORN_OK) state = vorn_last_error();
    std::string needs;
    for (unsigned bit = 1; vorn_cpu_feature_name(bit) != nullptr; bit <<= 1)
      if (info.needs & bit) {
        if (!needs.empty()) needs += ',';
        needs += vorn_cpu_feature_name(bit);
      }
    printf("%-22s %-15s %-12s %s\n", info.name,
           familyOf(info.width, info.step == VORN_STEP_DM12).c_str(),
           needs.empty() ? "-" : needs.c_str(), state.c_str());
  }
  printf("\n%-22s %s\n", "ALGORITHM", "AUTO PICKS");
  // The DM12 step is limited to width 1280, hence three families and not four.
  const std::pair<int, bool> families[] = {
      {1280, false}, {1280, true}, {1536, false}};
  for (auto [width, dm12] : families) {
    const vorn_backend *b = nullptr;
    // A null name asks for the automatic choice. This table does not depend on --backend, which is
    // not passed to this function.
    const int status = vorn_backend_open(
        width, dm12 ? VORN_STEP_DM12 : VORN_STEP_EDMC, nullptr, &b);
    // The temporary string in the last branch lives until printf returns, so its c_str() stays
    // valid for the call.
    printf("%-22s %s\n", familyOf(width, dm12).c_str(),
           status == VORN_OK ? vorn_backend_name(b)
           : status == VORN_ERR_CPU_MASK
               ? "none: malformed VORN_CPU"
               : (std::string("none: ") + vorn_last_error()).c_str());
  }
  return cpuStatus == VORN_OK ? kExitOk : kExitFailure;
}

// ---- hashing -------------------------------------------------------------

std::string outputLine(const Options &o, const std::string &name,
                       const unsigned char *digest) {
  // Eight bits to a byte and two hex digits to a byte: 512 bits are 64 bytes and 128 digits.
  const std::string hex = hexOf(digest, o.algorithm.bits / 8);
  const bool escape = needsEscape(name);
  const std::string shown = escape ? escapeName(name) : name;
  // The marker goes at the very start of the line, before the digest or the tag, so a reader knows
  // that the name is escaped before reaching it.
  std::string line = escape ? "\\" : "";
  if (o.tag)
    line += tagOf(o.algorithm) + " (" + shown + ") = " + hex;
  else
    line += hex + "  " + shown;
  return line + "\n";
}

int hashFiles(const Options &o) {
  Backends backends(o.backend);
  std::string error;
  int status = VORN_OK;
  // All files share one algorithm, so the backend is opened once, and a failure is reported before
  // any file is touched.
  const vorn_backend *backend = backends.get(o.algorithm, error, &status);
  if (backend == nullptr) {
    // A mismatch is treated as a fault of the command line and exits with 2; the other open
    // failures exit with 1.
    if (status == VORN_ERR_MISMATCH) usageError(error, "--list-backends");
    message(error);
    return kExitFailure;
  }
  std::vector<HashJob> jobs(o.files.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].path = o.files[i];
    jobs[i].backend = backend;
    jobs[i].bits = o.algorithm.bits;
  }
  int exitCode = kExitOk;
  // The callback runs on this thread in file order, so exitCode needs no lock and the lines come
  // out in the order of the arguments. An unreadable file sets the exit code but does not stop the
  // rest.
  runJobs(jobs, o.jobs, [&](size_t i) {
    if (jobs[i].error != 0) {
      fileError(jobs[i].path, jobs[i].error);
      exitCode = kExitFailure;
    } else {
      out(outputLine(o, jobs[i].path, jobs[i].digest));
    }
  });
  return exitCode;
}

// ---- checking ------------------------------------------------------------

// Reads a whole checksum file; errno on failure.
int readAll(const std::string &path, std::string &text) {
  const bool standardInput = path == "-";
  const int fd =
      standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      // An interrupted read is simply repeated. After any other error the text read so far stays
      // in the string, and the caller has to discard it.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  if (!standardInput) close(fd);
  return error;
}

std::string plural(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Checks one checksum file; true when everything listed in it checked out.
bool checkFile(const Options &o, const std::string &listName,
               Backends &backends) {
  const std::string shownList =
      quoteName(listName == "-" ? "standard input" : listName);
  std::string text;
  // A list that cannot be read completely is rejected as a whole, without checking the entries
  // that did arrive.
  if (const int error = readAll(listName, text); error != 0) {
    fileError(listName, error);
    return false;
  }

  struct Line {
    size_t number;
    ChecksumLine parsed;
    std::string backendError;  // the algorithm cannot be hashed here
  };
  // Holds entries and improper lines; skipped lines are left out, which is why each one carries
  // its own line number.
  std::vector<Line> lines;
  std::vector<HashJob> jobs;
  std::vector<size_t> jobLine;  // jobs[k] belongs to lines[jobLine[k]]
  Algorithm untagged = o.algorithm;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line. For
    // "a\nb" the starts are 0 and 2, and the next start, 4, ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view view(text.data() + start, end - start);
    start = end + 1;
    // Counted before lines are skipped, so that the numbers in warnings match the file.
    ++number;
    // Lets lists with CRLF line ends parse like those with plain newlines.
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    ChecksumLine parsed =
        parseChecksumLine(view, untagged, o.lengthGiven ? o.algorithm.bits : 0);
    if (parsed.kind == ChecksumLine::kSkip) continue;
    Line line{number, std::move(parsed), {}};
    if (line.parsed.kind == ChecksumLine::kEntry) {
      const vorn_backend *backend =
          backends.get(line.parsed.algorithm, line.backendError);
      // An entry without a backend still becomes a job. hashFile leaves it alone, and its error is
      // then reported in its proper place among the results.
      HashJob job;
      job.path = line.parsed.name;
      job.backend = backend;
      job.bits = line.parsed.algorithm.bits;
      jobs.push_back(std::move(job));
      // The line itself is pushed just below, so the current size is the index it will get.
      jobLine.push_back(lines.size());
    }
    lines.push_back(std::move(line));
  }

  size_t improper = 0, unreadable = 0, mismatched = 0, matched = 0;
  // Output in line order: the improper lines before a job are reported when
  // that job's turn comes, the rest at the end.
  size_t reported = 0;
  auto reportImproperUpTo = [&](size_t end) {
    for (; reported < end; ++reported) {
      if (lines[reported].parsed.kind != ChecksumLine::kImproper) continue;
      // Counted even without --warn, because the summary and --strict depend on the number.
      ++improper;
      if (o.warn)
        message(shownList + ": " + std::to_string(lines[reported].number) +
                ": improperly formatted VORN checksum line");
    }
  };
  auto resultLine = [](const std::string &name, const char *result) {
    std::string text;
    // Escaping a newline in the name keeps each result on a single line.
    if (name.find('\n') != std::string::npos) {
      text = "\\";
      text += escapeName(name);
    } else {
      text = name;
    }
    out(text + ": " + result + "\n");
  };
  // runJobs calls this on the calling thread in order of k, so the counters and reported are plain
  // variables.
  runJobs(jobs, o.jobs, [&](size_t k) {
    const size_t index = jobLine[k];
    reportImproperUpTo(index);
    reported = index + 1;
    const Line &line = lines[index];
    const HashJob &job = jobs[k];
    // The null backend needs its own test, since hashFile leaves error at 0 for such a job and its
    // digest would otherwise be compared.
    if (job.backend == nullptr || job.error != 0) {
      // Just ENOENT is forgiven; a file that exists but cannot be opened still counts as
      // unreadable. Returning here leaves all the totals unchanged.
      if (job.backend != nullptr && o.ignoreMissing && job.error == ENOENT)
        return;
      ++unreadable;
      if (job.backend == nullptr)
        message(quoteName(job.path) + ": " + line.backendError);
      else
        fileError(job.path, job.error);
      if (!o.status) resultLine(job.path, "FAILED open or read");
      return;
    }
    // Compares the bytes the algorithm produces and not the whole array: for 768 bits that is 96
    // of the 128.
    const bool match =
        memcmp(job.digest, line.parsed.digest.data(), job.bits / 8) == 0;
    if (match) {
      ++matched;
      if (!o.status && !o.quiet) resultLine(job.path, "OK");
    } else {
      ++mismatched;
      if (!o.status) resultLine(job.path, "FAILED");
    }
  });
  // Picks up the improper lines after the last job, or all of them when there was no job, and so
  // completes the count before it is used below.
  reportImproperUpTo(lines.size());

  if (jobs.empty()) {
    message(shownList + ": no properly formatted checksum lines found");
    return false;
  }
  if (!o.status) {
    if (improper != 0)
      message("WARNING: " + plural(improper, "line is", "lines are") +
              " improperly formatted");
    if (unreadable != 0)
      message("WARNING: " +
              plural(unreadable, "listed file could", "listed files could") +
              " not be read");
    if (mismatched != 0)
      message("WARNING: " +
              plural(mismatched, "computed checksum did", "computed checksums did") +
              " NOT match");
    if (o.ignoreMissing && matched == 0)
      message(shownList + ": no file was verified");
  }
  // The test on matched matters with --ignore-missing: if every listed file is absent, nothing
  // mismatched or was unreadable, yet nothing was verified either, and the result is false.
  return matched != 0 && mismatched == 0 && unreadable == 0 &&
         (!o.strict || improper == 0);
}

int checkFiles(const Options &o) {
  // Shared by all lists, so an algorithm that appears in several of them is opened once.
  Backends backends(o.backend);
  bool ok = true;
  // checkFile stands to the left of &&, so the remaining lists are still checked after one has
  // failed.
  for (const auto &list : o.files) ok = checkFile(o, list, backends) && ok;
  return ok ? kExitOk : kExitFailure;
}

}  // namespace
}  // namespace vornsum

int main(int argc, char **argv) {
  using namespace vornsum;
  const Options o = parseOptions(argc, argv);
  int code;
  // --list-backends takes precedence: given together with --check or file names, it prints the
  // tables and reads no file.
  if (o.listBackends)
    code = listBackends();
  else if (o.check)
    code = checkFiles(o);
  else
    code = hashFiles(o);
  // Catches output lost on a full disk, for example. fflush reports a failure in what is still
  // buffered, and ferror one from an earlier write, because the stream's error flag stays set.
  // Either replaces a successful exit code with 1.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "vornsum: write error: %s\n", strerror(errno));
    return kExitFailure;
  }
  return code;
}
