# Builds the program the end-to-end tests run: the linux-e2e preset, which
# differs from the shipped build only in the service address.
#   cmake -DSOURCE_DIR=<repository> -P build_program.cmake
foreach(_step IN ITEMS "--preset;linux-e2e" "--build;--preset;linux-e2e")
  execute_process(COMMAND "${CMAKE_COMMAND}" ${_step} WORKING_DIRECTORY "${SOURCE_DIR}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
