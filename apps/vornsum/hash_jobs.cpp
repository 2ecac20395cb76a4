#include "hash_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace vornsum {

bool readableOnce(const std::string &path) {
  if (path == "-") return true;  // one file offset, whatever it is
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;  // opening it will fail
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool sameAlgorithm(const HashJob &a, const HashJob &b) {
  return a.backend == b.backend && a.bits == b.bits;
}

// Opens the job's file: standard input as it is. The descriptor, or -1 with
// job.error set (a directory too).
int openJob(HashJob &job, struct stat &st) {
  const bool standardInput = job.path == "-";
  const int fd =
      standardInput ? STDIN_FILENO : open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    job.error = errno;
    return -1;
  }
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    job.error = EISDIR;
    if (!standardInput) close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

void closeJob(const HashJob &job, int fd) {
  if (job.path != "-") close(fd);
}

// libvorn's reason for refusing a call that returned `status`.
std::string refusalOf(int status) {
  const char *why = vorn_last_error();
  return why != nullptr && *why != '\0' ? why : vorn_strerror(status);
}

// Hashes the open file alone, as it comes: each read goes to the hash at
// once, so a pipe is hashed while its writer is still writing. A call that
// libvorn refuses ends the file without a digest.
void hashOpen(HashJob &job, int fd, unsigned char *buffer, size_t size) {
  vorn_ctx ctx;
  int status = vorn_init(&ctx, job.backend, job.bits);
  while (status == VORN_OK) {
    const ssize_t got = read(fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      job.error = errno;
      return;
    }
    if (got == 0) {
      status = vorn_final(&ctx, job.digest);
      break;
    }
    status = vorn_update(&ctx, buffer, static_cast<size_t>(got));
  }
  if (status != VORN_OK) job.refusal = refusalOf(status);
}

void hashAlone(HashJob &job, unsigned char *buffer, size_t size) {
  struct stat st;
  const int fd = openJob(job, st);
  if (fd < 0) return;
  hashOpen(job, fd, buffer, size);
  closeJob(job, fd);
}

// Reads until `size` bytes are in or the file ends: the count, which is
// short only at the end, or -1 with errno.
ssize_t readChunk(int fd, unsigned char *buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// What a thread does next.
struct Next {
  enum Kind {
    kNothing,     // every job is taken
    kDrain,       // finish the lanes first
    kLane,        // hash job `index` in a lane
    kAlone,       // hash job `index`, read once, alone (the lanes are empty)
    kUnhashed,    // job `index` has no backend: it is finished as it is
  } kind;
  size_t index = kNone;
};

// The jobs shared by the hashing threads, handed out in order, and their
// completion. A job on a file that can be read only once waits for the
// previous such job, so those files are read one at a time, in order. With
// `deliver`, done(i) is called as soon as jobs 0..i are complete, on the
// thread that completes them: for the calling thread hashing alone.
class Pool {
 public:
  explicit Pool(std::vector<HashJob> &jobs,
                const std::function<void(size_t)> *deliver = nullptr)
      : jobs_(jobs), deliver_(deliver),
        complete_(jobs.size(), 0),
        once_(jobs.size(), 0), previousOnce_(jobs.size(), kNone) {
    size_t last = kNone;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (readableOnce(jobs[i].path)) {
        once_[i] = 1;
        previousOnce_[i] = last;
        last = i;
      }
  }

  // The next job for a thread whose lanes hold `busy` files of the
  // algorithm of job `current` (any when busy is 0).
  Next take(unsigned busy, size_t current) {
    std::unique_lock lock(mutex_);
    if (next_ == jobs_.size()) return {Next::kNothing};
    const size_t i = next_;
    const HashJob &job = jobs_[i];
    if (job.backend == nullptr) {
      ++next_;
      return {Next::kUnhashed, i};
    }
    if (!once_[i]) {
      if (busy != 0 && !sameAlgorithm(job, jobs_[current]))
        return {Next::kDrain};
      ++next_;
      return {Next::kLane, i};
    }
    if (busy != 0) return {Next::kDrain};
    ++next_;
    const size_t before = previousOnce_[i];
    if (before != kNone)
      changed_.wait(lock, [&] { return complete_[before] != 0; });
    return {Next::kAlone, i};
  }

  void complete(size_t i) {
    {
      std::lock_guard lock(mutex_);
      complete_[i] = 1;
      changed_.notify_all();
    }
    if (deliver_ == nullptr) return;
    while (delivered_ < jobs_.size() && complete_[delivered_] != 0)
      (*deliver_)(delivered_++);
  }

  void waitFor(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return complete_[i] != 0; });
  }

  HashJob &operator[](size_t i) { return jobs_[i]; }

 private:
  std::vector<HashJob> &jobs_;
  const std::function<void(size_t)> *deliver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  size_t delivered_ = 0;  // with deliver_ only
  std::vector<char> complete_;
  std::vector<char> once_;
  std::vector<size_t> previousOnce_;  // kNone, or the previous read-once job
};

// One hashing thread: up to kLanes files of one algorithm in a multi-buffer
// manager, each lane reading its file through its own chunk of the buffer.
// A stream's piece is submitted, comes back once absorbed, and the lane's
// next chunk is read into the same memory only then.
//
// A call that libvorn refuses ends the file it was for, without a digest.
// After a refused piece the thread starts no file until its lanes are empty,
// so that a manager that cannot go on shows in the flush, which hands the
// other files back or refuses too; a refused flush ends every file in the
// lanes, and the next file starts a new manager.
class Worker {
 public:
  Worker(Pool &pool, unsigned char *buffer, size_t size)
      : pool_(pool), buffer_(buffer), size_(size), chunk_(size / kLanes) {
    for (unsigned k = 0; k < kLanes; ++k) {
      lanes_[k].chunk = buffer + k * chunk_;
      clear(lanes_[k]);
    }
  }

  void run() {
    for (;;) {
      if (busy_ == 0) suspect_ = false;
      while (busy_ < kLanes && !suspect_) {
        const Next next = pool_.take(busy_, current_);
        if (next.kind == Next::kNothing || next.kind == Next::kDrain) break;
        if (next.kind == Next::kAlone) hashAlone(pool_[next.index], buffer_, size_);
        if (next.kind == Next::kLane) {
          start(next.index);
          continue;
        }
        pool_.complete(next.index);
      }
      if (busy_ == 0) {
        if (suspect_) continue;
        return;  // with empty lanes only kNothing stops the loop
      }
      vorn_mb_job *done = nullptr;
      const int status = vorn_mb_flush(&mb_, &done);
      if (status != VORN_OK)
        abandonLanes(refusalOf(status));
      else if (done == nullptr)
        abandonLanes("libvorn's multi-buffer manager lost the files in its lanes");
      else
        settle(done);
    }
  }

 private:
  struct Lane {
    vorn_mb_job job;    // the file's stream in the manager
    size_t index = kNone;
    int fd = -1;
    unsigned char *chunk = nullptr;
  };

  // Frees the lane; its stream, ended or abandoned, leaves nothing in it.
  static void clear(Lane &lane) {
    memset(&lane.job, 0, sizeof lane.job);
    lane.job.user = &lane;
    lane.index = kNone;
    lane.fd = -1;
  }

  // Starts job i's file in a free lane; one that cannot be opened is done.
  void start(size_t i) {
    HashJob &job = pool_[i];
    struct stat st;
    const int fd = openJob(job, st);
    if (fd < 0) return pool_.complete(i);
    Lane *lane = lanes_;
    while (lane->index != kNone) ++lane;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
      // Turned into a stream since it was looked at: it may block, so it
      // does not take a lane.
      hashOpen(job, fd, lane->chunk, chunk_);
      closeJob(job, fd);
      return pool_.complete(i);
    }
    if (busy_ == 0 && (current_ == kNone || !sameAlgorithm(job, pool_[current_])))
      if (const int status = vorn_mb_init(&mb_, job.backend, job.bits);
          status != VORN_OK) {
        job.refusal = refusalOf(status);
        current_ = kNone;  // the next file tries again
        closeJob(job, fd);
        return pool_.complete(i);
      }
    current_ = i;
    ++busy_;
    lane->index = i;
    lane->fd = fd;
    lane->job.flags = VORN_MB_FIRST;
    settle(feed(*lane));
  }

  // Reads the lane's next chunk and submits it; a job the manager hands
  // back meanwhile, or null.
  vorn_mb_job *feed(Lane &lane) {
    HashJob &file = pool_[lane.index];
    const ssize_t got = readChunk(lane.fd, lane.chunk, chunk_);
    if (got < 0) {
      file.error = errno;
      end(lane);
      return nullptr;
    }
    vorn_mb_job &job = lane.job;
    job.data = lane.chunk;
    job.len = static_cast<size_t>(got);
    if (job.len < chunk_) job.flags |= VORN_MB_LAST;
    job.digest = file.digest;
    vorn_mb_job *done = nullptr;
    if (const int status = vorn_mb_submit(&mb_, &job, &done); status != VORN_OK) {
      // The piece is not in the manager, and the file ends here.
      file.refusal = refusalOf(status);
      suspect_ = true;
      end(lane);
      return nullptr;
    }
    return done;
  }

  // Jobs handed back: a finished file ends its lane; any other lane reads on.
  void settle(vorn_mb_job *done) {
    while (done != nullptr) {
      Lane &lane = *static_cast<Lane *>(done->user);
      if (lane.job.flags & VORN_MB_LAST) {
        end(lane);
        return;
      }
      lane.job.flags = 0;
      done = feed(lane);
    }
  }

  // The lane's file is finished, or failed with its error or refusal set.
  void end(Lane &lane) {
    const size_t i = lane.index;
    closeJob(pool_[i], lane.fd);
    clear(lane);
    --busy_;
    pool_.complete(i);
  }

  // The manager refused to go on: every file in its lanes ends with
  // libvorn's reason.
  void abandonLanes(const std::string &why) {
    for (Lane &lane : lanes_)
      if (lane.index != kNone) {
        pool_[lane.index].refusal = why;
        end(lane);
      }
    current_ = kNone;
  }

  Pool &pool_;
  unsigned char *buffer_;
  size_t size_, chunk_;
  vorn_mb mb_;
  size_t current_ = kNone;  // a job of the lanes' algorithm
  unsigned busy_ = 0;
  bool suspect_ = false;    // a piece was refused: start no file for now
  Lane lanes_[kLanes];
};

// The calling thread hashes everything, through a buffer if one can be had,
// else a smaller one on its stack.
void hashAllHere(std::vector<HashJob> &jobs,
                 const std::function<void(size_t)> &done) {
  Pool pool(jobs, &done);
  std::unique_ptr<unsigned char[]> chunk(new (std::nothrow)
                                             unsigned char[kChunkBytes]);
  if (chunk) {
    Worker(pool, chunk.get(), kChunkBytes).run();
  } else {
    unsigned char fallback[1 << 16];
    Worker(pool, fallback, sizeof fallback).run();
  }
}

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
        Worker(pool, buffer.get(), kChunkBytes).run();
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
