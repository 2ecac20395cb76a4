# The catalogue: every Vorn library, one row each, the kernel sets
# they export and the generated modules those are built from. The build makes
# each library from its row (backends/CMakeLists.txt names the sources of its
# state interface), generates and links the modules of its kernel sets, and
# writes the header vorn_catalog_rows.h that libvorn, the tests and the
# benchmarks read through libvorn/catalog.h: they find every kernel by its
# role here, never by a pattern of their own. CONTRIBUTING.md lists what a
# new library touches.
#
# Kernel sets: what a library exports beside CryptHash and its state
# interface, by role, and the vorn_gen modules (kernelgen/main.cpp) that
# define them. The build checks that the modules export exactly the names of
# the sets that list them (vorn_gen --list).
#
#   vorn_kernel_set(<Set> MODULES <module>... [LANES <n> FROM <k> [GROUP <g>]
#                   | STATES <n>]
#                   [PERMUTE12 <name>] [PERMUTE6 <name>] [PERMUTE_N <name>]
#                   [ROUND_WITH_ROW <name>] [ROUNDS <name>] [ABSORB <name>])
#
# In a name, <W> stands for the library's width, <R> for each rate of the
# width, largest first (one name per digest length: 512, 768 and 1024 bits),
# and <K> for 1 .. 12. Every state is the caller's, in place, unaligned:
#   PERMUTE12(state)          all 12 rounds
#   PERMUTE6(state)           the last 6 rounds
#   PERMUTE_N(state, n)       the last min(n, 12) rounds
#   ROUND_WITH_ROW(state, row)  one round whose iota XORs the 32-byte row
#   ROUNDS(state)             <K>: the K-th last round alone
#   ABSORB(state, blocks, nblocks)  EDMC steps on nblocks blocks of <R> bytes;
#                             the hash mode (CryptHash) and libvorn's
#                             streaming absorb every whole block with them
# A set with LANES <n> works on n lane-sliced states at once for libvorn's
# batch hashing (libvorn/lanes.h states the contract), and has
#   PERMUTE12(states, lanes) and ABSORB(states, messages, nblocks, lanes);
# FROM <k>: batch hashing gives these kernels the streams that have a step
# to take (blocks, or the permutation) when there are at least k of them for
# each group of lanes they are in, and takes the streams one or two at a time
# below that (libvorn/schedule.h makes the choice; bench/README.md has the
# measured crossovers). GROUP <g>: the kernels hash the lanes in groups of g
# (lanes 0 .. g-1, g .. 2g-1, ...), each group with a stream in the mask at
# the cost of a whole group, the others at none; without it, one group of n.
# A set with STATES <n> (n >= 2) works on n states in the usual layout at
# once, each with its own blocks, and has only
#   ABSORB(state_1, .., state_n, blocks_1, .., blocks_n, nblocks)
#                             the EDMC steps of ABSORB above on each state.
# include/vorn/vorn_kernels.h and backends/kernels/kernels.h declare them.

set(VORN_DIGEST_LENGTHS 512 768 1024)
set(VORN_KERNEL_ROLES PERMUTE12 PERMUTE6 PERMUTE_N ROUND_WITH_ROW ROUNDS ABSORB)

# The rate in bytes of a width and digest length: the capacity is the digest
# length and 64 bits (core/sponge.h, rateBytes).
function(vorn_rate out width digest_bits)
  math(EXPR rate "(${width} - ${digest_bits} - 64) / 8")
  set(${out} ${rate} PARENT_SCOPE)
endfunction()

# The names of one role's pattern for one width: one name, twelve for <K>,
# one per digest length for <R>.
function(vorn_expand_kernels out width pattern)
  string(REPLACE "<W>" "${width}" pattern "${pattern}")
  set(names)
  if(pattern MATCHES "<K>")
    foreach(k RANGE 1 12)
      string(REPLACE "<K>" "${k}" name "${pattern}")
      list(APPEND names ${name})
    endforeach()
  elseif(pattern MATCHES "<R>")
    foreach(bits IN LISTS VORN_DIGEST_LENGTHS)
      vorn_rate(rate ${width} ${bits})
      string(REPLACE "<R>" "${rate}" name "${pattern}")
      list(APPEND names ${name})
    endforeach()
  elseif(NOT pattern STREQUAL "")
    set(names ${pattern})
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(VORN_KERNEL_SETS)
function(vorn_kernel_set set)
  cmake_parse_arguments(K "" "LANES;FROM;GROUP;STATES;${VORN_KERNEL_ROLES}"
    "MODULES" ${ARGN})
  if(K_UNPARSED_ARGUMENTS OR NOT K_MODULES)
    message(FATAL_ERROR "kernel set ${set}: MODULES and roles expected, not "
      "'${K_UNPARSED_ARGUMENTS}'")
  endif()
  if(K_ROUNDS AND NOT K_ROUNDS MATCHES "<K>")
    message(FATAL_ERROR "kernel set ${set}: the ROUNDS name holds <K>")
  endif()
  if(K_ABSORB AND NOT K_ABSORB MATCHES "<R>$")
    message(FATAL_ERROR "kernel set ${set}: the ABSORB name ends in <R>")
  endif()
  if(NOT K_LANES)
    set(K_LANES 0)
    if(K_FROM OR K_GROUP)
      message(FATAL_ERROR "kernel set ${set}: FROM and GROUP are for a set of "
        "LANES")
    endif()
    set(K_FROM 0)
    set(K_GROUP 0)
  elseif(K_PERMUTE6 OR K_PERMUTE_N OR K_ROUND_WITH_ROW OR K_ROUNDS)
    message(FATAL_ERROR "kernel set ${set}: a set of LANES has PERMUTE12 and "
      "ABSORB only")
  else()
    if(NOT K_GROUP)
      set(K_GROUP ${K_LANES})
    endif()
    math(EXPR rest "${K_LANES} % ${K_GROUP}")
    if(NOT K_GROUP MATCHES "^[1-9][0-9]*$" OR NOT rest EQUAL 0)
      message(FATAL_ERROR "kernel set ${set}: GROUP must divide LANES")
    endif()
    if(NOT K_FROM MATCHES "^[1-9][0-9]*$" OR K_FROM GREATER K_GROUP)
      message(FATAL_ERROR "kernel set ${set}: a set of LANES says FROM how many "
        "streams (1 .. ${K_GROUP}) a group batch hashing gives them its kernels")
    endif()
  endif()
  if(NOT K_STATES)
    set(K_STATES 1)
  elseif(K_LANES OR K_STATES LESS 2 OR NOT K_ABSORB OR K_PERMUTE12 OR
         K_PERMUTE6 OR K_PERMUTE_N OR K_ROUND_WITH_ROW OR K_ROUNDS)
    message(FATAL_ERROR "kernel set ${set}: a set of STATES (2 or more, no "
      "LANES) has ABSORB only")
  endif()
  set(VORN_SET_${set}_MODULES ${K_MODULES} PARENT_SCOPE)
  set(VORN_SET_${set}_LANES ${K_LANES} PARENT_SCOPE)
  set(VORN_SET_${set}_STATES ${K_STATES} PARENT_SCOPE)
  set(VORN_SET_${set}_FROM ${K_FROM} PARENT_SCOPE)
  set(VORN_SET_${set}_GROUP ${K_GROUP} PARENT_SCOPE)
  foreach(role IN LISTS VORN_KERNEL_ROLES)
    set(VORN_SET_${set}_${role} "${K_${role}}" PARENT_SCOPE)
  endforeach()
  set(VORN_KERNEL_SETS ${VORN_KERNEL_SETS} ${set} PARENT_SCOPE)
endfunction()

# A row: vorn_catalog(<name> <width> <EDMC|DM12> <prefix> <kernel sets|->
#                     <needs: none|avx2|avx512> <place in the automatic
#                     choice of its width and step, 1 first> <installed|test>)
# Kernel sets are joined with "+". The AVX-512 libraries' byte operations are
# AVX2 code: avx512 means AVX2 as well (every processor with one has both).
# The places are the one automatic order: libvorn takes the first library
# present that the processor runs, and vornsum --list-backends shows it.
set(VORN_CATALOG)
function(vorn_catalog name width step prefix kernels needs auto install)
  set(VORN_CATALOG ${VORN_CATALOG} ${name} PARENT_SCOPE)
  string(REPLACE "+" ";" sets "${kernels}")
  if(kernels STREQUAL "-")
    set(sets)
  endif()
  set(exports)
  set(modules)
  set(fused)
  set(permutations)
  foreach(set IN LISTS sets)
    if(NOT set IN_LIST VORN_KERNEL_SETS)
      message(FATAL_ERROR "${name}: no kernel set ${set}")
    endif()
    set(set_names)
    foreach(role IN LISTS VORN_KERNEL_ROLES)
      vorn_expand_kernels(names ${width} "${VORN_SET_${set}_${role}}")
      list(APPEND set_names ${names})
      set(${role} ${names})
    endforeach()
    list(APPEND exports ${set_names})
    # The names the set's modules export together, for the check against
    # vorn_gen --list.
    foreach(module IN LISTS VORN_SET_${set}_MODULES)
      string(REPLACE "<W>" "${width}" module "${module}")
      list(APPEND modules ${module})
      set_property(GLOBAL APPEND PROPERTY VORN_MODULE_${module}_SETS
        "${set}/${width}")
      set_property(GLOBAL APPEND PROPERTY VORN_MODULES ${module})
    endforeach()
    set_property(GLOBAL PROPERTY VORN_SET_${set}_${width}_KERNELS ${set_names})
    # One state per call: the absorbing kernels the hash mode uses, and the
    # whole permutations a state interface may hand its state to.
    if(VORN_SET_${set}_LANES EQUAL 0 AND VORN_SET_${set}_STATES EQUAL 1)
      if(ABSORB)
        if(fused)
          message(FATAL_ERROR "${name}: two sets of absorbing kernels")
        endif()
        set(fused ${ABSORB})
      endif()
      if(PERMUTE12 AND PERMUTE6 AND PERMUTE_N)
        set(permutations ${PERMUTE12} ${PERMUTE6} ${PERMUTE_N})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES modules)
  foreach(field WIDTH STEP PREFIX NEEDS AUTO INSTALL)
    string(TOLOWER ${field} var)
    set(VORN_LIB_${name}_${field} ${${var}} PARENT_SCOPE)
  endforeach()
  set(VORN_LIB_${name}_SETS "${sets}" PARENT_SCOPE)
  set(VORN_LIB_${name}_KERNELS "${exports}" PARENT_SCOPE)
  set(VORN_LIB_${name}_MODULES "${modules}" PARENT_SCOPE)
  set(VORN_LIB_${name}_FUSED "${fused}" PARENT_SCOPE)
  set(VORN_LIB_${name}_PERMUTATIONS "${permutations}" PARENT_SCOPE)
endfunction()

# ----------------------------------------------------------------- kernels
# Vorn-1280 on AVX2: the two whole permutations (a module each, with its own
# constants) and twelve one-round kernels on the x86-64 baseline, with the
# N-round chain of the state interface over the latter.
vorn_kernel_set(Round MODULES vorn_permute12 vorn_permute6 vorn_gen_rounds
  PERMUTE12 vorn_permute12 PERMUTE6 vorn_permute6 ROUNDS vorn_round_<K>)
vorn_kernel_set(Fused MODULES vorn_absorb_edmc
  ABSORB vorn_absorb_blocks_edmc_r<R>)
# Vorn-1536 on AVX2: the whole permutation and one round on six half-plane
# registers.
vorn_kernel_set(1536 MODULES vorn1536_kernels
  PERMUTE12 vorn1536_p12 ROUND_WITH_ROW vorn1536_round)
# AVX-512, one register per plane: the 12-, 6- and N-round permutations and
# the absorbing kernels.
vorn_kernel_set(Avx512 MODULES vorn<W>_avx512_kernels
  PERMUTE12 vorn<W>_avx512_permute12 PERMUTE6 vorn<W>_avx512_permute6
  PERMUTE_N vorn<W>_avx512_permute_n ABSORB vorn<W>_avx512_absorb_edmc_r<R>)
# AVX-512, two states at once, each in the usual layout with its own blocks:
# the one-message round for both messages, interleaved.
vorn_kernel_set(Avx512X2 MODULES vorn<W>_avx512_x2_kernels STATES 2
  ABSORB vorn<W>_avx512_x2_absorb_edmc_r<R>)
# AVX-512, eight states at once, one zmm register per lane of all eight:
# faster than the two-message kernels from three streams on, for both widths
# (AMD Zen 5, bench/README.md).
vorn_kernel_set(Avx512X8 MODULES vorn<W>_avx512_x8_kernels LANES 8 FROM 3
  PERMUTE12 vorn<W>_avx512_x8_permute12 ABSORB vorn<W>_avx512_x8_absorb_edmc_r<R>)

# AVX2, eight states at once in two groups of four, one ymm register per
# lane of a group: faster than one message at a time from two streams in a
# group on, for both widths (AMD Zen 5, bench/README.md).
vorn_kernel_set(Avx2X8 MODULES vorn<W>_avx2_x8_kernels LANES 8 FROM 2 GROUP 4
  PERMUTE12 vorn<W>_avx2_x8_permute12 ABSORB vorn<W>_avx2_x8_absorb_edmc_r<R>)

# --------------------------------------------------------------- libraries
# In the order libvorn lists them: by width, then as below.
#            name                 width step prefix          kernels                  needs  auto install
vorn_catalog(vorn1280_plain       1280  EDMC Vorn1280_plain  -                        none   5    installed)
vorn_catalog(vorn1280_avx2        1280  EDMC Vorn1280_avx2   -                        avx2   4    installed)
vorn_catalog(vorn1280_avx2_fused  1280  EDMC Vorn1280_avx2   Round+Fused              avx2   3    installed)
vorn_catalog(vorn1280_avx2_rounds 1280  DM12 Vorn1280_avx2   Round                    avx2   1    installed)
# vorn1280_avx2_lanes is vorn1280_avx2_fused (the same kernels for one
# message) with the AVX2 lane kernels for many.
vorn_catalog(vorn1280_avx2_lanes  1280  EDMC Vorn1280_avx2   Round+Fused+Avx2X8       avx2   2    installed)
vorn_catalog(vorn1280_avx512      1280  EDMC Vorn1280_avx512 Avx512+Avx512X2+Avx512X8 avx512 1    installed)
vorn_catalog(vorn1280_plain_dm12  1280  DM12 Vorn1280_plain  -                        none   2    installed)
vorn_catalog(vorn1536_plain       1536  EDMC Vorn1536_plain  -                        none   3    installed)
# vorn1536_avx2_lanes is the portable Vorn-1536 for one message (faster
# than either AVX2 schedule of one state) with the AVX2 lane kernels for
# many.
vorn_catalog(vorn1536_avx2_lanes  1536  EDMC Vorn1536_plain  Avx2X8                   avx2   2    installed)
# vorn1536_avx2 and vorn1536_avx2_gen never win the automatic choice (the
# portable Vorn-1536 is faster): they are Vorn libraries as they are
# delivered, and the measuring sticks of the AVX2 Vorn-1536 schedules (step
# functions on the buffer; six half-plane registers).
vorn_catalog(vorn1536_avx2        1536  EDMC Vorn1536_avx2   -                        avx2   5    installed)
vorn_catalog(vorn1536_avx2_gen    1536  EDMC Vorn1536_avx2   1536                     avx2   4    installed)
vorn_catalog(vorn1536_avx512      1536  EDMC Vorn1536_avx512 Avx512+Avx512X2+Avx512X8 avx512 1    installed)
# The automatic order is vorn-bench's on AMD Zen 5 (ticks per byte of 4 KiB
# messages, 512-bit digests, a quiet machine; bench/results/vorn-bench.txt):
# 1280: avx512 2.07, avx2_fused 3.91, avx2 4.20, plain 5.17; 1536: avx512
# 1.47, plain 4.12, avx2_gen 4.23, avx2 7.59. The AVX-512 schedules have
# become faster since (1.97 and 1.18 on 4 January 2027, against avx2_fused
# 3.49, avx2 4.61, plain 3.88; 1536: plain 3.03, avx2_gen 5.48, avx2 13.90):
# the order stands but for vorn1280_avx2 against vorn1280_plain, which
# follows the scalar code's drift (bench/README.md) and keeps its place.
# The *_avx2_lanes rows come right after the AVX-512 ones: for one message
# they run the same code as the row they follow (vorn1280_avx2_fused's
# kernels, vorn1536_plain's portable code), and for many messages at once
# their lane kernels are faster than one call per message
# (vorn-batch-bench with VORN_CPU=-avx512; the README's Performance).

# ------------------------------------------------------ the catalogue header
function(vorn_write_catalog_header file)
  set(sets_enum "enum Kernels : unsigned {\n  kNoKernels = 0,\n")
  set(bit 1)
  foreach(set IN LISTS VORN_KERNEL_SETS)
    list(JOIN VORN_SET_${set}_MODULES " " modules)
    string(APPEND sets_enum "  k${set}Kernels = ${bit},  // ${modules}\n")
    math(EXPR bit "${bit} * 2")
  endforeach()
  string(APPEND sets_enum "};\n")

  # C++ string literals for `count` names, nullptr past the last one.
  function(vorn_literals out count)
    set(text "")
    list(LENGTH ARGN have)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      if(i LESS have)
        list(GET ARGN ${i} name)
        string(APPEND text "\"${name}\"")
      else()
        string(APPEND text "nullptr")
      endif()
      if(i LESS last)
        string(APPEND text ", ")
      endif()
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()

  set(sets "")
  set(written)
  set(rows "")
  set(lists "")
  foreach(name IN LISTS VORN_CATALOG)
    set(width ${VORN_LIB_${name}_WIDTH})
    set(refs "")
    foreach(set IN LISTS VORN_LIB_${name}_SETS)
      string(APPEND refs "&kSet${set}_${width}, ")
      if("${set}/${width}" IN_LIST written)
        continue()
      endif()
      list(APPEND written "${set}/${width}")
      foreach(role IN LISTS VORN_KERNEL_ROLES)
        vorn_expand_kernels(${role} ${width} "${VORN_SET_${set}_${role}}")
      endforeach()
      set(singles "")
      foreach(role PERMUTE12 PERMUTE6 PERMUTE_N ROUND_WITH_ROW)
        vorn_literals(literal 1 ${${role}})
        string(APPEND singles "${literal}, ")
      endforeach()
      vorn_literals(rounds 12 ${ROUNDS})
      vorn_literals(absorb 3 ${ABSORB})
      string(APPEND sets "inline constexpr KernelSet kSet${set}_${width} = {\n"
        "    k${set}Kernels, ${VORN_SET_${set}_LANES}, "
        "${VORN_SET_${set}_STATES}, ${VORN_SET_${set}_FROM}, "
        "${VORN_SET_${set}_GROUP}, ${singles}\n"
        "    {${rounds}},\n    {${absorb}}};\n")
    endforeach()
    string(APPEND lists "inline constexpr const KernelSet *kSetsOf_${name}[] = {"
      "${refs}nullptr};\n")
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
    if(VORN_LIB_${name}_INSTALL STREQUAL "installed")
      set(installed true)
    else()
      set(installed false)
    endif()
    string(APPEND rows "    {\"${name}\", ${width}, "
      "Step::${VORN_LIB_${name}_STEP}, \"${VORN_LIB_${name}_PREFIX}\",\n"
      "     ${kernels}, Feature::k${first}${rest}, "
      "${VORN_LIB_${name}_AUTO}, ${installed}, kSetsOf_${name},\n"
      "     kKernelsOf_${name}},\n")
  endforeach()

  file(CONFIGURE OUTPUT ${file} CONTENT
"// The catalogue of libraries, written by the build from
// cmake/VornCatalog.cmake. A build output: edit the catalogue, not this.
// Included by libvorn/catalog.h, which defines Step, Feature, KernelSet and
// Entry.

${sets_enum}
// The kernel sets of each width, by role.
${sets}
// Each library's kernel sets and exported kernels, ending in nullptr.
${lists}
inline constexpr Entry kLibraries[] = {
${rows}};
")
endfunction()

set(VORN_CATALOG_INCLUDE_DIR ${PROJECT_BINARY_DIR}/catalog)
vorn_write_catalog_header(${VORN_CATALOG_INCLUDE_DIR}/vorn_catalog_rows.h)

# The generated modules as the catalogue sees them, one kernel set of one
# width a line: "<set>/<width> <module>... : <kernel>...". The build checks
# vorn_gen's own list against it (cmake/VornCheckModules.cmake) before it
# generates any module.
function(vorn_write_module_list file)
  set(text "")
  get_property(modules GLOBAL PROPERTY VORN_MODULES)
  list(REMOVE_DUPLICATES modules)
  set(done)
  foreach(module IN LISTS modules)
    get_property(sets GLOBAL PROPERTY VORN_MODULE_${module}_SETS)
    list(REMOVE_DUPLICATES sets)
    list(LENGTH sets n)
    if(n GREATER 1)
      message(FATAL_ERROR "the kernel sets ${sets} all list module ${module}: "
        "a module belongs to one set")
    endif()
    if(sets IN_LIST done)
      continue()
    endif()
    list(APPEND done ${sets})
    string(REGEX REPLACE "/.*" "" set "${sets}")
    string(REGEX REPLACE ".*/" "" width "${sets}")
    set(set_modules)
    foreach(m IN LISTS VORN_SET_${set}_MODULES)
      string(REPLACE "<W>" "${width}" m "${m}")
      list(APPEND set_modules ${m})
    endforeach()
    get_property(kernels GLOBAL PROPERTY VORN_SET_${set}_${width}_KERNELS)
    list(JOIN set_modules " " set_modules)
    list(JOIN kernels " " kernels)
    string(APPEND text "${sets} ${set_modules} : ${kernels}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()
set(VORN_MODULE_LIST ${VORN_CATALOG_INCLUDE_DIR}/kernel_modules.txt)
vorn_write_module_list(${VORN_MODULE_LIST})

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

# Every kernel a library exports is declared, in the installed header of the
# delivered libraries' kernels or in the internal one of the others: a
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
// include/vorn/vorn_kernels.h or backends/kernels/kernels.h declares every
// kernel the catalogue exports.
#include \"backends/kernels/kernels.h\"
#include \"vorn/vorn_kernels.h\"

void vornKernelsAreDeclared() {
${uses}}
")
  add_library(vorn_kernel_declarations OBJECT ${file})
  target_include_directories(vorn_kernel_declarations PRIVATE
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()
vorn_check_kernel_header()
