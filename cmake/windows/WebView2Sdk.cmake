# The WebView2 SDK comes from NuGet: a tiny package-reference project in the
# build tree is restored with the machine's dotnet and NuGet source.
set(QUORILA_WEBVIEW2_VERSION "1.0.3719.77" CACHE STRING "WebView2 SDK package version")
set(_wv2_dir "${CMAKE_BINARY_DIR}/third_party/webview2")
set(_wv2_pkg "${_wv2_dir}/packages/microsoft.web.webview2/${QUORILA_WEBVIEW2_VERSION}")
if(NOT EXISTS "${_wv2_pkg}/build/native/include/WebView2.h")
  find_program(DOTNET dotnet REQUIRED)
  file(MAKE_DIRECTORY "${_wv2_dir}")
  file(WRITE "${_wv2_dir}/sdk.csproj"
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${QUORILA_WEBVIEW2_VERSION}\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring the WebView2 SDK ${QUORILA_WEBVIEW2_VERSION} from NuGet")
  execute_process(COMMAND "${DOTNET}" restore "${_wv2_dir}/sdk.csproj" --packages "${_wv2_dir}/packages"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_wv2_pkg}/build/native/include/WebView2.h")
    message(FATAL_ERROR "WebView2 SDK restore failed:\n${_out}")
  endif()
endif()
set(QUORILA_WEBVIEW2_LOADER_DLL "${_wv2_pkg}/build/native/x64/WebView2Loader.dll")
# mingw spells this header in lower case; the SDK includes it in mixed case.
# The shim passes the include on to the next folder of the search path, so on
# a case-insensitive file system (a native Windows build), where the shim's
# name and the system header's are the same, it does not include itself.
set(_wv2_shim "${CMAKE_BINARY_DIR}/third_party/webview2-shim")
file(WRITE "${_wv2_shim}/EventToken.h" "#include_next <eventtoken.h>\n")
add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE "${_wv2_pkg}/build/native/include" "${_wv2_shim}")
# Nothing links against the loader: the program loads WebView2Loader.dll at
# run time (see src/shell/win32/webview2_host.h).
