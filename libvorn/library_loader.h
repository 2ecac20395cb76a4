// Opening one Vorn library by path and finding its names: the one loader of
// libvorn, the tests and the benchmarks. A library is opened with
// dlopen(RTLD_NOW | RTLD_LOCAL) by the path given, never through a search
// path, so that the several libraries exporting the same names never meet.
// Header-only, no allocation: libvorn uses it as it is.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace vorn::loader {

using CryptHashFn = int (*)(int, const unsigned char *, uint64_t,
                            unsigned char *);

// The nine operations of a library's state interface.
struct StateInterface {
  void (*initialize)(void *);
  void (*addBytes)(void *, const unsigned char *, unsigned, unsigned);
  void (*overwriteBytes)(void *, const unsigned char *, unsigned, unsigned);
  void (*overwriteWithZeroes)(void *, unsigned);
  void (*extractBytes)(const void *, unsigned char *, unsigned, unsigned);
  void (*extractAndAddBytes)(const void *, const unsigned char *,
                             unsigned char *, unsigned, unsigned);
  void (*permuteNrounds)(void *, unsigned);
  void (*permute6)(void *);
  void (*permute12)(void *);
};

// What a library exports that every user needs.
struct Exports {
  CryptHashFn cryptHash;
  StateInterface ops;
};

// The library at `path`, or nullptr (dlerror() says why).
inline void *open(const char *path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// The address of `name`, or of `<prefix>_<name>` when prefix is not null;
// nullptr if the library does not export it, with the name looked for in
// `symbol`.
inline void *find(void *handle, const char *prefix, const char *name,
                  char (&symbol)[128]) {
  std::snprintf(symbol, sizeof symbol, "%s%s%s", prefix != nullptr ? prefix : "",
                prefix != nullptr ? "_" : "", name);
  dlerror();
  return dlsym(handle, symbol);
}

// CryptHash and the state interface of `prefix`. On a missing name returns
// false with that name in `missing`.
inline bool resolve(void *handle, const char *prefix, Exports &out,
                    char (&missing)[128]) {
  bool all = true;
  auto take = [&](const char *p, const char *name, auto &fn) {
    if (!all) return;
    void *address = find(handle, p, name, missing);
    all = address != nullptr;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(address);
  };
  StateInterface &o = out.ops;
  take(nullptr, "CryptHash", out.cryptHash);
  take(prefix, "Initialize", o.initialize);
  take(prefix, "AddBytes", o.addBytes);
  take(prefix, "OverwriteBytes", o.overwriteBytes);
  take(prefix, "OverwriteWithZeroes", o.overwriteWithZeroes);
  take(prefix, "ExtractBytes", o.extractBytes);
  take(prefix, "ExtractAndAddBytes", o.extractAndAddBytes);
  take(prefix, "Permute_Nrounds", o.permuteNrounds);
  take(prefix, "Permute_6rounds", o.permute6);
  take(prefix, "Permute_12rounds", o.permute12);
  return all;
}

}  // namespace vorn::loader
