#!/usr/bin/env bash
# Authenticode signing of the Windows files, with a throwaway certificate
# authority and signer made here (openssl), driven as the build drives it:
# the settings file written by packaging/windows/signing.cmake, the program
# signed by sign.cmake, and makensis making the installer with the build's
# own script, signing the uninstaller and the installer as it makes them.
#   - the program, the uninstaller (taken from an installation under Wine,
#     which also runs it) and the installer verify against the authority,
#     with a SHA-256 digest and the product's name and address;
#   - the same with a PEM certificate and an encrypted PEM key;
#   - a wrong password, or a timestamp server that does not answer, fails
#     with a clear message and leaves no file behind, signed, half-signed or
#     unsigned;
#   - this build's files are unsigned when it names no certificate
#     (BUILD_SIGNED 0), and carry a signature when it does (1).
# usage: signing.sh CMAKE OSSLSIGNCODE WINE_RUN PREFIX WORKDIR NAME URL BUILD_SIGNED PROGRAM
#                   INSTALLER NSIS_SCRIPT MAKENSIS [MAKENSIS_ARGS...]
set -euo pipefail
cmake=$1 osslsigncode=$2 wine_run=$3 prefix=$4 work=$5 name=$6 url=$7 build_signed=$8 program=$9
installer=${10} nsis_script=${11}
shift 11
makensis=("$@")
here=$(cd "$(dirname "$0")" && pwd)
signing_dir=$here/../../packaging/windows
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$osslsigncode" ] || fail "osslsigncode is missing ($osslsigncode; scripts/install-deps.sh installs it)"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The authority and a code-signing certificate it issued.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Throwaway test authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Throwaway test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 \
  -extfile signer.ext 2>/dev/null
printf 'correct horse battery staple\n' >password
printf 'wrong\n' >wrong-password
openssl pkcs12 -export -in signer.pem -inkey signer.key -out signer.p12 -passout file:password
openssl pkey -in signer.key -aes256 -passout file:password -out signer-encrypted.key

# settings NAME VARIABLE=VALUE...: a settings file, as the build writes it.
settings() {
  local file=$1
  shift
  local defines=()
  for pair in "$@"; do defines+=("-DQUORILA_SIGN_$pair"); done
  "$cmake" "${defines[@]}" "-DQUORILA_SIGN_NAME=$name" "-DQUORILA_SIGN_URL=$url" "-DOUTPUT=$work/$file" \
    -P "$signing_dir/signing.cmake"
}
sign() { "$cmake" "-DSETTINGS=$work/$1" "-DFILE=$2" -P "$signing_dir/sign.cmake"; }
make_installer() {
  "${makensis[@]}" "-DSIGN_SETTINGS=$work/$1" "-DPROGRAM_FILE=$2" "-DINSTALLER_FILE=$3" "$nsis_script"
}
# verify FILE WHAT: signed by the test signer, chained to the authority.
verify() {
  local out
  out=$("$osslsigncode" verify -CAfile "$work/ca.pem" -in "$1" 2>&1) || fail "$2 does not verify: $out"
  grep -q 'Signature verification: ok' <<<"$out" || fail "$2: $out"
  grep -Eqi 'digest algorithm *: *SHA256' <<<"$out" || fail "$2 is not signed with SHA-256: $out"
  grep -q "Throwaway test signer" <<<"$out" || fail "$2 is not signed by the test signer: $out"
  # The product's name and address are in the signature (SpcSpOpusInfo);
  # the name may be stored as ASCII or as UTF-16.
  "$osslsigncode" extract-signature -in "$1" -out "$work/signature.der" >/dev/null 2>&1 ||
    fail "$2: no signature to extract"
  local der
  der=$(od -An -v -tx1 "$work/signature.der" | tr -d ' \n')
  hex() { printf '%s' "$1" | iconv -t "$2" | od -An -v -tx1 | tr -d ' \n'; }
  [[ "$der" == *"$(hex "$name" ASCII)"* || "$der" == *"$(hex "$name" UTF-16BE)"* ]] ||
    fail "$2: the product name $name is not in the signature"
  [[ "$der" == *"$(hex "$url" ASCII)"* ]] || fail "$2: the address $url is not in the signature"
  rm -f "$work/signature.der"
  echo "$2: signed, verified against the test authority (SHA-256, \"$name\", $url)"
}
# unsigned FILE WHAT: osslsigncode finds no signature at all (any other
# failure of verify is not taken for that).
unsigned() {
  local out
  if out=$("$osslsigncode" verify -CAfile "$work/ca.pem" -in "$1" 2>&1); then
    fail "$2 verifies as signed: $out"
  fi
  grep -q 'No signature found' <<<"$out" || fail "$2: $out"
  echo "$2: unsigned"
}
# leaves_nothing FILE...: none of the files, nor a .signing temporary, exists.
leaves_nothing() {
  for f in "$@"; do
    [ ! -e "$f" ] || fail "$f is left behind"
    [ ! -e "$f.signing" ] || fail "$f.signing is left behind"
  done
  if ls "$work"/*.signing >/dev/null 2>&1; then fail "temporary files left: $(ls "$work"/*.signing)"; fi
}

# This build's own files.
if [ "$build_signed" = 1 ]; then
  for file in "$program" "$installer"; do
    "$osslsigncode" extract-signature -in "$file" -out "$work/build-signature.der" >/dev/null 2>&1 ||
      fail "this build names a certificate, but $file carries no signature"
    rm -f "$work/build-signature.der"
  done
  echo "this build's program and installer carry signatures"
else
  unsigned "$program" "this build's program"
  unsigned "$installer" "this build's installer"
fi

# PKCS#12 with its password in a file: program, installer, uninstaller.
settings pkcs12.cmake CERTIFICATE="$work/signer.p12" PASSWORD_FILE="$work/password"
cp "$program" quorila.exe
sign pkcs12.cmake "$work/quorila.exe" >sign.log 2>&1 || fail "signing the program: $(cat sign.log)"
verify quorila.exe "the program"
make_installer pkcs12.cmake "$work/quorila.exe" "$work/quorila-setup-signed.exe" >makensis.log 2>&1 ||
  fail "makensis: $(cat makensis.log)"
verify quorila-setup-signed.exe "the installer"
grep -q '^-- Signed uninstall.exe ' makensis.log && grep -q '^-- Signed quorila-setup-signed.exe ' makensis.log ||
  fail "makensis did not sign the uninstaller and the installer: $(cat makensis.log)"

# The uninstaller comes out of an installation; it also must still run.
windows_dir=$("$wine_run" "$prefix" winepath.exe -w "$work/installed" </dev/null 2>/dev/null | tr -d '\r')
"$wine_run" "$prefix" "$work/quorila-setup-signed.exe" /S "/D=$windows_dir" </dev/null >/dev/null 2>&1 ||
  fail "the signed installer did not install"
[ -f installed/uninstall.exe ] || fail "no uninstaller after installing: $(ls installed 2>&1)"
cmp -s installed/quorila.exe quorila.exe || fail "the installed program is not the signed one"
verify installed/uninstall.exe "the uninstaller"
# _?=: the uninstaller runs where it is, to its end, instead of in a copy.
"$wine_run" "$prefix" "$work/installed/uninstall.exe" /S "_?=$windows_dir" </dev/null >/dev/null 2>&1 ||
  fail "the signed uninstaller did not run"
[ ! -e installed/quorila.exe ] || fail "the signed uninstaller left the program"
rm -rf installed

# A PEM certificate and its encrypted PEM key.
settings pem.cmake CERTIFICATE="$work/signer.pem" KEY="$work/signer-encrypted.key" PASSWORD_FILE="$work/password"
cp "$program" quorila-pem.exe
sign pem.cmake "$work/quorila-pem.exe" >sign.log 2>&1 || fail "signing with the PEM pair: $(cat sign.log)"
verify quorila-pem.exe "the program (PEM certificate and key)"

# Failures: each fails with its message and leaves nothing.
# case: settings file | expected message | what it tests
cases=(
  "wrong-p12.cmake|cannot be opened with the password in $work/wrong-password|a wrong PKCS#12 password"
  "wrong-pem.cmake|cannot be opened with the password in $work/wrong-password|a wrong key password"
  "timestamp.cmake|timestamp server: http://127.0.0.1:9/|a timestamp server that does not answer"
)
settings wrong-p12.cmake CERTIFICATE="$work/signer.p12" PASSWORD_FILE="$work/wrong-password"
settings wrong-pem.cmake CERTIFICATE="$work/signer.pem" KEY="$work/signer-encrypted.key" \
  PASSWORD_FILE="$work/wrong-password"
settings timestamp.cmake CERTIFICATE="$work/signer.p12" PASSWORD_FILE="$work/password" \
  TIMESTAMP_URL=http://127.0.0.1:9/
for case in "${cases[@]}"; do
  IFS='|' read -r file message what <<<"$case"
  cp "$program" failing.exe
  if sign "$file" "$work/failing.exe" >sign.log 2>&1; then fail "$what: signing succeeded"; fi
  grep -qF "Signing failing.exe failed:" sign.log || fail "$what: no clear message: $(cat sign.log)"
  grep -qF "$message" sign.log || fail "$what: the message does not say \"$message\": $(cat sign.log)"
  leaves_nothing failing.exe
  echo "$what: fails, \"$(grep -m1 -F 'Signing failing.exe failed:' sign.log | sed 's/^ *//')\""
done
# The build with a wrong password: makensis stops at the uninstaller and
# writes no installer.
if make_installer wrong-p12.cmake "$work/quorila.exe" "$work/quorila-setup-wrong.exe" >makensis.log 2>&1; then
  fail "makensis succeeded with a wrong password"
fi
grep -qF "Signing uninstall.exe failed: the key in $work/signer.p12 cannot be opened with the password" makensis.log ||
  fail "makensis: no clear message: $(cat makensis.log)"
leaves_nothing quorila-setup-wrong.exe
echo "the installer with a wrong password: makensis fails, no installer"
# Positive control of the password check: no password at all for a key
# that needs one is refused with its own message.
settings nopass.cmake CERTIFICATE="$work/signer.p12"
cp "$program" nopass.exe
if sign nopass.cmake "$work/nopass.exe" >sign.log 2>&1; then fail "signing without the password succeeded"; fi
grep -qF "cannot be read without a password" sign.log || fail "no password: $(cat sign.log)"
echo "signing checks passed"
