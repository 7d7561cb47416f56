#!/usr/bin/env bash
# `cmake --install --prefix P` gives the Filesystem Hierarchy Standard layout
# under P: programs in P/bin, the server's folder in P/lib/teamstead-vexaport,
# manual pages in P/share/man, variable data in P/var; nothing nested as
# P/usr, no program installed twice, and the server's frame links pointing
# into P/var.
#
# usage: check_install_prefix.sh <build folder>
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
[ -e "$prefix/usr" ] && fail "nested usr/ under the prefix"
[ -e "$prefix/local" ] && fail "nested local/ under the prefix"
for path in lib/teamstead-vexaport/VexaportInst lib/teamstead-vexaport/lib/libvexaportinst.so \
  share/vexaport/UninstallScript var/lib/teamstead-vexaport/FrameStore var/lib/teamstead-vexaport/ConvertedFrameStore; do
  [ -e "$prefix/$path" ] || fail "missing $path"
done
for program in TeamsteadVexaport VexaportEmulator VexaportFirmwareUpdater VexaportFirewallTool VexaportUninstaller \
  vexaportctl VexaportWeb; do
  [ -e "$build/bin/$program" ] || continue
  [ -x "$prefix/bin/$program" ] || fail "missing bin/$program"
done
if [ -e "$build/bin/TeamsteadVexaportServer" ]; then
  [ -x "$prefix/lib/teamstead-vexaport/Server/TeamsteadVexaportServer" ] || fail "missing the server"
  for frames in FrameStore ConvertedFrameStore; do
    [ "$(readlink "$prefix/lib/teamstead-vexaport/Server/$frames")" = "$prefix/var/lib/teamstead-vexaport/$frames" ] ||
      fail "Server/$frames does not lead to $prefix/var/lib/teamstead-vexaport/$frames"
  done
fi
# A program installed twice; a completion script may share its program's name.
twice=$(find "$prefix" -type f -perm -u+x -printf '%f\n' | sort | uniq -d || true)
[ -z "$twice" ] && [ "$(find "$prefix" -name TeamsteadVexaport -type f | wc -l)" -le 1 ] || fail "installed twice: $twice"
grep -q "^prefix='$prefix'" "$prefix/share/vexaport/UninstallScript" || fail "UninstallScript is not made for $prefix"
exit $status
