#!/usr/bin/env bash
# Runs a test program against a real gnome-keyring-daemon in a private D-Bus session, with a
# throwaway home, so that tests never see or touch the user's own keyring.
#
#   run_with_keyring.sh <program> [arguments...]
#
# The daemon's login keyring is new and empty, created and unlocked with a password given on
# standard input. The program's exit status is the script's.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 <program> [arguments...]" >&2
  exit 2
fi

if [[ "${VORN_KEYRING_SESSION:-}" != inside ]]; then
  for tool in dbus-run-session dbus-send gdbus gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
      echo "$0: $tool is not installed (scripts/setup installs it)" >&2
      exit 1
    fi
  done

  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-keyring.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run"
  chmod 700 "$scratch/run"

  # No display: a daemon that wants to ask the user (to unlock a locked keyring, say) cannot
  # start its prompter and answers at once that the prompt was dismissed.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK \
    HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" \
    VORN_KEYRING_SESSION=inside \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private session bus.
unset VORN_KEYRING_SESSION

# --daemonize prints the variables that clients of the daemon's other components would need, as
# NAME=value lines. It may return before the daemon has taken its bus names.
exports=$(printf '%s' 'vorn-test-login' |
  gnome-keyring-daemon --unlock --components=secrets --daemonize)
while IFS= read -r line; do
  if [[ "$line" == *=* ]]; then export "${line?}"; fi
done <<<"$exports"

# Wait until the daemon owns the Secret Service's name. Nothing may ask for that name before:
# the bus would start a second, locked daemon from its activation file. The time limit only
# keeps a daemon that never comes up from hanging the test run.
if ! gdbus wait --session --timeout 60 org.freedesktop.secrets; then
  echo "$0: the keyring daemon did not take the Secret Service's name" >&2
  exit 1
fi

# The process that owns the name is the daemon we started.
owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
  /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
  string:org.freedesktop.secrets)
daemon_pid=$(awk '{print $2}' <<<"$owner")
if [[ ! "$daemon_pid" =~ ^[0-9]+$ ]]; then
  echo "$0: no Secret Service on the private bus" >&2
  exit 1
fi
trap 'kill "$daemon_pid" 2>/dev/null || true' EXIT

status=0
"$@" || status=$?
exit "$status"
