#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack and checks them:
# each holds exactly the files the README lists (programs only when this
# build has them), the control data names the right dependencies, the
# maintainer scripts are there, executable and parse, and the packages
# unpack into a scratch root with dpkg --root.
#
# usage: check_packages.sh <build folder> "<programs this build has>"
set -euo pipefail

build=$1
programs=" $2 "
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
has() { [[ $programs == *" $1 "* ]]; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $release ]] && version="$version-$release"
deb() { ls "$work/out"/"$1"_"$version"_*.deb 2>/dev/null | head -n1; }

# What each package holds; "a -> b" is a symbolic link. Manual pages are
# there when the build found scdoc.
lib=/usr/lib/teamstead-vexaport
data=/var/lib/teamstead-vexaport
man=""
[[ -d $build/man ]] && man=yes
docs() { echo "/usr/share/doc/$1/copyright" "/usr/share/doc/$1/changelog.Debian.gz" "/usr/share/lintian/overrides/$1"; }
page() { [[ -n $man ]] && echo "/usr/share/man/man$2/$1.$2.gz"; }
expect_inst=("$lib/VexaportInst" "$lib/lib/libvexaportinst.so" $(docs teamstead-vexaport-inst) $(page VexaportInst 8))
has VexaportUninstaller && expect_inst+=("/usr/bin/VexaportUninstaller" "/usr/share/vexaport/UninstallScript"
  $(page VexaportUninstaller 8))
expect_server=("$lib/Driver/vexaport.rules"
  "$lib/Server/FrameStore -> $data/FrameStore"
  "$lib/Server/ConvertedFrameStore -> $data/ConvertedFrameStore"
  "$data/FrameStore/"
  "$data/ConvertedFrameStore/"
  /usr/lib/udev/rules.d/70-vexaport.rules
  /usr/lib/sysusers.d/teamstead-vexaport-server.conf
  /usr/lib/tmpfiles.d/teamstead-vexaport-server.conf
  /usr/lib/firewalld/services/teamstead-vexaport.xml
  /etc/ufw/applications.d/teamstead-vexaport
  $(docs teamstead-vexaport-server))
has TeamsteadVexaportServer && expect_server+=("$lib/Server/TeamsteadVexaportServer" $(page TeamsteadVexaportServer 8)
  /usr/lib/systemd/system/veltrane-teamstead-vexaport-daemon.service
  /usr/lib/systemd/system/teamstead-vexaport-firewall.service)
has StillPress && expect_server+=("$lib/Server/StillPress" "$lib/Server/stillpress_image_reader.so" $(page StillPress 1))
has VexaportEmulator && expect_server+=("/usr/bin/VexaportEmulator" $(page VexaportEmulator 1))
has VexaportFirmwareUpdater && expect_server+=("/usr/bin/VexaportFirmwareUpdater"
  "/usr/share/vexaport/resources/Data1.bin" $(page VexaportFirmwareUpdater 1))
has VexaportFirewallTool && expect_server+=("/usr/bin/VexaportFirewallTool" $(page VexaportFirewallTool 8))
has VexaportWeb && expect_server+=("/usr/bin/VexaportWeb" $(page VexaportWeb 1)
  /usr/lib/systemd/system/vexaport-web.service /etc/vexaport/web.json)
expect_client=("/usr/share/applications/teamstead-vexaport.desktop" $(docs teamstead-vexaport-client))
has vexaportctl && expect_client+=("/usr/bin/vexaportctl" $(page vexaportctl 1)
  /usr/share/bash-completion/completions/vexaportctl /usr/share/zsh/vendor-completions/_vexaportctl
  /usr/share/fish/vendor_completions.d/vexaportctl.fish)
has TeamsteadVexaport && expect_client+=("/usr/bin/TeamsteadVexaport" $(page TeamsteadVexaport 1))

# Files, links and the frame folders of a package, one per line, sorted.
contents() {
  dpkg-deb --contents "$1" | awk '{
      type = substr($1, 1, 1); $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/^\./, "")
      if (type != "d" || $0 ~ /Store\/$/) print
    }' | sort
}

check_package() {
  local name=$1; shift
  local file
  file=$(deb "$name")
  if [[ -z $file ]]; then fail "$name was not built"; return; fi
  diff <(printf '%s\n' "$@" | sort) <(contents "$file") >"$work/diff" || fail "$name contents differ (- expected, + built):
$(cat "$work/diff")"
}

check_package teamstead-vexaport-inst "${expect_inst[@]}"
check_package teamstead-vexaport-server "${expect_server[@]}"
check_package teamstead-vexaport-client "${expect_client[@]}"

server=$(deb teamstead-vexaport-server)
client=$(deb teamstead-vexaport-client)
inst=$(deb teamstead-vexaport-inst)
[[ -n $server && -n $client && -n $inst ]] || exit 1

for pkg in "$server" "$client"; do
  depends=$(dpkg-deb -f "$pkg" Depends)
  [[ $depends == *"teamstead-vexaport-inst (= $version)"* ]] || fail "$(basename "$pkg") Depends: $depends"
done
[[ $(dpkg-deb -f "$client" Depends) == *debconf* ]] || fail "the client does not depend on debconf"
[[ $(dpkg-deb -f "$inst" Depends) == *libudev1* ]] || fail "the helper does not depend on libudev1"
[[ $(dpkg-deb -f "$server" Maintainer) == *"<"*"@"*">" ]] || fail "the maintainer has no address"

# What Debian's own tools say: no error and no warning from lintian.
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$inst" "$server" "$client" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(grep -E '^(E|W):' "$work/lintian.log")"
else
  echo "lintian is not installed: the packages were not checked with it"
fi
# Stripped, with the debug symbols kept beside the build.
for pkg in "$inst" "$server" "$client"; do
  mkdir -p "$work/unpacked"
  dpkg-deb -x "$pkg" "$work/unpacked"
done
while read -r elf; do
  fail "not stripped: ${elf#"$work/unpacked"}"
done < <(find "$work/unpacked" -type f -exec file {} + | grep 'ELF.*not stripped' | cut -d: -f1)
[[ -d $work/out/debug/.build-id ]] || fail "no debug symbols beside the packages (debug/.build-id)"

# Maintainer scripts: present, executable, valid shell, calling the helper
# with the server's install folder.
check_scripts() {
  local pkg=$1; shift
  local control="$work/control-$(basename "$pkg")"
  mkdir -p "$control"
  dpkg-deb --control "$pkg" "$control"
  for script in "$@"; do
    if [[ ! -x $control/$script ]]; then fail "$(basename "$pkg"): $script missing or not executable"; continue; fi
    sh -n "$control/$script" || fail "$(basename "$pkg"): $script does not parse"
  done
}
check_scripts "$server" postinst prerm postrm
check_scripts "$client" postinst postrm config
# The client writes its answers again when the server's install step has
# cleared them.
dpkg-deb --control "$client" "$work/control-client-triggers"
grep -q '^interest-noawait teamstead-vexaport-client-settings$' "$work/control-client-triggers/triggers" ||
  fail "client: no interest in the server's settings trigger"
grep -q 'dpkg-trigger --no-await teamstead-vexaport-client-settings' "$work/control-$(basename "$server")/postinst" ||
  fail "server postinst does not trigger the client's settings"
[[ -f $work/control-$(basename "$client")/templates ]] || fail "client: debconf templates missing"
grep -q "$lib/VexaportInst install \"1,D=$lib/,S=1\"" "$work/control-$(basename "$server")/postinst" ||
  fail "server postinst does not install in server mode"
grep -q "$lib/VexaportInst uninstall \"$lib/\"" "$work/control-$(basename "$server")/prerm" ||
  fail "server prerm does not uninstall"

# Unpack all three into a scratch root, as dpkg would on a machine. dpkg
# wants ldconfig and start-stop-daemon on the PATH, which leaves the sbin
# folders out for an ordinary user.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --unpack \
  "$inst" "$server" "$client" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --unpack failed"; }
[[ $(readlink "$root$lib/Server/ConvertedFrameStore") == "$data/ConvertedFrameStore" ]] ||
  fail "ConvertedFrameStore link not unpacked"
[[ -d $root$data/ConvertedFrameStore ]] || fail "the converted frame folder was not unpacked"
if has TeamsteadVexaportServer; then
  [[ -x $root$lib/Server/TeamsteadVexaportServer ]] || fail "the server program was not unpacked"
fi
[[ -x $root$lib/VexaportInst ]] || fail "the helper was not unpacked"
usage_status=0
LD_LIBRARY_PATH= "$root$lib/VexaportInst" 2>/dev/null || usage_status=$?
((usage_status == 2)) || fail "the unpacked helper does not run (or finds no library): status $usage_status"
status_list=$(dpkg --root="$root" --force-not-root -l 'teamstead-vexaport-*' 2>/dev/null | awk '/^.U/ {print $2}' | sort | tr '\n' ' ')
[[ $status_list == "teamstead-vexaport-client teamstead-vexaport-inst teamstead-vexaport-server " ]] ||
  fail "dpkg does not list the three unpacked packages: $status_list"

if ((status == 0)); then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $status
