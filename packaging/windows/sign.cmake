# Signs one Windows file (Authenticode, SHA-256) in place with osslsigncode.
#
#   cmake -DSETTINGS=<build>/packaging/windows/signing.cmake -DFILE=<file> [-DWHAT=<name>] -P sign.cmake
#
# The build runs it on the program it ships, and makensis on the uninstaller
# and the installer as it makes them (!uninstfinalize, !finalize). SETTINGS
# holds the build's signing settings (QUORILA_SIGN_CERTIFICATE, _KEY,
# _PASSWORD_FILE, _TIMESTAMP_URL) and the product's name and address, which
# go into the signature. The password is read from its file by the tools
# themselves; it never appears on a command line.
#
# The signed file is written beside FILE and then renamed onto it. When
# signing fails, FILE is deleted as well: no unsigned or half-signed file is
# left where the build expects a signed one.
cmake_minimum_required(VERSION 3.25)

foreach(variable SETTINGS FILE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "sign.cmake: -D${variable}=... is missing")
  endif()
endforeach()
include("${SETTINGS}")
# What the messages call the file (makensis signs temporary files).
if(DEFINED WHAT)
  set(name "${WHAT}")
else()
  get_filename_component(name "${FILE}" NAME)
endif()
set(signed "${FILE}.signing")

# The reason goes out as it is (an error message would be re-wrapped), then
# the error that stops cmake.
function(fail text)
  file(REMOVE "${signed}" "${FILE}")
  message(NOTICE "Signing ${name} failed: ${text}")
  message(FATAL_ERROR "Signing ${name} failed; ${FILE} is deleted.")
endfunction()

if(NOT EXISTS "${FILE}")
  fail("there is no ${FILE}")
endif()
foreach(variable QUORILA_SIGN_CERTIFICATE QUORILA_SIGN_KEY QUORILA_SIGN_PASSWORD_FILE)
  if(NOT "${${variable}}" STREQUAL "" AND NOT EXISTS "${${variable}}")
    fail("${variable} names ${${variable}}, which does not exist")
  endif()
endforeach()
if("${QUORILA_SIGN_CERTIFICATE}" STREQUAL "")
  fail("no certificate (QUORILA_SIGN_CERTIFICATE)")
endif()

# The key first, with openssl: a wrong password gets a message of its own.
# Keys in files made by older tools need OpenSSL's legacy algorithms.
if("${QUORILA_SIGN_PASSWORD_FILE}" STREQUAL "")
  set(passin pass:)
else()
  set(passin "file:${QUORILA_SIGN_PASSWORD_FILE}")
endif()
if("${QUORILA_SIGN_KEY}" STREQUAL "")
  set(key "${QUORILA_SIGN_CERTIFICATE}")
  set(open_key pkcs12 -in "${QUORILA_SIGN_CERTIFICATE}" -noout -passin "${passin}")
  set(key_options -pkcs12 "${QUORILA_SIGN_CERTIFICATE}")
else()
  set(key "${QUORILA_SIGN_KEY}")
  set(open_key pkey -in "${QUORILA_SIGN_KEY}" -noout -passin "${passin}")
  set(key_options -certs "${QUORILA_SIGN_CERTIFICATE}" -key "${QUORILA_SIGN_KEY}")
endif()
execute_process(COMMAND "${QUORILA_OPENSSL}" ${open_key} RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  execute_process(COMMAND "${QUORILA_OPENSSL}" ${open_key} -legacy RESULT_VARIABLE result
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT result EQUAL 0)
  if("${QUORILA_SIGN_PASSWORD_FILE}" STREQUAL "")
    fail("the key in ${key} cannot be read without a password (QUORILA_SIGN_PASSWORD_FILE):\n${output}")
  endif()
  fail("the key in ${key} cannot be opened with the password in ${QUORILA_SIGN_PASSWORD_FILE} (wrong password?):\n${output}")
endif()

set(command "${QUORILA_OSSLSIGNCODE}" sign ${key_options})
if(NOT "${QUORILA_SIGN_PASSWORD_FILE}" STREQUAL "")
  list(APPEND command -readpass "${QUORILA_SIGN_PASSWORD_FILE}")
endif()
list(APPEND command -h sha256 -n "${QUORILA_SIGN_NAME}" -i "${QUORILA_SIGN_URL}")
if(NOT "${QUORILA_SIGN_TIMESTAMP_URL}" STREQUAL "")
  list(APPEND command -ts "${QUORILA_SIGN_TIMESTAMP_URL}")
endif()
file(REMOVE "${signed}")
execute_process(COMMAND ${command} -in "${FILE}" -out "${signed}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${signed}")
  if(NOT "${QUORILA_SIGN_TIMESTAMP_URL}" STREQUAL "")
    set(output "${output}(timestamp server: ${QUORILA_SIGN_TIMESTAMP_URL})\n")
  endif()
  fail("osslsigncode ended with ${result}:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
message(STATUS "Signed ${name} (${QUORILA_SIGN_CERTIFICATE})")
