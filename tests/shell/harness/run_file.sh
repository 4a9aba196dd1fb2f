#!/usr/bin/env bash
# Runs one real-app test file with node's test runner in a private session (session.sh), or
# exits 77, ctest's skip code, when what the file needs is missing: a run that would skip every
# test must not count as passed.
#   run_file.sh <node> <test file>
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
node=$1
file=$2
status=0
"$node" "$here/prerequisites.mjs" || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
exec "$here/session.sh" "$node" --test --test-concurrency=1 "$file"
