# Hardening and reproducibility of everything the project compiles and links
# (its own code and the libraries built from source alike).
#
# Linux: the flags Debian gives its own packages (dpkg-buildflags with
# hardening=+all): a position-independent program, the strong stack
# protector, stack clash protection, control-flow protection, format-string
# checks, _FORTIFY_SOURCE in optimised builds, and full RELRO (-z relro -z now).
# Sanitizer and fuzz builds leave _FORTIFY_SOURCE out: its checked functions
# bypass the sanitizers' own.
#
# Windows (mingw-w64): ASLR with high-entropy addresses and DEP come from the
# linker's defaults (checked by the package tests); the strong stack protector
# is added, with mingw's libssp linked statically.
#
# Both: build paths are mapped to fixed names in debugging data and in
# __FILE__, so that two builds of one commit in different folders make the
# same files (and the same ELF build-id); __DATE__ and __TIME__ are refused.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

set(_common -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)

if(NOT QUORILA_WINDOWS)
  # -fPIE for every object and -pie for the program (CMP0083).
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_compile_options(${_common} -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)

  if(NOT QUORILA_SANITIZE AND NOT QUORILA_FUZZ)
    # Level 3 where the compiler and C library know it (GCC 12, glibc 2.34),
    # else 2. The C library only warns about a missing optimisation level, so
    # the definition goes only to the optimised configurations.
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -Werror")
    check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error no level 3
#endif
int main() { return 0; }
]] QUORILA_HAVE_FORTIFY_3)
    unset(CMAKE_REQUIRED_FLAGS)
    if(QUORILA_HAVE_FORTIFY_3)
      set(QUORILA_FORTIFY_LEVEL 3)
    else()
      set(QUORILA_FORTIFY_LEVEL 2)
    endif()
    set(_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_options("$<${_optimised}:-U_FORTIFY_SOURCE>"
                        "$<${_optimised}:-D_FORTIFY_SOURCE=${QUORILA_FORTIFY_LEVEL}>")
  endif()
else()
  add_compile_options(${_common})
  # With -static the linker takes libssp.a: the program imports no libssp DLL.
  add_link_options(-fstack-protector-strong)
endif()

# GCC uses the last mapping that matches, clang the longest: either way a
# build folder inside the sources maps to "build", not to "./build/...".
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
