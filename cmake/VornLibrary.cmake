# vorn_add_library(<name> [SOURCES <src>...] [AVX2_SOURCES <src>...])
#
# Builds one library of the catalogue (cmake/VornCatalog.cmake), which gives
# its width, block step, state-interface prefix, kernels and whether it is
# installed: the hash mode compiled for that width, block step and prefix,
# plus the backend sources. The library exports exactly CryptHash, the nine
# state-interface names of its prefix and its kernels (a version script),
# binds its calls to them locally, needs only libc and carries no start files.
# When its row has fused kernels, CryptHash absorbs all whole blocks with one
# call of the fused kernel for the digest length.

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

  add_library(${name} SHARED
    ${PROJECT_SOURCE_DIR}/backends/crypt_hash.cpp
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
  target_compile_definitions(${name} PRIVATE
    VORN_PREFIX=${V_PREFIX} VORN_WIDTH=${V_WIDTH} VORN_STEP_DM12=${step_dm12})
  if(VORN_LIB_${name}_FUSED)
    vorn_expand_kernels(kernels ${V_WIDTH} ${VORN_LIB_${name}_FUSED})
    set(fused)
    foreach(bits kernel IN ZIP_LISTS VORN_DIGEST_LENGTHS kernels)
      list(APPEND fused VORN_FUSED_${bits}=${kernel})
    endforeach()
    target_compile_definitions(${name} PRIVATE VORN_FUSED=1 ${fused})
  else()
    target_compile_definitions(${name} PRIVATE VORN_FUSED=0)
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
