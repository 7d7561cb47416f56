#!/usr/bin/env bash
# Stops what scripts/run-server.sh started.
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD
run=${VEXAPORT_RUN_DIR:-$top/build/run}
export VEXAPORT_SETTINGS_DIR=$run/settings VEXAPORT_DEVICE_DIR=$run/devices
export VEXAPORT_LOG_DIR=$run/logs VEXAPORT_SERVICE_DIR=$run/services
"$top/build/release/bin/TeamsteadVexaportServer" -k
if [ -f "$run/emulator.pid" ]; then
  kill "$(cat "$run/emulator.pid")" 2>/dev/null && echo "Emulated router stopped."
  rm -f "$run/emulator.pid"
fi
