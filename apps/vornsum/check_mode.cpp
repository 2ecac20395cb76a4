#include "check_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends.h"
#include "checksum_line.h"
#include "hash_jobs.h"
#include "output.h"

namespace vornsum {
namespace {

// The options that select a width and step for untagged lines.
std::string optionsFor(const Algorithm &family) {
  return family.dm12 ? "--dm12" : "-w " + std::to_string(family.width);
}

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

}  // namespace

int checkFiles(const Options &o) {
  Checker checker(o);
  bool ok = true;
  for (const auto &list : o.files) ok = checker.checkList(list) && ok;
  checker.hint();
  return ok ? kExitOk : kExitFailure;
}

}  // namespace vornsum
