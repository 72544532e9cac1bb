#!/usr/bin/env bash
# Starts the Linux build as the service in a demo sandbox under .run/ of the checkout: its own
# folder variables, a registry file recording this service and the companion launcher, two sample
# installed tools and the desktop journal. Stop it with SIGTERM or Ctrl-C; SIGUSR1 clicks its
# Quit entry (the question is answered by LAUNCHER_SERVICE_DIALOG_ANSWER, default No).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
binary=${LAUNCHER_SERVICE_BINARY:-$checkout/build/launcher-service}
demo=$checkout/.run

mkdir -p "$demo/home" "$demo/run" "$demo/Users/demo/AppData/Local" "$demo/ProgramData" "$demo/C"
chmod 700 "$demo/run"

export HOME=$demo/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$demo/run
export USERPROFILE=$demo/Users/demo
export LOCALAPPDATA=$USERPROFILE/AppData/Local
export ALLUSERSPROFILE=$demo/ProgramData
export SystemDrive=$demo/C
export LAUNCHER_SERVICE_REGISTRY=$demo/registry.reg
export LAUNCHER_SERVICE_DESKTOP_LOG=$demo/desktop.jsonl
unset HOMEDRIVE HOMEPATH

cat > "$LAUNCHER_SERVICE_REGISTRY" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1]
"InstallLocation"="C:\\\\Program Files\\\\Veltrane\\\\LauncherService\\\\"

[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5A1C0E92-7B3D-4F68-A2C4-19E7D3B8F06A}_is1]
"InstallLocation"="C:\\\\Program Files\\\\Veltrane\\\\Gearloft\\\\"
"DisplayVersion"="2.5.0"
REG

tools=$LOCALAPPDATA/Veltrane_Technologies_AG/Veltrane-Gearloft
mkdir -p "$tools"
for tool in "com.vtn.alpha Alpha 1.2.0 1002000" "com.vtn.beta Beta 3.0.1 3000001"; do
    read -r id title version numeric <<<"$tool"
    cat > "$tools/$id.json" <<JSON
{"title": "$title", "featureId": "$id", "version": "$version", "versionNumeric": $numeric,
 "path": "", "exePath": "/bin/true", "help": "https://example.invalid/$id/help"}
JSON
done

resources=$ALLUSERSPROFILE/Veltrane_Technologies_AG/Launcher-Service/resources
echo "Demo sandbox:    $demo"
echo "Desktop journal: $LAUNCHER_SERVICE_DESKTOP_LOG"
echo "Service log:     $resources/logs/launcher-service.log"
(
    # Tell the port once the service has chosen it.
    for _ in $(seq 100); do
        if [[ -s $SystemDrive/Veltrane/LauncherService/resources/launcher.conf ]]; then
            port=$(sed -n 's/.*"launcherPort": "\([^"]*\)".*/\1/p' \
                "$SystemDrive/Veltrane/LauncherService/resources/launcher.conf")
            echo "Serving on:      127.0.0.1:$port (stop: kill -TERM $$ or Ctrl-C; Quit entry: kill -USR1 $$)"
            break
        fi
        sleep 0.1
    done
) &
exec "$binary"
