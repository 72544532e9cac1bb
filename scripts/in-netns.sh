#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so that system tests
# running side by side never compete for the service's ports. Falls back to the shared network
# where namespaces are not permitted.
set -euo pipefail
if unshare --net -- true 2>/dev/null; then
    exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
