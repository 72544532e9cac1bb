#!/usr/bin/env bash
# Runs one Windows program under Wine in the prefix prepared by scripts/wine-test.sh
# (WINEPREFIX), quietly. Used as CMake's emulator for the cross-built tests.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix prepared by scripts/wine-test.sh}"
export WINEPREFIX
export WINEDEBUG=-all
exec wine "$@"
