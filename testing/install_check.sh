#!/usr/bin/env bash
# `cmake --install` of a build into a temporary prefix, checked with the desktop's own tools: the
# bundle directory holds the program and its update helper, the desktop entry is valid and names the installed program
# with the URL option before %u, and GIO finds it as the handler of getvorn: addresses.
#
#   testing/install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null

[ -x "$prefix/usr/Vorn.app/vorn-desktop" ] || fail "no executable Vorn.app/vorn-desktop"
[ -x "$prefix/usr/Vorn.app/update-installer" ] || fail "no executable Vorn.app/update-installer"
[ "$(ls "$prefix/usr/Vorn.app" | tr '\n' ' ')" = "update-installer vorn-desktop " ] ||
  fail "Vorn.app holds more: $(ls "$prefix/usr/Vorn.app")"

entry=$prefix/usr/share/applications/app.vorn.desktop.desktop
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
grep -qxF "Exec=\"$prefix/usr/Vorn.app/vorn-desktop\" --shell-open-url %u" "$entry" \
  || fail "unexpected Exec line: $(grep '^Exec=' "$entry")"
grep -qxF 'Icon=app.vorn.desktop' "$entry" || fail "unexpected Icon line"
grep -qxF 'x-scheme-handler/getvorn=app.vorn.desktop.desktop;' \
  "$prefix/usr/share/applications/mimeinfo.cache" || fail "the MIME cache lacks the scheme"
for size in 32x32 128x128 256x256; do
  [ -f "$prefix/usr/share/icons/hicolor/$size/apps/app.vorn.desktop.png" ] || fail "no $size icon"
done

# GIO reads the entry from the data folder as it would from ~/.local/share.
handler=$(env -i PATH="$PATH" HOME="$prefix" XDG_DATA_HOME="$prefix/usr/share" \
  XDG_DATA_DIRS="$prefix/none" XDG_CONFIG_HOME="$prefix/config" gio mime x-scheme-handler/getvorn)
grep -q 'Registered applications:' <<<"$handler" || fail "gio: $handler"
grep -q '^\s*app.vorn.desktop.desktop$' <<<"$handler" || fail "gio does not list the entry: $handler"
echo "install check: passed"
