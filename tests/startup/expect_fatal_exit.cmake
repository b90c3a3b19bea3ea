# Runs PROGRAM (through EMULATOR when cross-built) in both failure modes and
# checks the exit status and the single line on standard error.
foreach(mode error throw)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${mode}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status EQUAL 101)
    message(FATAL_ERROR "${mode}: expected exit status 101, got '${status}' (stderr: ${err})")
  endif()
  string(REGEX MATCHALL "\n" newlines "${err}")
  list(LENGTH newlines lines)
  if(NOT lines EQUAL 1 OR NOT err MATCHES "^failed to create the built-in context: [^\n]+\n$")
    message(FATAL_ERROR "${mode}: expected one notice line on stderr, got: [${err}]")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "${mode}: nothing may go to standard output, got: [${out}]")
  endif()
endforeach()
