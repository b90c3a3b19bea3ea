# The signing settings of the Windows files, checked and written to the
# file that sign.cmake reads (CMake syntax). Included by this folder's
# CMakeLists.txt; also runs as a script, which writes such a file without a
# build:
#   cmake -DQUORILA_SIGN_CERTIFICATE=... [-DQUORILA_SIGN_KEY=...]
#         [-DQUORILA_SIGN_PASSWORD_FILE=...] [-DQUORILA_SIGN_TIMESTAMP_URL=...]
#         -DQUORILA_SIGN_NAME=... -DQUORILA_SIGN_URL=... -DOUTPUT=<file> -P signing.cmake

# Writes OUTPUT from the QUORILA_SIGN_* variables; stops with a message when
# one names a file that does not exist or a tool is missing.
function(quorila_write_signing_settings output)
  if("${QUORILA_SIGN_CERTIFICATE}" STREQUAL "")
    message(FATAL_ERROR "QUORILA_SIGN_CERTIFICATE is empty: nothing to sign with")
  endif()
  foreach(variable QUORILA_SIGN_CERTIFICATE QUORILA_SIGN_KEY QUORILA_SIGN_PASSWORD_FILE)
    if(NOT "${${variable}}" STREQUAL "")
      get_filename_component(path "${${variable}}" ABSOLUTE)
      if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${variable} names ${path}, which is not a file")
      endif()
      set(${variable} "${path}")
    endif()
  endforeach()
  if(NOT "${QUORILA_SIGN_TIMESTAMP_URL}" STREQUAL "" AND NOT QUORILA_SIGN_TIMESTAMP_URL MATCHES "^https?://")
    message(FATAL_ERROR "QUORILA_SIGN_TIMESTAMP_URL is not an http or https address: ${QUORILA_SIGN_TIMESTAMP_URL}")
  endif()
  find_program(QUORILA_OSSLSIGNCODE osslsigncode)
  find_program(QUORILA_OPENSSL openssl)
  if(NOT QUORILA_OSSLSIGNCODE OR NOT QUORILA_OPENSSL)
    message(FATAL_ERROR "Signing needs osslsigncode and openssl (scripts/install-deps.sh installs them)")
  endif()
  set(content "# Written by packaging/windows/signing.cmake; read by sign.cmake.\n")
  foreach(variable QUORILA_SIGN_CERTIFICATE QUORILA_SIGN_KEY QUORILA_SIGN_PASSWORD_FILE
                   QUORILA_SIGN_TIMESTAMP_URL QUORILA_SIGN_NAME QUORILA_SIGN_URL QUORILA_OSSLSIGNCODE
                   QUORILA_OPENSSL)
    string(APPEND content "set(${variable} [==[${${variable}}]==])\n")
  endforeach()
  # Rewritten only when it changes: the signed files depend on it.
  file(WRITE "${output}.new" "${content}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED OUTPUT)
    message(FATAL_ERROR "signing.cmake: -DOUTPUT=... is missing")
  endif()
  quorila_write_signing_settings("${OUTPUT}")
endif()
