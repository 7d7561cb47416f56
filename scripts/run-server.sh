#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the server, StillPress and the
# emulated router, and starts them: VexaportEmulator as the router and the
# server as a service of the built-in service manager, listening on port
# 9990 (or $VEXAPORT_PORT). Everything lives under build/run (or
# $VEXAPORT_RUN_DIR). Run it again to restart; scripts/stop-server.sh stops.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target TeamsteadVexaportServer StillPress VexaportEmulator

bin=$top/build/release/bin
run=${VEXAPORT_RUN_DIR:-$top/build/run}
port=${VEXAPORT_PORT:-9990}
mkdir -p "$run"/{settings,devices,logs,services,FrameStore,ConvertedFrameStore}

export VEXAPORT_SETTINGS_DIR=$run/settings
export VEXAPORT_DEVICE_DIR=$run/devices
export VEXAPORT_LOG_DIR=$run/logs
export VEXAPORT_SERVICE_DIR=$run/services

bash scripts/stop-server.sh >/dev/null 2>&1 || true

key="$VEXAPORT_SETTINGS_DIR/Software/Veltrane Design/Veltrane Teamstead Vexaport Daemon.json"
if [ ! -f "$key" ]; then
  mkdir -p "$(dirname "$key")"
  cat >"$key" <<JSON
{
  "ServerPort": $port,
  "FrameDirectory": "$run/FrameStore",
  "ConvertedFrameDirectory": "$run/ConvertedFrameStore",
  "ConverterProgram": "$bin/StillPress"
}
JSON
fi

nohup "$bin/VexaportEmulator" --device-dir "$VEXAPORT_DEVICE_DIR" </dev/null >"$run/logs/emulator.out" 2>&1 &
echo $! >"$run/emulator.pid"
for _ in $(seq 50); do
  grep -q ready "$run/logs/emulator.out" 2>/dev/null && break
  sleep 0.1
done

"$bin/TeamsteadVexaportServer" -d >/dev/null 2>&1 || true
"$bin/TeamsteadVexaportServer" -i
# -s returns once the service reported READY=1, which it does once its
# port takes connections; its commands always exit 0, so the text tells.
started=$("$bin/TeamsteadVexaportServer" -s)
echo "$started"
if [ "$started" != "Service started successfully." ]; then
  echo "The server did not start; its log: set \"DebugLvl\": 0 in $key and run this again." >&2
  exit 1
fi

cat <<TEXT

The Vexaport server runs on port $port with the emulated router.
  Talk to it:     printf 'INPUT LABELS:\\n\\n' | nc -q1 127.0.0.1 $port
  Add a frame:    copy a still image into $run/FrameStore
  Its log:        set "DebugLvl": 0 in "$key" before starting; then $run/logs/vexalog.log
  Stop it:        bash scripts/stop-server.sh
TEXT
