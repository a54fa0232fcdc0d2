#!/usr/bin/env bash
# The packages in a clean Debian 12 root (mmdebstrap, minbase), as a lab
# administrator meets them:
# 1. a server-only host (libm7401-1, 740x-common, 740x-server) follows the
#    README to a running instance on the simulated supply: the settings
#    example copied to /etc/740x/server-NAME.env, the server started the way
#    740x-server@NAME.service starts it (its environment file, its command
#    line, an unprivileged user in group dialout; the root has no systemd);
#    the instance reads /etc/740x/7405.ini (a changed limit shows in its
#    attribute), and stopping it (SIGTERM, as systemctl stop does) zeroes
#    every output before the port closes (for a build with the server,
#    whose package is then required);
# 2. with every package installed, root's panel on the simulated supply, its
#    "Log to file" button pressed (scripts/panel-log-box.cpp, preloaded),
#    writes its data log into root's data folder ~/.local/share/740x and
#    nothing under /usr or /etc;
# 3. purge leaves no file behind.
# Run as root (mmdebstrap --mode=root); called by scripts/package-test.sh.
#
# Usage: scripts/package-test-root.sh <packages folder> <work folder> <apt cache folder> \
#          with-server|without-server
set -euo pipefail

# The checks, run by mmdebstrap's customize hook on the finished root.
in_root() {
  local R=$1 packages=$2 work=$3 cache=$4 server=$5
  local failures=0
  fail() { echo "package-test-root.sh: $*" >&2; failures=$((failures + 1)); }
  ch() { chroot "$R" "$@"; }
  export DEBIAN_FRONTEND=noninteractive
  # Every file of the root but the kernel's and the run time's folders.
  files() {
    (cd "$R" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
       -o -path ./tmp \) -prune -o -print | sort)
  }
  files >"$work/before.txt"
  mkdir -p "$R/tmp/debs"
  cp "$packages"/*.deb "$R/tmp/debs/"
  local names
  names=$(for deb in "$packages"/*.deb; do dpkg-deb --field "$deb" Package; done | tr '\n' ' ')

  if [ "$server" = with-server ] && ! ls "$packages"/740x-server_*.deb >/dev/null 2>&1; then
    fail "the build has the server, but there is no 740x-server package"
  fi
  if [ "$server" = with-server ]; then
    echo "--- A server-only host: libm7401-1, 740x-common, 740x-server"
    ch sh -c 'apt-get install -y -q --no-install-recommends /tmp/debs/libm7401-1_*.deb \
      /tmp/debs/740x-common_*.deb /tmp/debs/740x-server_*.deb' >"$work/apt-server.log" 2>&1 ||
      { cat "$work/apt-server.log" >&2; fail "the server's packages do not install"; }
    # The README: the settings example to /etc/740x/server-NAME.env, set
    # TANGO_HOST and the port's M7401_COMn. Here: no Tango database (-nodb),
    # a fixed loopback port, the simulated supply with its trace.
    ch cp /usr/share/doc/740x-server/examples/server-example.env /etc/740x/server-lab.env ||
      fail "README: cp server-example.env /etc/740x/server-lab.env fails"
    local port
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    sed -i -e 's|^TANGO_HOST=.*|#&|' -e 's|^M7401_COM1=.*|M7401_COM1=sim|' \
      -e "s|^SERVER_ARGS=.*|SERVER_ARGS=-nodb -dlist lab/hv/1 -ORBendPoint giop:tcp:127.0.0.1:$port|" \
      "$R/etc/740x/server-lab.env"
    echo "M7401_SIM_TRACE=/tmp/server.trace" >>"$R/etc/740x/server-lab.env"
    # A calibration the administrator makes in /etc/740x.
    sed -i 's|^MaximumAcceleratorSet .*|MaximumAcceleratorSet   12345.0|' "$R/etc/740x/7405.ini"
    # As 740x-server@lab.service starts it: its environment file read as
    # systemd reads one (KEY=VALUE lines, the whole rest of the line the
    # value; # comments), its command line (the instance name, then
    # $SERVER_ARGS split at blanks), a user without privileges in group
    # dialout.
    local dialout
    dialout=$(awk -F: '$1 == "dialout" { print $3 }' "$R/etc/group")
    # shellcheck disable=SC2016
    chroot "$R" setpriv --reuid=65534 --regid=65534 --groups="$dialout" --no-new-privs /bin/sh -c '
      while IFS= read -r line; do
        case $line in ""|"#"*|";"*) continue ;; esac
        export "${line%%=*}=${line#*=}"
      done </etc/740x/server-lab.env
      exec /usr/bin/740x_server lab $SERVER_ARGS' >"$work/server.log" 2>&1 &
    local server=$!
    /usr/bin/python3 - "$port" <<'PY' || fail "the instance does not serve the supply with the limit from /etc/740x/7405.ini"
import sys, time, tango
name = "tango://127.0.0.1:%s/lab/hv/1#dbase=no" % sys.argv[1]
deadline = time.monotonic() + 60
while True:
    try:
        hv = tango.DeviceProxy(name)
        state = hv.state()
        break
    except Exception as error:  # not up yet
        if time.monotonic() > deadline:
            print("no answer from", name, error)
            sys.exit(1)
        time.sleep(0.5)
limit = hv.get_attribute_config("AcceleratorSetpoint").max_value
print("instance lab:", state, "; AcceleratorSetpoint at most", limit, "V")
sys.exit(0 if float(limit) == 12345.0 else 1)
PY
    # As systemctl stop (and the package's prerm) stops it.
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" || true
    cat "$work/server.log"
    if grep -q 'No configuration file' "$work/server.log"; then fail "the server found no configuration file"; fi
    /usr/bin/python3 - "$R/tmp/server.trace" <<'PY' || fail "stopping the instance did not zero every output before the port closed"
import sys
lines = [l.split() for l in open(sys.argv[1])]
close = max(i for i, l in enumerate(lines) if l[2] == "close")
sets = [(l[3], l[4]) for l in lines[:close] if l[2] == "request" and l[4][:3] in ("061", "062")]
zero = [("0", "061000000016"), ("16", "061000000016"), ("17", "062000000026"), ("18", "061000000016")]
print("last set values before the close:", sets[-4:])
sys.exit(0 if sets[-4:] == zero else 1)
PY
    rm -f "$R/tmp/server.trace"
  fi

  echo "--- Every package; root's panel writes a data log"
  ch sh -c 'apt-get install -y -q --no-install-recommends /tmp/debs/*.deb' >"$work/apt-all.log" 2>&1 ||
    { cat "$work/apt-all.log" >&2; fail "the packages do not install together"; }
  cp "$work/panel-log-box.so" "$R/tmp/panel-log-box.so"
  touch "$R/tmp/stamp"
  sleep 1
  # The button is pressed a second after start; a record follows every
  # second (the log interval's default).
  chroot "$R" env HOME=/root QT_QPA_PLATFORM=offscreen LD_PRELOAD=/tmp/panel-log-box.so M7401_COM1=sim \
    M7401_COM2=/nonexistent/com2 M7401_COM3=/nonexistent/com3 M7401_COM4=/nonexistent/com4 \
    M7401_COM5=/nonexistent/com5 M7401_COM6=/nonexistent/com6 M7401_COM7=/nonexistent/com7 \
    M7401_COM8=/nonexistent/com8 740x-panel 7405 >"$work/panel.log" 2>&1 &
  local panel=$!
  sleep 8
  kill -TERM "$panel" 2>/dev/null || true
  wait "$panel" || true
  cat "$work/panel.log"
  grep -q '"Log to file" is checked' "$work/panel.log" || fail "the panel's \"Log to file\" button was not pressed"
  local written
  written=$(cd "$R" && find ./usr ./etc -newer ./tmp/stamp)
  [ -z "$written" ] || fail "root's panel wrote under /usr or /etc: $written"
  # The default log name, 74xx with the port's number, lies in root's data
  # folder; no other log file is anywhere.
  local log="$R/root/.local/share/740x/74xx1.log"
  if [ -f "$log" ] && [ "$log" -nt "$R/tmp/stamp" ]; then
    echo "root's data log /root/.local/share/740x/74xx1.log:"
    cat "$log"
    head -n 1 "$log" | grep -q '^COM1 ' || fail "root's data log does not start with its COM line"
    grep -qE '^[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4} ' "$log" ||
      fail "root's data log holds no record"
  else
    fail "root's panel wrote no data log /root/.local/share/740x/74xx1.log"
  fi
  local logs
  logs=$(cd "$R" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev \) -prune -o \
    -name '74xx*.log' -newer ./tmp/stamp ! -path ./root/.local/share/740x/74xx1.log -print)
  [ -z "$logs" ] || fail "root's panel wrote a log outside its data folder: $logs"
  echo "root's panel wrote: $(cd "$R" && find ./root -newer ./tmp/stamp | tr '\n' ' ')"
  rm -f "$R/tmp/panel-log-box.so"

  echo "--- Purge"
  # The instance's settings are the administrator's own file, not the
  # package's: they go by hand, as for any such file.
  rm -f "$R/etc/740x/server-lab.env"
  # shellcheck disable=SC2086
  ch apt-get purge -y -q $names >"$work/apt-purge.log" 2>&1 ||
    { cat "$work/apt-purge.log" >&2; fail "purge failed"; }
  ch apt-get autoremove --purge -y -q >>"$work/apt-purge.log" 2>&1 || fail "autoremove failed"
  grep -i 'not empty\|warning' "$work/apt-purge.log" || true
  files >"$work/after.txt"
  # What the packaging system keeps of its own work, the backups of the
  # user and group files that the dependencies' scripts leave when they add
  # a system user, and root's own data (the panel's data log folder).
  local left
  left=$(comm -13 "$work/before.txt" "$work/after.txt" |
    grep -v -E '^\./(var/lib/(dpkg|apt)|var/cache|var/log|etc/(g?shadow|passwd|group)-$|root/\.local/share/740x|root/\.cache|root/\.local(/share)?$)' || true)
  [ -z "$left" ] || fail "purge left files behind: $(echo "$left" | tr '\n' ' ')"

  find "$R/var/cache/apt/archives" -name '*.deb' -exec cp -n -t "$cache/" {} + 2>/dev/null || true
  if [ "$failures" -eq 0 ]; then echo passed >"$work/result"; else echo failed >"$work/result"; fi
}

if [ "${1:-}" = --in-root ]; then
  shift
  in_root "$@"
  exit 0
fi

packages=$(cd "$1" && pwd)
work=$2
cache=$3
server=$4
case $server in
  with-server | without-server) ;;
  *) echo "package-test-root.sh: the fourth argument is with-server or without-server" >&2; exit 2 ;;
esac
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work" "$cache"
work=$(cd "$work" && pwd)
cache=$(cd "$cache" && pwd)
rm -f "$work/result"
# The preload that presses the panel's "Log to file" button, built against
# this machine's Qt (Debian 12's, as in the root).
# shellcheck disable=SC2046
c++ -std=c++17 -shared -fPIC -O2 -o "$work/panel-log-box.so" "$source_dir/scripts/panel-log-box.cpp" \
  $(pkg-config --cflags --libs Qt6Widgets)

# The checks run as mmdebstrap's customize hook, inside its mounts; the root
# itself is thrown away.
mmdebstrap --variant=minbase --mode=root --quiet \
  --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && find '$cache' -name '*.deb' -exec cp -t \"\$1/var/cache/apt/archives/\" {} +" \
  --customize-hook="'$source_dir/scripts/package-test-root.sh' --in-root \"\$1\" '$packages' '$work' '$cache' '$server'" \
  bookworm /dev/null
[ "$(cat "$work/result" 2>/dev/null)" = passed ]
