// Hashing files, several at a time, with results delivered in order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace vornsum {

// Every hashing thread reads through one buffer of this size, so that memory
// stays bounded whatever the number and sizes of the files: whole for a file
// read once and hashed alone, cut into kLanes chunks, one for each lane, for
// the others.
inline constexpr size_t kChunkBytes = size_t{1} << 20;

// Files a thread hashes at once through libvorn's multi-buffer manager.
inline constexpr unsigned kLanes = 8;

struct HashJob {
  // In: the file ("-" is standard input), and how to hash it. A job without a
  // backend is not hashed.
  std::string path;
  const vorn_backend *backend = nullptr;
  int bits = 512;
  // Out: the digest, or why there is none: errno of a failed open or read,
  // or libvorn's message when it refused a call.
  int error = 0;
  std::string refusal;
  unsigned char digest[128] = {};
  bool failed() const { return error != 0 || !refusal.empty(); }
};

// Whether a file can be read only once: standard input, a FIFO, a character
// device or a socket. Two jobs must never read such a file at the same time.
bool readableOnce(const std::string &path);

// Hashes every job and calls done(i) for i = 0, 1, ... in order on the
// calling thread, each as soon as jobs 0..i are finished. Up to `threads`
// threads hash at once; when fewer can be started, the ones that could do
// the work, or the calling thread alone.
//
// Which path a file takes:
// - Files that can be read only once are hashed alone, one at a time, in the
//   order of the jobs, by a thread whose lanes are empty (so no finished
//   line waits behind a stream that may block).
// - Every other file goes through the thread's multi-buffer manager: a
//   thread hashes up to kLanes files of one algorithm at once, reading a
//   chunk of each, and gives a lane to the next file as soon as one ends. A
//   thread finishes its lanes before it takes a file of another algorithm
//   or one that can be read only once. libvorn's manager takes the files
//   that have data by whichever kernels are fastest for their number, one
//   file alone as fast as vorn_update takes it, so a single file, or the
//   last of a run, pays nothing for the lanes it leaves empty.
void runJobs(std::vector<HashJob> &jobs, unsigned threads,
             const std::function<void(size_t)> &done);

}  // namespace vornsum
