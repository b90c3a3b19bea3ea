# The Brotli decoder for the cross build, compiled in the build tree from
# Debian's brotli source package (unpacked there at configure time, never
# committed).
set(_brotli_src "${CMAKE_BINARY_DIR}/third_party/brotli-src")
if(NOT EXISTS "${_brotli_src}/c/dec/decode.c")
  message(STATUS "Fetching the brotli source package into ${_brotli_src}")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-brotli-source.sh" "${_brotli_src}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not fetch the brotli source package")
  endif()
endif()
file(GLOB _brotli_files "${_brotli_src}/c/common/*.c" "${_brotli_src}/c/dec/*.c")
add_library(brotlidec_static STATIC ${_brotli_files})
target_include_directories(brotlidec_static SYSTEM PUBLIC "${_brotli_src}/c/include")
set_target_properties(brotlidec_static PROPERTIES C_STANDARD 99)
add_library(quorila::brotlidec ALIAS brotlidec_static)
