#!/usr/bin/env bash
# Configures and builds the program with other compiled-in constants, for the tests that need a
# build the main one is not (a non-default port, an invalid origin, ...).
#
#   testing/build_variant.sh NAME [-DAPP_ORIGIN=... ...]
#
# Builds only the vorn-desktop target, in build/variant-NAME (or $VORN_VARIANT_DIR), Debug by
# default (a later -DCMAKE_BUILD_TYPE=... wins), with the debug preset's flags, so that ccache
# serves every object the constants do not touch from the debug build. Reconfigures from a fresh
# cache only when the arguments changed, and leaves an up-to-date build alone. Callers running
# side by side on one variant wait for each other.
set -euo pipefail

if [ $# -lt 1 ] || [[ "$1" == -* ]]; then
  echo "usage: $0 NAME [-DVAR=VALUE ...]" >&2
  exit 2
fi
name=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VORN_VARIANT_DIR:-$root/build/variant-$name}
mkdir -p "$dir"

exec 9>"$dir/.variant.lock"
flock 9

args=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON -DVORN_BENCH=OFF -DVORN_FUZZ=OFF -DVORN_SANITIZE=OFF "$@")
stamp="$dir/.variant-args"
wanted=$(printf '%s\n' "${args[@]}")
if [ ! -f "$dir/CMakeCache.txt" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  # A fresh cache, so that a setting dropped from the arguments does not linger from before.
  cmake --fresh -S "$root" -B "$dir" "${args[@]}"
  printf '%s\n' "${args[@]}" >"$stamp"
fi
cmake --build "$dir" --target vorn-desktop -j "$(nproc)"
