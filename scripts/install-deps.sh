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

if [[ "${1:-}" == "--windows" ]]; then
    packages+=(mingw-w64 wine wine64 xvfb osslsigncode python3-pytest-rerunfailures wixl)
fi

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
