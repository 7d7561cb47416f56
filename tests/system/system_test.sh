#!/usr/bin/env bash
# The packages on a real Debian 12 under systemd: builds the .deb files of a
# build folder, makes a Debian 12 root, boots it with
# systemd-nspawn --boot --private-network, installs the packages with apt as
# an administrator would, and checks that
#   - /usr/sbin/policy-rc.d returning 101 keeps the service from starting;
#   - the service runs under systemd as an unprivileged user in the vexaport
#     group, reaches the emulated router's socket, and a client on port 9990
#     gets the device status block and the lists;
#   - the unit scores at most 2.0 in systemd-analyze security;
#   - the firewall opening has an effect where an inet filter table drops by
#     default (a peer in another network namespace connects only with it);
#   - a restart of the container brings the service and the opening back;
#   - apt purge removes the opening and leaves none of the packages' files.
#
# usage: system_test.sh <build folder>
# Needs root, systemd-nspawn and either a Debian 12 root to copy
# ($VEXAPORT_DEBIAN_BASE, made by "debootstrap --variant=minbase bookworm")
# or debootstrap and the Debian archive (http://deb.debian.org/debian);
# exits 77 (skipped) with the reason where one is missing.
set -euo pipefail

build=$(cd "$1" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (systemd-nspawn boots the container)"
command -v systemd-nspawn >/dev/null || skip "needs systemd-nspawn (Debian package systemd-container)"
command -v nsenter >/dev/null || skip "needs nsenter (util-linux)"
base=${VEXAPORT_DEBIAN_BASE:-}
if [ -z "$base" ] || [ ! -d "$base/etc/apt" ]; then
  command -v debootstrap >/dev/null || skip "needs debootstrap or a Debian 12 root in VEXAPORT_DEBIAN_BASE"
  base=""
fi

mirror=${VEXAPORT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# A 4 x 4 red PNG.
kStill=iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==
unit=veltrane-teamstead-vexaport-daemon.service
work=$(mktemp -d /var/tmp/vexaport-system.XXXXXX)
machine=vexaport-system-$$
root=$work/root
nspawn_pid=""
status=0

# --- the booted container
start_container() {
  systemd-nspawn -q --register=no --keep-unit --boot --private-network -M "$machine" -D "$root" \
    --bind-ro="$work/debs:/debs" --console=passive >>"$work/boot.log" 2>&1 &
  nspawn_pid=$!
  leader=""
  for _ in $(seq 100); do
    leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
    [ -n "$leader" ] && break
    sleep 0.2
  done
  [ -n "$leader" ] || { cat "$work/boot.log"; echo "the container did not start"; exit 1; }
  timeout 120 nsenter -t "$leader" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    systemctl is-system-running --wait >/dev/null || true
}
stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  inside systemctl poweroff >/dev/null 2>&1 || true
  for _ in $(seq 100); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=""
}
inside() {  # runs a command in the booted container, as its root
  nsenter -t "$leader" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"
}
peer_connects() {  # true when the peer reaches port 9990 through vx0
  inside ip netns exec peer nc -z -w 3 10.99.0.1 9990 >/dev/null 2>&1
}
query() {  # what a client gets on connecting to 127.0.0.1:9990
  inside sh -c 'sleep 2 | nc -q 0 -w 3 127.0.0.1 9990' 2>/dev/null || true
}
wait_active() {
  for _ in $(seq 50); do
    [ "$(inside systemctl is-active "$unit" 2>/dev/null)" = active ] && return 0
    sleep 0.2
  done
  return 1
}

cleanup() {
  stop_container || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok: $*"; }

# --- the packages
echo "== building the packages"
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
mkdir -p "$work/debs"
debs=()
for p in inst server client; do
  file=$(ls "$work/out"/teamstead-vexaport-${p}_*.deb)
  cp "$file" "$work/debs/"
  debs+=("/debs/$(basename "$file")")
done

# --- the Debian 12 root, with what an administrator's machine has
echo "== making the Debian 12 root"
if [ -n "$base" ]; then
  cp -a "$base" "$root"
else
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -5 "$work/debootstrap.log"; skip "debootstrap could not make a Debian 12 root from $mirror"; }
  printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
fi
offline() {  # runs a command in the root, not booted, with the host's network
  systemd-nspawn -q --register=no --keep-unit -M "$machine-setup" -D "$root" --bind-ro="$work/debs:/debs" --pipe \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@" 2>&1 |
    grep -v 'Attempted to remove disk file system' || return "${PIPESTATUS[0]}"
}
offline /bin/true >/dev/null 2>&1 || skip "systemd-nspawn cannot run a container here (no namespaces or privileges)"
offline apt-get update -qq >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log"; skip "the Debian archive cannot be reached"; }
offline apt-get install -y -qq --no-install-recommends systemd systemd-sysv dbus nftables netcat-openbsd iproute2 \
  >>"$work/apt.log" || { tail -20 "$work/apt.log"; exit 1; }
# The packages' dependencies come from the archive now; the booted
# container has no network but the one it makes itself.
offline apt-get install -y -qq --download-only "${debs[@]}" >>"$work/apt.log" ||
  { tail -20 "$work/apt.log"; exit 1; }
# A firewall that drops whatever it does not allow, as Debian's
# /etc/nftables.conf shapes it.
cat >"$root/etc/nftables.conf" <<'NFT'
#!/usr/sbin/nft -f
flush ruleset
table inet filter {
  chain input {
    type filter hook input priority filter; policy drop;
    iifname "lo" accept
    ct state established,related accept
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
  }
  chain output {
    type filter hook output priority filter; policy accept;
  }
}
NFT
offline systemctl enable nftables.service >/dev/null
# The peer link: vx0 here, vx1 in the namespace "peer", made at every boot.
cat >"$root/etc/systemd/system/vexaport-peer.service" <<'UNIT'
[Unit]
Description=A peer in another network namespace for the system test
Before=network.target
[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/sbin/ip netns add peer
ExecStart=/usr/sbin/ip link add vx0 type veth peer name vx1 netns peer
ExecStart=/usr/sbin/ip addr add 10.99.0.1/24 dev vx0
ExecStart=/usr/sbin/ip link set vx0 up
ExecStart=/usr/sbin/ip -n peer addr add 10.99.0.2/24 dev vx1
ExecStart=/usr/sbin/ip -n peer link set vx1 up
ExecStart=/usr/sbin/ip -n peer link set lo up
[Install]
WantedBy=multi-user.target
UNIT
offline systemctl enable vexaport-peer.service >/dev/null

echo "== booting the container"
start_container
# What the checks need of the machine: a container nested in another one
# without the privileges for nftables, network namespaces or its own
# loopback cannot show the service or the firewall, so the test skips.
inside systemctl is-active --quiet nftables.service ||
  skip "the container cannot load nftables rules here (not privileged enough)"
inside systemctl is-active --quiet vexaport-peer.service ||
  skip "the container cannot make a network namespace and a veth pair here (not privileged enough)"
inside sh -c 'nc -l 127.0.0.1 9 >/dev/null 2>&1 & sleep 0.5; nc -z -w 2 127.0.0.1 9; r=$?; kill $! 2>/dev/null; exit $r' ||
  skip "the container's loopback does not carry TCP here"

# --- install, with policy-rc.d forbidding starts
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# The client's debconf answer, as an administrator preseeds it.
echo "teamstead-vexaport-client teamstead-vexaport-client/server-address string 10.1.2.3" |
  inside debconf-set-selections
# The client first, then the server: the order in which the server's install
# step would clear the client's settings after they were written.
echo "== apt install (policy-rc.d returns 101)"
inside apt-get install -y -q "${debs[0]}" "${debs[2]}" >"$work/install.log" 2>&1 &&
  inside apt-get install -y -q "${debs[1]}" >>"$work/install.log" 2>&1 || { tail -40 "$work/install.log"; exit 1; }
if [ "$(inside systemctl is-active "$unit" || true)" = active ]; then
  fail "the service started although policy-rc.d returned 101"
else
  pass "policy-rc.d 101 keeps the service from starting"
fi
[ "$(inside systemctl is-enabled "$unit" || true)" = enabled ] && pass "the unit is enabled" || fail "the unit is not enabled"
rm -f "$root/usr/sbin/policy-rc.d"
grep -q 'VPCSINSTALL: Detected nftables (inet filter input chain) ...' "$work/install.log" &&
  pass "the install log says which firewall it changed" || fail "no firewall named in the install log"
prefs="$root/root/.config/vexaport/Software/Veltrane Design/Veltrane Teamstead Vexaport/Preferences.json"
grep -q '"10.1.2.3"' "$prefs" 2>/dev/null && pass "the client's debconf answer survived the server's install" ||
  fail "the client's debconf answer is lost: $(cat "$prefs" 2>/dev/null)"
frames=$(stat -c '%a %g' "$root/var/lib/teamstead-vexaport/ConvertedFrameStore" 2>/dev/null || true)
frames_group=$(awk -F: '$1 == "vexaport" { print $3 }' "$root/etc/group")
[ "$frames" = "2775 $frames_group" ] &&
  pass "the converted frame folder is the vexaport group's, not everyone's" || fail "converted frame folder: $frames"
inside dpkg -L teamstead-vexaport-inst teamstead-vexaport-server teamstead-vexaport-client >"$work/files" 2>/dev/null

# --- the service with the emulated router
inside systemd-run --quiet --unit=vexaport-emulator /usr/bin/VexaportEmulator
inside systemctl start "$unit" || fail "systemctl start $unit failed"
if wait_active; then
  pass "the service is active"
else
  fail "the service is not active"
  inside journalctl -u "$unit" --no-pager | tail -20
fi
pid=$(inside systemctl show -p MainPID --value "$unit")
uid=$(inside stat -c %u "/proc/$pid" 2>/dev/null || echo 0)
gid=$(inside getent group vexaport | cut -d: -f3)
groups=$(inside sed -n 's/^Groups:\t*//p' "/proc/$pid/status" 2>/dev/null || true)
if [ "$uid" != 0 ] && [[ " $groups " == *" $gid "* ]]; then
  pass "the service runs as uid $uid in the vexaport group ($gid)"
else
  fail "the service runs as uid $uid with groups '$groups' (vexaport is $gid)"
fi
socket=$(inside sh -c 'ls /run/vexaport/ | grep -v "^\." | head -n1')
mode=$(inside stat -c '%a %G' "/run/vexaport/$socket" 2>/dev/null || true)
[ "$mode" = "660 vexaport" ] && pass "the router socket is 0660 for the vexaport group" ||
  fail "the router socket is '$mode'"
answer=$(query)
if [[ $answer == *"Device present: true"* ]] && [[ $answer == *"INPUT LABELS:"* ]]; then
  pass "a client on port 9990 gets the device status (router present) and the lists"
else
  fail "a client on port 9990 got: $(printf '%s' "$answer" | head -5)"
fi
# It writes its settings and converts frames with StillPress.
inside sh -c 'printf "INPUT LABELS:\n0 Studio Cam\n\n" | nc -q 2 -w 3 127.0.0.1 9990' >/dev/null 2>&1 || true
echo "$kStill" | base64 -d >"$root/var/lib/teamstead-vexaport/FrameStore/still.png"
sleep 12
settings=$(cat "$root/var/lib/private/vexaport/settings/Software/Veltrane Design/Veltrane Teamstead Vexaport Daemon.json" 2>/dev/null || true)
[[ $settings == *"Studio Cam"* ]] && pass "the service saves its settings" || fail "no label in the settings: $settings"
[ -n "$(ls -A "$root/var/lib/teamstead-vexaport/ConvertedFrameStore")" ] && pass "StillPress converted a still" ||
  fail "no converted frame"
score=$(inside systemd-analyze security "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
  pass "systemd-analyze security: $score"
else
  fail "systemd-analyze security: '$score' (at most 2.0 wanted)"
fi

# --- the firewall opening
peer_connects && pass "the peer connects through the firewall" || fail "the firewall drops the peer's connection"

# --- a restart of the container
echo "== restarting the container"
stop_container
start_container
wait_active && pass "the service is active after the restart" || fail "the service is not active after the restart"
[[ $(query) == *"Device present: false"* ]] && pass "it serves clients after the restart, with no router" ||
  fail "no device status after the restart"
# The router appears after the service: it is found.
inside systemd-run --quiet --unit=vexaport-emulator /usr/bin/VexaportEmulator
sleep 1
[[ $(query) == *"Device present: true"* ]] && pass "a router that appears later is found" ||
  fail "a router that appears later is not found"
peer_connects && pass "the opening is back after the restart" || fail "the opening is gone after the restart"

# --- purge
echo "== apt purge"
inside apt-get purge -y -q teamstead-vexaport-client teamstead-vexaport-server teamstead-vexaport-inst \
  >"$work/purge.log" 2>&1 || { tail -20 "$work/purge.log"; fail "apt purge failed"; }
# Something listens on the port again: the firewall drops the peer now.
inside systemd-run --quiet --unit=vexaport-listener nc -lk 9990
sleep 0.5
inside nc -z -w 2 127.0.0.1 9990 || fail "the stand-in listener does not listen"
peer_connects && fail "the peer still connects after purge (opening left)" ||
  pass "the opening is gone: the firewall drops the peer"
inside nft list ruleset | grep -q 'Teamstead Vexaport' && fail "a rule of the package is left in the ruleset" ||
  pass "no rule of the package is left"
left=""
# Folders that other packages share stay; every file and link goes.
while read -r path; do
  [ -d "$root$path" ] && [ ! -L "$root$path" ] && continue
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then left="$left $path"; fi
done <"$work/files"
for path in /var/lib/vexaport /var/lib/private/vexaport /var/log/vexaport /var/lib/teamstead-vexaport/ConvertedFrameStore \
  /var/lib/teamstead-vexaport/nftables-opening.json /usr/lib/teamstead-vexaport /run/vexaport /etc/systemd/system/multi-user.target.wants/$unit \
  /etc/udev/rules.d/70-vexaport.rules /etc/vexaport; do
  [ -e "$root$path" ] && left="$left $path"
done
[ -z "$left" ] && pass "purge leaves none of the packages' files" || fail "left after purge:$left"
# The images users dropped into the frame store are theirs and stay.
kept=$(cd "$root/var/lib/teamstead-vexaport" 2>/dev/null && find . -type f)
[ "$kept" = "./FrameStore/still.png" ] && pass "the user's image in the frame store stays, nothing else" ||
  fail "in /var/lib/teamstead-vexaport after purge: $kept"

stop_container
exit $status
