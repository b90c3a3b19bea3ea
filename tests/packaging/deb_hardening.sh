#!/usr/bin/env bash
# The program in the Debian package is hardened as Debian's own packages are:
# hardening-check (devscripts) passes every check on the packaged
# /usr/bin/quorila, and lintian shows no hardening tag at any level.
#
# Two checks hardening-check cannot always answer on its own:
#   - control-flow protection: the IBT/SHSTK marks of a program are the AND
#     of those of every object linked into it, and the C library's start
#     files (Scrt1.o, crti.o) of some toolchains carry none (Debian 12's C
#     library is built without CET), so no program linked there has them.
#     Only then is a missing mark accepted, and the code must show the
#     branch-target instructions (endbr64) that -fcf-protection emits.
#   - stack clash protection: hardening-check looks for a probing loop, which
#     only variable or very large frames get; the probes of large fixed
#     frames (sub rsp,0x1000; or [rsp],0) count as well.
# usage: deb_hardening.sh PACKAGE_DIR VERSION C_COMPILER
set -euo pipefail
dir=$1 version=$2 cc=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(ls "$dir"/quorila-desktop_"$version"_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/quorila

status=0
report=$(hardening-check "$program" 2>&1) || status=$?
report=${report//"$work/root"/}
echo "$report"
line() { grep -F " $1:" <<<"$report" | sed 's/^[^:]*: //'; }
for check in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  [[ "$(line "$check")" == yes* ]] || fail "hardening-check: $check: $(line "$check")"
done

disassembly=$(objdump -d -M intel --no-show-raw-insn "$program")
clash=$(line "Stack clash protection")
if [[ "$clash" != yes* ]]; then
  grep -A1 -E 'sub +rsp,0x1000$' <<<"$disassembly" | grep -qE 'or +QWORD PTR \[rsp\],0x0$' ||
    fail "no stack clash protection: hardening-check says \"$clash\" and the code probes no large frame"
  echo "stack clash protection: the large frames are probed page by page"
fi

cfi=$(line "Control flow integrity")
if [[ "$cfi" != yes* ]]; then
  start_files=""
  for object in Scrt1.o crti.o crtn.o; do
    path=$("$cc" -print-file-name="$object")
    readelf -n "$path" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK' || start_files+=" $path"
  done
  [ -n "$start_files" ] ||
    fail "control-flow protection: \"$cfi\", although the C library's start files carry the IBT and SHSTK marks"
  count=$(grep -c $'\tendbr64' <<<"$disassembly" || true)
  [ "$count" -gt 0 ] || fail "control-flow protection: no endbr64 in the program's code"
  echo "control-flow protection: $count branch targets marked (endbr64); the program carries no IBT/SHSTK" \
    "mark because these start files of the C library have none:$start_files"
  [ "$status" -eq 0 ] || hardening-check --quiet --nocfprotection "$program" >/dev/null ||
    fail "hardening-check fails on more than control-flow protection"
elif [ "$status" -ne 0 ]; then
  fail "hardening-check ended with $status"
fi

# Every tag lintian knows, the informational ones too. Positive control, in
# the same run: a package of a program built without any hardening gets
# hardening tags, among them informational ones.
control=$work/control
mkdir -p "$control/root/usr/bin" "$control/root/DEBIAN"
printf '#include <stdio.h>\n#include <string.h>\nint main(int argc, char **argv) { char b[16]; strcpy(b, argv[0]); puts(b); return argc; }\n' >"$control/main.c"
"$cc" -O2 -U_FORTIFY_SOURCE -fno-stack-protector -no-pie -Wl,-z,norelro -Wl,-z,lazy \
  -o "$control/root/usr/bin/unhardened" "$control/main.c"
printf 'Package: unhardened\nVersion: 1\nArchitecture: %s\nMaintainer: test <test@example.invalid>\nDescription: control\n control\n' \
  "$(dpkg --print-architecture)" >"$control/root/DEBIAN/control"
dpkg-deb --root-owner-group --build "$control/root" "$control/unhardened.deb" >/dev/null
tags=$(lintian --display-info --tag-display-limit 0 "$deb" "$control/unhardened.deb" 2>&1 || true)
echo "lintian, every level:"
grep -E '^[A-Z]: quorila-desktop: |^[A-Z]: unhardened: hardening-' <<<"$tags" || true
grep -Eq '^I: unhardened: hardening-no-(bindnow|fortify-functions)' <<<"$tags" ||
  fail "lintian shows no informational hardening tag even for a program built without hardening"
if grep -E '^[A-Z]: quorila-desktop: hardening-' <<<"$tags"; then
  fail "lintian reports hardening tags for the package"
fi
echo "hardening checks passed: $(basename "$deb")"
