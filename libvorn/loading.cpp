// libvorn's library directory: the catalogue's libraries as libvorn keeps
// them, how it finds, checks and loads the one that computes an algorithm,
// the automatic choice, and the calls that describe and open them.
//
// Libraries are loaded with dlopen(RTLD_NOW | RTLD_LOCAL) by absolute path,
// from the directory that holds libvorn itself (found with dladdr), so that
// the several libraries exporting the same names never meet and nothing is
// taken from the current directory or a search path.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <utility>

#include "backend.h"
#include "cpu_features.h"
#include "lanes.h"
#include "libvorn/catalog.h"
#include "libvorn/library_loader.h"
#include "self_test.h"
#include "stream.h"
#include "vorn/vorn.h"

#ifndef VORN_LIBRARY_SUFFIX
#error "VORN_LIBRARY_SUFFIX (\".so.<major>\") must be defined by the build"
#endif

using vorn::lib::Engine;

struct vorn_backend {
  vorn_backend_info info;
  const vorn::catalog::Entry *row;  // its catalogue row: prefix and kernels
  Engine engine;
  vorn::lib::CryptHashFn cryptHash;
  std::atomic<bool> loaded;
};

namespace {

using vorn::lib::fail;
using vorn::lib::ok;

// A catalogue row as libvorn keeps it: what vorn_backend_describe reports,
// and the library once loaded.
constexpr vorn_backend backendOf(const vorn::catalog::Entry &e) {
  return {{e.name, static_cast<int>(e.width),
           e.step == vorn::catalog::Step::DM12 ? VORN_STEP_DM12 : VORN_STEP_EDMC,
           vorn::catalog::featureMask(e.needs),
           vorn::catalog::fusedSet(e) != nullptr},
          &e, {}, nullptr, {false}};
}
template <size_t... I>
constexpr std::array<vorn_backend, sizeof...(I)> backendsOf(
    std::index_sequence<I...>) {
  return {{backendOf(vorn::catalog::kLibraries[I])...}};
}

// Within each width and step the catalogue ranks its libraries 1, 2, ...
// with neither ties nor gaps, so the automatic choice has one order.
constexpr bool ranksFormOneOrder() {
  for (const auto &e : vorn::catalog::kLibraries) {
    unsigned same = 0, below = 0;
    for (const auto &o : vorn::catalog::kLibraries) {
      if (o.width != e.width || o.step != e.step) continue;
      ++same;
      if (o.autoRank < e.autoRank) ++below;
      if (&o != &e && o.autoRank == e.autoRank) return false;
    }
    if (e.autoRank < 1 || e.autoRank > same || below != e.autoRank - 1)
      return false;
  }
  return true;
}
static_assert(ranksFormOneOrder(),
              "cmake/VornCatalog.cmake: the automatic ranks of a width and "
              "step must be 1, 2, ... without ties or gaps");

// Every library of the catalogue, in its order (--list-backends shows them
// so). The automatic choice takes them by their rank in the catalogue.
std::array<vorn_backend, vorn::catalog::kLibraryCount> gBackends =
    backendsOf(std::make_index_sequence<vorn::catalog::kLibraryCount>());
constexpr size_t kBackendCount = vorn::catalog::kLibraryCount;

pthread_mutex_t gLoadMutex = PTHREAD_MUTEX_INITIALIZER;

// libvorn's own directory, as an absolute path, determined once.
char gLibraryDir[PATH_MAX];
pthread_once_t gLibraryDirOnce = PTHREAD_ONCE_INIT;

void findLibraryDir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&findLibraryDir), &info) == 0 ||
      info.dli_fname == nullptr)
    return;
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return;
  char *slash = strrchr(resolved, '/');
  if (slash == nullptr) return;
  if (slash == resolved) slash[1] = '\0';  // libvorn in "/"
  else *slash = '\0';
  memcpy(gLibraryDir, resolved, strlen(resolved) + 1);
}

// Determined when libvorn is loaded, before the program can change its
// working directory (dladdr may report the path libvorn was found by).
__attribute__((constructor)) void findLibraryDirAtLoad() {
  pthread_once(&gLibraryDirOnce, findLibraryDir);
}

const char *libraryDir() {
  pthread_once(&gLibraryDirOnce, findLibraryDir);
  return gLibraryDir[0] != '\0' ? gLibraryDir : nullptr;
}

// VORN_ERR_CPU (or VORN_ERR_CPU_MASK) unless every feature the backend needs
// may be used.
int checkProcessor(const vorn_backend &b) {
  const vorn::lib::CpuFeatures &cpu = vorn::lib::cpuFeatures();
  if (!cpu.maskValid) return fail(VORN_ERR_CPU_MASK, "%s", cpu.maskError);
  const unsigned lacking = b.info.needs & ~cpu.usable;
  if (lacking == 0) return VORN_OK;
  // Name the first feature lacking, and whether VORN_CPU hid it.
  const unsigned bit = lacking & -lacking;
  const bool hidden = (cpu.detected & bit) != 0;
  return fail(VORN_ERR_CPU, "%s needs %s, which %s", b.info.name,
              vorn::lib::cpuFeatureName(bit),
              hidden ? "VORN_CPU hides" : "this processor lacks");
}

vorn_backend *find(const char *name) {
  for (auto &b : gBackends)
    if (strcmp(b.info.name, name) == 0) return &b;
  return nullptr;
}

const char *stepName(int step) { return step == VORN_STEP_DM12 ? "-DM12" : ""; }

// The file of backend b, beside libvorn: VORN_OK, or the error.
int libraryPath(const vorn_backend &b, char *path, size_t size) {
  const char *dir = libraryDir();
  if (dir == nullptr)
    return fail(VORN_ERR_MISSING,
                "cannot load %s: the directory of libvorn is unknown",
                b.info.name);
  snprintf(path, size, "%s%slib%s%s", dir,
           dir[strlen(dir) - 1] == '/' ? "" : "/", b.info.name,
           VORN_LIBRARY_SUFFIX);
  if (access(path, F_OK) != 0)
    return fail(VORN_ERR_MISSING, "%s is not installed (no %s)", b.info.name,
                path);
  return VORN_OK;
}

// The kernel `name` of the library at `path`, into `kernel`: VORN_OK, or
// the error naming it. A null name (the catalogue lists none) leaves
// `kernel` null.
template <class Kernel>
int findKernel(void *handle, const char *path, const char *name, Kernel &kernel) {
  kernel = nullptr;
  if (name == nullptr) return VORN_OK;
  char symbol[128];
  void *address = vorn::loader::find(handle, nullptr, name, symbol);
  if (address == nullptr)
    return fail(VORN_ERR_MISSING, "%s does not export %s", path, symbol);
  kernel = reinterpret_cast<Kernel>(address);
  return VORN_OK;
}

// Everything the hashing needs from the library opened at `path`: CryptHash,
// the state interface, and the kernels its catalogue row lists: the
// absorbing kernels of one state, of two states, and the lane kernels.
// VORN_OK, or the error naming the missing symbol.
int resolveEngine(void *handle, const vorn_backend &b, const char *path,
                  Engine &e, vorn::lib::CryptHashFn &cryptHash) {
  vorn::loader::Exports x{};
  char symbol[128];
  if (!vorn::loader::resolve(handle, b.row->prefix, x, symbol))
    return fail(VORN_ERR_MISSING, "%s does not export %s", path, symbol);
  e = Engine{};
  e.stateBytes = static_cast<unsigned>(b.info.width) / 8;
  e.dm12 = b.info.step == VORN_STEP_DM12;
  e.initialize = x.ops.initialize;
  e.addBytes = x.ops.addBytes;
  e.extractBytes = x.ops.extractBytes;
  e.permute6 = x.ops.permute6;
  e.permute12 = x.ops.permute12;
  int status = VORN_OK;
  if (const auto *fused = vorn::catalog::fusedSet(*b.row))
    for (int i = 0; i < 3 && status == VORN_OK; ++i)
      status = findKernel(handle, path, fused->absorb[i], e.fused[i]);
  if (const auto *pairs = vorn::catalog::statesSet(*b.row, 2))
    for (int i = 0; i < 3 && status == VORN_OK; ++i)
      status = findKernel(handle, path, pairs->absorb[i], e.pairs[i]);
  if (const auto *lanes = vorn::catalog::laneSet(*b.row, vorn::lib::kLanes)) {
    e.lanes.from = lanes->from;
    e.lanes.group = lanes->group;
    if (status == VORN_OK)
      status = findKernel(handle, path, lanes->permute12, e.lanes.permute12);
    for (int i = 0; i < 3 && status == VORN_OK; ++i) {
      const unsigned rate =
          vorn::sponge::rateBytes(e.stateBytes, vorn::sponge::kDigestBits[i]);
      status = findKernel(handle, path, lanes->absorb[i], e.lanes.absorb[rate / 8]);
    }
  }
  cryptHash = x.cryptHash;
  return status;
}

// Makes the backend usable: checks the processor, finds the file beside
// libvorn, loads it, resolves every name the hashing needs and runs the
// known-answer self-test.
int load(vorn_backend &b) {
  if (b.loaded.load(std::memory_order_acquire)) return ok();
  if (const int status = checkProcessor(b); status != VORN_OK) return status;
  char path[PATH_MAX + 64];
  if (const int status = libraryPath(b, path, sizeof path); status != VORN_OK)
    return status;

  pthread_mutex_lock(&gLoadMutex);
  int status = VORN_OK;
  if (!b.loaded.load(std::memory_order_relaxed)) {
    void *handle = vorn::loader::open(path);
    Engine e{};
    vorn::lib::CryptHashFn crypt = nullptr;
    char why[256];
    if (handle == nullptr) {
      const char *reason = dlerror();
      status = fail(VORN_ERR_MISSING, "cannot load %s: %s", path,
                    reason != nullptr ? reason : "unknown error");
    } else if ((status = resolveEngine(handle, b, path, e, crypt)) !=
               VORN_OK) {
      dlclose(handle);  // the error names the missing symbol
    } else if (!vorn::lib::knownAnswersHold(e, crypt,
                                            static_cast<unsigned>(b.info.width),
                                            e.dm12, why, sizeof why)) {
      // Another algorithm, or a broken build, under this library's name.
      status = fail(VORN_ERR_SELFTEST,
                    "%s failed its self-test and is not used: %s", path, why);
      dlclose(handle);
    } else {
      b.cryptHash = crypt;
      b.engine = e;
      b.loaded.store(true, std::memory_order_release);
    }
  }
  pthread_mutex_unlock(&gLoadMutex);
  return status == VORN_OK ? ok() : status;
}

bool validAlgorithm(int width, int step) {
  if (width == 1280) return step == VORN_STEP_EDMC || step == VORN_STEP_DM12;
  if (width == 1536) return step == VORN_STEP_EDMC;
  return false;
}


// Whether `backend` is one that vorn_backend_open handed out. A pointer is
// compared with each row, never dereferenced first.
bool isOpenBackend(const vorn_backend *backend) {
  for (const auto &b : gBackends)
    if (&b == backend) return b.loaded.load(std::memory_order_acquire);
  return false;
}

}  // namespace

namespace vorn::lib {

bool isLoadedEngine(const Engine *engine) {
  for (const auto &b : gBackends)
    if (&b.engine == engine) return b.loaded.load(std::memory_order_acquire);
  return false;
}

int checkBackend(const vorn_backend *backend, int digestBits) {
  if (!isOpenBackend(backend))
    return fail(VORN_ERR_ARGUMENT,
                "not a backend handed out by vorn_backend_open");
  if (!sponge::digestBitsAccepted(digestBits))
    return fail(VORN_ERR_ARGUMENT,
                "digest length %d bits (512, 768 or 1024 expected)",
                digestBits);
  return VORN_OK;
}

const Engine &engineOf(const vorn_backend &backend) { return backend.engine; }

CryptHashFn cryptHashOf(const vorn_backend &backend) {
  return backend.cryptHash;
}

}  // namespace vorn::lib

extern "C" {

const char *vorn_library_dir(void) { return libraryDir(); }

int vorn_cpu_features(unsigned *detected, unsigned *usable) {
  const vorn::lib::CpuFeatures &cpu = vorn::lib::cpuFeatures();
  if (detected != nullptr) *detected = cpu.detected;
  if (usable != nullptr) *usable = cpu.usable;
  if (!cpu.maskValid) return fail(VORN_ERR_CPU_MASK, "%s", cpu.maskError);
  return ok();
}

const char *vorn_cpu_feature_name(unsigned feature) {
  return vorn::lib::cpuFeatureName(feature);
}

size_t vorn_backend_count(void) { return kBackendCount; }

int vorn_backend_describe(size_t index, vorn_backend_info *info) {
  if (index >= kBackendCount || info == nullptr)
    return fail(VORN_ERR_ARGUMENT, "no backend number %zu", index);
  *info = gBackends[index].info;
  return ok();
}

int vorn_backend_lane_widths(size_t index, unsigned *widths) {
  if (widths != nullptr) *widths = 0;
  if (index >= kBackendCount || widths == nullptr)
    return fail(VORN_ERR_ARGUMENT, "no backend number %zu", index);
  // The catalogue's sets of several states (lane-sliced, or each in the
  // usual layout); their kernels are EDMC kernels.
  const vorn::catalog::Entry &e = *gBackends[index].row;
  if (e.step != vorn::catalog::Step::EDMC) return ok();
  for (const vorn::catalog::KernelSet *const *s = e.kernelSets; *s != nullptr; ++s) {
    const unsigned n = (*s)->lanes != 0 ? (*s)->lanes : (*s)->states;
    if (n > 1 && n < 32) *widths |= 1u << n;
  }
  return ok();
}

int vorn_backend_probe(const char *name) {
  if (name == nullptr) return fail(VORN_ERR_ARGUMENT, "no backend name");
  vorn_backend *b = find(name);
  if (b == nullptr) return fail(VORN_ERR_UNKNOWN, "no backend named '%s'", name);
  return load(*b);
}

int vorn_backend_open(int width, int step, const char *name,
                      const vorn_backend **backend) {
  if (backend == nullptr) return fail(VORN_ERR_ARGUMENT, "no output pointer");
  *backend = nullptr;
  if (!validAlgorithm(width, step))
    return fail(VORN_ERR_ARGUMENT, "no algorithm of width %d with step %s",
                width, step == VORN_STEP_DM12 ? "DM12" : step == VORN_STEP_EDMC
                                                    ? "EDMC" : "(invalid)");

  if (name != nullptr && strcmp(name, "auto") != 0) {
    vorn_backend *b = find(name);
    if (b == nullptr)
      return fail(VORN_ERR_UNKNOWN, "no backend named '%s'", name);
    if (b->info.width != width || b->info.step != step)
      return fail(VORN_ERR_MISMATCH, "%s computes VORN%d%s, not VORN%d%s",
                  name, b->info.width, stepName(b->info.step), width,
                  stepName(step));
    const int status = load(*b);
    if (status == VORN_OK) *backend = b;
    return status;
  }

  if (const auto &cpu = vorn::lib::cpuFeatures(); !cpu.maskValid)
    return fail(VORN_ERR_CPU_MASK, "%s", cpu.maskError);
  // Why each candidate was passed over, for the error message.
  char reasons[vorn::lib::kErrorSize] = "";
  int status = VORN_ERR_MISSING;
  bool first = true;
  for (unsigned rank = 1; rank <= kBackendCount; ++rank) {
    for (size_t i = 0; i < kBackendCount; ++i) {
      vorn_backend &b = gBackends[i];
      if (vorn::catalog::kLibraries[i].autoRank != rank ||
          b.info.width != width || b.info.step != step)
        continue;
      const int s = load(b);
      if (s == VORN_OK) {
        *backend = &b;
        return ok();
      }
      // A missing library tells more than a processor that could not run it.
      if (first || s == VORN_ERR_MISSING || s == VORN_ERR_SELFTEST) status = s;
      first = false;
      const size_t used = strlen(reasons);
      if (snprintf(reasons + used, sizeof reasons - used, "%s%s",
                   used != 0 ? "; " : "", vorn_last_error()) < 0)
        reasons[used] = '\0';
    }
  }
  return fail(status, "no usable library for VORN%d%s: %s", width,
              stepName(step), reasons);
}

const char *vorn_backend_name(const vorn_backend *backend) {
  return backend != nullptr ? backend->info.name : nullptr;
}

int vorn_backend_get_info(const vorn_backend *backend, vorn_backend_info *info) {
  if (backend == nullptr || info == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null backend or info pointer");
  *info = backend->info;
  return ok();
}

}  // extern "C"
