# The README's example of a project on the installed package, as it stands:
# its CMakeLists.txt block, with examples/vornhash.c as hasher.c, configured
# against the installation in PREFIX, built, and run with the loader told
# about PREFIX as the README tells it. Its line for a file must be the
# installed vornsum's.
#
#   cmake -DSOURCE=<source dir> -DPREFIX=<prefix> -DLIBDIR=<lib> -DBINDIR=<bin>
#         -DSCRATCH=<dir> -P readme_consumer.cmake
function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(READ ${SOURCE}/README.md readme)
if(NOT readme MATCHES "```cmake\n([^`]*find_package\\(vorn[^`]*)```")
  fail("the README has no CMake example with find_package(vorn)")
endif()
set(project ${CMAKE_MATCH_1})
file(REMOVE_RECURSE ${SCRATCH})
file(WRITE ${SCRATCH}/src/CMakeLists.txt "${project}")
configure_file(${SOURCE}/examples/vornhash.c ${SCRATCH}/src/hasher.c COPYONLY)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/src -B ${SCRATCH}/build
    -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("the README's CMake example does not configure:\n${project}\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/build
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("the README's CMake example does not build:\n${out}${err}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${LIBDIR}
    ${SCRATCH}/build/hasher README.md
  WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE line ERROR_VARIABLE err)
execute_process(COMMAND ${BINDIR}/vornsum README.md WORKING_DIRECTORY ${SOURCE}
  OUTPUT_VARIABLE expected)
if(NOT status EQUAL 0 OR NOT line STREQUAL expected OR line STREQUAL "")
  fail("the README's example program printed '${line}${err}' (status "
       "${status}), where the installed vornsum prints '${expected}'")
endif()
file(REMOVE_RECURSE ${SCRATCH})
