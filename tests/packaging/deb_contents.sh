#!/usr/bin/env bash
# The Debian package as the archive tools see it: its control fields, exactly
# the files it should hold, the icons at their sizes, and the desktop entry,
# the AppStream metadata and the whole package accepted by their validators
# (lintian: no errors).
# usage: deb_contents.sh PACKAGE_DIR VERSION ICON_SIZES(;-separated)
set -euo pipefail
dir=$1 version=$2 sizes=${3//;/ }
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(ls "$dir"/quorila-desktop_"$version"_*.deb)
id=com.brisen.quorila
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorila-desktop ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), the project's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
# What a desktop user needs for the web beyond the libraries: a spelling
# dictionary, colour emoji and the Chinese, Japanese and Korean characters
# (without those fonts the engine draws empty boxes).
recommends=$(field Recommends)
[ "$recommends" = "hunspell-en-us | hunspell-dictionary, fonts-noto-color-emoji, fonts-noto-cjk" ] ||
  fail "Recommends is $recommends"
for font in fonts-noto-color-emoji fonts-noto-cjk; do
  apt-cache show "$font" >/dev/null 2>&1 || fail "no package $font in this system's archive"
done

# The files, and nothing else.
expected="./usr/bin/quorila
./usr/share/applications/$id.desktop
./usr/share/doc/quorila-desktop/changelog.gz
./usr/share/doc/quorila-desktop/copyright
./usr/share/man/man1/quorila.1.gz
./usr/share/metainfo/$id.metainfo.xml"
for size in $sizes; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$actual" = "$(sort <<<"$expected")" ] || fail "the package's files differ:
$(diff <(sort <<<"$expected") <(cat <<<"$actual") || true)"
dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{ print $2 }' | sort -u | grep -qvx 'root/root' &&
  fail "files not owned by root: $(dpkg-deb --fsys-tarfile "$deb" | tar -tv)"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for size in $sizes; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  # PNG header: width and height, big-endian, at bytes 16 and 20.
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done
file -b "$root/usr/bin/quorila" | grep -q 'stripped' || fail "no program"
file -b "$root/usr/bin/quorila" | grep -q 'not stripped' && fail "the program is not stripped"

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "StartupWMClass=$id" "$root/usr/share/applications/$id.desktop" || fail "StartupWMClass is not $id"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "Icon is not $id"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata's release is not $version"
zcat "$root/usr/share/doc/quorila-desktop/changelog.gz" | head -n1 | grep -q "^quorila-desktop ($version) " ||
  fail "the changelog's entry is not $version"

# lintian prints every tag; errors fail.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
echo "package checks passed: $(basename "$deb")"
