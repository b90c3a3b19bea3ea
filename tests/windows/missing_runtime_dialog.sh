#!/usr/bin/env bash
# The real program on a machine without a web view runtime (Wine has none):
# it must show its "Error" dialog before any window of its own, end when the
# dialog is closed (with Escape, or with OK), print the fatal text and exit
# with status 101, and never show its main window.
#
# The dialog needs a display: run it under with_display.sh, which sets
# DISPLAY and WINEPREFIX (and stops the Wine server afterwards).
#
# usage: missing_runtime_dialog.sh WINE_RUN PROGRAM PROBE escape|ok WORKDIR
set -euo pipefail
wine_run=$1 program=$2 probe=$3 how=$4 work=$5
fail() { echo "FAIL ($how): $*" >&2; exit 1; }
: "${DISPLAY:?needs a display}" "${WINEPREFIX:?needs a Wine prefix}"
prefix=$WINEPREFIX
stop_wine() { wineserver -k </dev/null >/dev/null 2>&1 || true; }

mkdir -p "$work"
rm -f "$work/program.out" "$work/program.err" "$work/probe.out" "$work/probe.err"

"$wine_run" "$prefix" "$program" </dev/null >"$work/program.out" 2>"$work/program.err" &
program_pid=$!
probe_status=0
"$wine_run" "$prefix" "$probe" "$how" Quorila </dev/null >"$work/probe.out" 2>"$work/probe.err" ||
  probe_status=$?
# The program has ended when the probe says so; a program still running is
# stopped (with the Wine server, below) and fails the test.
for _ in $(seq 300); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
  stop_wine
  fail "the program is still running: $(tr -d '\r' <"$work/probe.out")"
fi
status=0
wait "$program_pid" || status=$?
probe=$(tr -d '\r' <"$work/probe.out")

[ "$probe_status" -eq 0 ] || fail "the probe failed ($probe_status): $probe $(cat "$work/probe.err")"
grep -qx 'dialog-class: #32770' <<<"$probe" || fail "no dialog window: $probe"
for paragraph in \
  'Could not find the WebView2 Runtime.' \
  'Make sure it is installed or download it from ' \
  'https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section' \
  'You may have it installed on another user account, but it is not available for this one.'; do
  grep -qF -- "$paragraph" <<<"$probe" || fail "the dialog lacks \"$paragraph\": $probe"
done
grep -qx 'text: Button: OK' <<<"$probe" || fail "no OK button: $probe"
[ "$(grep -c '^text: Button: ' <<<"$probe")" -eq 1 ] || fail "more than one button: $probe"
grep -qx "closed: $how" <<<"$probe" || fail "the dialog was not closed: $probe"
grep -qx 'program: ended' <<<"$probe" || fail "the program did not end: $probe"
! grep -q '^main-window:' <<<"$probe" || fail "a main window appeared: $probe"

[ "$status" -eq 101 ] || fail "exit status $status, expected 101 (stderr: $(tr -d '\r' <"$work/program.err"))"
expected='Failed to setup app: Could not find the webview runtime, make sure it is installed'
# (The C runtime writes its line break as CR LF.)
err=$(tr -d '\r' <"$work/program.err")
[ "$err" = "$expected" ] || fail "standard error is [$err], expected [$expected]"
[ "$(wc -l <"$work/program.err")" -eq 1 ] || fail "standard error is not one line"
[ ! -s "$work/program.out" ] || fail "the program wrote to standard output: $(cat "$work/program.out")"
echo "missing-runtime dialog ($how): passed"
