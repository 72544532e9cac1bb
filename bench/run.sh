#!/usr/bin/env bash
# Start-to-exit time of "-version" and "-port" beside /bin/true, and addLogInfo lines per second
# beside a plain open/append/write/fsync/close loop; each pair measured in the same run.
# Needs the release build (make build) and hyperfine (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
binary=$build/launcher-service
work=$(mktemp -d "${BENCH_TMP:-$PWD/$build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The program runs in a sandbox of its own, as in the system tests.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export USERPROFILE=$work/Users/bench LOCALAPPDATA=$work/Users/bench/AppData/Local
export ALLUSERSPROFILE=$work/ProgramData SystemDrive=$work/C
export LAUNCHER_SERVICE_REGISTRY=$work/registry.reg LAUNCHER_SERVICE_DESKTOP_LOG=$work/desktop.jsonl
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$LOCALAPPDATA" "$ALLUSERSPROFILE" "$SystemDrive"
"$binary" -version >/dev/null  # first start: folders and configuration files exist from here on

hyperfine -N --warmup 20 --runs "${RUNS:-300}" --export-json "$work/start.json" \
    -n true /bin/true \
    -n version "$binary -version" \
    -n port "$binary -port"

python3 - "$work/start.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
base = results["true"]
for name, median in results.items():
    print(f"{name:10s} median {median * 1000:8.3f} ms   {median / base:5.2f} x /bin/true")
PY

"$build/log_bench" "$work/log" "${LOG_LINES:-2000}"
