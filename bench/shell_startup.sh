#!/usr/bin/env bash
# Start-up time and idle memory of the app against a bare Qt WebEngine window showing an empty
# page, in one private session (tests/shell/harness/session.sh). Build both in release first:
#   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DAVIARY_BUILD_BENCH=ON -DAVIARY_BUILD_TESTS=OFF
#   cmake --build build/rel --target brimwick-aviary aviary_bare_webview
#   bench/shell_startup.sh build/rel
# Prints: launch to the first window mapped (bare) or to the tray icon and to the end of setup
# (app: the refresh loop's "started" line), and RSS and PSS summed over each program and its web
# processes after IDLE seconds (default 60) with the popover hidden.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: shell_startup.sh <build dir>}" && pwd)
export AVIARY_BENCH_APP=$build/src/app/brimwick-aviary
export AVIARY_BENCH_BARE=$build/bench/aviary_bare_webview
export AVIARY_BENCH_IDLE=${IDLE:-60}
exec "$root/tests/shell/harness/session.sh" bash "$root/bench/shell_startup_inner.sh"
