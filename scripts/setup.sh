#!/usr/bin/env bash
# Sets up a Debian 12 machine for Brimwick Aviary, then builds and either starts the app or runs
# every test. Safe to run again: what is already in place is left alone.
#   scripts/setup.sh app    install, build (release) and start the app
#   scripts/setup.sh test   install, build (dev, sanitizers) and run every test
#   scripts/setup.sh gen    install the bird world's generator tools, then regenerate its art
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mode=${1:-}

# Everything the build, the app, the tests and the packaging need, by Debian package name.
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang-14 libclang-rt-14-dev
  nlohmann-json3-dev libcurl4-openssl-dev libasio-dev libpcre2-dev libhowardhinnant-date-dev
  libbrotli-dev libpng-dev libsodium-dev libsecret-1-dev libsimdjson-dev libxss-dev tzdata
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools procps
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin qt6-qpa-plugins
  qt6-svg-dev xcompmgr trayer xdotool x11-utils openbox
  chromium
  file lintian desktop-file-utils
)

# Only the bird world's generators (scripts/gen-world.sh) use these; the build never does.
gen_packages=(python3 python3-cairo python3-numpy ffmpeg webp)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# The pages' tools (Vite 7 among them) want Node.js 20.19 or newer, which Debian 12's own nodejs
# (18) is not; so it is not installed from Debian, and its absence is said plainly.
check_node() {
  [ -f package.json ] || return 0
  local found
  found=$(node -p 'process.versions.node' 2>/dev/null || true)
  if [ -z "$found" ] || ! command -v npm >/dev/null ||
    ! node -e 'const [a, b] = process.versions.node.split(".").map(Number);
               process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
    echo "setup: Node.js 20.19 or newer, with npm, is needed on PATH (found: ${found:-none})" >&2
    exit 1
  fi
}

install_node_modules() {
  [ -f package.json ] || return 0
  check_node
  local stamp=node_modules/.aviary-lock-hash
  local want
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
}

# The pages (ui/) become dist/, which the desktop build embeds.
build_pages() {
  [ -f package.json ] || return 0
  npm run build
}

build() {
  local preset=$1
  shift
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" "$@"
  fi
  cmake --build --preset "$preset"
}

# A private X server, session bus and unlocked keyring, so that tests never touch the user's own
# desktop, and work the same with no display at all.
run_in_test_session() {
  local scratch
  scratch=$(mktemp -d /tmp/aviary-test.XXXXXX)
  export AVIARY_TEST_SCRATCH=$scratch
  export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share
  export XDG_CONFIG_HOME=$scratch/home/.config XDG_STATE_HOME=$scratch/home/.local/state
  export XDG_CACHE_HOME=$scratch/home/.cache XDG_RUNTIME_DIR=$scratch/run
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  dbus-run-session -- bash -c '
    set -euo pipefail
    exec 3>"$AVIARY_TEST_SCRATCH/display"
    # -noreset: the tests connect and leave one after another, and a server that resets when its
    # last client leaves refuses those that connect meanwhile.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$AVIARY_TEST_SCRATCH/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 1200); do [ -s "$AVIARY_TEST_SCRATCH/display" ] && break; sleep 0.05; done
    if [ ! -s "$AVIARY_TEST_SCRATCH/display" ]; then
      echo "setup: the test X server did not start within a minute" >&2
      cat "$AVIARY_TEST_SCRATCH/xvfb.log" >&2
      exit 1
    fi
    export DISPLAY=:$(head -n1 "$AVIARY_TEST_SCRATCH/display")
    eval "$(printf "aviary-test" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    export GNOME_KEYRING_CONTROL
    status=0
    "$@" || status=$?
    # The keyring daemon leaves with the session bus.
    kill "$xvfb" 2>/dev/null || true
    exit $status
  ' aviary-test-session "$@"
  local status=$?
  rm -rf "$scratch"
  return $status
}

fuzz_one() {
  local f=$1 name
  name=$(basename "$f")
  if [ ! -d "tests/fuzz/corpus/$name" ]; then
    echo "fuzz: $name has no seed corpus in tests/fuzz/corpus/$name"
    return 1
  fi
  mkdir -p "build/fuzz/corpus/$name"
  "$f" -max_total_time=5 -print_final_stats=0 -artifact_prefix="build/fuzz/$name-" \
    "build/fuzz/corpus/$name" "tests/fuzz/corpus/$name" >/dev/null 2>"build/fuzz/$name.log" ||
    { echo "fuzz: $name failed, see build/fuzz/$name.log"; return 1; }
}

fuzz_smoke() {
  # Each run is waited for by its own pid: bash's `wait -n` sometimes answers 127 for a run that
  # had already ended, which read as a failed run.
  local f status=0 pids=() p
  for f in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    fuzz_one "$f" &
    pids+=($!)
    if [ ${#pids[@]} -ge 4 ]; then
      wait "${pids[0]}" || status=1
      pids=("${pids[@]:1}")
    fi
  done
  for p in "${pids[@]}"; do
    wait "$p" || status=1
  done
  return $status
}

run_tests() {
  local status=0
  # Names each part that fails, so that a red run says where to look.
  failed() {
    status=1
    echo "setup: $1 failed" >&2
  }
  ctest --preset dev || failed "ctest"
  if [ -f package.json ]; then
    npm run --silent typecheck || failed "the page typecheck"
    npx vitest run || failed "the page unit tests"
    npx vitest run --config e2e/vitest.config.ts || failed "the page tests"
    if [ -x build/dev/src/app/brimwick-aviary ]; then
      # One private session each, so they run side by side: in one session their apps would
      # share a home and a keyring. The two start tests spend most of their time waiting for a
      # minute to come round.
      local page_test pids=() logs=() names=() i
      for page_test in e2e/app_test.mjs e2e/settings_app_test.mjs e2e/autostart_app_test.mjs e2e/starter_app_test.mjs; do
        logs+=("$(mktemp)")
        names+=("$page_test")
        AVIARY_APP=$PWD/build/dev/src/app/brimwick-aviary \
          tests/shell/harness/session.sh node --test "$page_test" >"${logs[-1]}" 2>&1 &
        pids+=($!)
      done
      for i in "${!pids[@]}"; do
        local file_status=0
        wait "${pids[$i]}" || file_status=$?
        cat "${logs[$i]}"
        rm -f "${logs[$i]}"
        [ "$file_status" -eq 0 ] || failed "${names[$i]} (exit $file_status)"
      done
      # The .deb and the per-user tarball, installed, started and removed again.
      if scripts/package.sh --preset dev --out build/dev/packages >/dev/null; then
        AVIARY_PACKAGES=$PWD/build/dev/packages \
          tests/shell/harness/session.sh node --test e2e/package_test.mjs || failed "the package test"
      else
        failed "scripts/package.sh"
      fi
    fi
  fi
  # Each fuzzer gets a short smoke run from its committed seed corpus (tests/fuzz/corpus), four at
  # a time, so that the targets keep building and working; what a run finds new is kept in
  # build/fuzz/corpus, never in the committed seeds.
  fuzz_smoke || failed "the fuzz smoke runs"
  return $status
}

case "$mode" in
  app)
    install_packages "${packages[@]}"
    install_node_modules
    build_pages
    build release
    app=build/release/src/app/brimwick-aviary
    if [ ! -x "$app" ]; then
      echo "setup: the build made no app at $app" >&2
      exit 1
    fi
    exec "$app"
    ;;
  test)
    install_packages "${packages[@]}"
    install_node_modules
    build_pages
    build dev
    build fuzz
    export -f run_tests fuzz_smoke fuzz_one
    run_in_test_session bash -c run_tests
    ;;
  gen)
    install_packages "${gen_packages[@]}"
    exec scripts/gen-world.sh
    ;;
  *)
    echo "usage: scripts/setup.sh app|test|gen" >&2
    exit 2
    ;;
esac
