#!/usr/bin/env bash
# Makes the Linux packages from one build:
#   build/packages/brimwick-aviary_<version>_amd64.deb           (system-wide, under /usr)
#   build/packages/brimwick-aviary-<version>-linux-x86_64.tar.gz (per user, with install.sh)
# Usage: scripts/package.sh [--preset release|dev] [--out DIR]
# With AVIARY_SIGN_KEY naming a minisign secret key, the tarball is signed as the updater wants:
# its trusted comment holds "version:<version>".
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=release
out=$root/build/packages
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"
build=$root/build/$preset

if [ -f package.json ]; then
  [ -d node_modules ] || npm ci --no-audit --no-fund
  npm run --silent build
fi
[ -f "$build/build.ninja" ] || cmake --preset "$preset"
if grep -q '^AVIARY_BENCH_HOOKS:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "package.sh: $build opens the pages to the benchmarks; packages come from a build without it" >&2
  exit 2
fi
cmake --build --preset "$preset" --target brimwick-aviary
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

(cd "$build" && cpack -G DEB -B "$out/.cpack" >/dev/null)
mv "$out"/.cpack/brimwick-aviary_*.deb "$out/"
rm -rf "$out/.cpack"

name=brimwick-aviary-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
install -m 755 packaging/install.sh "$stage/$name/install.sh"
tarball=$out/$name-linux-x86_64.tar.gz
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$tarball" "$name"

if [ -n "${AVIARY_SIGN_KEY:-}" ]; then
  minisign -S -s "$AVIARY_SIGN_KEY" -m "$tarball" -t "version:$version file:$(basename "$tarball")"
fi
ls -1 "$out"/brimwick-aviary_"$version"_*.deb "$tarball"
