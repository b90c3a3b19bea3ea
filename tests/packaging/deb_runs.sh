#!/usr/bin/env bash
# The Debian package's files, unpacked into a temporary root, make a program
# that runs: under a virtual X server it opens its window, the window carries
# the class the desktop entry names (StartupWMClass), so the desktop links the
# two, and the program ends with status 0 when the window is closed.
# usage: deb_runs.sh PACKAGE_DIR VERSION
set -euo pipefail
dir=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
id=com.brisen.quorila

deb=$(ls "$dir"/quorila-desktop_"$version"_*.deb)
work=$(mktemp -d)
pid="" xvfb_pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A virtual X server on a display number of its own choosing, which it
# writes to the given descriptor.
exec 5>"$work/display"
# -noreset: the server would otherwise start afresh whenever its last client
# left, and a program connecting meanwhile would fail to open the display.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$work/display")"
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/home"
class=$(sed -n 's/^StartupWMClass=//p' "$work/root/usr/share/applications/$id.desktop")
[ -n "$class" ] || fail "the desktop entry names no StartupWMClass"

# Its own session bus, home and data folders: nothing of the machine's user.
setsid dbus-run-session -- env NO_AT_BRIDGE=1 HOME="$work/home" XDG_RUNTIME_DIR="$work/home" \
  XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" XDG_CONFIG_HOME="$work/home/config" \
  "$work/root/usr/bin/quorila" </dev/null >"$work/out" 2>"$work/err" &
pid=$!

window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^Quorila$' 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window: $(cat "$work/err")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Quorila: $(cat "$work/err")"

# WM_CLASS(STRING) = "instance", "class"
wm_class=$(xprop -id "$window" WM_CLASS)
[ "$wm_class" = "WM_CLASS(STRING) = \"$class\", \"$class\"" ] ||
  fail "the window's class is [$wm_class], the desktop entry names $class"

python3 "$here/../e2e/close-window.py" "$window"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after the window closed: $(cat "$work/err")"
echo "the unpacked package's program runs: window class $class"
