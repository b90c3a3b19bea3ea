# Third-party libraries. On Linux they come from Debian's packages; for the
# Windows cross build the few that mingw lacks are prepared in the build tree
# from Debian's source packages and from NuGet (see cmake/windows/).
if(NOT QUORILA_WINDOWS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  find_package(ICU 70 REQUIRED COMPONENTS uc i18n)
  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(quorila::brotlidec ALIAS PkgConfig::BROTLIDEC)
  if(QUORILA_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(QUORILA_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
elseif(CMAKE_CROSSCOMPILING)
  # Cross build from Debian: mingw lacks these libraries, so they are made
  # in the build tree from Debian's own packages.
  include(windows/HeaderOnly)
  include(windows/Brotli)
  include(windows/WebView2Sdk)
  if(QUORILA_BUILD_TESTS)
    include(windows/GoogleTest)
  endif()
else()
  # A build on Windows itself: the packages come from its toolchain's package
  # manager. Only the cross build above is built and tested here.
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(quorila::brotlidec ALIAS PkgConfig::BROTLIDEC)
  include(windows/WebView2Sdk)
  if(QUORILA_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()

find_package(Threads REQUIRED)
find_program(BROTLI_TOOL brotli REQUIRED)
