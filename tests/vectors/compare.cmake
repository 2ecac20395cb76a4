# Runs TOOL OUTPUT and fails unless OUTPUT equals EXPECTED byte for byte.
execute_process(COMMAND ${TOOL} ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED}
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${EXPECTED} is out of date: the libraries now write "
    "${OUTPUT}; regenerate it with make_vectors if the change is intended")
endif()
