#!/usr/bin/env bash
# The measuring half of shell_startup.sh, inside the private session.
set -euo pipefail

now_ms() { date +%s%3N; }

# RSS and PSS in kB of a process and all its descendants.
tree_memory() {
  local pids=("$1") i=0
  while [ $i -lt ${#pids[@]} ]; do
    for c in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$c"); done
    i=$((i + 1))
  done
  local rss=0 pss=0
  for p in "${pids[@]}"; do
    [ -r /proc/$p/smaps_rollup ] || continue
    rss=$((rss + $(awk '/^Rss:/ {print $2}' /proc/$p/smaps_rollup)))
    pss=$((pss + $(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup)))
  done
  echo "$rss $pss ${#pids[@]}"
}

wait_window() {  # xdotool search args...
  for _ in $(seq 600); do
    xdotool search "$@" >/dev/null 2>&1 && return 0
    sleep 0.01
  done
  return 1
}

# Bare window.
t0=$(now_ms)
"$AVIARY_BENCH_BARE" >/dev/null 2>&1 &
bare=$!
wait_window --onlyvisible --name '^bare$'
t_bare=$(( $(now_ms) - t0 ))
sleep "$AVIARY_BENCH_IDLE"
read -r bare_rss bare_pss bare_n < <(tree_memory $bare)
kill $bare; wait $bare 2>/dev/null || true

# The app: not a first run, so the popover stays hidden.
data=$XDG_DATA_HOME/com.fenwold.brimwick.aviary
mkdir -p "$data"
echo '{}' > "$data/settings.json"
echo 1 > "$data/autostart-set"
t0=$(now_ms)
"$AVIARY_BENCH_APP" >/dev/null 2>&1 &
app=$!
# The tray icon: our small window embedded in the tray host.
for _ in $(seq 600); do
  found=0
  for w in $(xdotool search --class brimwick-aviary 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -ge 8 ] && [ "$WIDTH" -le 64 ] && [ "$X" -ge 0 ]; then found=1; fi
  done
  [ $found -eq 1 ] && break
  sleep 0.01
done
t_tray=$(( $(now_ms) - t0 ))
log=$XDG_STATE_HOME/"Brimwick Aviary"/Logs/poll.log
# Setup's last step starts the refresh loop, which logs "started".
for _ in $(seq 3000); do grep -q ' started$' "$log" 2>/dev/null && break; sleep 0.01; done
t_snap=$(( $(now_ms) - t0 ))
sleep "$AVIARY_BENCH_IDLE"
read -r app_rss app_pss app_n < <(tree_memory $app)
kill $app; wait $app 2>/dev/null || true

echo "bare window: mapped after ${t_bare} ms; ${bare_n} processes, RSS ${bare_rss} kB, PSS ${bare_pss} kB"
echo "app: tray icon after ${t_tray} ms, setup done after ${t_snap} ms; ${app_n} processes, RSS ${app_rss} kB, PSS ${app_pss} kB"
awk -v a="$t_tray" -v b="$t_bare" -v r="$app_pss" -v s="$bare_pss" \
  'BEGIN { printf "ratios: start-up %.2fx (target 1.3x), idle PSS %.2fx (target 1.2x)\n", a / b, r / s }'
