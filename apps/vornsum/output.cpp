#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "checksum_line.h"

namespace vornsum {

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

[[noreturn]] void usageError(const std::string &text, const char *hint) {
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

}  // namespace vornsum
