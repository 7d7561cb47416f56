#!/usr/bin/env bash
# Takes the firmware updater's screenshots shown in the README: the real
# VexaportFirmwareUpdater under Xvfb against the emulated router, through
# each of its alerts and its progress window. Needs Xvfb, xdotool and
# ImageMagick's import (development tools only).
#
#   bash docs/take_updater_screenshots.sh [build dir]     (default: build/release)
#
# The router is a private emulated one in a folder of its own, so an
# installed server on this computer is not disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=$PWD/docs
bin=$(cd "${1:-build/release}" && pwd)/bin
. docs/screenshot_support.sh
need_programs_and_tools VexaportFirmwareUpdater VexaportEmulator -- Xvfb xdotool import

run=$(mktemp -d)
pids=()
router=
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}" $router; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

mkdir -p "$run/devices" "$run/logs"
export VEXAPORT_DEVICE_DIR=$run/devices

start_screen 1280x800x24 190
title="Vexaport Firmware Updater"

# Starts the emulated router with its logic at version $1; its console
# takes commands written to descriptor 3.
start_router() {
  rm -f "$run/console"
  mkfifo "$run/console"
  "$bin/VexaportEmulator" --device-dir "$run/devices" --fpga-version "$1" <"$run/console" \
    >"$run/logs/emulator.out" 2>&1 &
  router=$!
  exec 3>"$run/console"
  for _ in $(seq 100); do grep -q ready "$run/logs/emulator.out" 2>/dev/null && break; sleep 0.1; done
}
stop_router() {
  exec 3>&-
  kill "$router" 2>/dev/null || true
  wait "$router" 2>/dev/null || true
  router=
}

start_updater() {
  answered=
  "$bin/VexaportFirmwareUpdater" >"$run/logs/updater.out" 2>&1 &
  updater=$!
}
# Waits until the updater has $1 windows on screen, the window it was last
# answered in gone, and prints the newest.
answered=
newest_window() {
  for _ in $(seq 150); do
    local windows
    windows=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | sort -n || true)
    if ! printf '%s\n' "$windows" | grep -qx "${answered:-none}" &&
       [ "$(printf '%s\n' "$windows" | grep -c .)" -ge "$1" ]; then
      printf '%s\n' "$windows" | tail -n1
      return
    fi
    sleep 0.1
  done
  echo "the updater showed no such window" >&2
  return 1
}
# Saves the updater's newest window (of $1 on screen) as docs/$2.
shoot() {
  local window
  window=$(newest_window "$1")
  sleep 1
  import -window "$window" "$docs/$2"
  echo "docs/$2" >&2
}
# Answers the updater's newest window (of $1) with its default button.
answer() {
  local window
  window=$(newest_window "$1")
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Return
  answered=$window
}
wait_updater() {
  for _ in $(seq 100); do kill -0 "$updater" 2>/dev/null || break; sleep 0.1; done
  wait "$updater" || true
}

# No router at all.
start_updater
shoot 1 updater-no-router.png
answer 1
wait_updater

# A router already running the logic this updater carries.
start_router 2
start_updater
shoot 1 updater-current.png
answer 1
wait_updater
stop_router

# An update: the question, the progress window (each block of samples is
# answered two seconds late, so that the window can be seen), and the end.
start_router 1
start_updater
shoot 1 updater-ask.png
echo "delay 2000" >&3
answer 1
# Past the start of the download and the first block of samples.
newest_window 1 >/dev/null
sleep 2
shoot 1 updater-progress.png
# The whole screen, halved: the window stands in its middle.
import -window root -resize 50% "$docs/updater-progress-screen.png"
echo "docs/updater-progress-screen.png" >&2
echo "delay 0" >&3
shoot 2 updater-updated.png
answer 2
wait_updater
stop_router

# A router that refuses to start the download.
start_router 1
echo "fail sel:BeginFirmwareDownload 1" >&3
start_updater
answer 1
# Over the progress window.
shoot 2 updater-error.png
answer 2
wait_updater
stop_router

ls -l "$docs"/updater-*.png
