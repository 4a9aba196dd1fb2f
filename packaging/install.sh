#!/bin/sh
# Installs this Brimwick Aviary package for the current user, beside any version already there:
#   ~/.local/lib/brimwick-aviary/<version>/   this folder's files
#   ~/.local/lib/brimwick-aviary/current      a link to the version in use (the app's own
#                                             updater switches it)
#   ~/.local/bin/brimwick-aviary              the launcher, through "current"
#   ~/.local/share/applications/brimwick-aviary.desktop and the icon
# Run it from the unpacked package folder: ./install.sh   (./install.sh --uninstall removes all)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
name=brimwick-aviary
version=$(basename "$here" | sed "s/^$name-//")
: "${HOME:?HOME is not set}"
lib="$HOME/.local/lib/$name"
bin="$HOME/.local/bin"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor/scalable/apps"
# The folders the installs made, one a line: an uninstall removes those left empty, and no other.
made="$lib/installed-folders"

if [ "${1:-}" = "--uninstall" ]; then
  rm -f "$bin/$name" "$apps/$name.desktop" "$icons/$name.svg"
  # Deepest first, so that a parent is tried once its children are gone.
  folders=$(awk -F/ 'NF { print NF "\t" $0 }' "$made" 2>/dev/null | sort -rn | cut -f2- || true)
  rm -rf "$lib"
  printf '%s\n' "$folders" | while IFS= read -r folder; do
    [ -z "$folder" ] || rmdir "$folder" 2>/dev/null || true
  done
  printf 'Brimwick Aviary was removed (your settings and history stay in %s).\n' \
    "${XDG_DATA_HOME:-$HOME/.local/share}/com.fenwold.brimwick.aviary"
  exit 0
fi

case "$version" in
  [0-9]*.[0-9]*.[0-9]*) ;;
  *) printf 'install.sh: run it from the unpacked %s-<version> folder\n' "$name" >&2; exit 1 ;;
esac

# The folders on the way to each of these that are not there yet.
missing_folders() {
  for target in "$@"; do
    folder=$target
    while [ ! -d "$folder" ]; do
      printf '%s\n' "$folder"
      folder=$(dirname "$folder")
    done
  done
}
new_folders=$(missing_folders "$lib" "$bin" "$apps" "$icons")
mkdir -p "$lib" "$bin" "$apps" "$icons"
# An earlier install's record is kept: those folders are ours too.
{ [ -z "$new_folders" ] || printf '%s\n' "$new_folders"; cat "$made" 2>/dev/null || true; } |
  awk '!seen[$0]++' > "$lib/.installed-folders-$$"
mv "$lib/.installed-folders-$$" "$made"

# Copy into a staging folder first, so a stopped install never leaves a half version in place.
stage="$lib/.staging-$version-$$"
rm -rf "$stage"
cp -R "$here" "$stage"
rm -rf "$lib/$version"
mv "$stage" "$lib/$version"
ln -sfn "$version" "$lib/.current-$$"
mv -T "$lib/.current-$$" "$lib/current"
ln -sfn "$lib/current/bin/$name" "$bin/.$name-$$"
mv -T "$bin/.$name-$$" "$bin/$name"

# The launcher as one quoted argument of Exec, as the desktop entry specification has it: inside
# the quotes \ " ` $ take a backslash, then the value's own escaping doubles every backslash and
# a % is written twice. A home folder with a space or a quote still starts the app from the menu.
exec_arg=$(printf '%s' "$bin/$name" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
cp "$lib/current/share/icons/hicolor/scalable/apps/$name.svg" "$icons/$name.svg"
# sed's replacement text takes \ and & literally only with a backslash before each.
exec_sed=$(printf '%s' "$exec_arg" | sed -e 's/[\\&|]/\\&/g')
sed "s|^Exec=.*|Exec=\"$exec_sed\"|" "$lib/current/share/applications/$name.desktop" > "$apps/.$name.desktop.$$"
mv "$apps/.$name.desktop.$$" "$apps/$name.desktop"

printf 'Brimwick Aviary %s is installed: start it from your menu or with %s\n' "$version" "$bin/$name"
