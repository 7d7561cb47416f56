#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the release and the asan presets
# and runs every test of both (slow load tests, labelled "load", excepted),
# then the system test: the packages installed in a booted Debian 12
# container (it skips, saying why, without root or systemd-nspawn).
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
echo "== ctest: system"
ctest --test-dir build/release -L system --output-on-failure || status=1
exit $status
