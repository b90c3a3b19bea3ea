#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb) and a Wine prefix whose
# server starts afresh on that display, for tests of windows and dialogs.
# The prefix is one of these tests' own: a desktop that a display-less test
# has started cannot show windows.
#
# usage: with_display.sh PREFIX WORKDIR COMMAND [ARGS...]
#   runs COMMAND with DISPLAY and WINEPREFIX set; its status is the script's.
set -euo pipefail
prefix=$1 work=$2
shift 2
mkdir -p "$work"
export WINEPREFIX=$prefix

# A server left from an earlier run would still be tied to its display.
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
xvfb_pid=""
cleanup() {
  stop_wine
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
stop_wine

# Xvfb picks a free display number and writes it to the given descriptor.
# -noreset: it would otherwise start afresh whenever its last client left,
# and a program connecting meanwhile would fail to open the display.
rm -f "$work/display"
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb gave no display number" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
status=0
"$@" || status=$?
exit "$status"
