# What a new user meets first, checked from the source tree:
# - the README's first command hashes a file that exists, and vornsum does;
# - git ignores what a fuzzing run and the README's virtual environment
#   leave in the top directory;
# - without GoogleTest the project still configures, leaving the tests out;
# - configuring again rewrites no file the build reads, so that a second
#   `cmake --workflow --preset default` has nothing to do.
#
#   cmake -DSOURCE=<source dir> -DVORNSUM=<vornsum> -DSCRATCH=<dir> -DNINJA=<ninja>
#         -P fresh_machine.cmake

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(STRINGS ${SOURCE}/README.md lines)
set(file "")
foreach(line IN LISTS lines)
  if(line MATCHES "^cmake --workflow --preset default && \\./build/bin/vornsum ([^ ]+)")
    set(file ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()
if(file STREQUAL "")
  fail("the README's first command no longer builds and runs vornsum")
endif()
if(NOT EXISTS ${SOURCE}/${file} OR IS_DIRECTORY ${SOURCE}/${file})
  fail("the README's first command hashes '${file}', which is not a file "
       "of the source tree")
endif()
execute_process(COMMAND ${VORNSUM} ${file} WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^[0-9a-f]+  ${file}\n$")
  fail("vornsum ${file} gave status ${status}:\n${out}${err}")
endif()

find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE}/.git)
  foreach(left IN ITEMS fuzz-0.log fuzz-1.log crash-0a1b leak-0a1b timeout-0a1b
                        oom-0a1b slow-unit-0a1b fuzz-out/x env/bin/python3)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} check-ignore -q
      --no-index ${left} RESULT_VARIABLE ignored)
    if(NOT ignored EQUAL 0)
      fail(".gitignore does not cover ${left}, which fuzzing or the README's "
           "virtual environment leaves behind")
    endif()
  endforeach()
else()
  message(STATUS "not a git checkout: .gitignore not checked")
endif()

file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G Ninja
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("without GoogleTest the project does not configure:\n${out}${err}")
endif()
if(NOT err MATCHES "GoogleTest not found: the tests are left out")
  fail("without GoogleTest the configuration does not say that the tests "
       "are left out:\n${err}")
endif()

# The build's inputs that the configuration wrote (the version scripts,
# configured headers, ...): the inputs that exist before anything is built.
execute_process(COMMAND ${NINJA} -C ${SCRATCH} -t inputs all
  RESULT_VARIABLE status OUTPUT_VARIABLE inputs ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("ninja -t inputs failed:\n${err}")
endif()
string(REPLACE "\n" ";" inputs "${inputs}")
set(written "")
foreach(input IN LISTS inputs)
  if(NOT IS_ABSOLUTE "${input}" AND EXISTS ${SCRATCH}/${input})
    file(TIMESTAMP ${SCRATCH}/${input} stamp "%s.%f")
    list(APPEND written ${input})
    set(stamp_${input} ${stamp})
  endif()
endforeach()
if(NOT written MATCHES "vorn1280_plain[.]map")
  fail("no version script among the configured inputs of the build: ${written}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${SCRATCH}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("configuring again failed:\n${out}${err}")
endif()
foreach(input IN LISTS written)
  file(TIMESTAMP ${SCRATCH}/${input} stamp "%s.%f")
  if(NOT stamp STREQUAL stamp_${input})
    fail("configuring again rewrote ${input}, so the build redoes what "
         "depends on it")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
