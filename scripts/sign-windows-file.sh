#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (SHA-256) through osslsigncode, with the
# certificate of LAUNCHER_SIGN_PKCS12 (a PKCS#12 file: certificate, chain and key). The password
# is read from the file LAUNCHER_SIGN_PASSWORD_FILE (unset: the PKCS#12 file has none), never
# given on a command line or printed. LAUNCHER_SIGN_TIMESTAMP_URL, when set, names an RFC 3161
# time-stamp server, so that the signature outlives the certificate.
#
# Usage: scripts/sign-windows-file.sh FILE
# scripts/make-installer.sh runs it for the program, the setup helper, the uninstaller and the
# setup.
set -euo pipefail
file=$1
: "${LAUNCHER_SIGN_PKCS12:?names the PKCS#12 file to sign with}"
args=(sign -pkcs12 "$LAUNCHER_SIGN_PKCS12" -h sha256 -n "Veltrane Launcher Service")
if [[ -n "${LAUNCHER_SIGN_PASSWORD_FILE:-}" ]]; then
    args+=(-readpass "$LAUNCHER_SIGN_PASSWORD_FILE")
fi
if [[ -n "${LAUNCHER_SIGN_TIMESTAMP_URL:-}" ]]; then
    args+=(-ts "$LAUNCHER_SIGN_TIMESTAMP_URL")
fi
signed="$file.signed"
rm -f "$signed"
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
