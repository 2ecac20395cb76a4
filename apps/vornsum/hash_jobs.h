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

// Hashes one file, reading it through the caller's buffer of `size` bytes.
void hashFile(HashJob &job, unsigned char *chunk, size_t size);

// Whether a file can be read only once: standard input, a FIFO, a character
// device or a socket. Two jobs must never read such a file at the same time.
bool readableOnce(const std::string &path);

// Hashes every job and calls done(i) for i = 0, 1, ... in order on the
// calling thread, each as soon as jobs 0..i are finished. Up to `threads`
// threads hash at once; when fewer can be started, the ones that could do
// the work, or the calling thread alone. Files that can be read only once
// are read one at a time, in the order of the jobs.
void runJobs(std::vector<HashJob> &jobs, unsigned threads,
             const std::function<void(size_t)> &done);

}  // namespace vornsum
