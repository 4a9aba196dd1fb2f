#!/usr/bin/env bash
# The bird room's cost in a release build of the app, against a bare Qt WebEngine window looping
# the same two clips in <video> elements, in one private session (tests/shell/harness/session.sh):
# CPU and memory per process with the popover shown, then hidden. Build with the bench preset, a
# release build whose pages the harness can reach (never packaged):
#   cmake --preset bench && cmake --build --preset bench --target brimwick-aviary aviary_bare_webview
#   bench/world_room.sh build/bench [<label>=<another app binary>...]
# Further apps (an earlier build, say) are measured in the same run, after it. SECONDS_EACH=60
# per phase; WATCH_SECONDS (default SECONDS_EACH) watches the first app's memory while shown;
# ROUNDS=1 repeats the whole run, and the summary takes medians. BARE_CLIPS=<label>=<folder>,...
# adds bare windows playing other clips; BARE_SIZE=<w>x<h> is the size each clip is shown at.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: world_room.sh <bench build dir> [<label>=<app binary>...]}" && pwd)
shift
apps="room=$build/src/app/brimwick-aviary"
for extra in "$@"; do apps+=",$extra"; done
export AVIARY_BENCH_APPS=$apps
export AVIARY_BENCH_BARE=$build/bench/aviary_bare_webview
export AVIARY_BENCH_CLIPS="the same two clips=$root/assets/world/out/worlds-room/1-oks${BARE_CLIPS:+,$BARE_CLIPS}"
[ -z "${BARE_SIZE:-}" ] || export AVIARY_BENCH_BARE_SIZE=$BARE_SIZE
export AVIARY_NODE_MODULES=${AVIARY_NODE_MODULES:-$root/node_modules}
export AVIARY_BENCH_SECONDS=${SECONDS_EACH:-60}
export AVIARY_BENCH_WATCH_SECONDS=${WATCH_SECONDS:-$AVIARY_BENCH_SECONDS}
export AVIARY_BENCH_ROUNDS=${ROUNDS:-1}
exec "$root/tests/shell/harness/session.sh" node "$root/bench/world_room_bench.mjs"
