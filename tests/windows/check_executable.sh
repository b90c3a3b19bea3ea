#!/usr/bin/env bash
# Checks the shipped Windows program's headers and resources.
set -euo pipefail
exe=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "not a 64-bit (PE32+) image"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the GUI subsystem"
grep -Eq '^SizeOfStackReserve[[:space:]]+0+1000000$' <<<"$headers" || fail "stack reserve is not 16 MiB"
grep -Eq '^MajorSubsystemVersion[[:space:]]+6$' <<<"$headers" || fail "major subsystem version is not 6"
grep -Eq '^MinorSubsystemVersion[[:space:]]+0$' <<<"$headers" || fail "minor subsystem version is not 0"

resources=$(wrestool -l "$exe")
grep -q -- '--type=14 --name=32512' <<<"$resources" || fail "no icon group 32512: $resources"
[ "$(grep -c -- '--type=3 ' <<<"$resources")" -eq 6 ] || fail "the icon group needs six images: $resources"
grep -q -- '--type=24 --name=1 ' <<<"$resources" || fail "no application manifest"
grep -q -- '--type=16 ' <<<"$resources" || fail "no version record"

manifest=$(wrestool -x --raw --type=24 --name=1 "$exe" | tr -d '\r')
[ "$(grep -c '<dependentAssembly>' <<<"$manifest")" -eq 1 ] || fail "the manifest must have one dependency"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" ||
  fail "the dependency is not common controls 6.0.0.0"

# The version record holds its texts in UTF-16; compare them as plain text.
version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' '\n')
for pair in "FileVersion 0.1.0" "ProductVersion 0.1.0" "ProductName Quorila" "FileDescription Quorila" "CompanyName brisen"; do
  key=${pair% *}
  value=${pair#* }
  grep -A2 -x "$key" <<<"$version" | grep -qx "$value" || fail "version record: $key is not $value"
done
# Fixed part after the signature and structure version: file and product
# version 0.1.0.0, each as the little-endian words 0x00000001 and 0x00000000.
wrestool -x --raw --type=16 "$exe" | od -An -tx1 -v | tr -d ' \n' |
  grep -q 'bd04effe''00000100''01000000''00000000''01000000''00000000' || fail "fixed version is not 0.1.0.0"
echo "executable checks passed"
