#!/usr/bin/env bash
# The Windows installer under Wine, as a user without administrator rights
# runs it, silently (/S):
#   - the program, its loader library and the uninstaller land in
#     %LOCALAPPDATA%\Programs\Quorila, the Start-menu shortcut points at the
#     program, the user's Uninstall key describes it; installer and
#     uninstaller carry the version record and the icon;
#   - the installed program starts and (Wine has no web view runtime) shows
#     its missing-runtime dialog;
#   - the uninstaller removes all of it and keeps the user's browsing data;
#     asked to (/DELETEDATA, the box on its page), it deletes that too.
# Then with its pages, as a person installs it: it says that the runtime is
# missing and where to download it, and finishes the installation.
# Run under with_display.sh, which sets DISPLAY and WINEPREFIX.
#
# usage: windows_installer.sh WINE_RUN INSTALLER PROGRAM LOADER_DLL VERSION
#                             DIALOG_TEST DIALOG_PROBE INSTALLER_PROBE WORKDIR
set -euo pipefail
wine_run=$1 installer=$2 program=$3 loader=$4 version=$5 dialog_test=$6 probe=$7 installer_probe=$8
work=$9
: "${DISPLAY:?needs a display}" "${WINEPREFIX:?needs a Wine prefix}"
prefix=$WINEPREFIX
fail() { echo "FAIL: $*" >&2; exit 1; }
id=com.brisen.quorila
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$id"
mkdir -p "$work"

wine() { "$wine_run" "$prefix" "$@" </dev/null; }
# A Windows folder of the prefix's user, as a Unix path.
folder() {
  local windows
  windows=$(wine cmd.exe /c echo "%$1%" | tr -d '\r')
  wine winepath.exe -u "$windows" | tr -d '\r'
}
# The uninstaller goes on in a copy of itself after the process that was
# started has ended; removing the program's folder is the last thing it does.
# (A folder that stays fails the test after three minutes.)
wait_until_gone() {
  local _
  for _ in $(seq 1800); do
    [ -e "$1" ] || return 0
    sleep 0.1
  done
  fail "the uninstaller did not finish: $(ls -la "$1")"
}
# The key's values; nothing when there is no key (Wine's reg.exe says so on
# standard output).
key_values() {
  local values
  values=$(wine reg.exe query "$key" 2>/dev/null) || return 0
  tr -d '\r' <<<"$values"
}
value() { key_values | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }

local_app_data=$(folder LOCALAPPDATA)
start_menu="$(folder APPDATA)/Microsoft/Windows/Start Menu/Programs"
desktop="$(folder USERPROFILE)/Desktop"
install_dir="$local_app_data/Programs/Quorila"
windows_install_dir="$(wine cmd.exe /c echo "%LOCALAPPDATA%" | tr -d '\r')\\Programs\\Quorila"
data="$local_app_data/$id"
# The desktop is the prefix's own: one in the home would be every prefix's,
# and an installer test in another build tree would make or remove its
# shortcut meanwhile.
case "$(realpath "$desktop")/" in
  "$(realpath "$prefix")"/*) ;;
  *) fail "the desktop $desktop is $(realpath "$desktop"), outside the prefix" ;;
esac

# Nothing left from an earlier run.
[ ! -f "$install_dir/uninstall.exe" ] || { wine "$install_dir/uninstall.exe" /S /DELETEDATA || true; wait_until_gone "$install_dir"; }
rm -rf "$install_dir" "$data" "$start_menu/Quorila.lnk" "$desktop/Quorila.lnk"
wine reg.exe delete "$key" /f >/dev/null 2>&1 || true

# Version record and icon of an installer executable.
check_resources() {
  local exe=$1 what=$2 resources record
  resources=$(wrestool -l "$exe")
  grep -q -- '--type=14 ' <<<"$resources" || fail "$what has no icon: $resources"
  record=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' '\n')
  for pair in "ProductVersion $version" "FileVersion $version" "ProductName Quorila" "CompanyName brisen"; do
    grep -A2 -x "${pair% *}" <<<"$record" | grep -qx "${pair#* }" || fail "$what's version record: ${pair% *} is not ${pair#* }"
  done
}
check_resources "$installer" "the installer"

# The browsing data of an earlier use of the program.
mkdir -p "$data/EBWebView/Default"
echo "cookies" >"$data/EBWebView/Default/Cookies"

install() {
  local status=0
  wine "$installer" /S "$@" || status=$?
  [ "$status" -eq 0 ] || fail "the installer ended with status $status"
}
uninstall() {
  local command
  command=$(value QuietUninstallString)
  [ "$command" = "\"$windows_install_dir\\uninstall.exe\" /S" ] || fail "QuietUninstallString is [$command]"
  wine "$install_dir/uninstall.exe" /S "$@" || fail "the uninstaller could not start"
  wait_until_gone "$install_dir"
}

install
[ "$(cd "$install_dir" && ls | sort | tr '\n' ' ')" = "WebView2Loader.dll quorila.exe uninstall.exe " ] ||
  fail "the installation folder holds: $(ls -la "$install_dir")"
cmp -s "$install_dir/quorila.exe" "$program" || fail "the installed program is not the built one"
cmp -s "$install_dir/WebView2Loader.dll" "$loader" || fail "the installed loader is not the SDK's"
check_resources "$install_dir/uninstall.exe" "the uninstaller"
[ -f "$start_menu/Quorila.lnk" ] || fail "no Start-menu shortcut in $start_menu"
LC_ALL=C grep -aqi 'Programs\\Quorila\\quorila.exe' "$start_menu/Quorila.lnk" ||
  fail "the Start-menu shortcut does not point at the program"
[ ! -e "$desktop/Quorila.lnk" ] || fail "a desktop shortcut was made without being asked for"

[ "$(value DisplayName)" = "Quorila" ] || fail "DisplayName: $(key_values)"
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion: $(key_values)"
[ "$(value Publisher)" = "brisen" ] || fail "Publisher: $(key_values)"
[ "$(value DisplayIcon)" = "$windows_install_dir\\quorila.exe,0" ] || fail "DisplayIcon: $(key_values)"
[ "$(value UninstallString)" = "\"$windows_install_dir\\uninstall.exe\"" ] || fail "UninstallString: $(key_values)"
size=$(value EstimatedSize)
[[ "$size" =~ ^0x[0-9a-f]+$ ]] || fail "EstimatedSize: $(key_values)"
kib=$(($(cat "$install_dir"/* | wc -c) / 1024))
((size >= kib - 8 && size <= kib + 8)) || fail "EstimatedSize is $((size)) KiB, the files take $kib KiB"

# The installed program starts: with no runtime, it shows its dialog.
"$dialog_test" "$wine_run" "$windows_install_dir\\quorila.exe" "$probe" ok "$work/start" ||
  fail "the installed program did not show its missing-runtime dialog"

uninstall
[ ! -e "$install_dir" ] || fail "the uninstaller left: $(ls -la "$install_dir")"
[ ! -e "$start_menu/Quorila.lnk" ] || fail "the uninstaller left the Start-menu shortcut"
[ -z "$(key_values)" ] || fail "the uninstaller left the Uninstall key"
[ "$(cat "$data/EBWebView/Default/Cookies" 2>/dev/null)" = cookies ] ||
  fail "the uninstaller did not keep the browsing data"

# Again with the optional desktop shortcut, then with the data box ticked.
install /DESKTOPSHORTCUT
[ -f "$desktop/Quorila.lnk" ] || fail "no desktop shortcut in $desktop"
uninstall /DELETEDATA
[ ! -e "$install_dir" ] || fail "the second uninstallation left: $(ls -la "$install_dir")"
[ ! -e "$desktop/Quorila.lnk" ] || fail "the uninstaller left the desktop shortcut"
[ ! -e "$data" ] || fail "the browsing data is still there although its box was ticked"

# With its pages. (Wine has no web view runtime.)
wine "$installer_probe" "Z:$installer" >"$work/pages.out" || fail "the probe failed: $(cat "$work/pages.out")"
pages=$(tr -d '\r' <"$work/pages.out")
# (The progress page moves on to the last one by itself; its button may be
# read as it turns into Finish.)
[ "$(grep '^page: ' <<<"$pages" | uniq | tr '\n' '|')" = "page: &Next >|page: &Install|page: &Finish|" ] ||
  fail "the installer's pages were not components, folder, finish: $pages"
grep -qx 'unticked: &Run Quorila' <<<"$pages" || fail "the last page does not offer to start the program: $pages"
[ "$(grep -c '^message: ' <<<"$pages")" -eq 1 ] || fail "not one message: $pages"
message=$(sed -n 's/^message: //p' <<<"$pages")
grep -qF 'needs the Microsoft Edge WebView2 Runtime, which is not installed' <<<"$message" ||
  fail "the message does not say the runtime is missing: $message"
grep -qF 'https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section' <<<"$message" ||
  fail "the message lacks the runtime's download page: $message"
grep -qx 'installer: ended 0' <<<"$pages" || fail "the installer did not finish: $pages"
[ -f "$install_dir/quorila.exe" ] && [ -f "$start_menu/Quorila.lnk" ] && [ -n "$(key_values)" ] ||
  fail "the installation with pages is incomplete"
uninstall /DELETEDATA
[ ! -e "$install_dir" ] || fail "the third uninstallation left: $(ls -la "$install_dir")"
echo "installer checks passed"
