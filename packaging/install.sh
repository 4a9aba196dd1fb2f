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

if [ "${1:-}" = "--uninstall" ]; then
  rm -f "$bin/$name" "$apps/$name.desktop" "$icons/$name.svg"
  rm -rf "$lib"
  echo "Brimwick Aviary was removed (your settings and history stay in ${XDG_DATA_HOME:-$HOME/.local/share}/com.fenwold.brimwick.aviary)."
  exit 0
fi

case "$version" in
  [0-9]*.[0-9]*.[0-9]*) ;;
  *) echo "install.sh: run it from the unpacked $name-<version> folder" >&2; exit 1 ;;
esac

mkdir -p "$lib" "$bin" "$apps" "$icons"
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

cp "$lib/current/share/icons/hicolor/scalable/apps/$name.svg" "$icons/$name.svg"
sed "s|^Exec=.*|Exec=$bin/$name|" "$lib/current/share/applications/$name.desktop" > "$apps/.$name.desktop.$$"
mv "$apps/.$name.desktop.$$" "$apps/$name.desktop"

echo "Brimwick Aviary $version is installed: start it from your menu or with $bin/$name"
