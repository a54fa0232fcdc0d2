#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them: their dependencies
# resolve (apt-get --simulate), their files unpacked into a scratch root hold
# a working panel (--version), diagnostics tool (ports, probe of the
# simulated supply) and library (a C program built through pkg-config, a
# CMake project through find_package), and lintian finds no error.
# Nothing is installed on this machine.
#
# Usage: scripts/package-test.sh [build folder]   (default build-deb)
# The packages land in <build folder>/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build="${1:-build-deb}"

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
  -DM7401_BUILD_TESTS=OFF -DM7401_BUILD_BENCH=OFF
cmake --build "$build"

build=$(cd "$build" && pwd)
packages="$build/packages"
work="$build/package-test"
rm -rf "$packages" "$work"
(cd "$build" && cpack -G DEB -B "$packages")
rm -rf "$packages/_CPack_Packages"
mkdir -p "$work"

failures=0
fail() { echo "package-test.sh: $*" >&2; failures=$((failures + 1)); }

debs=("$packages"/*.deb)
for name in libm7401-1 libm7401-dev 740x-panel m7401-tools; do
  ls "$packages/${name}_"*.deb >/dev/null 2>&1 || fail "no package $name"
done

echo "== The packages"
for deb in "${debs[@]}"; do
  echo "--- $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Depends
  dpkg-deb --contents "$deb" | awk '{ link = ($7 == "->") ? " -> " $8 : ""; print "  " $1 " " $6 link }'
done

echo "== Their dependencies resolve (apt-get --simulate install ./*.deb)"
if ! apt-get --simulate install "${debs[@]}" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  fail "apt cannot resolve the packages' dependencies"
else
  grep '^Inst' "$work/apt.log" || true
fi

echo "== Unpacked into a scratch root"
root="$work/root"
mkdir -p "$root"
for deb in "${debs[@]}"; do dpkg-deb --extract "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="$root/usr/lib/$multiarch"

# The panel's folder as the program expects it: the program, the library and
# the configuration files side by side.
folder="$root/usr/lib/740x"
[ -x "$folder/740x_test" ] || fail "no program in /usr/lib/740x"
[ "$(readlink -f "$folder/libm7401.so")" = "$(readlink -f "$libdir/libm7401.so.1")" ] ||
  fail "/usr/lib/740x/libm7401.so does not lead to the library package's file"
for type in 7401 7402 7403 7404 7405; do
  [ "$(readlink "$folder/$type.ini")" = "/etc/740x/$type.ini" ] || fail "$type.ini is not linked to /etc/740x"
  [ -f "$root/etc/740x/$type.ini" ] || fail "/etc/740x/$type.ini is missing"
done
for file in usr/share/applications/740x-panel.desktop usr/share/metainfo/org.m7401.Panel.metainfo.xml \
  usr/share/icons/hicolor/32x32/apps/740x-panel.png usr/share/icons/hicolor/128x128/apps/740x-panel.png \
  usr/share/man/man1/740x-panel.1.gz usr/share/man/man1/m7401-diag.1.gz \
  usr/share/doc/m7401-tools/examples/99-m7401-serial.rules usr/include/m7401.h; do
  [ -e "$root/$file" ] || fail "/$file is missing"
done
desktop-file-validate "$root/usr/share/applications/740x-panel.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.m7401.Panel.metainfo.xml" ||
  fail "the AppStream metadata is not valid"

echo "== The installed panel: 740x-panel --version"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/740x-panel" --version) ||
  fail "740x-panel --version failed"
echo "$version"
[ "$version" = "740x_test 1.0.0" ] || fail "740x-panel --version said '$version'"

echo "== The installed tool: m7401-diag ports, probe on the simulated supply"
# Every port is set, so that no run opens a default /dev/ttyS* device.
for n in 1 2 3 4 5 6 7 8; do export "M7401_COM$n=$work/missing-com$n"; done
export M7401_COM1=sim
LD_LIBRARY_PATH="$libdir" "$root/usr/bin/m7401-diag" ports || fail "m7401-diag ports failed"
LD_LIBRARY_PATH="$libdir" "$root/usr/bin/m7401-diag" probe COM1 >"$work/probe.txt" ||
  fail "m7401-diag probe COM1 failed: $(cat "$work/probe.txt")"
grep 'result:' "$work/probe.txt"

echo "== A C program against the installed library (pkg-config)"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --cflags --libs m7401 || fail "pkg-config does not find m7401"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer" "$source_dir/tests/c_consumer/consumer.c" \
  $(pkg-config --cflags --libs m7401) || fail "the C program does not build through pkg-config"
[ ! -x "$work/consumer" ] || LD_LIBRARY_PATH="$libdir" "$work/consumer" || fail "the C program failed"

echo "== A CMake project against the installed library (find_package)"
mkdir -p "$work/cmake-consumer"
cat >"$work/cmake-consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(consumer C)
find_package(m7401 1.0 REQUIRED)
add_executable(consumer "$source_dir/tests/c_consumer/consumer.c")
target_link_libraries(consumer PRIVATE m7401::m7401)
EOF
if cmake -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja \
     -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/cmake-consumer/build" >>"$work/cmake.log" 2>&1; then
  LD_LIBRARY_PATH="$libdir" "$work/cmake-consumer/build/consumer" || fail "the CMake-built program failed"
else
  cat "$work/cmake.log" >&2
  fail "the CMake project does not build against the installed package"
fi

echo "== lintian"
lintian_status=0
lintian --fail-on error "${debs[@]}" >"$work/lintian.txt" 2>&1 || lintian_status=$?
cat "$work/lintian.txt"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (status $lintian_status)"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

if [ "$failures" -ne 0 ]; then
  echo "package-test.sh: $failures failures" >&2
  exit 1
fi
echo "package-test.sh: the packages in $packages install and work"
