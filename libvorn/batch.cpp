// The multi-buffer job manager. A job is a stream: while it is with its
// caller, the stream's state and its partial block live in the job; while it
// is in the manager and has blocks to absorb or a digest to give, it holds
// one of the eight lanes of the lane-sliced states, and its blocks go to the
// eight-lane engine straight from the caller's piece. A lane is released as
// soon as its job's piece is done, so any number of streams share the eight.
//
// Every lane in use always has either blocks ready (src, ready) or its bit in
// permuteLanes, so each engine pass moves every lane on; a pass absorbs the
// number of blocks that every ready lane has, so that eight long pieces go
// through in one kernel call.
//
// vorn_hash_many drives the same passes without the jobs (hashManyLanes,
// at the end).
#include "batch.h"

#include <cstdint>
#include <cstring>

#include "lanes.h"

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
  uint32_t permuteLanes;  // lanes needing the 12-round permutation
  LaneEngine engine;
  vorn_mb_job *lane[kLanes];  // the job in each lane, or null
  const unsigned char *src[kLanes];
  uint64_t ready[kLanes];          // blocks ready at src
  vorn_mb_job *done[kLanes];       // finished jobs, oldest at doneHead
  LaneStates states;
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

// Frees lane j, wiping its words: the stream's state now lives in its job,
// or it has ended.
void release(Manager &m, unsigned j) {
  for (unsigned i = 0; i < m.stateBytes / 8; ++i)
    m.states.words[kLanes * i + j] = 0;
  m.lane[j] = nullptr;
  m.src[j] = nullptr;
  m.ready[j] = 0;
}

// The stream's next bytes of digest from its lane: state bytes 0 .. len-1.
void extractLane(const LaneStates &s, unsigned j, unsigned char *out,
                 unsigned len) {
  for (unsigned i = 0; i < len / 8; ++i)
    memcpy(out + 8 * i, &s.words[kLanes * i + j], 8);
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

// One read of the squeeze from lane j: at most a rate's worth of the
// digest. Returns whether the digest is complete; if not, the lane needs
// the 12-round permutation before the next read (none follows the last).
bool squeezeLane(const LaneStates &s, unsigned j, unsigned rate,
                 unsigned char *digest, uint32_t digestBytes, uint32_t &squeezed) {
  const unsigned len = digestBytes - squeezed < rate ? digestBytes - squeezed : rate;
  extractLane(s, j, digest + squeezed, len);
  squeezed += len;
  return squeezed == digestBytes;
}

// Lane j has nothing ready: give it its next blocks, or the next step of its
// stream's end, or finish its job and release it.
void settle(Manager &m, unsigned j) {
  vorn_mb_job &job = *m.lane[j];
  JobCore &c = core(job);
  const unsigned rate = m.rate;
  if (c.stage == kAbsorbing) {
    if (c.buffered == rate) {  // a block gathered from two pieces
      m.src[j] = c.buffer;
      m.ready[j] = 1;
      c.buffered = 0;
      return;
    }
    if (c.left >= rate) {  // whole blocks straight from the piece
      const uint64_t n = c.left / rate;
      m.src[j] = c.next;
      m.ready[j] = n;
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
      loadLane(m.states, j, c.state, m.stateBytes);
      release(m, j);
      finish(m, job);
      return;
    }
    // The end of the message: its padded last block, or two.
    m.src[j] = c.buffer;
    m.ready[j] = padLastBlocks(c.buffer, rate, c.buffered);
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
  if (!squeezeLane(m.states, j, rate, c.digest, c.digestBytes, c.squeezed)) {
    m.permuteLanes |= 1u << j;
    return;
  }
  wipe(c);
  release(m, j);
  finish(m, job);
}

// One pass of the eight-lane engine: every lane with blocks ready (src,
// ready) absorbs as many as all of them have, then the lanes in `permuting`
// take the 12-round permutation. Returns the lanes that took part and have
// nothing ready now.
unsigned pass(const LaneEngine &engine, LaneStates &states, const unsigned char **src,
              uint64_t *ready, unsigned rate, unsigned permuting) {
  unsigned absorbing = 0;
  uint64_t n = UINT64_MAX;
  for (unsigned j = 0; j < kLanes; ++j)
    if (ready[j] != 0) {
      absorbing |= 1u << j;
      if (ready[j] < n) n = ready[j];
    }
  if (absorbing != 0) {
    engine.absorb(states, src, n, absorbing);
    for (unsigned j = 0; j < kLanes; ++j)
      if (absorbing >> j & 1) {
        src[j] += n * rate;
        ready[j] -= n;
      }
  }
  if (permuting != 0) engine.permute12(states, permuting);
  unsigned idle = 0;
  for (unsigned j = 0; j < kLanes; ++j)
    if ((absorbing | permuting) >> j & 1 && ready[j] == 0) idle |= 1u << j;
  return idle;
}

// One pass of the engine over every lane in use (a free lane has nothing
// ready).
void run(Manager &m) {
  const unsigned permuting = m.permuteLanes;
  m.permuteLanes = 0;
  const unsigned idle = pass(m.engine, m.states, m.src, m.ready, m.rate, permuting);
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

// Takes the job's piece: tops up its partial block, then gives it a lane if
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
  storeLane(m.states, j, c.state, m.stateBytes);
  memset(c.state, 0, sizeof c.state);
  settle(m, j);
}

}  // namespace

void mbInit(vorn_mb &mb, const Engine &engine, int digestBits) {
  memset(&mb, 0, sizeof mb);
  Manager &m = managerOf(mb);
  m.rate = sponge::rateBytes(engine.stateBytes, digestBits);
  m.digestBytes = static_cast<uint32_t>(digestBits) / 8;
  m.stateBytes = engine.stateBytes;
  m.engine = LaneEngine(engine, m.rate);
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
  const Engine &engine = m.engine.engine();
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

bool mbUsesKernels(const vorn_mb &mb) {
  const Manager &m = managerOf(mb);
  return m.magic == kReady && m.engine.usesKernels();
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

// vorn_hash_many has every message whole, so it needs no jobs: each lane
// takes the next message as soon as it is free, starts from zero words,
// absorbs the message's whole blocks straight from the caller's buffer,
// then its padded last block or two from the lane's buffer, and gives its
// digest straight to the caller's. Which lane takes which message, and when,
// depends only on the lengths.
void hashManyLanes(const Engine &engine, int digestBits, size_t count,
                   const void *const *messages, const size_t *lengths,
                   unsigned char *digests) {
  const unsigned stateBytes = engine.stateBytes;
  const unsigned rate = sponge::rateBytes(stateBytes, digestBits);
  const uint32_t digestBytes = static_cast<uint32_t>(digestBits) / 8;
  const LaneEngine lanes(engine, rate);
  struct Lane {
    size_t message;  // the index of the lane's message
    Stage stage;
    uint32_t squeezed;
  };
  Lane lane[kLanes];
  LaneStates states;
  const unsigned char *src[kLanes] = {};
  uint64_t ready[kLanes] = {};
  alignas(64) unsigned char buffer[kLanes][2 * kMaxRate];
  size_t next = 0;
  unsigned busy = 0, permuting = 0;

  // Lane j has nothing ready: its message's last blocks, or the next read
  // of its digest, or the next message.
  auto settle = [&](unsigned j) {
    Lane &l = lane[j];
    if (l.stage == kAbsorbing) {
      const size_t whole = lengths[l.message] / rate * rate;
      const unsigned rem = static_cast<unsigned>(lengths[l.message] - whole);
      if (rem != 0)
        memcpy(buffer[j], static_cast<const unsigned char *>(messages[l.message]) + whole, rem);
      src[j] = buffer[j];
      ready[j] = padLastBlocks(buffer[j], rate, rem);
      l.stage = kFinal;
      return;
    }
    if (l.stage == kFinal) {
      l.stage = kSqueezing;
      l.squeezed = 0;
    }
    if (!squeezeLane(states, j, rate, digests + l.message * digestBytes, digestBytes,
                     l.squeezed)) {
      permuting |= 1u << j;
      return;
    }
    busy &= ~(1u << j);
  };
  // Free lanes take the next messages.
  auto refill = [&] {
    for (unsigned j = 0; j < kLanes && next < count; ++j) {
      if (busy >> j & 1) continue;
      const size_t i = next++;
      busy |= 1u << j;
      lane[j] = {i, kAbsorbing, 0};
      for (unsigned w = 0; w < stateBytes / 8; ++w) states.words[kLanes * w + j] = 0;
      src[j] = static_cast<const unsigned char *>(messages[i]);
      ready[j] = lengths[i] / rate;
      if (ready[j] == 0) settle(j);
    }
  };
  refill();
  while (busy != 0) {
    const unsigned permuted = permuting;
    permuting = 0;
    const unsigned idle = pass(lanes, states, src, ready, rate, permuted);
    for (unsigned j = 0; j < kLanes; ++j)
      if (idle >> j & 1) settle(j);
    refill();
  }
  memset(&states, 0, sizeof states);
  memset(buffer, 0, sizeof buffer);
}

}  // namespace vorn::lib
