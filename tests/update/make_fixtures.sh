#!/usr/bin/env bash
# Remakes tests/fixtures/update with Debian's minisign: a test key pair (no password), small
# per-user packages, and their signatures (prehashed, legacy, wrong key, tampered comment).
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures" && pwd)/update
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out" && mkdir -p "$out"

minisign -G -W -f -p "$out/test.pub" -s "$work/test.key" >/dev/null
minisign -G -W -f -p "$work/other.pub" -s "$work/other.key" >/dev/null

# A package as install.sh ships it: one versioned top folder holding bin/brimwick-aviary.
package() {
  local version=$1 dir="$work/brimwick-aviary-$1"
  mkdir -p "$dir/bin"
  # It says which version started, on standard output and in $AVIARY_TEST_MARKER when set.
  printf '#!/bin/sh\necho "brimwick-aviary %s" | tee -a "${AVIARY_TEST_MARKER:-/dev/null}"\n' \
    "$version" > "$dir/bin/brimwick-aviary"
  chmod 755 "$dir/bin/brimwick-aviary"
  tar -C "$work" --owner=0 --group=0 --numeric-owner --mtime=@0 -czf \
    "$out/brimwick-aviary-$version-linux-x86_64.tar.gz" "brimwick-aviary-$version"
}
package 1.0.1
package 0.9.0

sign() {  # key, file, version, signature file, extra minisign flags
  minisign -S -s "$work/$1.key" -m "$out/$2" -x "$out/$4" \
    -t "version:$3 file:$2" ${5:-} >/dev/null
}
good=brimwick-aviary-1.0.1-linux-x86_64.tar.gz
old=brimwick-aviary-0.9.0-linux-x86_64.tar.gz
sign test "$good" 1.0.1 good.minisig
sign test "$good" 1.0.1 legacy.minisig -l
sign other "$good" 1.0.1 wrong-key.minisig
sign test "$old" 0.9.0 old.minisig
# The old package's signature with its trusted comment edited to claim 1.0.1.
sed 's/^trusted comment: version:0.9.0/trusted comment: version:1.0.1/' "$out/old.minisig" \
  > "$out/edited-comment.minisig"
# A signature over the good package with no version in its trusted comment.
minisign -S -s "$work/test.key" -m "$out/$good" -x "$out/no-version.minisig" -t "file:$good" >/dev/null
