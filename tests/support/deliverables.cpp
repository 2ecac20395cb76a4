/*
 * Turns the library catalogue into rows that tests look up by name, and opens the shared libraries
 * behind them. The rows are built once, on first use, and each points at a path string kept in the
 * same table. Opening a row loads its file, resolves the hash function and the state operations by
 * exported name, and caches the result under the row's name. An unknown row, a file that does not
 * load or a missing export ends the process.
 */
#include "deliverables.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mode/sponge.h"

namespace vorn::test {

namespace {

// Every library of the catalogue, all built into VORN_LIBRARY_DIR.
struct Table {
  std::vector<std::string> paths;
  std::vector<Deliverable> rows;

  Table() {
    const auto pathOf = [](const char *name) {
      return std::string(VORN_LIBRARY_DIR) + "/lib" + name + ".so";
    };
    // All paths go in before a row takes a c_str(): a later push_back could move the strings and
    // leave earlier rows with dangling pointers. The second loop walks the catalogue in the same
    // order, so paths[i++] belongs to e.
    for (const catalog::Entry &e : catalog::kLibraries) paths.push_back(pathOf(e.name));
    size_t i = 0;
    for (const catalog::Entry &e : catalog::kLibraries)
      rows.push_back({e.name, e.width, e.step, e.prefix, e.kernels, e.needs,
                      !e.installed, e.fused, paths[i++].c_str()});
  }
};

const Table &table() {
  static const Table t;
  return t;
}

}  // namespace

std::span<const Deliverable> deliverables() { return table().rows; }

const Deliverable &deliverable(std::string_view name) {
  for (const auto &d : deliverables())
    if (d.name == name) return d;
  std::abort();
}

std::string avx512Kernel(const Deliverable &d, const std::string &what) {
  return "vorn" + std::to_string(d.width) + "_avx512_" + what;
}

// Each name is the fused prefix followed by the rate in decimal, so a rate of 72 would give a name
// ending in 72.
std::vector<AbsorbKernel> absorbKernels(const Deliverable &d) {
  std::vector<AbsorbKernel> out;
  if (d.fused == nullptr) return out;
  for (int bits : sponge::kDigestBits) {
    const unsigned rate = sponge::rateBytes(d.stateBytes(), bits);
    out.push_back({bits, rate, d.fused + std::to_string(rate)});
  }
  return out;
}

bool cpuHasAvx2() { return catalog::cpuHas(Feature::kAvx2); }

Library::Library(const Deliverable &d, void *handle) : info(d), handle_(handle) {
  cryptHash = fn<CryptHashFn>("CryptHash");
  const std::string p(d.prefix);
  auto op = [&](const char *name) { return symbol(p + "_" + name); };
  ops.initialize = reinterpret_cast<decltype(ops.initialize)>(op("Initialize"));
  ops.addBytes = reinterpret_cast<decltype(ops.addBytes)>(op("AddBytes"));
  ops.overwriteBytes =
      reinterpret_cast<decltype(ops.overwriteBytes)>(op("OverwriteBytes"));
  ops.overwriteWithZeroes = reinterpret_cast<decltype(ops.overwriteWithZeroes)>(
      op("OverwriteWithZeroes"));
  ops.extractBytes =
      reinterpret_cast<decltype(ops.extractBytes)>(op("ExtractBytes"));
  ops.extractAndAddBytes = reinterpret_cast<decltype(ops.extractAndAddBytes)>(
      op("ExtractAndAddBytes"));
  ops.permuteNrounds =
      reinterpret_cast<decltype(ops.permuteNrounds)>(op("Permute_Nrounds"));
  ops.permute6 = reinterpret_cast<decltype(ops.permute6)>(op("Permute_6rounds"));
  ops.permute12 =
      reinterpret_cast<decltype(ops.permute12)>(op("Permute_12rounds"));
}

void *Library::symbol(std::string_view name) const {
  const std::string n(name);
  dlerror();
  void *p = dlsym(handle_, n.c_str());
  if (p == nullptr) {
    std::fprintf(stderr, "%.*s does not export %s\n",
                 static_cast<int>(info.name.size()), info.name.data(), n.c_str());
    std::abort();
  }
  return p;
}

const Library &Library::open(const Deliverable &d) {
  static std::mutex mutex;
  static std::map<std::string_view, std::unique_ptr<Library>> opened;
  std::lock_guard lock(mutex);
  auto &slot = opened[d.name];
  if (!slot) {
    // The lock is held while loading, so threads that ask for one library share one handle.
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps one library's exports from satisfying another's references.
    void *handle = dlopen(d.path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", d.path, dlerror());
      std::abort();
    }
    slot.reset(new Library(d, handle));
  }
  return *slot;
}

}  // namespace vorn::test
