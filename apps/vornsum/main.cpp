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

#include <algorithm>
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

// A file that could not be hashed: the system's reason or libvorn's.
void jobError(const HashJob &job) {
  message(quoteName(job.path) + ": " +
          (job.refusal.empty() ? strerror(job.error) : job.refusal));
}

[[noreturn]] void usageError(const std::string &text,
                             const char *hint = "--help") {
  fflush(stdout);
  fprintf(stderr, "vornsum: %s\nTry 'vornsum %s' for more information.\n",
          text.c_str(), hint);
  exit(kExitUsage);
}

// Each line goes out as soon as it is final, so that a pipe sees progress
// and a run that is stopped keeps what it finished.
void out(const std::string &text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// Flushes standard output before exiting with `code`: a line that could not
// be written is an error (status 1), however the run went otherwise.
int finish(int code) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "vornsum: write error: %s\n", strerror(errno));
    return kExitFailure;
  }
  return code;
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

unsigned processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n != 0 ? n : 1;
}

bool parseNumber(const char *text, long max, long &value) {
  if (text == nullptr || *text == '\0') return false;
  long v = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > max) return false;
  }
  value = v;
  return true;
}

enum {
  kDm12 = 256, kBackend, kListBackends, kTag, kQuiet, kStatus, kStrict,
  kWarn, kIgnoreMissing, kHelpOption, kVersion
};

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

void checkOnlyOption(Options &o, const char *name) {
  if (o.checkOnly == nullptr) o.checkOnly = name;
}

// Applies one option that getopt_long returned; `given` is how it was
// written, for messages.
void applyOption(Options &o, int c, const char *given) {
  long v = 0;
  switch (c) {
    case 'l':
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
    case 'b': o.binary = true; o.text = false; o.modeOption = "-b"; break;
    case 't': o.binary = false; o.text = true; o.modeOption = "-t"; break;
    case kTag: o.tag = true; o.text = false; break;
    case kQuiet: o.verbosity = Verbosity::kQuiet; checkOnlyOption(o, "--quiet"); break;
    case kStatus: o.verbosity = Verbosity::kStatus; checkOnlyOption(o, "--status"); break;
    case kWarn: o.verbosity = Verbosity::kWarn; checkOnlyOption(o, "--warn"); break;
    case kStrict: o.strict = true; checkOnlyOption(o, "--strict"); break;
    case kIgnoreMissing: o.ignoreMissing = true; checkOnlyOption(o, "--ignore-missing"); break;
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
  if (!o.check && o.checkOnly != nullptr)
    usageError(std::string("the ") + o.checkOnly +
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
}

Options parseOptions(int argc, char **argv) {
  Options o;
  o.jobs = processorCount();
  opterr = 0;
  for (;;) {
    const int prev = optind;
    const int c = getopt_long(argc, argv, ":l:w:bctzj:", kLongOptions, nullptr);
    if (c == -1) break;
    applyOption(o, c, argv[prev]);
  }
  for (int i = optind; i < argc; ++i) o.files.push_back(argv[i]);
  if (o.files.empty()) o.files.push_back("-");
  validate(o);
  return o;
}

// ---- backends ------------------------------------------------------------

// The options that select a width and step for untagged lines.
std::string optionsFor(const Algorithm &family) {
  return family.dm12 ? "--dm12" : "-w " + std::to_string(family.width);
}

// The backend for each width and step, opened once.
class Backends {
 public:
  explicit Backends(std::string name) : name_(std::move(name)) {}

  // The backend, or null with `error` and `status` set.
  const vorn_backend *get(const Algorithm &a, std::string &error,
                          int &status) {
    auto key = std::make_pair(a.width, a.dm12);
    auto it = opened_.find(key);
    if (it == opened_.end()) {
      Entry e;
      e.status = vorn_backend_open(a.width,
                                   a.dm12 ? VORN_STEP_DM12 : VORN_STEP_EDMC,
                                   name_.c_str(), &e.backend);
      if (e.status != VORN_OK) e.error = vorn_last_error();
      it = opened_.emplace(key, e).first;
    }
    error = it->second.error;
    status = it->second.status;
    return it->second.backend;
  }

 private:
  struct Entry {
    const vorn_backend *backend = nullptr;
    int status = VORN_OK;
    std::string error;
  };
  std::string name_;
  std::map<std::pair<int, bool>, Entry> opened_;
};

// Lists the libraries and the automatic choices; fails when no algorithm at
// all can be hashed here.
int listBackends() {
  const char *dir = vorn_library_dir();
  printf("Libraries are loaded from %s\n", dir != nullptr ? dir : "(unknown)");
  unsigned detected = 0, usable = 0;
  const int cpuStatus = vorn_cpu_features(&detected, &usable);
  std::string cpuLine = "Processor features:";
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
  bool any = false;
  for (const Algorithm &f : families()) {
    const vorn_backend *b = nullptr;
    const int status = vorn_backend_open(
        f.width, f.dm12 ? VORN_STEP_DM12 : VORN_STEP_EDMC, nullptr, &b);
    any = any || status == VORN_OK;
    printf("%-22s %s\n", familyOf(f.width, f.dm12).c_str(),
           status == VORN_OK ? vorn_backend_name(b)
           : status == VORN_ERR_CPU_MASK
               ? "none: malformed VORN_CPU"
               : (std::string("none: ") + vorn_last_error()).c_str());
  }
  if (cpuStatus != VORN_OK) return kExitFailure;  // said above
  if (!any) {
    message(std::string("no library that this processor can run is "
                        "installed in ") +
            (dir != nullptr ? dir : "libvorn's directory") +
            ", so nothing can be hashed");
    return kExitFailure;
  }
  return kExitOk;
}

// ---- hashing -------------------------------------------------------------

std::string outputLine(const Options &o, const std::string &name,
                       const unsigned char *digest) {
  const std::string hex = hexOf(digest, o.algorithm.bits / 8);
  const bool escape = !o.zero && needsEscape(name);
  const std::string shown = escape ? escapeName(name) : name;
  std::string line = escape ? "\\" : "";
  if (o.tag)
    line += tagOf(o.algorithm) + " (" + shown + ") = " + hex;
  else
    line += hex + (o.binary ? " *" : "  ") + shown;
  line += o.zero ? '\0' : '\n';
  return line;
}

int hashFiles(const Options &o) {
  Backends backends(o.backend);
  std::string error;
  int status = VORN_OK;
  const vorn_backend *backend = backends.get(o.algorithm, error, status);
  if (backend == nullptr) {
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
  runJobs(jobs, o.jobs, [&](size_t i) {
    if (jobs[i].failed()) {
      jobError(jobs[i]);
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

// A line of a checksum list that is not skipped.
struct ListLine {
  size_t number;  // from 1
  ChecksumLine parsed;
};

// The lines of a list that count. A list read from standard input cannot
// name standard input, which it has used up: such a line is improper. The
// first untagged line decides the form of the others.
std::vector<ListLine> parseList(const Options &o, const std::string &listName,
                                const std::string &text) {
  std::vector<ListLine> lines;
  UntaggedForm form = UntaggedForm::kUndecided;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view view(text.data() + start, end - start);
    start = end + 1;
    ++number;
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    ChecksumLine parsed = parseChecksumLine(
        view, o.algorithm, o.lengthGiven ? o.algorithm.bits : 0, form);
    if (form == UntaggedForm::kUndecided) form = parsed.form;
    if (parsed.kind == ChecksumLine::kSkip) continue;
    if (parsed.kind == ChecksumLine::kEntry && listName == "-" &&
        parsed.name == "-")
      parsed.kind = ChecksumLine::kImproper;
    lines.push_back({number, std::move(parsed)});
  }
  return lines;
}

// Checks lists of checksums with one set of backends; remembers what the
// closing hint needs.
class Checker {
 public:
  explicit Checker(const Options &o) : o_(o), backends_(o.backend) {}

  // Checks one list; true when everything listed in it checked out.
  bool checkList(const std::string &listName);

  // After the last list: when an untagged line failed, which algorithm it
  // was checked as and how to check the others.
  void hint() const;

 private:
  struct Tally {
    size_t improper = 0, unreadable = 0, mismatched = 0, matched = 0,
           unchecked = 0;
  };
  // The backend for a line; a library that cannot be had is reported once.
  const vorn_backend *backendFor(const Algorithm &a);
  void report(const ListLine &line, const HashJob &job, Tally &tally);
  void resultLine(const std::string &name, const char *result) const;
  void summary(const std::string &shownList, const Tally &tally) const;

  const Options &o_;
  Backends backends_;
  std::vector<std::pair<int, bool>> reportedFamilies_;
  std::vector<std::string> failedUntagged_;  // tags, in order, once each
};

const vorn_backend *Checker::backendFor(const Algorithm &a) {
  std::string error;
  int status = VORN_OK;
  const vorn_backend *backend = backends_.get(a, error, status);
  const auto family = std::make_pair(a.width, a.dm12);
  if (backend == nullptr &&
      std::find(reportedFamilies_.begin(), reportedFamilies_.end(), family) ==
          reportedFamilies_.end()) {
    reportedFamilies_.push_back(family);
    message(error);
  }
  return backend;
}

void Checker::resultLine(const std::string &name, const char *result) const {
  std::string text;
  if (name.find('\n') != std::string::npos) {
    text = "\\";
    text += escapeName(name);
  } else {
    text = name;
  }
  out(text + ": " + result + "\n");
}

void Checker::report(const ListLine &line, const HashJob &job, Tally &tally) {
  const bool status = o_.verbosity == Verbosity::kStatus;
  if (job.backend == nullptr) {  // reported once, when the library failed
    ++tally.unchecked;
    return;
  }
  if (job.failed()) {
    if (o_.ignoreMissing && job.error == ENOENT) return;
    ++tally.unreadable;
    jobError(job);
    if (!status) resultLine(job.path, "FAILED open or read");
    return;
  }
  if (memcmp(job.digest, line.parsed.digest.data(), job.bits / 8) == 0) {
    ++tally.matched;
    if (o_.verbosity == Verbosity::kNormal || o_.verbosity == Verbosity::kWarn)
      resultLine(job.path, "OK");
    return;
  }
  ++tally.mismatched;
  if (!status) resultLine(job.path, "FAILED");
  const std::string tag = tagOf(line.parsed.algorithm);
  if (!line.parsed.tagged &&
      std::find(failedUntagged_.begin(), failedUntagged_.end(), tag) ==
          failedUntagged_.end())
    failedUntagged_.push_back(tag);
}

void Checker::summary(const std::string &shownList, const Tally &t) const {
  if (o_.verbosity == Verbosity::kStatus) return;
  if (t.improper != 0)
    message("WARNING: " + plural(t.improper, "line is", "lines are") +
            " improperly formatted");
  if (t.unreadable != 0)
    message("WARNING: " +
            plural(t.unreadable, "listed file could", "listed files could") +
            " not be read");
  if (t.mismatched != 0)
    message("WARNING: " +
            plural(t.mismatched, "computed checksum did", "computed checksums did") +
            " NOT match");
  if (o_.ignoreMissing && t.matched == 0 && t.unchecked == 0)
    message(shownList + ": no file was verified");
}

bool Checker::checkList(const std::string &listName) {
  const std::string shownList =
      quoteName(listName == "-" ? "standard input" : listName);
  std::string text;
  if (const int error = readAll(listName, text); error != 0) {
    fileError(listName, error);
    return false;
  }
  const std::vector<ListLine> lines = parseList(o_, listName, text);
  std::vector<HashJob> jobs;
  std::vector<size_t> jobLine;  // jobs[k] belongs to lines[jobLine[k]]
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].parsed.kind != ChecksumLine::kEntry) continue;
    HashJob job;
    job.path = lines[i].parsed.name;
    job.backend = backendFor(lines[i].parsed.algorithm);
    job.bits = lines[i].parsed.algorithm.bits;
    jobs.push_back(std::move(job));
    jobLine.push_back(i);
  }

  Tally tally;
  // Output in line order: the improper lines before a job are reported when
  // that job's turn comes, the rest at the end.
  size_t reported = 0;
  auto reportImproperUpTo = [&](size_t end) {
    for (; reported < end; ++reported) {
      if (lines[reported].parsed.kind != ChecksumLine::kImproper) continue;
      ++tally.improper;
      if (o_.verbosity == Verbosity::kWarn)
        message(shownList + ": " + std::to_string(lines[reported].number) +
                ": improperly formatted VORN checksum line");
    }
  };
  runJobs(jobs, o_.jobs, [&](size_t k) {
    reportImproperUpTo(jobLine[k]);
    reported = jobLine[k] + 1;
    report(lines[jobLine[k]], jobs[k], tally);
  });
  reportImproperUpTo(lines.size());

  if (jobs.empty()) {
    message(shownList + ": no properly formatted checksum lines found");
    return false;
  }
  summary(shownList, tally);
  return tally.matched != 0 && tally.mismatched == 0 &&
         tally.unreadable == 0 && tally.unchecked == 0 &&
         (!o_.strict || tally.improper == 0);
}

void Checker::hint() const {
  if (failedUntagged_.empty() || o_.verbosity == Verbosity::kStatus) return;
  std::string text = "untagged lines were checked as ";
  for (size_t i = 0; i < failedUntagged_.size(); ++i)
    text += (i == 0 ? "" : ", ") + failedUntagged_[i];
  text += "; for";
  const char *separator = " ";
  for (const Algorithm &f : families()) {
    if (f.width == o_.algorithm.width && f.dm12 == o_.algorithm.dm12) continue;
    text += separator + familyOf(f.width, f.dm12) + " check with " + optionsFor(f);
    separator = ", for ";
  }
  message(text + " (lines written with --tag name their algorithm)");
}

int checkFiles(const Options &o) {
  Checker checker(o);
  bool ok = true;
  for (const auto &list : o.files) ok = checker.checkList(list) && ok;
  checker.hint();
  return ok ? kExitOk : kExitFailure;
}

// ---- start-up ------------------------------------------------------------

// Descriptors 0, 1 and 2 that the process started without are taken by
// /dev/null, opened the wrong way round so that it fails as the closed
// descriptor would: reading 0, and writing 1 or 2, give EBADF. Left free,
// the next file opened would get the descriptor and be read as standard
// input (by another thread, at the same time as its own job) or written to
// as standard output.
void holdClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below fd are open, so open() returns fd or fails.
    if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) {
      message(std::string("cannot open /dev/null: ") + strerror(errno));
      exit(kExitFailure);
    }
  }
}

}  // namespace
}  // namespace vornsum

int main(int argc, char **argv) {
  using namespace vornsum;
  holdClosedStandardDescriptors();
  const Options o = parseOptions(argc, argv);
  int code;
  if (o.listBackends)
    code = listBackends();
  else if (o.check)
    code = checkFiles(o);
  else
    code = hashFiles(o);
  return finish(code);
}
