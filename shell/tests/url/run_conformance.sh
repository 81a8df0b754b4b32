#!/bin/sh
# Runs the URL conformance runner on the web-platform-tests data in $VORN_URL_TESTDATA.
# Exits 77 (skipped) when that folder is absent; the data is never copied into the repository.
set -eu

runner=${1:?usage: run_conformance.sh PATH-TO-url-conformance}
data=${VORN_URL_TESTDATA:-}

if [ -z "$data" ] || [ ! -d "$data" ]; then
  echo "URL test data not found at '${data}' (set VORN_URL_TESTDATA); skipping" >&2
  exit 77
fi

exec "$runner" "$data/urltestdata.json" "$data/toascii.json"
