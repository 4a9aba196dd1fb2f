#!/usr/bin/env bash
# CPU and frames of the bird room in the real app over 60 s with the popover shown and both birds
# playing, then 60 s with it hidden; in one private session (tests/shell/harness/session.sh).
#   bench/world_room.sh <build dir>        # SECONDS_EACH=60 by default
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: world_room.sh <build dir>}" && pwd)
export AVIARY_APP=$build/src/app/brimwick-aviary
export AVIARY_NODE_MODULES=${AVIARY_NODE_MODULES:-$root/node_modules}
export AVIARY_BENCH_SECONDS=${SECONDS_EACH:-60}
exec "$root/tests/shell/harness/session.sh" node "$root/bench/world_room_bench.mjs"
