// vorn_gen: writes the straight-line assembly modules of the generated Vorn
// libraries. The build runs it once per module, and once to check its list
// against the catalogue's kernel sets:
//
//   vorn_gen <module> <output.s>
//   vorn_gen --list       every module and the names it exports, a line each
//
// Every module is one GNU assembler file for x86-64 Linux: position-independent
// code, constants in its own .rodata addressed RIP-relative, endbr64 at every
// exported entry, local labels for everything internal, a non-executable stack
// note. The round constants and the geometry come from core/vorn_params.h;
// each module that needs them carries its own copy.
//
// The pieces:
//   emitter.h          operands, lines of text, one module (data, functions,
//                      the summary at the top);
//   x86.h              the AVX2 and baseline x86-64 instruction layers;
//   avx512_layer.h     the AVX-512 instruction layer: values in registers,
//                      the timing model, mask registers, counted loops;
//   generators.h       every generator's emit functions;
//   avx2.h             what the AVX2 generators share (byte rotations, rows);
//   vorn1280_avx2.cpp  Vorn-1280 vector round: whole permutations and the
//                      fused absorbing kernels;
//   vorn1280_scalar.cpp  Vorn-1280 one-round kernels and the N-round chain;
//   vorn1536_avx2.cpp  Vorn-1536 on half-plane registers;
//   avx512_frames.*    the AVX-512 frame model: shapes, plane versions,
//                      lane moves in the register layout;
//   avx512_round.*     the AVX-512 round in its composed form;
//   avx512_kernels.cpp the AVX-512 kernels for one message;
//   lane_plan.*        what the lane kernels share: the plan of deferred
//                      rotations;
//   avx512_x8.cpp      the eight-lane kernels (eight states side by side);
//   avx512_x2.cpp      the two-message kernels (two states, rounds in turns);
//   avx2_x8.cpp        the AVX2 lane kernels (two groups of four states);
//   main.cpp           the module table below.
// DESIGN.md explains the schedules and what was tried.
// A new module is one emit function and one row in kModules; a kernel set
// of the catalogue (cmake/VornCatalog.cmake) lists it with the names it
// exports, and the build generates it for every library of that set.
#include <cstdio>
#include <string>
#include <string_view>

#include "kernelgen/emitter.h"
#include "kernelgen/generators.h"

namespace {

using namespace vorn::gen;

struct ModuleEntry {
  const char *name;
  void (*emit)(Module &);
};

const ModuleEntry kModules[] = {
    {"vorn_permute12", v1280::emitPermute12},
    {"vorn_permute6", v1280::emitPermute6},
    {"vorn_gen_rounds", v1280::emitRoundKernels},
    {"vorn_absorb_edmc", v1280::emitAbsorbKernels},
    {"vorn1536_kernels", v1536::emitKernels},
    {"vorn1280_avx512_kernels", emitVorn1280Avx512},
    {"vorn1536_avx512_kernels", emitVorn1536Avx512},
    {"vorn1280_avx512_x8_kernels", emitVorn1280Avx512X8},
    {"vorn1536_avx512_x8_kernels", emitVorn1536Avx512X8},
    {"vorn1280_avx512_x2_kernels", emitVorn1280Avx512X2},
    {"vorn1536_avx512_x2_kernels", emitVorn1536Avx512X2},
    {"vorn1280_avx2_x8_kernels", emitVorn1280Avx2X8},
    {"vorn1536_avx2_x8_kernels", emitVorn1536Avx2X8},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const ModuleEntry &entry : kModules) {
      Module m(entry.name);
      entry.emit(m);
      std::string line = entry.name;
      for (const std::string &name : m.exported()) line += " " + name;
      std::printf("%s\n", line.c_str());
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (argc != 3) fail("usage: vorn_gen <module> <output.s> | vorn_gen --list");
  for (const ModuleEntry &entry : kModules) {
    if (std::string_view(argv[1]) != entry.name) continue;
    Module m(entry.name);
    entry.emit(m);
    const std::string text = m.text();
    FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) fail(std::string("cannot write ") + argv[2]);
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !ok) fail(std::string("cannot write ") + argv[2]);
    return 0;
  }
  fail(std::string("unknown module ") + argv[1]);
}
