# The platform rule: code that uses a platform's own headers or branches on
# the platform lives only in the backend folders (shell/gtk, shell/win32) and
# in files named *_win32, *_linux, *_posix or *_icu. Everything else is
# portable C++.
#   cmake -DSOURCE_DIR=<folder> -P check_platform_rule.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
# Headers of an operating system, toolkit or engine, or of ICU.
set(_platform_header
    "windows\\.h|win[a-z0-9]*\\.h|ole[a-z0-9]*\\.h|sh[a-z]*api\\.h|shlobj\\.h|commctrl\\.h|knownfolders\\.h|objbase\\.h|combaseapi\\.h|unknwn\\.h|dwmapi\\.h|uxtheme\\.h|wrl/|WebView2[A-Za-z]*\\.h|unicode/|gtk/|gdk/|gdk-pixbuf/|glib|gio/|webkit|libsoup/|jsc/|unistd\\.h|pthread\\.h|sys/|dlfcn\\.h|fcntl\\.h|spawn\\.h")
set(_violations "")
foreach(_file IN LISTS _files)
  if(_file MATCHES "^shell/(gtk|win32)/" OR _file MATCHES "_(win32|linux|posix|icu)\\.(h|cpp)$")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${_file}" _lines REGEX "^[ \t]*#[ \t]*(include|if|ifdef|ifndef|elif)")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "#[ \t]*include[ \t]*<(${_platform_header})"
       OR _line MATCHES "(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW)")
      string(APPEND _violations "  ${_file}: ${_line}\n")
    endif()
  endforeach()
endforeach()
if(_violations)
  message(FATAL_ERROR "platform code outside the platform files:\n${_violations}")
endif()
