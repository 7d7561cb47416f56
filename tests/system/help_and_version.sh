#!/usr/bin/env bash
# Every program answers --help (usage on standard output) and --version
# ("<name> <version>"), with exit status 0 and nothing else done: run with no
# display, so a program that opened a window would fail, and in a scratch
# settings folder, which must stay empty.
#
# usage: help_and_version.sh <bin folder> <version> <program>...
set -uo pipefail
bin=$1 version=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for program in "$@"; do
  for option in --help --version; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb VEXAPORT_SETTINGS_DIR="$work/settings" \
      VEXAPORT_PREFERENCES_DIR="$work/preferences" VEXAPORT_SERVICE_DIR="$work/services" \
      timeout 20 "$bin/$program" "$option" 2>"$work/err")
    code=$?
    if [ "$code" -ne 0 ]; then
      echo "FAIL: $program $option: exit status $code: $(head -c 300 "$work/err")"; status=1
    elif [ "$option" = --version ] && [ "$out" != "$program $version" ]; then
      echo "FAIL: $program --version printed '$out'"; status=1
    elif [ "$option" = --help ] && [ -z "${out//[[:space:]]/}" ]; then
      echo "FAIL: $program --help printed no usage"; status=1
    fi
  done
done
if [ -n "$(ls -A "$work" | grep -v '^err$')" ]; then
  echo "FAIL: --help or --version changed something: $(cd "$work" && find . -mindepth 1 | grep -v '^./err$')"; status=1
fi
exit $status
