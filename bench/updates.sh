#!/usr/bin/env bash
# A 1 GiB download from nginx on loopback through the program's download command beside curl of
# the same file, and the program's file MD5 beside md5sum; each pair measured in the same run,
# best of ROUNDS. Needs the release build (make build), nginx and curl (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
binary=$build/launcher-service
size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-3}
work=$(mktemp -d "${BENCH_TMP:-$PWD/$build}/bench-updates.XXXXXX")
cleanup() {
    [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    [[ -n ${site_pid:-} ]] && kill "$site_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx workers run as an unprivileged user
mkdir -p "$work/www" "$work/nginx"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/www/big.exe"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
    server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
# The internal artifact host in the address: no sign-in, as for the company's own repository.
url="http://127.0.0.1:$port/big.exe?from=artifacts.veltrane.internal"

# The program's sandbox, as in the system tests.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export USERPROFILE=$work/Users/bench LOCALAPPDATA=$work/Users/bench/AppData/Local
export ALLUSERSPROFILE=$work/ProgramData SystemDrive=$work/C
export LAUNCHER_SERVICE_REGISTRY=$work/registry.reg LAUNCHER_SERVICE_DESKTOP_LOG=$work/desktop.jsonl
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$LOCALAPPDATA" "$ALLUSERSPROFILE" "$SystemDrive"
tools=$LOCALAPPDATA/Veltrane_Technologies_AG/Veltrane-Gearloft/Tools
mkdir -p "$(dirname "$tools")"

coproc site { python3 bench/update_site.py "$work/ca" "$url"; }
site_pid=$site_PID
while read -r line <&"${site[0]}"; do
    export "${line?}"
    [[ $line == no_proxy=* ]] && break
done

now() { date +%s.%N; }
best_curl=999999 best_program=999999
for ((round = 0; round < rounds; round++)); do
    rm -f "$work/curl.exe" "$tools/big.exe"
    t0=$(now); curl -s -o "$work/curl.exe" "$url"; t1=$(now)
    best_curl=$(python3 -c "print(min($best_curl, $t1 - $t0))")
    t0=$(now)
    "$binary" -gearloft.service "downloadTool com.vtn.bench" >"$work/program.out" 2>&1 || true
    t1=$(now)
    best_program=$(python3 -c "print(min($best_program, $t1 - $t0))")
    cmp -s "$work/www/big.exe" "$tools/big.exe" || { echo "download differs"; cat "$work/program.out"; exit 1; }
done

best_md5sum=999999 best_md5=999999
for ((round = 0; round < rounds; round++)); do
    t0=$(now); expected=$(md5sum "$work/www/big.exe" | cut -d' ' -f1); t1=$(now)
    best_md5sum=$(python3 -c "print(min($best_md5sum, $t1 - $t0))")
    read -r digest took < <("$build/md5_bench" "$work/www/big.exe")
    [[ $digest == "$expected" ]] || { echo "md5 differs: $digest $expected"; exit 1; }
    best_md5=$(python3 -c "print(min($best_md5, $took))")
done

python3 - "$size_mib" "$best_curl" "$best_program" "$best_md5sum" "$best_md5" <<'PY'
import sys
mib, curl, program, md5sum, md5 = int(sys.argv[1]), *map(float, sys.argv[2:])
print(f"download {mib} MiB: curl {mib / curl:8.1f} MiB/s   program {mib / program:8.1f} MiB/s"
      f"   program/curl {curl / program * 100:5.1f} %  (target >= 90 %)")
print(f"md5 {mib} MiB:      md5sum {mib / md5sum:7.1f} MiB/s   program {mib / md5:8.1f} MiB/s"
      f"   program/md5sum {md5sum / md5 * 100:5.1f} %  (target >= 90 %)")
PY
