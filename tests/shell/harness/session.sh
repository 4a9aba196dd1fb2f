#!/usr/bin/env bash
# Runs a command inside a private desktop session made the way a user's is: an X server, a
# compositor, a tray host, a session bus with an unlocked keyring and a notification server, and
# a fresh home. Everything it starts is stopped afterwards by its process id.
#   session.sh <command> [args...]
# The command sees AVIARY_SESSION (the scratch folder), DISPLAY, HOME and the XDG folders, and
# $AVIARY_SESSION/bin first on PATH for fake command-line tools. AVIARY_FAKE_NOTIFYD names the
# notification server to start; its log is $AVIARY_SESSION/notifications.jsonl. AVIARY_WM=openbox
# adds a window manager; AVIARY_FAKE_SNI_HOST names a StatusNotifier host to start (its items are
# listed in $AVIARY_SESSION/sni-items.txt); AVIARY_TRAY_ALIGN places the panel (default right).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d /tmp/aviary-app.XXXXXX)
export AVIARY_SESSION=$scratch
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share
export XDG_CONFIG_HOME=$scratch/home/.config XDG_STATE_HOME=$scratch/home/.local/state
export XDG_CACHE_HOME=$scratch/home/.cache XDG_RUNTIME_DIR=$scratch/run
export PATH="$scratch/bin:$PATH"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$scratch/bin"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

status=0
dbus-run-session -- bash "$here/session_inner.sh" "$@" || status=$?
rm -rf "$scratch"
exit $status
