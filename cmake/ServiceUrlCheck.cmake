# The service address is embedded unescaped in a page script between
# apostrophes, so the build refuses anything that could break out of it.
function(quorila_check_service_url url)
  string(LENGTH "${url}" len)
  # Printable ASCII only: this rules out spaces, control characters, DEL and
  # non-ASCII text (a host must be given in its ASCII form).
  if(url MATCHES "[^!-~]")
    message(FATAL_ERROR
      "QUORILA_SERVICE_URL must be printable ASCII without spaces, got: ${url}")
  endif()
  if(url MATCHES "['\"\\\\`<>]")
    message(FATAL_ERROR
      "QUORILA_SERVICE_URL must not contain an apostrophe, a quote, a backslash, a backtick "
      "or angle brackets, got: ${url}")
  endif()
  if(NOT url MATCHES "^https://[^/?#@]+/$")
    message(FATAL_ERROR
      "QUORILA_SERVICE_URL must be an absolute https URL with the path \"/\" and "
      "nothing after it, got: ${url}")
  endif()
  message(STATUS "Service URL: ${url} (${len} characters)")
endfunction()
