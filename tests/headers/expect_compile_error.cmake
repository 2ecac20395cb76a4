# Compiles SOURCE with COMPILER and FLAGS (a list) and passes when the
# compiler refuses it with exactly one error, whose text holds MESSAGE.
#
#   cmake -DCOMPILER=<c++> "-DFLAGS=-std=c++17;-I..." -DSOURCE=<file>
#         "-DMESSAGE=<text>" -P expect_compile_error.cmake
execute_process(COMMAND ${COMPILER} ${FLAGS} -fsyntax-only ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled with ${FLAGS}; it should not")
endif()
string(FIND "${text}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the compiler did not say '${MESSAGE}':\n${text}")
endif()
string(REGEX MATCHALL "error:" errors "${text}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${count} errors, not one:\n${text}")
endif()
