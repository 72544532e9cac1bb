#!/usr/bin/env bash
# Makes the setup program from a Windows build: BUILD/launcher-service-setup.exe, with NSIS, from
# BUILD/launcher-service.exe and BUILD/setup-helper.exe (both built before), under the version
# the CMake project declares.
#
# Usage: scripts/make-installer.sh [BUILD [OUTPUT]]   (defaults: build-windows, and the setup in it)
#
# Signing: when LAUNCHER_SIGN_PKCS12 names a PKCS#12 file (certificate, its chain and its key),
# the program and then the setup are signed with osslsigncode (SHA-256). Its password is read
# from the file LAUNCHER_SIGN_PASSWORD_FILE (unset: the file has no password); it never appears
# on a command line or in the output. LAUNCHER_SIGN_TIMESTAMP_URL, when set, names an RFC 3161
# time-stamp server, so that the signatures stay valid after the certificate expires.
# LAUNCHER_SETUP_VERSION replaces the project's version (for tests that need an older or newer
# setup).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-windows}
output=${2:-$build/launcher-service-setup.exe}

version=${LAUNCHER_SETUP_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
if [[ ! "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "make-installer: no version x.y.z in $build/CMakeCache.txt" >&2
    exit 1
fi
for file in "$build/launcher-service.exe" "$build/setup-helper.exe"; do
    if [[ ! -f "$file" ]]; then
        echo "make-installer: $file is not built (make installer builds it)" >&2
        exit 1
    fi
done

# The files packed, signed or not, are copies: the build's own stay as the compiler made them.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp "$build/launcher-service.exe" "$build/setup-helper.exe" "$staging/"

sign() {
    local file=$1 signed="$1.signed"
    local args=(sign -pkcs12 "$LAUNCHER_SIGN_PKCS12" -h sha256 -n "Veltrane Launcher Service")
    if [[ -n "${LAUNCHER_SIGN_PASSWORD_FILE:-}" ]]; then
        args+=(-readpass "$LAUNCHER_SIGN_PASSWORD_FILE")
    fi
    if [[ -n "${LAUNCHER_SIGN_TIMESTAMP_URL:-}" ]]; then
        args+=(-ts "$LAUNCHER_SIGN_TIMESTAMP_URL")
    fi
    rm -f "$signed"
    osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
    mv -f "$signed" "$file"
}

if [[ -n "${LAUNCHER_SIGN_PKCS12:-}" ]]; then
    sign "$staging/launcher-service.exe"
    sign "$staging/setup-helper.exe"
fi

mkdir -p "$(dirname "$output")"
output_abs=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
makensis -V2 -NOCD \
    "-DVERSION=$version" \
    "-DPROGRAM=$staging/launcher-service.exe" \
    "-DHELPER=$staging/setup-helper.exe" \
    "-DICON=$root/resources/LAUNCHER.ico" \
    "-DOUTFILE=$output_abs" \
    "$root/installer/launcher-service.nsi"

if [[ -n "${LAUNCHER_SIGN_PKCS12:-}" ]]; then
    sign "$output_abs"
fi
echo "$output_abs ($version${LAUNCHER_SIGN_PKCS12:+, signed})"
