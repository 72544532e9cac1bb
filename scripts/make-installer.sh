#!/usr/bin/env bash
# Makes the setup program from a Windows build: BUILD/launcher-service-setup.exe, with NSIS, from
# BUILD/launcher-service.exe and BUILD/setup-helper.exe (both built before), under the version
# the CMake project declares.
#
# Usage: scripts/make-installer.sh [BUILD [OUTPUT]]   (defaults: build-windows, and the setup in it)
#
# Signing: when LAUNCHER_SIGN_PKCS12 names a PKCS#12 file (certificate, its chain and its key),
# the program, the setup helper, the uninstaller and then the setup are signed with osslsigncode
# (SHA-256) by scripts/sign-windows-file.sh. Its password is read from the file
# LAUNCHER_SIGN_PASSWORD_FILE (unset: the file has no password); it never appears on a command
# line or in the output. LAUNCHER_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamp
# server, so that the signatures stay valid after the certificate expires.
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

signing=()
if [[ -n "${LAUNCHER_SIGN_PKCS12:-}" ]]; then
    scripts/sign-windows-file.sh "$staging/launcher-service.exe"
    scripts/sign-windows-file.sh "$staging/setup-helper.exe"
    # The uninstaller is made while the setup is compiled; NSIS signs it then (%1 is its file).
    signing=("-DSIGN_COMMAND=\"$root/scripts/sign-windows-file.sh\" \"%1\"")
fi

mkdir -p "$(dirname "$output")"
output_abs=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
makensis -V2 -NOCD \
    "-DVERSION=$version" \
    "-DPROGRAM=$staging/launcher-service.exe" \
    "-DHELPER=$staging/setup-helper.exe" \
    "-DICON=$root/resources/LAUNCHER.ico" \
    "-DOUTFILE=$output_abs" \
    "${signing[@]}" \
    "$root/installer/launcher-service.nsi"

if [[ -n "${LAUNCHER_SIGN_PKCS12:-}" ]]; then
    scripts/sign-windows-file.sh "$output_abs"
fi
echo "$output_abs ($version${LAUNCHER_SIGN_PKCS12:+, signed})"
