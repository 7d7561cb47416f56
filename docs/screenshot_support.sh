# What the screenshot scripts share, sourced by them: the check that the
# programs are built and the tools are there, and the virtual screen the
# programs run on.

# Exits unless each program named is built in $bin and each tool after "--"
# is on the PATH.
#   need_programs_and_tools PROGRAM... -- TOOL...
need_programs_and_tools() {
  local checking=program name
  for name in "$@"; do
    if [ "$name" = -- ]; then
      checking=tool
    elif [ "$checking" = program ]; then
      [ -x "$bin/$name" ] || { echo "missing $bin/$name: build it first" >&2; exit 1; }
    else
      command -v "$name" >/dev/null || { echo "missing $name" >&2; exit 1; }
    fi
  done
}

# Starts Xvfb with a screen of $1 (WIDTHxHEIGHTxDEPTH) on a display number
# from $2 up, exports DISPLAY and adds Xvfb's pid to the array pids; returns
# once the screen takes requests.
start_screen() {
  local display=:$(($2 + RANDOM % 100))
  Xvfb "$display" -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
}
