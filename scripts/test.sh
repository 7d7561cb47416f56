#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the release and the asan presets
# and runs every test of both (slow load tests, labelled "load", excepted).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j2
done
status=0
for preset in release asan; do
  echo "== ctest: $preset"
  ctest --preset "$preset" || status=1
done
exit $status
