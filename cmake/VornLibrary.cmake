# vorn_add_library(<name> WIDTH <1280|1536> STEP <EDMC|DM12> PREFIX <prefix>
#                  SOURCES <src>... [AVX2_SOURCES <src>...] [KERNELS <name>...]
#                  [FUSED] [TEST_ONLY])
#
# Builds one deliverable: the hash mode compiled for the given width, block step
# and state-interface prefix, plus the backend sources. The library exports
# exactly CryptHash, the nine state-interface names of <prefix> and the listed
# kernels (a version script), needs only libc and carries no start files.

set(VORN_STATE_OPERATIONS
  Initialize AddBytes OverwriteBytes OverwriteWithZeroes ExtractBytes
  ExtractAndAddBytes Permute_Nrounds Permute_6rounds Permute_12rounds)

set(VORN_LIBRARY_COMPILE_OPTIONS
  -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden
  -fno-stack-protector -Wall -Wextra)

function(vorn_add_library name)
  cmake_parse_arguments(V "FUSED;TEST_ONLY" "WIDTH;STEP;PREFIX"
    "SOURCES;AVX2_SOURCES;KERNELS" ${ARGN})

  add_library(${name} SHARED
    ${PROJECT_SOURCE_DIR}/mode/CryptHash_AlgorithmInstance.cpp
    ${V_SOURCES} ${V_AVX2_SOURCES})
  if(V_AVX2_SOURCES)
    set_source_files_properties(${V_AVX2_SOURCES} TARGET_DIRECTORY ${name}
      PROPERTIES COMPILE_OPTIONS -mavx2)
  endif()

  if(V_STEP STREQUAL "DM12")
    set(step_dm12 1)
  else()
    set(step_dm12 0)
  endif()
  if(V_FUSED)
    set(fused 1)
  else()
    set(fused 0)
  endif()
  target_compile_definitions(${name} PRIVATE
    VORN_PREFIX=${V_PREFIX} VORN_WIDTH=${V_WIDTH}
    VORN_STEP_DM12=${step_dm12} VORN_FUSED=${fused})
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
  file(WRITE ${version_script}
    "{\n  global:\n    ${export_lines};\n  local:\n    *;\n};\n")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})

  target_link_options(${name} PRIVATE
    -Wl,--version-script=${version_script} -Wl,--as-needed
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

  if(NOT V_TEST_ONLY)
    install(TARGETS ${name} EXPORT vornTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set(VORN_PC_NAME ${name})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn.pc.in
      ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    set_property(GLOBAL APPEND PROPERTY VORN_DELIVERABLES ${name})
  endif()
endfunction()
