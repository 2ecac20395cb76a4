# The catalogue's kernel sets against the generator's own list of modules:
#
#   cmake -DGENERATOR=<vorn_gen> -DCATALOGUE=<kernel_modules.txt> -P VornCheckModules.cmake
#
# CATALOGUE holds one kernel set of one width a line, "<set>/<width>
# <module>... : <kernel>..." (written by cmake/VornCatalog.cmake); `vorn_gen
# --list` prints "<module> <kernel>..." for every module it can write. The
# modules of a set must exist and export together exactly the set's kernels,
# and every module of the generator must belong to a set: a mismatch fails
# the build before any module is generated, naming what differs.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GENERATOR} --list OUTPUT_VARIABLE listed
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} --list failed (${rc})")
endif()

string(REPLACE "\n" ";" lines "${listed}")
set(known)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE " " ";" words "${line}")
  list(POP_FRONT words module)
  list(APPEND known ${module})
  set(exports_${module} ${words})
endforeach()

file(STRINGS ${CATALOGUE} sets)
set(faults "")
set(used)
foreach(line IN LISTS sets)
  string(REGEX MATCH "^([^ ]+) (.*) : (.*)$" _ "${line}")
  set(set ${CMAKE_MATCH_1})
  string(REPLACE " " ";" modules "${CMAKE_MATCH_2}")
  string(REPLACE " " ";" expected "${CMAKE_MATCH_3}")
  set(exported)
  foreach(module IN LISTS modules)
    list(APPEND used ${module})
    if(NOT module IN_LIST known)
      string(APPEND faults "\n  kernel set ${set} lists module ${module}, "
        "which vorn_gen does not write (kernelgen/main.cpp, kModules)")
    else()
      list(APPEND exported ${exports_${module}})
    endif()
  endforeach()
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  if(missing)
    list(JOIN missing " " missing)
    string(APPEND faults "\n  kernel set ${set}: its modules do not export "
      "${missing}")
  endif()
  if(extra)
    list(JOIN extra " " extra)
    string(APPEND faults "\n  kernel set ${set}: its modules also export "
      "${extra}, which the set does not name")
  endif()
endforeach()
foreach(module IN LISTS known)
  if(NOT module IN_LIST used)
    string(APPEND faults "\n  vorn_gen writes module ${module}, which no kernel "
      "set of the catalogue lists")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "the catalogue (cmake/VornCatalog.cmake) and vorn_gen "
    "disagree:${faults}")
endif()
