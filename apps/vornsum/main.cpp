// vornsum: print or check Vorn checksums, in the manner of the usual
// checksum tools. options.cpp reads the command line, check_mode.cpp checks
// lists, backends.cpp opens the libraries and lists them; this file hashes.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backends.h"
#include "check_mode.h"
#include "checksum_line.h"
#include "hash_jobs.h"
#include "options.h"
#include "output.h"
#include "vorn/vorn.h"

namespace vornsum {
namespace {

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
