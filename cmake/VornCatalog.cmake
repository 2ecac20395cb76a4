# The catalogue: every library of the family, one row each, and the kernel
# sets they export. The build makes each library from its row (and the
# sources its directory hands to vorn_add_library), and writes the header
# vorn_catalog_rows.h that libvorn, the tests and the benchmarks read through
# libvorn/catalog.h. Adding a library is one row here plus its sources
# (backends/CMakeLists.txt).
#
# Kernel sets: what a library exports beside CryptHash and its state
# interface. In a name, <W> stands for the library's width and <R> for each
# rate of the width, largest first (one name per digest length: 512, 768 and
# 1024 bits). FUSED names the absorbing kernels through which CryptHash takes
# all whole blocks of a message.
#
#   vorn_kernel_set(<Set> [FUSED <pattern>] [<pattern>...])

set(VORN_DIGEST_LENGTHS 512 768 1024)

# The rate in bytes of a width and digest length: the capacity is the digest
# length and 64 bits (core/sponge.h, rateBytes).
function(vorn_rate out width digest_bits)
  math(EXPR rate "(${width} - ${digest_bits} - 64) / 8")
  set(${out} ${rate} PARENT_SCOPE)
endfunction()

# The names of `patterns` for one width.
function(vorn_expand_kernels out width)
  set(names)
  foreach(pattern IN LISTS ARGN)
    string(REPLACE "<W>" "${width}" pattern "${pattern}")
    if(pattern MATCHES "<R>")
      foreach(bits IN LISTS VORN_DIGEST_LENGTHS)
        vorn_rate(rate ${width} ${bits})
        string(REPLACE "<R>" "${rate}" name "${pattern}")
        list(APPEND names ${name})
      endforeach()
    else()
      list(APPEND names ${pattern})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(VORN_KERNEL_SETS)
function(vorn_kernel_set set)
  cmake_parse_arguments(K "" "FUSED" "" ${ARGN})
  if(K_FUSED AND NOT K_FUSED MATCHES "<R>$")
    message(FATAL_ERROR "kernel set ${set}: a FUSED name ends in <R>")
  endif()
  set(VORN_KERNELS_${set} ${K_UNPARSED_ARGUMENTS} ${K_FUSED} PARENT_SCOPE)
  set(VORN_KERNELS_${set}_FUSED "${K_FUSED}" PARENT_SCOPE)
  set(VORN_KERNEL_SETS ${VORN_KERNEL_SETS} ${set} PARENT_SCOPE)
endfunction()

# A row: vorn_catalog(<name> <width> <EDMC|DM12> <prefix> <kernel sets|->
#                     <needs: baseline|avx2|avx512> <place in the automatic
#                     choice of its width and step, 1 first> <installed|test>)
# Kernel sets are joined with "+". The AVX-512 libraries' byte operations are
# AVX2 code: avx512 means AVX2 as well (every processor with one has both).
set(VORN_CATALOG)
function(vorn_catalog name width step prefix kernels needs auto install)
  set(VORN_CATALOG ${VORN_CATALOG} ${name} PARENT_SCOPE)
  string(REPLACE "+" ";" sets "${kernels}")
  if(kernels STREQUAL "-")
    set(sets)
  endif()
  set(exports)
  set(fused)
  foreach(set IN LISTS sets)
    if(NOT set IN_LIST VORN_KERNEL_SETS)
      message(FATAL_ERROR "${name}: no kernel set ${set}")
    endif()
    vorn_expand_kernels(names ${width} ${VORN_KERNELS_${set}})
    list(APPEND exports ${names})
    if(VORN_KERNELS_${set}_FUSED)
      if(fused)
        message(FATAL_ERROR "${name}: two sets of fused kernels")
      endif()
      set(fused ${VORN_KERNELS_${set}_FUSED})
    endif()
  endforeach()
  foreach(field WIDTH STEP PREFIX NEEDS AUTO INSTALL)
    string(TOLOWER ${field} var)
    set(VORN_LIB_${name}_${field} ${${var}} PARENT_SCOPE)
  endforeach()
  set(VORN_LIB_${name}_SETS "${sets}" PARENT_SCOPE)
  set(VORN_LIB_${name}_KERNELS "${exports}" PARENT_SCOPE)
  set(VORN_LIB_${name}_FUSED "${fused}" PARENT_SCOPE)
endfunction()

# ----------------------------------------------------------------- kernels
set(vorn_one_round_kernels)
foreach(k RANGE 1 12)
  list(APPEND vorn_one_round_kernels vorn_round_${k})
endforeach()
vorn_kernel_set(Round vorn_permute12 vorn_permute6 ${vorn_one_round_kernels})
vorn_kernel_set(Fused FUSED vorn_absorb_blocks_edmc_r<R>)
vorn_kernel_set(1536 vorn1536_p12 vorn1536_round)
vorn_kernel_set(Avx512 vorn<W>_avx512_permute12 vorn<W>_avx512_permute6
  vorn<W>_avx512_permute_n FUSED vorn<W>_avx512_absorb_edmc_r<R>)
# The eight-lane kernels of libvorn's multi-buffer engine (libvorn/lanes.h).
vorn_kernel_set(Lanes vorn<W>_x8_permute12 vorn<W>_x8_absorb_edmc_r<R>)

# --------------------------------------------------------------- libraries
# In the order libvorn lists them: by width, then as below.
#            name                 width step prefix          kernels     needs    auto install
vorn_catalog(vorn1280_plain       1280  EDMC Vorn1280_plain  -           baseline 4    installed)
vorn_catalog(vorn1280_avx2        1280  EDMC Vorn1280_avx2   -           avx2     3    installed)
vorn_catalog(vorn1280_avx2_fused  1280  EDMC Vorn1280_avx2   Round+Fused avx2     2    installed)
vorn_catalog(vorn1280_avx2_rounds 1280  DM12 Vorn1280_avx2   Round       avx2     1    installed)
vorn_catalog(vorn1280_avx512      1280  EDMC Vorn1280_avx512 Avx512+Lanes avx512  1    installed)
vorn_catalog(vorn1280_plain_dm12  1280  DM12 Vorn1280_plain  -           baseline 2    installed)
vorn_catalog(vorn1536_plain       1536  EDMC Vorn1536_plain  -           baseline 2    installed)
vorn_catalog(vorn1536_avx2        1536  EDMC Vorn1536_avx2   -           avx2     4    installed)
vorn_catalog(vorn1536_avx2_gen    1536  EDMC Vorn1536_avx2   1536        avx2     3    installed)
vorn_catalog(vorn1536_avx512      1536  EDMC Vorn1536_avx512 Avx512+Lanes avx512  1    installed)
# The automatic order is vorn-bench's on AMD Zen 5 (ticks per byte of 4 KiB
# messages, 512-bit digests, a quiet machine; bench/results/vorn-bench.txt):
# 1280: avx512 2.07, avx2_fused 3.91, avx2 4.20, plain 5.17; 1536: avx512
# 1.47, plain 4.12, avx2_gen 4.23, avx2 7.59. The AVX-512 schedules have
# become faster since (1.92 and 1.35 in a later run): the order stands.

# ------------------------------------------------------ the catalogue header
function(vorn_write_catalog_header file)
  set(sets_enum "enum Kernels : unsigned {\n  kNoKernels = 0,\n")
  set(bit 1)
  foreach(set IN LISTS VORN_KERNEL_SETS)
    list(JOIN VORN_KERNELS_${set} " " names)
    string(APPEND sets_enum "  k${set}Kernels = ${bit},  // ${names}\n")
    math(EXPR bit "${bit} * 2")
  endforeach()
  string(APPEND sets_enum "};\n")

  set(rows "")
  set(lists "")
  foreach(name IN LISTS VORN_CATALOG)
    set(names "")
    foreach(kernel IN LISTS VORN_LIB_${name}_KERNELS)
      string(APPEND names "\"${kernel}\", ")
    endforeach()
    string(APPEND lists "inline constexpr const char *kKernelsOf_${name}[] = {\n"
      "    ${names}nullptr};\n")
    set(kernels "kNoKernels")
    foreach(set IN LISTS VORN_LIB_${name}_SETS)
      string(APPEND kernels " | k${set}Kernels")
    endforeach()
    set(needs ${VORN_LIB_${name}_NEEDS})
    string(SUBSTRING ${needs} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${needs} 1 -1 rest)
    set(fused nullptr)
    if(VORN_LIB_${name}_FUSED)
      string(REPLACE "<W>" "${VORN_LIB_${name}_WIDTH}" fused
        "${VORN_LIB_${name}_FUSED}")
      string(REPLACE "<R>" "" fused "${fused}")
      set(fused "\"${fused}\"")
    endif()
    if(VORN_LIB_${name}_INSTALL STREQUAL "installed")
      set(installed true)
    else()
      set(installed false)
    endif()
    string(APPEND rows "    {\"${name}\", ${VORN_LIB_${name}_WIDTH}, "
      "Step::${VORN_LIB_${name}_STEP}, \"${VORN_LIB_${name}_PREFIX}\",\n"
      "     ${kernels}, Feature::k${first}${rest}, "
      "${VORN_LIB_${name}_AUTO}, ${installed}, ${fused},\n"
      "     kKernelsOf_${name}},\n")
  endforeach()

  file(CONFIGURE OUTPUT ${file} CONTENT
"// The catalogue of libraries, written by the build from
// cmake/VornCatalog.cmake. A build output: edit the catalogue, not this.
// Included by libvorn/catalog.h, which defines Step, Feature and Entry.

${sets_enum}
// Each library's exported kernels, ending in nullptr.
${lists}
inline constexpr Entry kLibraries[] = {
${rows}};
")
endfunction()

set(VORN_CATALOG_INCLUDE_DIR ${PROJECT_BINARY_DIR}/catalog)
vorn_write_catalog_header(${VORN_CATALOG_INCLUDE_DIR}/vorn_catalog_rows.h)

# Programs that read the catalogue link this.
add_library(vorn_catalog INTERFACE)
target_include_directories(vorn_catalog INTERFACE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/include ${VORN_CATALOG_INCLUDE_DIR})

# Every row must be built by some directory's vorn_add_library.
function(vorn_check_catalog)
  foreach(name IN LISTS VORN_CATALOG)
    if(NOT TARGET ${name})
      message(FATAL_ERROR "the catalogue lists ${name}, which nothing builds")
    endif()
  endforeach()
endfunction()

# Every kernel a library exports is declared in the public kernel header: a
# generated source names each one and is compiled with the build.
function(vorn_check_kernel_header)
  set(uses "")
  foreach(name IN LISTS VORN_CATALOG)
    foreach(kernel IN LISTS VORN_LIB_${name}_KERNELS)
      string(APPEND uses "  (void)&${kernel};  // ${name}\n")
    endforeach()
  endforeach()
  set(file ${VORN_CATALOG_INCLUDE_DIR}/kernel_declarations.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT
"// Written by the build from cmake/VornCatalog.cmake: does not compile unless
// include/vorn/vorn_kernels.h declares every kernel the catalogue exports.
#include \"vorn/vorn_kernels.h\"

void vornKernelsAreDeclared() {
${uses}}
")
  add_library(vorn_kernel_declarations OBJECT ${file})
  target_include_directories(vorn_kernel_declarations PRIVATE
    ${PROJECT_SOURCE_DIR}/include)
endfunction()
vorn_check_kernel_header()
