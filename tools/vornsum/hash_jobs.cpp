/*
 * Hashes files on the calling thread or on several workers, and hands the results over in job
 * order. Workers draw job indices from a shared atomic counter, hash into their own job with a
 * private chunk buffer, and set a completion flag under a mutex. The calling thread waits for the
 * flags in index order and runs the callback itself, so files may finish in any order without
 * disturbing the output.
 */
#include "hash_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vornsum {

void hashFile(HashJob &job, unsigned char *chunk) {
  job.error = 0;
  if (job.backend == nullptr) return;
  const bool standardInput = job.path == "-";
  const int fd =
      standardInput ? STDIN_FILENO : open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    job.error = errno;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    job.error = EISDIR;
  } else {
    if (S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    vorn_ctx ctx;
    vorn_init(&ctx, job.backend, job.bits);
    for (;;) {
      const ssize_t got = read(fd, chunk, kChunkBytes);
      if (got < 0) {
        if (errno == EINTR) continue;
        job.error = errno;
        break;
      }
      if (got == 0) break;
      vorn_update(&ctx, chunk, static_cast<size_t>(got));
    }
    if (job.error == 0) vorn_final(&ctx, job.digest);
  }
  if (!standardInput) close(fd);
}

void runJobs(std::vector<HashJob> &jobs, unsigned threads,
             const std::function<void(size_t)> &done) {
  if (threads > jobs.size()) threads = static_cast<unsigned>(jobs.size());
  // Also covers an empty job list, where the clamp above makes threads 0.
  if (threads <= 1) {
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkBytes]);
    for (size_t i = 0; i < jobs.size(); ++i) {
      hashFile(jobs[i], chunk.get());
      done(i);
    }
    return;
  }

  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> complete(jobs.size(), 0);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkBytes]);
      // fetch_add gives each index to one worker; drawing an index past the end stops it.
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        hashFile(jobs[i], chunk.get());
        std::lock_guard lock(mutex);
        complete[i] = 1;
        finished.notify_one();
      }
    });
  for (size_t i = 0; i < jobs.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      // The lock is released before done(i), so workers can record finished jobs while the
      // callback runs.
      finished.wait(lock, [&] { return complete[i] != 0; });
    }
    done(i);
  }
  for (auto &w : workers) w.join();
}

}  // namespace vornsum
