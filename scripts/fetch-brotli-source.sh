#!/usr/bin/env bash
# Unpacks Debian's brotli source package into the given folder, for the
# Windows cross build (mingw has no brotli package). The machine's own apt
# configuration is left as it is: a private source list, built from the
# machine's binary package entries, points apt at the same archives.
set -euo pipefail
dest=${1:?usage: fetch-brotli-source.sh DEST}
version=${BROTLI_SOURCE_VERSION:-1.0.9-2}
[ -f "$dest/c/dec/decode.c" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"

# deb822 files: copy them with the binary type replaced by the source type.
# Security suites are left out: they serve only their own newest upload, and
# the pinned version lives in the main archive.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /Suites:[^\n]*-security/ { next }
       { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" > "$work/parts/$(basename "$f")"
done
# one-line lists
: > "$work/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n -E '/-security/d; s/^deb (.*)$/deb-src \1/p' "$f" >> "$work/sources.list"
done

opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
      -o "DPkg::Lock::Timeout=600" -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" update -q >/dev/null
mkdir -p "$work/src"
(cd "$work/src" && apt-get "${opts[@]}" source -q --download-only --only-source "brotli=$version" >/dev/null)
dsc=$(ls "$work"/src/*.dsc | head -n 1)
rm -rf "$dest"
dpkg-source --no-check -x "$dsc" "$dest" >/dev/null
test -f "$dest/c/dec/decode.c"
