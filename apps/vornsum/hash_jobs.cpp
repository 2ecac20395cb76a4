#include "hash_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace vornsum {

void hashFile(HashJob &job, unsigned char *chunk, size_t size) {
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
      const ssize_t got = read(fd, chunk, size);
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

bool readableOnce(const std::string &path) {
  if (path == "-") return true;  // one file offset, whatever it is
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;  // opening it will fail
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The buffer of the calling thread when it hashes: a chunk if one can be
// had, else a smaller one on its stack.
void hashAllHere(std::vector<HashJob> &jobs,
                 const std::function<void(size_t)> &done) {
  std::unique_ptr<unsigned char[]> chunk(new (std::nothrow)
                                             unsigned char[kChunkBytes]);
  unsigned char fallback[1 << 16];
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (chunk)
      hashFile(jobs[i], chunk.get(), kChunkBytes);
    else
      hashFile(jobs[i], fallback, sizeof fallback);
    done(i);
  }
}

// Jobs shared by the worker threads. A job on a file that can be read only
// once waits for the previous such job, so those files are read one at a
// time, in order.
class Pool {
 public:
  Pool(std::vector<HashJob> &jobs)
      : jobs_(jobs), complete_(jobs.size(), 0), previousOnce_(jobs.size(), kNone) {
    size_t last = kNone;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (readableOnce(jobs[i].path)) {
        previousOnce_[i] = last;
        last = i;
      }
  }

  void work(unsigned char *chunk) {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        if (next_ == jobs_.size()) return;
        i = next_++;
        const size_t before = previousOnce_[i];
        if (before != kNone)
          changed_.wait(lock, [&] { return complete_[before] != 0; });
      }
      hashFile(jobs_[i], chunk, kChunkBytes);
      std::lock_guard lock(mutex_);
      complete_[i] = 1;
      changed_.notify_all();
    }
  }

  void waitFor(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return complete_[i] != 0; });
  }

 private:
  std::vector<HashJob> &jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  std::vector<char> complete_;
  std::vector<size_t> previousOnce_;  // kNone, or the previous read-once job
};

}  // namespace

void runJobs(std::vector<HashJob> &jobs, unsigned threads,
             const std::function<void(size_t)> &done) {
  if (threads > jobs.size()) threads = static_cast<unsigned>(jobs.size());
  if (threads <= 1) return hashAllHere(jobs, done);

  Pool pool(jobs);
  std::vector<std::thread> workers;
  // Start what the system allows: a thread that cannot be started or given
  // its buffer leaves the work to the others.
  try {
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      std::unique_ptr<unsigned char[]> chunk(new (std::nothrow)
                                                 unsigned char[kChunkBytes]);
      if (!chunk) break;
      workers.emplace_back([&pool](std::unique_ptr<unsigned char[]> buffer) {
        pool.work(buffer.get());
      }, std::move(chunk));
    }
  } catch (const std::exception &) {
  }
  if (workers.empty()) return hashAllHere(jobs, done);
  for (size_t i = 0; i < jobs.size(); ++i) {
    pool.waitFor(i);
    done(i);
  }
  for (auto &w : workers) w.join();
}

}  // namespace vornsum
