#!/usr/bin/env bash
# The Debian package is reproducible: a second build of the same sources, in
# another folder (a fresh copy of the sources with new file times, and a
# build folder of its own), later, gives the same bytes as the package of
# this build. On a difference it says which files inside differ (with
# diffoscope when it is installed, else with listings, the control data and
# the programs' build ids).
#
# The copy holds the files git knows (tracked, and new ones not ignored) as
# they are in the work tree, and refers to the same repository, so both
# packages take the time of the same last commit.
# usage: deb_reproducible.sh SOURCE_DIR PACKAGE_DIR VERSION WORK_DIR [CMAKE_ARGS...]
set -euo pipefail
source_dir=$1 package_dir=$2 version=$3 work=$4
shift 4
fail() { echo "FAIL: $*" >&2; exit 1; }
first=$(ls "$package_dir"/quorila-desktop_"$version"_*.deb)

rm -rf "$work"
mkdir -p "$work/sources"
git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "$source_dir is not a git work tree: the copy takes the files git knows"
# --touch: the copies get the current time, not the originals'.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -C "$work/sources" --touch -xf -
printf 'gitdir: %s\n' "$(git -C "$source_dir" rev-parse --absolute-git-dir)" >"$work/sources/.git"

start=$(date +%s)
cmake -S "$work/sources" -B "$work/build" "$@" >"$work/configure.log" 2>&1 ||
  fail "configuring the second build failed: $(tail -n 30 "$work/configure.log")"
cmake --build "$work/build" -j "${QUORILA_REPRODUCIBLE_JOBS:-2}" --target package >"$work/build.log" 2>&1 ||
  fail "the second build failed: $(tail -n 30 "$work/build.log")"
echo "second build and package: $(($(date +%s) - start)) s"
second=$(ls "$work/build/packages"/quorila-desktop_"$version"_*.deb)

if cmp -s "$first" "$second"; then
  echo "the same bytes: $(sha256sum "$first" | cut -d' ' -f1)  $(basename "$first")"
  rm -rf "$work"
  exit 0
fi

echo "the packages differ: $first and $second" >&2
if command -v diffoscope >/dev/null; then
  diffoscope --no-progress "$first" "$second" >&2 || true
else
  for n in 1 2; do
    deb=$first
    [ "$n" = 2 ] && deb=$second
    mkdir -p "$work/unpacked$n"
    dpkg-deb -R "$deb" "$work/unpacked$n"
    ar tv "$deb" >"$work/members$n"
    dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time >"$work/listing$n"
  done
  echo "--- archive members (ar)" >&2
  diff "$work/members1" "$work/members2" >&2 || true
  echo "--- file listing (modes, owners, sizes, times)" >&2
  diff "$work/listing1" "$work/listing2" >&2 || true
  echo "--- files whose contents differ" >&2
  diff -rq "$work/unpacked1" "$work/unpacked2" >&2 || true
  for n in 1 2; do
    readelf -n "$work/unpacked$n/usr/bin/quorila" | grep 'Build ID' | sed "s|^|build $n: |" >&2 || true
  done
fi
fail "the package is not reproducible (the second build stays in $work)"
