#!/usr/bin/env bash
# Makes the Debian package afresh from the build tree (CPack), so that the
# package tests check what this build installs.
# usage: make_deb.sh CPACK_CONFIG PACKAGE_DIR
set -euo pipefail
config=$1 dir=$2
rm -f "$dir"/quorila-desktop_*.deb
cpack --config "$config" -G DEB >/dev/null
ls "$dir"/quorila-desktop_*.deb
