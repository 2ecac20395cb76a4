// How vornsum writes: exit statuses, messages on standard error, lines on
// standard output, and the final flush that turns a lost line into an error.
#pragma once

#include <string>

#include "hash_jobs.h"

namespace vornsum {

inline constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2;

// "vornsum: TEXT" on standard error, after flushing standard output so that
// the two read in order when they share a terminal or a file.
void message(const std::string &text);
// "vornsum: NAME: the system's reason".
void fileError(const std::string &name, int error);
// A file that could not be hashed: the system's reason or libvorn's.
void jobError(const HashJob &job);
// The usage error TEXT and "Try 'vornsum HINT' ...", then exit status 2.
[[noreturn]] void usageError(const std::string &text,
                             const char *hint = "--help");
// Writes TEXT to standard output at once, so that a pipe sees progress and
// a run that is stopped keeps what it finished.
void out(const std::string &text);
// Flushes standard output before exiting with `code`: a line that could not
// be written is an error (status 1), however the run went otherwise.
int finish(int code);

}  // namespace vornsum
