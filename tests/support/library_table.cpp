/*
 * Turns the catalogue's entries into a table of library descriptions and opens the built libraries
 * on demand. The table is built once, on first use, and the lookups read from it. The kernel
 * queries go through a description's catalogue row and need no library loaded, whereas
 * Library::open loads the file, resolves the state interface and caches the result by name for
 * later symbol lookups.
 */
#include "library_table.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sponge.h"

namespace vorn::test {

namespace {

// Every library of the catalogue, all built into VORN_LIBRARY_DIR.
struct Table {
  std::vector<std::string> paths;
  std::vector<LibraryInfo> rows;

  Table() {
    const auto pathOf = [](const char *name) {
      return std::string(VORN_LIBRARY_DIR) + "/lib" + name + ".so";
    };
    for (const catalog::Entry &e : catalog::kLibraries) paths.push_back(pathOf(e.name));
    size_t i = 0;
    // The rows keep c_str() pointers into paths, so every path is stored before the first row is
    // made. Appending to paths afterwards could reallocate it and leave those pointers dangling.
    for (const catalog::Entry &e : catalog::kLibraries)
      rows.push_back({e.name, e.width, e.step, e.prefix, e.kernels, e.needs,
                      !e.installed, &e, e.kernelNames, paths[i++].c_str()});
  }
};

const Table &table() {
  static const Table t;
  return t;
}

}  // namespace

std::span<const LibraryInfo> libraries() { return table().rows; }

const LibraryInfo &libraryInfo(std::string_view name) {
  for (const auto &d : libraries())
    if (d.name == name) return d;
  // The result is a reference, so an unknown name has nothing to return and ends the whole process
  // rather than one test.
  std::abort();
}

const KernelSet &kernelSet(const LibraryInfo &d, unsigned kind) {
  const catalog::KernelSet *set = catalog::kernelSet(*d.row, kind);
  if (set == nullptr)
    throw std::runtime_error(std::string(d.name) + " has no kernel set " +
                             std::to_string(kind));
  return *set;
}

namespace {

// Entry i of set->absorb belongs to sponge::kDigestBits[i], so both must keep the same order. A
// null set yields an empty list, which callers can test for instead of catching an exception.
std::vector<AbsorbKernel> absorbKernelsOf(const LibraryInfo &d,
                                          const catalog::KernelSet *set) {
  std::vector<AbsorbKernel> out;
  if (set == nullptr) return out;
  for (size_t i = 0; i < std::size(sponge::kDigestBits); ++i) {
    const int bits = sponge::kDigestBits[i];
    out.push_back({bits, sponge::rateBytes(d.stateBytes(), bits), set->absorb[i]});
  }
  return out;
}

}  // namespace

std::vector<AbsorbKernel> absorbKernels(const LibraryInfo &d) {
  return absorbKernelsOf(d, catalog::fusedSet(*d.row));
}

std::vector<AbsorbKernel> laneAbsorbKernels(const LibraryInfo &d) {
  return absorbKernelsOf(d, catalog::laneSet(*d.row, 8));
}

std::vector<AbsorbKernel> pairAbsorbKernels(const LibraryInfo &d) {
  return absorbKernelsOf(d, catalog::statesSet(*d.row, 2));
}

std::string lanePermute12(const LibraryInfo &d) {
  const catalog::KernelSet *set = catalog::laneSet(*d.row, 8);
  if (set == nullptr)
    throw std::runtime_error(std::string(d.name) + " has no eight-lane kernels");
  return set->permute12;
}

bool cpuHasAvx2() { return catalog::cpuHas(Feature::kAvx2); }

// info is a reference to d, not a copy, so the description passed on the first open of a name must
// outlive the cached Library.
Library::Library(const LibraryInfo &d, void *handle) : info(d), handle_(handle) {
  const std::string prefix(d.prefix);
  loader::Exports x{};
  char missing[128];
  if (!loader::resolve(handle, prefix.c_str(), x, missing))
    throw std::runtime_error(std::string(d.name) + " does not export " +
                             missing);
  cryptHash = x.cryptHash;
  ops = x.ops;
}

void *Library::symbol(std::string_view name) const {
  const std::string n(name);
  char symbol[128];
  void *p = loader::find(handle_, nullptr, n.c_str(), symbol);
  // An exception fails the one test that asked (GoogleTest reports its
  // message) and lets the others run.
  if (p == nullptr)
    throw std::runtime_error(std::string(info.name) + " does not export " + n);
  return p;
}

const Library &Library::open(const LibraryInfo &d) {
  static std::mutex mutex;
  static std::map<std::string_view, std::unique_ptr<Library>> opened;
  std::lock_guard lock(mutex);
  // A failed load or resolve throws with this slot still null, so the next call for the name tries
  // again.
  auto &slot = opened[d.name];
  if (!slot) {
    void *handle = loader::open(d.path);
    if (handle == nullptr)
      throw std::runtime_error(std::string("cannot load ") + d.path + ": " +
                               dlerror());
    // The constructor is private, which std::make_unique could not call.
    slot.reset(new Library(d, handle));
  }
  return *slot;
}

}  // namespace vorn::test
