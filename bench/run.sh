#!/usr/bin/env bash
# The benchmark suite (make bench): bench/perf.py prints one table of the service's figures, each
# beside its reference measured in the same run (nginx, /bin/true, plain C loops); then addLogInfo
# lines per second beside a plain append loop, and the download beside curl (bench/updates.sh).
# Needs the release build (make build), wrk, nginx and hyperfine (scripts/install-deps.sh).
# BENCH_QUICK=1 makes a short run that checks everything works (the table only); see perf.py for
# the other settings.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
export LAUNCHER_SERVICE_BINARY=${LAUNCHER_SERVICE_BINARY:-$PWD/$build/launcher-service}
export BENCH_TMP=${BENCH_TMP:-$PWD/$build}

# The C reference programs, built as plainly as they are written.
floor=$build/bench-floor
mkdir -p "$floor"
for program in catalogue_floor one_fsync save_floor; do
    cc -O2 -Wall -Wextra -Werror -o "$floor/$program" "bench/$program.c"
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Its own network namespace (where permitted): no other program on the machine takes its ports.
scripts/in-netns.sh /usr/bin/python3 bench/perf.py "$PWD/$floor"

if [[ ${BENCH_QUICK:-} == 1 ]]; then
    exit 0
fi
echo
work=$(mktemp -d "$BENCH_TMP/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/log_bench" "$work/log" "${LOG_LINES:-2000}"
echo
bench/updates.sh
