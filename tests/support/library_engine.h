// libvorn's view of a library (lib::Engine) built from a library the test
// table loaded: its state interface, with no fused or eight-lane kernels.
#pragma once

#include "deliverables.h"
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

}  // namespace vorn::test
