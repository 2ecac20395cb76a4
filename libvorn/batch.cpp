// The multi-buffer job manager. A job is a stream: while it is with its
// caller, the stream's state and its partial block live in the job; while it
// is in the manager and has blocks to absorb or a digest to give, it holds
// one of the scheduler's slots (schedule.h), and its blocks go to the
// kernels straight from the caller's piece. Its state moves into the slot's
// buffer in the manager (aligned, as the kernels and the state interface
// like it; a job's memory is the caller's, aligned to 8 bytes), and into the
// lanes when the scheduler gives it to the lane kernels. A slot is released
// as soon as its job's piece is done, so any number of streams share the
// eight.
//
// Every slot in use always has either blocks ready or its bit in the
// scheduler's permuting set, so each pass moves every stream on.
//
// vorn_hash_many drives the same passes without the jobs (hashMany, at the
// end).
#include "batch.h"

#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "schedule.h"

namespace vorn::lib {

namespace {

constexpr uint32_t kOpen = 0x6e65704f;     // stream open, job with its caller
constexpr uint32_t kHeld = 0x646c6548;     // job in a manager
constexpr uint32_t kReady = 0x72674d56;    // manager initialised

enum Stage : uint32_t {
  kAbsorbing,  // the piece's blocks
  kFinal,      // the padded last block or two, from `buffer`
  kSqueezing,  // the digest, a rate's worth at a time
};

struct JobCore {
  uint32_t phase;      // kOpen, kHeld, or anything else: no stream
  uint32_t buffered;   // message bytes in `buffer`, not yet absorbed
  uint32_t rate, digestBytes;
  uint32_t stage, squeezed;
  uint32_t last;       // the piece in the manager ends the stream
  uint32_t lane;
  const Engine *engine;       // the stream's library
  const void *holder;         // the manager holding the job
  const unsigned char *next;  // the piece's bytes not yet taken
  size_t left;
  unsigned char *digest;      // where the digest goes, taken at submission
  unsigned char state[sponge::kMaxStateBytes];  // while with its caller
  unsigned char buffer[2 * kMaxRate];
};
static_assert(sizeof(JobCore) <= sizeof(vorn_mb_job::internal));

struct Manager {
  uint32_t magic;
  uint32_t rate, digestBytes, stateBytes;
  uint32_t held;  // jobs submitted and not yet handed back
  uint32_t doneHead, doneCount;
  BatchKernels kernels;
  vorn_mb_job *lane[kLanes];  // the job in each slot, or null
  vorn_mb_job *done[kLanes];  // finished jobs, oldest at doneHead
  Slots slots;                // slot j's state buffer is state[j]
  alignas(64) unsigned char state[kLanes][sponge::kMaxStateBytes];
};
static_assert(sizeof(Manager) + alignof(Manager) <= sizeof(vorn_mb));

JobCore &core(vorn_mb_job &job) {
  return *reinterpret_cast<JobCore *>(job.internal);
}

// The manager lives at the first 64-byte boundary inside the caller's struct.
Manager &managerOf(vorn_mb &mb) {
  const auto p = reinterpret_cast<uintptr_t>(mb.opaque);
  return *reinterpret_cast<Manager *>((p + alignof(Manager) - 1) &
                                      ~uintptr_t{alignof(Manager) - 1});
}
const Manager &managerOf(const vorn_mb &mb) {
  return managerOf(const_cast<vorn_mb &>(mb));
}

bool holds(const Manager &m, const vorn_mb_job *job) {
  for (unsigned j = 0; j < kLanes; ++j)
    if (m.lane[j] == job) return true;
  for (unsigned k = 0; k < m.doneCount; ++k)
    if (m.done[(m.doneHead + k) % kLanes] == job) return true;
  return false;
}

void wipe(JobCore &c) {
  memset(c.state, 0, sizeof c.state);
  memset(c.buffer, 0, sizeof c.buffer);
  c.buffered = 0;
}

void finish(Manager &m, vorn_mb_job &job) {
  m.done[(m.doneHead + m.doneCount) % kLanes] = &job;
  ++m.doneCount;
}

// Frees slot j, wiping what it held: the stream's state now lives in its
// job, or it has ended.
void release(Manager &m, unsigned j) {
  m.slots.release(j, m.stateBytes);
  memset(m.state[j], 0, sizeof m.state[j]);
  m.lane[j] = nullptr;
}

// The message's last `rem` bytes (fewer than a block, at `buffer` already)
// padded into the block or two that end it, one after another at `buffer`
// (2 * rate bytes); returns their number.
unsigned padLastBlocks(unsigned char *buffer, unsigned rate, unsigned rem) {
  unsigned char last[kMaxRate];
  memcpy(last, buffer, rem);
  const unsigned bits = sponge::completeLastBlock(last, rate, rem, 0, 0);
  unsigned n = 0;
  sponge::padAndAbsorb(last, rate, bits, [&](const unsigned char *block) {
    memcpy(buffer + n++ * rate, block, rate);
  });
  memset(last, 0, sizeof last);
  return n;
}

// One read of the squeeze from slot j: at most a rate's worth of the
// digest. Returns whether the digest is complete; if not, the slot needs
// the 12-round permutation before the next read (none follows the last).
bool squeezeSlot(const Slots &s, unsigned j, unsigned rate, unsigned char *digest,
                 uint32_t digestBytes, uint32_t &squeezed) {
  const unsigned len = digestBytes - squeezed < rate ? digestBytes - squeezed : rate;
  s.read(j, digest + squeezed, len);
  squeezed += len;
  return squeezed == digestBytes;
}

// Slot j has nothing ready: give it its next blocks, or the next step of its
// stream's end, or finish its job and release it.
void settle(Manager &m, unsigned j) {
  vorn_mb_job &job = *m.lane[j];
  JobCore &c = core(job);
  const unsigned rate = m.rate;
  Slots &s = m.slots;
  if (c.stage == kAbsorbing) {
    if (c.buffered == rate) {  // a block gathered from two pieces
      s.src[j] = c.buffer;
      s.ready[j] = 1;
      c.buffered = 0;
      return;
    }
    if (c.left >= rate) {  // whole blocks straight from the piece
      const uint64_t n = c.left / rate;
      s.src[j] = c.next;
      s.ready[j] = n;
      c.next += n * rate;
      c.left -= n * rate;
      return;
    }
    // Fewer than a block left: it waits in the job for the next piece.
    if (c.left != 0) memcpy(c.buffer + c.buffered, c.next, c.left);
    c.buffered += static_cast<uint32_t>(c.left);
    c.left = 0;
    c.next = nullptr;
    if (!c.last) {
      s.leaveLanes(j, m.stateBytes);
      memcpy(c.state, m.state[j], m.stateBytes);
      release(m, j);
      finish(m, job);
      return;
    }
    // The end of the message: its padded last block, or two.
    s.src[j] = c.buffer;
    s.ready[j] = padLastBlocks(c.buffer, rate, c.buffered);
    c.buffered = 0;
    c.stage = kFinal;
    return;
  }
  if (c.stage == kFinal) {
    c.stage = kSqueezing;
    c.squeezed = 0;
  }
  // The squeeze of the mode: at most a rate's worth per read, the 12-round
  // permutation between reads and none after the last.
  if (!squeezeSlot(s, j, rate, c.digest, c.digestBytes, c.squeezed)) {
    s.permuting |= 1u << j;
    return;
  }
  release(m, j);
  wipe(c);
  finish(m, job);
}

// One pass of the scheduler over every slot in use (a free slot has
// nothing ready).
void run(Manager &m) {
  const unsigned idle = pass(m.kernels, m.slots);
  for (unsigned j = 0; j < kLanes; ++j)
    if (idle >> j & 1) settle(m, j);
}

vorn_mb_job *takeFinished(Manager &m) {
  if (m.doneCount == 0) return nullptr;
  vorn_mb_job *job = m.done[m.doneHead];
  m.doneHead = (m.doneHead + 1) % kLanes;
  --m.doneCount;
  --m.held;
  JobCore &c = core(*job);
  c.holder = nullptr;
  c.phase = c.last ? 0 : kOpen;
  return job;
}

// Takes the job's piece: tops up its partial block, then gives it a slot if
// it has a block to absorb or ends its stream; else the piece is done.
void place(Manager &m, vorn_mb_job &job) {
  JobCore &c = core(job);
  c.phase = kHeld;
  c.holder = &m;
  c.next = static_cast<const unsigned char *>(job.data);
  c.left = job.len;
  c.last = (job.flags & VORN_MB_LAST) != 0;
  c.digest = job.digest;
  c.stage = kAbsorbing;
  ++m.held;
  if (c.buffered != 0 && c.left != 0) {
    const size_t room = m.rate - c.buffered;
    const size_t take = c.left < room ? c.left : room;
    memcpy(c.buffer + c.buffered, c.next, take);
    c.buffered += static_cast<uint32_t>(take);
    c.next += take;
    c.left -= take;
  }
  if (c.buffered < m.rate && c.left < m.rate && !c.last) {
    if (c.left != 0) memcpy(c.buffer + c.buffered, c.next, c.left);
    c.buffered += static_cast<uint32_t>(c.left);
    c.left = 0;
    finish(m, job);
    return;
  }
  unsigned j = 0;
  while (m.lane[j] != nullptr) ++j;  // held <= 8 leaves one free
  m.lane[j] = &job;
  c.lane = j;
  memcpy(m.state[j], c.state, m.stateBytes);
  memset(c.state, 0, sizeof c.state);
  m.slots.take(j, m.state[j]);
  settle(m, j);
}

}  // namespace

void mbInit(vorn_mb &mb, const Engine &engine, int digestBits) {
  memset(&mb, 0, sizeof mb);
  Manager &m = managerOf(mb);
  m.rate = sponge::rateBytes(engine.stateBytes, digestBits);
  m.digestBytes = static_cast<uint32_t>(digestBits) / 8;
  m.stateBytes = engine.stateBytes;
  m.kernels = BatchKernels(engine, m.rate);
  m.slots.clear();
  m.magic = kReady;
}

int mbSubmit(vorn_mb &mb, vorn_mb_job &job, vorn_mb_job *&finished,
             const char *&why) {
  finished = nullptr;
  Manager &m = managerOf(mb);
  if (m.magic != kReady)
    return why = "the manager was not started with vorn_mb_init",
           VORN_ERR_STATE;
  if ((job.flags & ~(VORN_MB_FIRST | VORN_MB_LAST)) != 0)
    return why = "unknown flags", VORN_ERR_ARGUMENT;
  if (job.data == nullptr && job.len != 0)
    return why = "null data with a non-zero length", VORN_ERR_ARGUMENT;
  if ((job.flags & VORN_MB_LAST) != 0 && job.digest == nullptr)
    return why = "VORN_MB_LAST without a digest buffer", VORN_ERR_ARGUMENT;
  JobCore &c = core(job);
  if (c.phase == kHeld) {
    if (c.holder != &m)
      return why = "the job is in another manager", VORN_ERR_STATE;
    if (holds(m, &job))
      return why = "the job was submitted and has not been handed back",
             VORN_ERR_STATE;
    c.phase = 0;  // left over from before this manager was started
  }
  const Engine &engine = m.kernels.engine();
  if ((job.flags & VORN_MB_FIRST) != 0) {
    if (c.phase == kOpen)
      return why = "the job's stream is still open: end it with VORN_MB_LAST "
                   "or vorn_mb_job_cancel",
             VORN_ERR_STATE;
    c.engine = &engine;
    c.rate = m.rate;
    c.digestBytes = m.digestBytes;
    wipe(c);
    engine.initialize(c.state);
  } else {
    if (c.phase != kOpen)
      return why = "the job has no open stream: start one with VORN_MB_FIRST",
             VORN_ERR_STATE;
    if (c.engine != &engine || c.digestBytes != m.digestBytes)
      return why = "the stream was started with another backend or digest "
                   "length",
             VORN_ERR_ARGUMENT;
  }
  place(m, job);
  if (m.doneCount == 0 && m.held == kLanes)
    while (m.doneCount == 0) run(m);
  finished = takeFinished(m);
  return VORN_OK;
}

int mbFlush(vorn_mb &mb, vorn_mb_job *&finished, const char *&why) {
  finished = nullptr;
  Manager &m = managerOf(mb);
  if (m.magic != kReady)
    return why = "the manager was not started with vorn_mb_init",
           VORN_ERR_STATE;
  if (m.doneCount == 0 && m.held != 0)
    while (m.doneCount == 0) run(m);
  finished = takeFinished(m);
  return VORN_OK;
}

size_t mbJobs(const vorn_mb &mb) {
  const Manager &m = managerOf(mb);
  return m.magic == kReady ? m.held : 0;
}

int mbCancel(vorn_mb_job &job, const char *&why) {
  JobCore &c = core(job);
  if (c.phase == kHeld)
    return why = "the job is in a manager: cancel it once it is handed back",
           VORN_ERR_STATE;
  wipe(c);
  c.phase = 0;
  return VORN_OK;
}

// vorn_hash_many has every message whole, so it needs no jobs: each slot
// takes the next message as soon as it is free, starts from the initial
// state (made once), absorbs the message's whole blocks straight
// from the caller's buffer, then its padded last block or two from the
// slot's block buffer, and gives its digest straight to the caller's. Which
// slot takes which message, and when, depends only on the lengths.
void hashMany(const Engine &engine, int digestBits, size_t count,
              const void *const *messages, const size_t *lengths,
              unsigned char *digests) {
  const unsigned stateBytes = engine.stateBytes;
  const unsigned rate = sponge::rateBytes(stateBytes, digestBits);
  const uint32_t digestBytes = static_cast<uint32_t>(digestBits) / 8;
  const BatchKernels kernels(engine, rate);
  struct Lane {
    size_t message;  // the index of the slot's message
    Stage stage;
    uint32_t squeezed;
  };
  Lane lane[kLanes];
  Slots slots;
  slots.clear();
  alignas(64) unsigned char initial[sponge::kMaxStateBytes];
  engine.initialize(initial);
  slots.initial = initial;
  alignas(64) unsigned char state[kLanes][sponge::kMaxStateBytes];
  alignas(64) unsigned char buffer[kLanes][2 * kMaxRate];
  size_t next = 0;
  unsigned busy = 0;

  // Slot j has nothing ready: its message's last blocks, or the next read
  // of its digest, or the next message.
  auto settle = [&](unsigned j) {
    Lane &l = lane[j];
    if (l.stage == kAbsorbing) {
      const size_t whole = lengths[l.message] / rate * rate;
      const unsigned rem = static_cast<unsigned>(lengths[l.message] - whole);
      if (rem != 0)
        memcpy(buffer[j], static_cast<const unsigned char *>(messages[l.message]) + whole, rem);
      slots.src[j] = buffer[j];
      slots.ready[j] = padLastBlocks(buffer[j], rate, rem);
      l.stage = kFinal;
      return;
    }
    if (l.stage == kFinal) {
      l.stage = kSqueezing;
      l.squeezed = 0;
    }
    if (!squeezeSlot(slots, j, rate, digests + l.message * digestBytes, digestBytes,
                     l.squeezed)) {
      slots.permuting |= 1u << j;
      return;
    }
    slots.release(j, stateBytes, false);  // wiped at the end
    busy &= ~(1u << j);
  };
  // Free slots take the next messages.
  auto refill = [&] {
    for (unsigned j = 0; j < kLanes && next < count; ++j) {
      if (busy >> j & 1) continue;
      const size_t i = next++;
      busy |= 1u << j;
      lane[j] = {i, kAbsorbing, 0};
      slots.take(j, state[j], true);
      slots.src[j] = static_cast<const unsigned char *>(messages[i]);
      slots.ready[j] = lengths[i] / rate;
      if (slots.ready[j] == 0) settle(j);
    }
  };
  refill();
  while (busy != 0) {
    const unsigned idle = pass(kernels, slots);
    for (unsigned j = 0; j < kLanes; ++j)
      if (idle >> j & 1) settle(j);
    refill();
  }
  memset(&slots, 0, sizeof slots);
  memset(state, 0, sizeof state);
  memset(buffer, 0, sizeof buffer);
}

}  // namespace vorn::lib
