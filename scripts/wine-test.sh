#!/usr/bin/env bash
# Builds the Windows program, its tests and its setup program (mingw-w64, NSIS) and runs them
# under Wine: the unit tests, the system tests of tests/system against the exe, and the
# Windows-only tests, the setup's among them. All of them run even when some fail; the run ends by
# naming every skipped test and every test that passed only on its one retry, and fails when any
# test failed.
#
# Usage: scripts/wine-test.sh [build-folder]   (default: build-windows)
#
# Each run gets a fresh Wine prefix, copied from a template made once per build folder (a new
# prefix costs about ten seconds, a copy about one). One `wineserver -p` stays alive for the
# run so that every program starts in tens of milliseconds, and is ended at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-windows}
jobs=${JOBS:-$(nproc)}

export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made. No crash debugger (winedbg): a
# crashed program must end with its exception code as on Windows, and Wine's debugger, started
# even without the AeDebug key below, ends it with status 0 when there is no display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_WERROR=ON >/dev/null

template="$root/$build/wine-template"
prefix="$root/$build/wine-prefix"
if [[ ! -f "$template/system.reg" ]]; then
    rm -rf "$template"
    WINEPREFIX="$template" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$template" wineserver -w
fi
# The crash-debugger setting goes from the template, so from every prefix copied from it.
if grep -q '^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug\]' "$template/system.reg"; then
    WINEPREFIX="$template" wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /f \
        </dev/null >/dev/null 2>&1
    WINEPREFIX="$template" wineserver -w
fi
rm -rf "$prefix"
cp -a "$template" "$prefix"
export WINEPREFIX="$prefix"

wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own background processes start with the first program; they must not hold the pipes of
# a test (CTest and test discovery wait for those to close), so they start here, on null files.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

# Building the unit tests lists them by running them under Wine.
nice cmake --build "$build" -j "$jobs"
# The toasts' WinRT calls must survive the optimiser: the program imports each of them.
imports=$(x86_64-w64-mingw32-objdump -p "$build/launcher-service.exe")
for name in RoGetActivationFactory RoActivateInstance WindowsCreateString; do
    if ! grep -qw "$name" <<<"$imports"; then
        echo "launcher-service.exe does not import $name: its toasts cannot work" >&2
        exit 1
    fi
done
# The setup program of this build, which the Windows-only tests install, upgrade and uninstall.
scripts/make-installer.sh "$build" >/dev/null
cd "$build"
# Every tool the tests need must be there (tests/system/required_tools.py); skipped tests and tests
# that passed only on their retry are collected here and named at the end.
summary="$root/$build/test-summary.txt"
: >"$summary"
export LAUNCHER_REQUIRE_TOOLS=1 LAUNCHER_TEST_SUMMARY="$summary"
failed=0
# Wine on a loaded machine now and then kills a process of its own (exit status -9), hangs one,
# or is slow to deliver a window message. So each test here gets at most one retry, and a test
# that passed only on it is named as flaky: a failed unit test is run once more by CTest, a failed
# system test once more by pytest (--reruns 1, see tests/CMakeLists.txt). Nothing else is repeated.
#
# The unit tests. Those of the Linux stand-ins skip themselves here (SKIP_ON_WINDOWS); each one
# skipped is named at the end with the reason it gave, read from the run's log.
unit_failed=0
ctest --output-on-failure -j "$jobs" -L unit || unit_failed=1
# A skipped test's output: "[ RUN      ] Suite.Name", "file:line: Skipped", the reason's lines,
# then "[  SKIPPED ] Suite.Name (n ms)".
awk '{ sub(/\r$/, "") }
     /^\[ RUN      \] / { name = $4; reason = ""; skipping = 0; next }
     / Skipped$/ && name != "" { skipping = 1; next }
     /^\[  SKIPPED \] / && skipping { print "SKIPPED " name ": " reason; skipping = 0; next }
     skipping { reason = reason (reason == "" ? "" : " ") $0 }' \
    Testing/Temporary/LastTest.log | sort -u >>"$summary"
if ((unit_failed)); then
    failed_log=Testing/Temporary/LastTestsFailed.log
    first=$(sed 's/^[0-9]*://' "$failed_log" 2>/dev/null || true)
    if [[ -z "$first" ]]; then
        failed=1
    else
        echo "Unit tests failed; each is run once more: $(paste -sd' ' - <<<"$first")"
        again=""
        # By name: CTest's own --rerun-failed goes by test numbers, which the listing made while
        # the unit tests were built may have given to other tests, so it ran other tests than the
        # failed ones and took their passing for the failed tests' retry.
        names=$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$first" | paste -sd'|' -)
        if ! ctest --output-on-failure -R "^($names)\$"; then
            failed=1
            again=$(sed 's/^[0-9]*://' "$failed_log" 2>/dev/null || true)
        fi
        while read -r name; do
            if ! grep -qxF -- "$name" <<<"$again"; then
                echo "FLAKY $name" >>"$summary"
            fi
        done <<<"$first"
    fi
fi
# The system tests against the exe: each sandbox gets a prefix of its own, copied from the
# template (see tests/system/wine_prefix.py).
ctest --output-on-failure -j "$jobs" -L system || failed=1
cd "$root"

# The Windows-only tests: each copies the template into a prefix of its own.
LAUNCHER_WINE_EXE="$root/$build/launcher-service.exe" \
LAUNCHER_WINE_TEMPLATE="$template" \
LAUNCHER_TRAY_DRIVER="$root/$build/wine-helpers/tray_driver.exe" \
LAUNCHER_WINE_HELPERS="$root/$build/wine-helpers" \
LAUNCHER_SETUP="$root/$build/launcher-service-setup.exe" \
    scripts/in-netns.sh /usr/bin/python3 -m pytest -q -p no:cacheprovider --reruns 1 -rfEsR \
    tests/windows || failed=1

if [[ -s "$summary" ]]; then
    echo "Tests skipped, or passed only on their one retry (flaky):"
    sort "$summary"
fi
exit "$failed"
