#!/usr/bin/env bash
# Runs a Windows program under Wine with the build tree's own prefix.
# usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# winemenubuilder: off. Wine starts it for every shortcut a program saves
# (the installer's), as a process of its own that can outlive the program;
# it writes menu entries into the user's own home, which every prefix, every
# test running at the same time and every other build tree share.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
export WINEARCH=win64
wine=$(command -v wine64 || command -v wine)
# Create the prefix once; a lock keeps parallel tests from racing.
exec 9>"$WINEPREFIX.lock"
flock 9
# It is made beside its place and moved there whole: a set-up cut short (a
# test killed at its time-out, an interrupted run) would otherwise leave a
# prefix that looks made but cannot start a program ("could not load
# kernel32.dll") in every later run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A folder there that holds something but no prefix (a set-up that an
  # older runner made in place and that was cut short) cannot be replaced,
  # and what it holds is not known to be ours to delete.
  if [ -e "$WINEPREFIX" ] && ! rmdir "$WINEPREFIX" 2>/dev/null; then
    echo "wine-run.sh: $WINEPREFIX is not an empty folder and has no system.reg: not a finished Wine prefix; remove it to have it made again" >&2
    exit 1
  fi
  making="$WINEPREFIX.making"
  rm -rf "$making"
  mkdir -p "$making"
  WINEPREFIX=$making wineboot -i </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$making wineserver -w </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$making/system.reg" ]; then
    echo "wine-run.sh: could not make the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
  mv -T "$making" "$WINEPREFIX"
fi
# The user's folders (Desktop, Documents, ...): folders of the prefix's own.
# Wine links them to the home, which every prefix, every build tree and
# every test running at the same time would share (a shortcut one installer
# test puts on the desktop is another's).
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then
    rm -f "$link"
    mkdir -p "$link"
  fi
done
# A server started here keeps no pipe of the caller open (a test runner would
# otherwise wait for it); it lingers briefly so consecutive tests share it.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
flock -u 9
exec "$wine" "$@"
