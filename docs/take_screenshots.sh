#!/usr/bin/env bash
# Takes the control client's screenshots shown in the README: the real
# TeamsteadVexaport under Xvfb, connected to the real server with the
# emulated router, set up as a small studio would have it. Needs Xvfb,
# xdotool, ImageMagick's import and python3 (development tools only).
#
#   bash docs/take_screenshots.sh [build dir]     (default: build/release)
#
# The server holds the computer's one driver mutex while it runs: another
# server on this computer makes the script wait for it.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=$PWD/docs
bin=$(cd "${1:-build/release}" && pwd)/bin
. docs/screenshot_support.sh
need_programs_and_tools TeamsteadVexaport TeamsteadVexaportServer VexaportEmulator -- Xvfb xdotool import python3

run=$(mktemp -d)
pids=()
cleanup() {
  VEXAPORT_SERVICE_DIR=$run/services "$bin/TeamsteadVexaportServer" -k >/dev/null 2>&1 || true
  VEXAPORT_SERVICE_DIR=$run/services "$bin/TeamsteadVexaportServer" -d >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$run"/{server,client,devices,logs,services,frames,converted}

# The server's settings and three frames, already converted (a frame is
# kept while the image it came from is there).
server_key="$run/server/Software/Veltrane Design/Veltrane Teamstead Vexaport Daemon.json"
mkdir -p "$(dirname "$server_key")"
cat >"$server_key" <<JSON
{"ServerPort": $port, "FrameDirectory": "$run/frames", "ConvertedFrameDirectory": "$run/converted"}
JSON
for frame in "Lower third" "Station ident" "Weather map"; do
  echo "image" >"$run/frames/$frame.png"
  printf '\0\1\0\1\377\020\040\060' >"$run/converted/$frame"
done

export VEXAPORT_DEVICE_DIR=$run/devices VEXAPORT_LOG_DIR=$run/logs VEXAPORT_SERVICE_DIR=$run/services
"$bin/VexaportEmulator" --device-dir "$run/devices" </dev/null >"$run/logs/emulator.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$run/logs/emulator.out" 2>/dev/null && break; sleep 0.1; done

listening() {
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null
}
VEXAPORT_SETTINGS_DIR=$run/server "$bin/TeamsteadVexaportServer" -i >/dev/null
until VEXAPORT_SETTINGS_DIR=$run/server "$bin/TeamsteadVexaportServer" -s >/dev/null 2>&1 && listening; do
  echo "waiting for another server on this computer to end ..." >&2
  sleep 2
done

# The studio: labels, directions, routes and a lock taken from another
# workstation. Each block waits for the server's answer.
python3 - "$port" <<'PY'
import socket, sys, time

port = int(sys.argv[1])

def send(source, *blocks):
    for _ in range(50):
        try:
            s = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
            break
        except ConnectionRefusedError:
            time.sleep(0.1)
    s.settimeout(5)
    buffer = b""
    for block in blocks:
        s.sendall(block.encode())
        while b"ACK\n\n" not in buffer and b"NAK\n\n" not in buffer:
            buffer += s.recv(65536)
        buffer = buffer.split(b"ACK\n\n" if b"ACK\n\n" in buffer else b"NAK\n\n", 1)[1]
    s.close()

def listing(header, values):
    return header + "\n" + "".join(f"{i} {v}\n" for i, v in enumerate(values)) + "\n"

# Two labels too long for their controls: shown cut at their end.
inputs = ["Camera 1", "Camera 2", "Camera 3", "Camera 4", "VTR A", "VTR B", "Graphics", "Satellite feed from Geneva",
          "Studio 2", "Replay", "Clock", "Bars"]
outputs = ["Transmission", "Preview", "Edit 1", "Edit 2", "Record A", "Record B", "Web stream to the regional sites",
           "Studio floor", "Green room", "Gallery", "Spare 1", "Spare 2"]
monitoring = ["Director", "Vision mixer", "Sound", "Lighting", "Producer", "Graphics desk", "Replay desk",
              "Camera control", "Master control", "Edit 1 monitor", "Edit 2 monitor", "Spare monitor"]
serial = ["Edit 1", "Edit 2", "Gallery", "Replay desk", "Deck A", "Deck B", "Deck C", "Deck D",
          "Deck E", "Deck F", "Deck G", "Deck H"]
send("127.0.0.1",
     listing("INPUT LABELS:", inputs),
     listing("OUTPUT LABELS:", outputs),
     listing("MONITORING OUTPUT LABELS:", monitoring),
     listing("SERIAL PORT LABELS:", serial),
     listing("SERIAL PORT DIRECTIONS:", ["control"] * 4 + ["slave"] * 8),
     listing("VIDEO OUTPUT ROUTING:", [-2, 1, 4, 5, 0, 2, -2, 3, 8, 9, 11, 7]),
     listing("VIDEO MONITORING OUTPUT ROUTING:", [0, 1, 2, 3, 4, 5, 6, 9, -1, 4, 5, 10]),
     listing("PROCESSING UNIT ROUTING:", [6, 0]),
     "SERIAL PORT ROUTING:\n0 4\n1 5\n3 9\n\n",
     "FRAME BUFFER ROUTING:\n0 Lower third\n\n")
send("127.0.0.2", "VIDEO OUTPUT LOCKS:\n3 O\n\n", "MONITORING OUTPUT LOCKS:\n8 O\n\n")
PY

# The client sees the server from this computer's network address, as a
# workstation does (a client on 127.0.0.1 sees every lock as its own); the
# address goes as one number, since the address written as usual stands for
# "localhost" to the client.
host=$(python3 - <<'PY'
import socket
try:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect(("192.0.2.1", 9))
    address = s.getsockname()[0]
except OSError:
    address = "127.0.0.1"
print(int.from_bytes(socket.inet_aton(address), "big") if not address.startswith("127.") else address)
PY
)
client_key="$run/client/Software/Veltrane Design/Veltrane Teamstead Vexaport"
mkdir -p "$client_key/Preferences"
cat >"$client_key/Preferences.json" <<JSON
{"ServerAddr": "$host", "ServerPort": "$port", "CurrentDialog": 101}
JSON
cat >"$client_key/Preferences/SimpleRouter.json" <<JSON
{"OutDst": 0, "OutType": 1, "MonDst": 1, "MonType": 2, "SerDst": 1}
JSON
cat >"$client_key/Preferences/PersonalRouter.json" <<JSON
{"WkDst": 2, "WkType": 1, "BdDst": 4, "BdType": 1, "MonDst": 9, "MonType": 2, "SerDst": 4}
JSON

start_screen 1600x1000x24 90
VEXAPORT_SETTINGS_DIR=$run/client "$bin/TeamsteadVexaport" >"$run/logs/client.out" 2>&1 &
client=$!
pids+=($client)

# Waits for the window titled $1, gives it the keyboard and saves it as
# docs/$2.
shoot() {
  local window
  window=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n1)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 1.5
  import -window "$window" "$docs/$2"
  echo "docs/$2" >&2
}
focus() {
  xdotool windowfocus --sync "$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n1)" 2>/dev/null || true
}

shoot "Veltrane Teamstead Vexaport - Main Router" main-router.png
# A label cut short shows whole as its tooltip: the mouse rests on the label
# of output 7 (found where the view lays it out, in proportion to the
# window), and the screen around it is kept.
window=$(xdotool search --onlyvisible --name "^Veltrane Teamstead Vexaport - Main Router\$" | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"
mouse_x=$((X + WIDTH * 27 / 100))
mouse_y=$((Y + HEIGHT * 475 / 1000))
xdotool mousemove "$mouse_x" "$mouse_y"
sleep 2
import -window root -crop "460x64+$((mouse_x - 200))+$((mouse_y - 22))" +repage "$docs/main-router-tooltip.png"
echo "docs/main-router-tooltip.png" >&2
xdotool mousemove 0 0
xdotool key ctrl+s
shoot "Veltrane Teamstead Vexaport - Simple Router" simple-router.png
xdotool key ctrl+p
shoot "Veltrane Teamstead Vexaport - Personal Router" personal-router.png
xdotool key ctrl+m
focus "Veltrane Teamstead Vexaport - Main Router"
xdotool key ctrl+e
shoot "Veltrane Teamstead Vexaport Preferences" preferences.png
xdotool key ctrl+Tab
shoot "Veltrane Teamstead Vexaport Preferences" preferences-serial.png
xdotool key Escape
focus "Veltrane Teamstead Vexaport - Main Router"
xdotool key alt+h Return
shoot "About Veltrane Teamstead Vexaport" about.png
xdotool key Escape

# Exit saves the settings; the program ends by itself.
focus "Veltrane Teamstead Vexaport - Main Router"
xdotool key alt+F4
for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
ls -l "$docs"/*.png
