#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer, build dir
# build-fuzz) and runs each for a bounded time, starting from the seeds in fuzz/corpus/<target>.
# Usage: fuzz/run.sh [seconds per target, default 10] [target...]
# Prints executions, crashes and leaks per target; the status is 1 when any target crashed or
# leaked. What a run found is kept under build-fuzz/fuzz-findings/<target>/, the corpus it grew
# under build-fuzz/fuzz-corpus/<target>/ (the next run starts from it too).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-10}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(command_line dotenv registry json_records request command_text)
fi
build=build-fuzz
jobs="${JOBS:-2}"

if [[ ! -f $build/build.ninja ]]; then
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-16 \
        -DLAUNCHER_FUZZ=ON -DLAUNCHER_TESTS=OFF -DLAUNCHER_WERROR=ON "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

status=0
summary=()
for target in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$target"
    findings="$build/fuzz-findings/$target"
    log="$build/fuzz-findings/$target.log"
    mkdir -p "$corpus" "$findings"
    stamp="$build/fuzz-findings/$target.started"
    touch "$stamp"
    # Standard output is closed for the target: the readers print what they refuse, and that is
    # not a finding. Crash and leak reports go to standard error, kept in the log.
    set +e
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -dict=fuzz/json.dict \
        -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1
    code=$?
    set -e
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    # libFuzzer keeps each finding as a file named after its kind.
    crashes=$(find "$findings" -newer "$stamp" -type f \( -name 'crash-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)
    leaks=$(find "$findings" -newer "$stamp" -type f -name 'leak-*' | wc -l)
    if ((code != 0)) && ((crashes + leaks == 0)); then
        crashes=1
    fi
    summary+=("$(printf '%-14s executions %10s  crashes %s  leaks %s' "$target" "${executions:-0}" "$crashes" "$leaks")")
    if ((code != 0 || crashes + leaks > 0)); then
        status=1
        echo "fuzz: $target failed (status $code), see $log:" >&2
        grep -E 'ERROR|runtime error|fuzz check failed|Test unit written' "$log" | head -5 >&2 || true
    fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
