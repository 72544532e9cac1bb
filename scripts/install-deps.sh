#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run.
# Safe to run again: packages already present are not fetched twice.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    libboost-dev libcurl4-openssl-dev libssl-dev libmd-dev libxxhash-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev
    python3 python3-pytest openssl curl iproute2 util-linux
    chromium
    hyperfine wrk nginx-light
    clang-16 libclang-rt-16-dev
)

# --installer: what the setup program needs (cross compiler, NSIS, Authenticode signing);
# --windows: that, and what runs the Windows program and its tests under Wine (wixl builds the
# test's .msi package).
case "${1:-}" in
    --installer)
        packages+=(mingw-w64 nsis osslsigncode)
        ;;
    --windows)
        packages+=(mingw-w64 nsis osslsigncode wine wine64 xvfb python3-pytest-rerunfailures wixl)
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
