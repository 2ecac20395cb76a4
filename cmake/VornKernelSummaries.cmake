# The summaries of the generated modules against the committed ones:
#
#   cmake -DCATALOGUE=<kernel_modules.txt> -DGENERATED=<dir of the .s files>
#         -DCOMMITTED=<kernelgen/summaries> [-DUPDATE=ON] -P VornKernelSummaries.cmake
#
# vorn_gen writes a summary at the top of every module: each function's
# instructions and, for the AVX-512 kernels, the modelled critical path and
# the vector registers. kernelgen/summaries/<module>.txt holds those lines as
# committed, so that a change to the generator shows its effect on the
# emitted code in review. Without UPDATE, any difference (or a summary of a
# module the catalogue no longer lists) fails with the lines that differ;
# with UPDATE, the committed files are rewritten from the build.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${CATALOGUE} sets)
set(modules)
foreach(line IN LISTS sets)
  string(REGEX MATCH "^[^ ]+ (.*) : " _ "${line}")
  string(REPLACE " " ";" set_modules "${CMAKE_MATCH_1}")
  list(APPEND modules ${set_modules})
endforeach()

set(faults "")
foreach(module IN LISTS modules)
  set(generated ${GENERATED}/${module}.s)
  if(NOT EXISTS ${generated})
    message(FATAL_ERROR "${generated} is not built")
  endif()
  # The summary: the lines "#   ..." at the top, before the first blank
  # line. Its semicolons (CMake's list separator) stand in as "@SEMI@"
  # while lists are compared.
  file(READ ${generated} text LIMIT 16384)
  string(FIND "${text}" "\n\n" end)
  string(SUBSTRING "${text}" 0 ${end} head)
  string(REPLACE ";" "@SEMI@" head "${head}")
  string(REGEX MATCHALL "#   [^\n]*" items "${head}")
  set(summary "")
  foreach(item IN LISTS items)
    string(SUBSTRING "${item}" 4 -1 item)
    string(APPEND summary "${item}\n")
  endforeach()
  set(committed ${COMMITTED}/${module}.txt)
  set(expected "")
  if(EXISTS ${committed})
    file(READ ${committed} expected)
    string(REPLACE ";" "@SEMI@" expected "${expected}")
  endif()
  if(expected STREQUAL summary)
    continue()
  endif()
  if(UPDATE)
    string(REPLACE "@SEMI@" ";" summary "${summary}")
    file(WRITE ${committed} "${summary}")
    message(STATUS "rewrote ${committed}")
    continue()
  endif()
  string(REPLACE "\n" ";" was "${expected}")
  string(REPLACE "\n" ";" now "${summary}")
  set(gone ${was})
  list(REMOVE_ITEM gone ${now} "")
  set(new ${now})
  list(REMOVE_ITEM new ${was} "")
  string(APPEND faults "\n  ${module}:")
  foreach(line IN LISTS gone)
    string(APPEND faults "\n    - ${line}")
  endforeach()
  foreach(line IN LISTS new)
    string(APPEND faults "\n    + ${line}")
  endforeach()
endforeach()

file(GLOB kept RELATIVE ${COMMITTED} ${COMMITTED}/*.txt)
foreach(file IN LISTS kept)
  string(REGEX REPLACE "\\.txt$" "" module "${file}")
  if(NOT module IN_LIST modules)
    if(UPDATE)
      file(REMOVE ${COMMITTED}/${file})
      message(STATUS "removed ${COMMITTED}/${file}")
    else()
      string(APPEND faults "\n  ${file}: no kernel set lists module ${module}")
    endif()
  endif()
endforeach()

string(REPLACE "@SEMI@" ";" faults "${faults}")
if(faults)
  message(FATAL_ERROR "the generated modules differ from their committed "
    "summaries (- committed, + built):${faults}\nIf the change is intended, "
    "rewrite them: cmake --build <build dir> --target update_kernel_summaries")
endif()
