# vorn_add_library(<name> [SOURCES <src>...] [AVX2_SOURCES <src>...])
#
# Builds one library of the catalogue (cmake/VornCatalog.cmake), which gives
# its width, block step, state-interface prefix, kernel sets and whether it is
# installed: the hash mode compiled for that width, block step and prefix,
# the generated modules of its kernel sets, and the sources given (relative
# to backends/). The library exports exactly CryptHash, the nine
# state-interface names of its prefix and its kernels (a version script),
# binds its calls to them locally, needs only libc and carries no start files.
# When its row has absorbing kernels for one state, CryptHash absorbs all
# whole blocks with one call of the kernel for the digest length.
#
# A row whose kernel sets give the three whole permutations of one state
# (PERMUTE12, PERMUTE6, PERMUTE_N) needs no sources: its state interface is
# backends/kernels/state_interface.cpp, which hands the state to them.

# vorn_kernel_module(<var> <module>): the objects of one generated module,
# generated into the build tree's backends/kernels/ by vorn_gen and assembled
# once for every library that links it. Nothing is generated before the
# catalogue and vorn_gen --list agree (cmake/VornCheckModules.cmake).
function(vorn_kernel_module var module)
  set(target vorn_module_${module})
  if(NOT TARGET vorn_gen_checked)
    set(stamp ${PROJECT_BINARY_DIR}/catalog/kernel_modules.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:vorn_gen>
        -DCATALOGUE=${VORN_MODULE_LIST}
        -P ${PROJECT_SOURCE_DIR}/cmake/VornCheckModules.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS vorn_gen ${VORN_MODULE_LIST}
        ${PROJECT_SOURCE_DIR}/cmake/VornCheckModules.cmake
      COMMENT "Checking vorn_gen's modules against the catalogue"
      VERBATIM)
    add_custom_target(vorn_gen_checked DEPENDS ${stamp})
  endif()
  if(NOT TARGET ${target})
    set(file ${PROJECT_BINARY_DIR}/backends/kernels/${module}.s)
    add_custom_command(OUTPUT ${file}
      COMMAND vorn_gen ${module} ${file}
      DEPENDS vorn_gen
      COMMENT "Generating ${module}.s"
      VERBATIM)
    add_library(${target} OBJECT ${file})
    add_dependencies(${target} vorn_gen_checked)
  endif()
  set(${var} $<TARGET_OBJECTS:${target}> PARENT_SCOPE)
endfunction()

set(VORN_STATE_OPERATIONS
  Initialize AddBytes OverwriteBytes OverwriteWithZeroes ExtractBytes
  ExtractAndAddBytes Permute_Nrounds Permute_6rounds Permute_12rounds)

set(VORN_LIBRARY_COMPILE_OPTIONS
  -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden
  -fno-stack-protector -Wall -Wextra)

function(vorn_add_library name)
  cmake_parse_arguments(V "" "" "SOURCES;AVX2_SOURCES" ${ARGN})
  if(NOT name IN_LIST VORN_CATALOG)
    message(FATAL_ERROR "${name} is not in the catalogue (cmake/VornCatalog.cmake)")
  endif()
  set(V_WIDTH ${VORN_LIB_${name}_WIDTH})
  set(V_STEP ${VORN_LIB_${name}_STEP})
  set(V_PREFIX ${VORN_LIB_${name}_PREFIX})
  set(V_KERNELS ${VORN_LIB_${name}_KERNELS})
  set(permutations ${VORN_LIB_${name}_PERMUTATIONS})
  if(NOT V_SOURCES AND NOT V_AVX2_SOURCES)
    if(NOT permutations)
      message(FATAL_ERROR "${name}: no sources, and its kernel sets lack the "
        "whole permutations of backends/kernels/state_interface.cpp")
    endif()
    if(VORN_LIB_${name}_NEEDS STREQUAL "none")
      message(FATAL_ERROR "${name}: state_interface.cpp's byte operations "
        "need AVX2, the row needs nothing")
    endif()
    set(V_AVX2_SOURCES kernels/state_interface.cpp)
  endif()
  set(objects)
  foreach(module IN LISTS VORN_LIB_${name}_MODULES)
    vorn_kernel_module(module_objects ${module})
    list(APPEND objects ${module_objects})
  endforeach()

  add_library(${name} SHARED
    ${PROJECT_SOURCE_DIR}/backends/crypt_hash.cpp
    ${V_SOURCES} ${V_AVX2_SOURCES} ${objects})
  if(V_AVX2_SOURCES)
    set_source_files_properties(${V_AVX2_SOURCES} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS -mavx2)
  endif()

  if(V_STEP STREQUAL "DM12")
    set(step_dm12 1)
  else()
    set(step_dm12 0)
  endif()
  target_compile_definitions(${name} PRIVATE
    VORN_PREFIX=${V_PREFIX} VORN_WIDTH=${V_WIDTH} VORN_STEP_DM12=${step_dm12})
  if(VORN_LIB_${name}_FUSED)
    set(fused)
    foreach(bits kernel IN ZIP_LISTS VORN_DIGEST_LENGTHS VORN_LIB_${name}_FUSED)
      list(APPEND fused VORN_FUSED_${bits}=${kernel})
    endforeach()
    target_compile_definitions(${name} PRIVATE VORN_FUSED=1 ${fused})
  else()
    target_compile_definitions(${name} PRIVATE VORN_FUSED=0)
  endif()
  if(permutations)
    list(GET permutations 0 permute12)
    list(GET permutations 1 permute6)
    list(GET permutations 2 permute_n)
    target_compile_definitions(${name} PRIVATE VORN_PERMUTE12=${permute12}
      VORN_PERMUTE6=${permute6} VORN_PERMUTE_N=${permute_n})
  endif()
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${VORN_LIBRARY_COMPILE_OPTIONS}>)
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})

  # Exactly these names leave the library.
  set(exports CryptHash)
  foreach(op IN LISTS VORN_STATE_OPERATIONS)
    list(APPEND exports ${V_PREFIX}_${op})
  endforeach()
  list(APPEND exports ${V_KERNELS})
  list(JOIN exports ";\n    " export_lines)
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  # Written only when its text changes (file(CONFIGURE) leaves an unchanged
  # file alone): the script is a link dependency, and a new time stamp at
  # every configure would relink every library.
  file(CONFIGURE OUTPUT ${version_script} @ONLY
    CONTENT "{\n  global:\n    ${export_lines};\n  local:\n    *;\n};\n")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})

  # -Bsymbolic binds the library's calls to its own exported names inside it,
  # so that no other object defining the same names can take them over.
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${version_script} -Wl,-Bsymbolic -Wl,--as-needed
    -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now)
  if(NOT VORN_SANITIZER_RUNTIME)
    # No start files and no runtime beyond libc. A sanitizer build needs the
    # sanitizer runtime, so it keeps the defaults (and is not audited).
    target_link_options(${name} PRIVATE
      -nostartfiles -nodefaultlibs -Wl,--no-undefined)
    target_link_libraries(${name} PRIVATE c gcc)
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    VORN_EXPORTS "${exports}")

  if(VORN_LIB_${name}_INSTALL STREQUAL "installed")
    install(TARGETS ${name} EXPORT vornTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set(VORN_PC_NAME ${name})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn_library.pc.in
      ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    set_property(GLOBAL APPEND PROPERTY VORN_INSTALLED_LIBRARIES ${name})
  endif()
endfunction()

# The summaries at the top of the generated modules, committed in
# kernelgen/summaries/ so that a change to the generator shows its effect on
# the emitted code in review: the target update_kernel_summaries rewrites
# them from the build, the test kernel_summaries_up_to_date
# (tests/CMakeLists.txt) fails when they differ (cmake/VornKernelSummaries.cmake).
set(VORN_SUMMARY_ARGS -DCATALOGUE=${VORN_MODULE_LIST}
  -DGENERATED=${PROJECT_BINARY_DIR}/backends/kernels
  -DCOMMITTED=${PROJECT_SOURCE_DIR}/kernelgen/summaries
  -P ${PROJECT_SOURCE_DIR}/cmake/VornKernelSummaries.cmake)
function(vorn_add_summary_target)
  add_custom_target(update_kernel_summaries
    COMMAND ${CMAKE_COMMAND} -DUPDATE=ON ${VORN_SUMMARY_ARGS}
    COMMENT "Rewriting kernelgen/summaries/ from the generated modules"
    VERBATIM)
  get_property(modules GLOBAL PROPERTY VORN_MODULES)
  list(REMOVE_DUPLICATES modules)
  foreach(module IN LISTS modules)
    add_dependencies(update_kernel_summaries vorn_module_${module})
  endforeach()
endfunction()
