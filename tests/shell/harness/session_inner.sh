#!/usr/bin/env bash
# The inside of session.sh, on the private session bus.
set -euo pipefail

pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 40); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && return 0
    sleep 0.05
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
}
trap stop_all EXIT

exec 3>"$AVIARY_SESSION/display"
# -noreset: a server that resets when its last client leaves refuses those that connect meanwhile.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$AVIARY_SESSION/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 2400); do [ -s "$AVIARY_SESSION/display" ] && break; sleep 0.025; done
if [ ! -s "$AVIARY_SESSION/display" ]; then
  echo "session: the X server did not start within a minute" >&2
  cat "$AVIARY_SESSION/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$AVIARY_SESSION/display")

xcompmgr >"$AVIARY_SESSION/xcompmgr.log" 2>&1 &
pids+=($!)

# AVIARY_WM=openbox runs a window manager, as a desktop does; unset, there is none.
if [ "${AVIARY_WM:-}" = openbox ]; then
  openbox --sm-disable >"$AVIARY_SESSION/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 400); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.025
  done
fi

# A StatusNotifier host, when AVIARY_FAKE_SNI_HOST names one: the toolkit then shows its tray
# icons as StatusNotifier items instead of embedding them in the panel below.
if [ -n "${AVIARY_FAKE_SNI_HOST:-}" ]; then
  "$AVIARY_FAKE_SNI_HOST" "$AVIARY_SESSION/sni-items.txt" >"$AVIARY_SESSION/sni-host.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 400); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.025
  done
fi

# A bottom panel (on the right unless AVIARY_TRAY_ALIGN says otherwise), as a tray on a bottom
# taskbar sits. Its strut tells a window manager to keep windows off it.
trayer --edge bottom --align "${AVIARY_TRAY_ALIGN:-right}" --widthtype pixel --width 96 --height 32 \
  --transparent false --SetDockType true --SetPartialStrut true >"$AVIARY_SESSION/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  xdotool search --classname trayer >/dev/null 2>&1 && break
  sleep 0.025
done

if [ "${AVIARY_WM:-}" != openbox ]; then
  # No window manager runs, so the panel's room is published as one would.
  python3 "$(dirname "${BASH_SOURCE[0]}")/workarea.py" 0 0 1920 1048
else
  for _ in $(seq 400); do
    xprop -root _NET_WORKAREA 2>/dev/null | grep -q '1920, 1048' && break
    sleep 0.025
  done
fi

eval "$(printf "aviary-test" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL

if [ -n "${AVIARY_FAKE_NOTIFYD:-}" ]; then
  "$AVIARY_FAKE_NOTIFYD" "$AVIARY_SESSION/notifications.jsonl" >"$AVIARY_SESSION/notifyd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.025
  done
fi

status=0
"$@" || status=$?
exit $status
