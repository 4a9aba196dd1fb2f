#!/usr/bin/env bash
# Remakes tests/fixtures/update with Debian's minisign: a test key pair (no password), small
# per-user packages, and their signatures (prehashed, legacy, wrong key, tampered comment), and
# signed 1.0.1 packages that hold what the updater must not unpack, written with Python's tarfile
# (it stores devices and FIFOs without root).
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

# unsafe-<what>.tar.gz: the 1.0.1 program plus one thing an unpack must refuse. modes.tar.gz: an
# acceptable package whose modes are too wide and whose owner is another, with a symlink that
# stays inside.
python3 - "$out" <<'PY'
import io, sys, tarfile
out = sys.argv[1]
top = "brimwick-aviary-1.0.1"
program = b'#!/bin/sh\necho "brimwick-aviary 1.0.1" | tee -a "${AVIARY_TEST_MARKER:-/dev/null}"\n'

def entry(name, kind=tarfile.REGTYPE, mode=0o644, data=b"", **extra):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.mtime = kind, mode, len(data), 0
    for k, v in extra.items():
        setattr(info, k, v)
    return info, data

def package(path, *entries):
    base = [entry(top, tarfile.DIRTYPE, 0o755), entry(top + "/bin", tarfile.DIRTYPE, 0o755),
            entry(top + "/bin/brimwick-aviary", mode=0o755, data=program)]
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for info, data in base + list(entries):
            tar.addfile(info, io.BytesIO(data) if data else None)

package(out + "/unsafe-device.tar.gz",
        entry(top + "/null", tarfile.CHRTYPE, 0o666, devmajor=1, devminor=3))
package(out + "/unsafe-fifo.tar.gz", entry(top + "/pipe", tarfile.FIFOTYPE, 0o666))
package(out + "/unsafe-hardlink.tar.gz",
        entry(top + "/passwd", tarfile.LNKTYPE, linkname="/etc/passwd"))
package(out + "/unsafe-symlink-out.tar.gz",
        entry(top + "/out", tarfile.SYMTYPE, 0o777, linkname="../../.."))
# Read as text, b stays inside; on disk it is the folder above the top one, written into.
package(out + "/unsafe-through-link.tar.gz",
        entry(top + "/a", tarfile.SYMTYPE, 0o777, linkname="."),
        entry(top + "/b", tarfile.SYMTYPE, 0o777, linkname="a/.."),
        entry(top + "/b/planted", data=b"x"))
package(out + "/unsafe-outside.tar.gz", entry("planted-beside", data=b"x"))
# 3 MiB of zeros: a few kilobytes packed.
package(out + "/unsafe-bomb.tar.gz", entry(top + "/zeros", data=bytes(3 * 1024 * 1024)))
# Its entries name another owner, which an unpack as root must not restore.
other = dict(uid=4321, gid=4321, uname="someone", gname="someone")
package(out + "/modes.tar.gz",
        entry(top + "/share", tarfile.DIRTYPE, 0o1777, **other),
        entry(top + "/share/data", mode=0o666, data=b"x", **other),
        entry(top + "/share/tool", mode=0o6777, data=program, **other),
        entry(top + "/share/program", tarfile.SYMTYPE, 0o777, linkname="../bin/brimwick-aviary",
              **other))
PY
for f in "$out"/unsafe-*.tar.gz "$out/modes.tar.gz"; do
  name=$(basename "$f" .tar.gz)
  sign test "$name.tar.gz" 1.0.1 "$name.minisig"
done
