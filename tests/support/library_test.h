// The fixture and instantiation shared by the suites that run once per
// library of the table.
#pragma once

#include <gtest/gtest.h>

#include "library_table.h"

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

}  // namespace vorn::test

// Instantiates a suite for every library of the table that satisfies PRED.
#define VORN_INSTANTIATE_FOR(PREFIX, SUITE, PRED)                             \
  INSTANTIATE_TEST_SUITE_P(                                                   \
      PREFIX, SUITE,                                                          \
      ::testing::ValuesIn(::vorn::test::librariesWhere(PRED)),             \
      ::vorn::test::LibraryName())
#define VORN_INSTANTIATE_FOR_ALL(SUITE)                                       \
  VORN_INSTANTIATE_FOR(AllLibraries, SUITE, ::vorn::test::anyLibrary)
