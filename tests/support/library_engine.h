// libvorn's view of a library (lib::Engine) built from a library the test
// table loaded: its state interface alone, or with every kernel batch
// hashing takes from its catalogue row.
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

// The same with the library's absorbing kernels of one and two states and
// its lane kernels, where it exports them: the engine libvorn builds for it.
inline lib::Engine engineWithKernels(const Library &library) {
  lib::Engine e = engineOf(library);
  const auto fused = absorbKernels(library.info);
  for (size_t i = 0; i < fused.size(); ++i)
    e.fused[i] = library.fn<lib::FusedKernel>(fused[i].name);
  const auto pairs = pairAbsorbKernels(library.info);
  for (size_t i = 0; i < pairs.size(); ++i)
    e.pairs[i] = library.fn<lib::PairKernel>(pairs[i].name);
  const auto lanes = laneAbsorbKernels(library.info);
  if (lanes.empty()) return e;
  for (const AbsorbKernel &k : lanes)
    e.lanes.absorb[k.rate / 8] = library.fn<lib::LaneAbsorbKernel>(k.name);
  e.lanes.permute12 =
      library.fn<lib::LanePermuteKernel>(lanePermute12(library.info));
  e.lanes.from = catalog::laneSet(*library.info.row, lib::kLanes)->from;
  e.lanes.group = catalog::laneSet(*library.info.row, lib::kLanes)->group;
  return e;
}

}  // namespace vorn::test
