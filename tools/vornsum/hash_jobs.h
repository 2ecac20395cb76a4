// Hashing files, several at a time, with results delivered in order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace vornsum {

// Files are read in chunks of this size, so that memory stays bounded
// whatever the size of a file.
inline constexpr size_t kChunkBytes = size_t{1} << 20;

struct HashJob {
  // In: the file ("-" is standard input), and how to hash it. A job without a
  // backend is not hashed.
  std::string path;
  const vorn_backend *backend = nullptr;
  int bits = 512;
  // Out: errno of the failure, or 0 and the digest.
  int error = 0;
  unsigned char digest[128] = {};
};

// Hashes one file with a caller-provided chunk buffer of kChunkBytes.
void hashFile(HashJob &job, unsigned char *chunk);

// Hashes every job with up to `threads` threads and calls done(i) for
// i = 0, 1, ... in order on the calling thread, each as soon as jobs 0..i are
// finished.
void runJobs(std::vector<HashJob> &jobs, unsigned threads,
             const std::function<void(size_t)> &done);

}  // namespace vornsum
