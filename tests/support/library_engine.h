// libvorn's view of a library (lib::Engine) built from a library the test
// table loaded: its state interface, with no fused or eight-lane kernels,
// or with its eight-lane kernels.
#pragma once

#include "library_table.h"
#include "libvorn/stream.h"

namespace vorn::test {

inline lib::Engine engineOf(const Library &library) {
  lib::Engine e{};
  e.stateBytes = library.info.stateBytes();
  e.dm12 = library.info.step == Step::DM12;
  e.initialize = library.ops.initialize;
  e.addBytes = library.ops.addBytes;
  e.extractBytes = library.ops.extractBytes;
  e.permute6 = library.ops.permute6;
  e.permute12 = library.ops.permute12;
  return e;
}

// The same with the library's eight-lane kernels, when it exports them: the
// engine libvorn builds for it.
inline lib::Engine engineWithLaneKernels(const Library &library) {
  lib::Engine e = engineOf(library);
  const auto absorb = laneAbsorbKernels(library.info);
  if (absorb.empty()) return e;
  for (const AbsorbKernel &k : absorb)
    e.lanes.absorb[k.rate / 8] = library.fn<lib::LaneAbsorbKernel>(k.name);
  e.lanes.permute12 =
      library.fn<lib::LanePermuteKernel>(lanePermute12(library.info));
  return e;
}

}  // namespace vorn::test
