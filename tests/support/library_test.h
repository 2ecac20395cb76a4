// The fixture and instantiation shared by the suites that run once per
// library of the table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_table.h"
#include "vorn/vorn.h"

namespace vorn::test {

// A test parametrised by one library; skips with a clear reason when this
// processor cannot run it.
class LibraryTest : public ::testing::TestWithParam<LibraryInfo> {
 protected:
  void SetUp() override { VORN_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const Library &lib() const { return Library::open(GetParam()); }
  unsigned size() const { return GetParam().stateBytes(); }
};

inline bool anyLibrary(const LibraryInfo &) { return true; }

// Every algorithm of libvorn's table, for suites run once per algorithm.
inline std::vector<const vorn_algorithm *> algorithms() {
  std::vector<const vorn_algorithm *> all;
  for (size_t i = 0; i < vorn_algorithm_count(); ++i)
    all.push_back(vorn_algorithm_at(i));
  return all;
}

// gtest parameter names for algorithms: VORN1280_DM12_512.
struct AlgorithmName {
  std::string operator()(
      const ::testing::TestParamInfo<const vorn_algorithm *> &info) const {
    std::string s = info.param->name;
    for (char &c : s)
      if (c == '-') c = '_';
    return s;
  }
};

}  // namespace vorn::test

// Instantiates a suite for every library of the table that satisfies PRED.
#define VORN_INSTANTIATE_FOR(PREFIX, SUITE, PRED)                             \
  INSTANTIATE_TEST_SUITE_P(                                                   \
      PREFIX, SUITE,                                                          \
      ::testing::ValuesIn(::vorn::test::librariesWhere(PRED)),             \
      ::vorn::test::LibraryName())
#define VORN_INSTANTIATE_FOR_ALL(SUITE)                                       \
  VORN_INSTANTIATE_FOR(AllLibraries, SUITE, ::vorn::test::anyLibrary)
