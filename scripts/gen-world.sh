#!/usr/bin/env bash
# Rebuilds the bird world's art, sounds and room data (assets/world/out/) from the generators in
# assets/world/gen/. Needs the generator tools: `scripts/setup.sh gen` installs them.
#   scripts/gen-world.sh          generate everything (at most 6 workers)
#   scripts/gen-world.sh check    decode the committed clips and check them against their sheets
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Debian's python3: it has cairo and numpy (a python3 earlier on PATH may not).
py=/usr/bin/python3
case "${1:-}" in
  check) shift; exec "$py" "$root/assets/world/gen/check.py" "$@" ;;
  *) exec "$py" "$root/assets/world/gen/build.py" "$@" ;;
esac
