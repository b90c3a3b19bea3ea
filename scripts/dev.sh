#!/usr/bin/env bash
# One entry point for developers and CI.
#   scripts/dev.sh run    install what is missing, build the Linux program and start it
#   scripts/dev.sh test   install what is missing, then the workflows linux,
#                         linux-asan, linux-fuzz and windows: each builds and
#                         runs its suites (linux-fuzz: each fuzz target for a
#                         fixed time from its seeds)
#   scripts/dev.sh build [PRESET...]   build only
#   scripts/dev.sh package  build the Debian package and the Windows installer
#                         (build/linux/packages, build/windows/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}

step() { printf '\n==> %s\n' "$*"; }

install_deps() {
  step "dependencies"
  bash scripts/install-deps.sh
}

build() {
  local preset=$1
  step "build ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

# Configure, build and every test of one preset (CMakePresets.json).
workflow() {
  local preset=$1
  step "build and test ($preset)"
  cmake --workflow --preset "$preset"
}

stop_wine() {
  WINEPREFIX="$root/build/windows/wineprefix" wineserver -k >/dev/null 2>&1 || true
}

case "${1:-}" in
  run)
    install_deps
    build linux
    step "start"
    exec build/linux/src/main/quorila
    ;;
  build)
    shift
    install_deps
    for preset in "${@:-linux}"; do build "$preset"; done
    ;;
  package)
    install_deps
    build linux
    step "Debian package"
    cmake --build --preset linux -j "$jobs" --target package
    build windows
    step "Windows installer"
    cmake --build --preset windows -j "$jobs" --target installer
    ls -l build/linux/packages/*.deb build/windows/packages/*.exe
    ;;
  test)
    install_deps
    export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs CTEST_OUTPUT_ON_FAILURE=1
    workflow linux
    workflow linux-asan
    workflow linux-fuzz
    trap stop_wine EXIT
    workflow windows
    step "all test suites passed"
    ;;
  *)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
