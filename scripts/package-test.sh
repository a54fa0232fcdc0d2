#!/usr/bin/env bash
# Builds the Debian packages with CPack, with Debian's default compiler and
# linker flags (dpkg-buildflags: hardening), and checks them:
# - every package is there, the server's too when the build has the server
#   (M7401_BUILD_SERVER in its CMakeCache.txt);
# - their files unpacked into a scratch folder hold a working panel
#   (--version), diagnostics tool (ports, probe of the simulated supply) and
#   library (a C program built through pkg-config, a CMake project through
#   find_package); the programs and the library carry the hardening flags
#   (hardening-check), and their debug files are in the -dbgsym packages
#   under /usr/lib/debug/.build-id;
# - lintian checks every package and finds no error and no warning outside
#   the allow-list below;
# - installed into a clean Debian root (mmdebstrap, minbase; see
#   scripts/package-test-root.sh): a server-only host follows the README to
#   a running instance on the simulated supply, which reads /etc/740x; root's
#   panel writes its data log into root's data folder and nothing under
#   /usr; purge leaves no file behind;
# - reproducible: the source copied into a folder of another length and
#   built again gives the same packages, byte for byte (sha256sum;
#   diffoscope's report where they differ).
# Nothing is installed on this machine.
#
# Usage: scripts/package-test.sh [build folder]   (default build-deb)
# The packages land in <build folder>/packages. M7401_PACKAGE_TEST_ROOT=0
# leaves out the clean root (it downloads Debian's packages for it; a cache
# in <build folder>/apt-cache keeps them for the next run);
# M7401_PACKAGE_TEST_REPRODUCIBLE=0 leaves out the second build.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build="${1:-build-deb}"

scripts/install-deps.sh
# Every step (configure, build, CPack) dates what it writes from the last
# commit, also in the copy of the source below, which has no history.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)
fi
# (Without a commit, cmake/SourceDate.cmake's fallback for every step.)
if [ -n "$SOURCE_DATE_EPOCH" ]; then export SOURCE_DATE_EPOCH; else unset SOURCE_DATE_EPOCH; fi

# Builds the packages of the source in folder $1 in build folder $2 (an
# absolute path) into $2/packages, in a shell of its own.
build_packages() (
  cd "$1"
  # Debian's default flags for a package build (their -ffile-prefix-map
  # makes the source folder "."); CMake takes no CPPFLAGS, so they join the
  # compiler flags. The build folder is mapped too, for one outside the
  # source, and the programs are linked with the RUNPATH they are
  # installed with (none): the build folder's would stay in .dynstr and in
  # the build IDs. So the packages do not depend on the folders.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  local map="-ffile-prefix-map=$2=build-deb"
  cmake -S . -B "$2" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS $map" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS $map" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
    -DM7401_BUILD_TESTS=OFF -DM7401_BUILD_BENCH=OFF
  cmake --build "$2"
  rm -rf "$2/packages"
  (cd "$2" && cpack -G DEB -B "$2/packages")
  rm -rf "$2/packages/_CPack_Packages"
  # CPack names the debug packages .ddeb (Ubuntu's name for them); Debian's
  # are .deb.
  for ddeb in "$2/packages"/*.ddeb; do
    if [ -e "$ddeb" ]; then mv "$ddeb" "${ddeb%.ddeb}.deb"; fi
  done
)

mkdir -p "$build"
build=$(cd "$build" && pwd)
packages="$build/packages"
work="$build/package-test"
rm -rf "$packages" "$work"
build_packages "$source_dir" "$build"
mkdir -p "$work"

failures=0
fail() { echo "package-test.sh: $*" >&2; failures=$((failures + 1)); }

debs=("$packages"/*.deb)
# The server's packages come from a build with the server (cppTango found,
# or M7401_BUILD_SERVER=ON); then they are required like the others.
if grep -qx 'M7401_BUILD_SERVER:BOOL=ON' "$build/CMakeCache.txt"; then
  server=with-server
else
  server=without-server
fi
echo "== The build: $server"
required=(libm7401-1 libm7401-1-dbgsym libm7401-dev 740x-common 740x-panel 740x-panel-dbgsym
  m7401-tools m7401-tools-dbgsym)
[ "$server" = without-server ] || required+=(740x-server 740x-server-dbgsym)
for name in "${required[@]}"; do
  ls "$packages/${name}_"*.deb >/dev/null 2>&1 || fail "no package $name"
done
if [ "$server" = without-server ] && ls "$packages"/740x-server_*.deb >/dev/null 2>&1; then
  fail "a build without the server made a 740x-server package"
fi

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
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/740x-panel" --help | grep '^Usage: 740x-panel ' ||
  fail "740x-panel --help does not name the launcher"

echo "== The installed tool: m7401-diag ports, probe on the simulated supply"
# Every port is set, so that no run opens a default /dev/ttyS* device.
for n in 1 2 3 4 5 6 7 8; do export "M7401_COM$n=$work/missing-com$n"; done
export M7401_COM1=sim
LD_LIBRARY_PATH="$libdir" "$root/usr/bin/m7401-diag" ports || fail "m7401-diag ports failed"
LD_LIBRARY_PATH="$libdir" "$root/usr/bin/m7401-diag" probe COM1 >"$work/probe.txt" ||
  fail "m7401-diag probe COM1 failed: $(cat "$work/probe.txt")"
grep 'result:' "$work/probe.txt"

echo "== The library package: symbols, shlibs, trigger, Multi-Arch"
lib_deb=$(ls "$packages"/libm7401-1_*.deb)
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -t | sort | tr '\n' ' '; echo
dpkg-deb --info "$lib_deb" shlibs
dpkg-deb --info "$lib_deb" shlibs | grep -qx "libm7401 1 libm7401-1 (>= 1.0.0)" ||
  fail "libm7401-1's shlibs is not 'libm7401 1 libm7401-1 (>= 1.0.0)'"
[ "$(dpkg-deb --info "$lib_deb" symbols | grep -c '^ M7401_.*@Base 1.0.0$')" -eq 17 ] ||
  fail "libm7401-1's symbols file does not list the seventeen exports"
# Every export of the library is in the symbols file, and nothing else.
nm -D --defined-only "$libdir/libm7401.so.1" | awk '$2 == "T" { print $3 }' | sort >"$work/exports"
dpkg-deb --info "$lib_deb" symbols | awk '/^ M7401_/ { sub("@Base", "", $1); print $1 }' | sort >"$work/symbols"
diff "$work/exports" "$work/symbols" || fail "the symbols file and the library's exports differ"
for script in postinst postrm; do
  if dpkg-deb --info "$lib_deb" "$script" >/dev/null 2>&1; then fail "libm7401-1 has a $script"; fi
done
for deb in "$lib_deb" "$packages"/libm7401-dev_*.deb; do
  [ "$(dpkg-deb --field "$deb" Multi-Arch)" = same ] || fail "$(basename "$deb") is not Multi-Arch: same"
done

echo "== The hardening flags (hardening-check)"
hardened=("$folder/740x_test" "$root/usr/bin/m7401-diag" "$libdir/libm7401.so.1")
[ "$server" = without-server ] || hardened+=("$root/usr/bin/740x_server" "$root/usr/bin/740x_ca")
for file in "${hardened[@]}"; do
  # Debian 12's default flags have no -fcf-protection (control flow
  # protection comes with Debian 13's), so that one is not asked for.
  hardening-check --nocfprotection "$file" || fail "$(basename "$file") lacks a hardening flag"
done

echo "== The debug packages: every program's and library's symbols under /usr/lib/debug/.build-id"
# Each ELF file of a package has its debug file, named by its build ID and
# holding the debug information, in that package's -dbgsym package; every
# -dbgsym package holds such files.
for deb in "${debs[@]}"; do
  name=$(dpkg-deb --field "$deb" Package)
  case $name in
    *-dbgsym)
      dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ { print $6 }' |
        grep -E '^\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$' >/dev/null ||
        fail "$name has no file under /usr/lib/debug/.build-id"
      # As Debian's debug packages: their fields, no Package-Type (Ubuntu's
      # "ddeb"), the build IDs of the files they hold, the files 0644 with
      # their debug sections compressed.
      [ -z "$(dpkg-deb --field "$deb" Package-Type)" ] || fail "$name has a Package-Type field"
      for field in "Section: debug" "Priority: optional" "Auto-Built-Package: debug-symbols"; do
        [ "$(dpkg-deb --field "$deb" "${field%%:*}")" = "${field#*: }" ] || fail "$name lacks '$field'"
      done
      ids=$(dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ { print $6 }' |
        sed -nE 's|^\./usr/lib/debug/\.build-id/([0-9a-f]{2})/([0-9a-f]+)\.debug$|\1\2|p' | sort | tr '\n' ' ')
      [ "$(dpkg-deb --field "$deb" Build-Ids) " = "$ids" ] || fail "$name's Build-Ids are not its files' ($ids)"
      dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ && $6 ~ /\.debug$/ && $1 != "-rw-r--r--" { print $6 }' |
        grep . && fail "$name has .debug files not 0644"
      while read -r path; do
        readelf -S -W "$root/${path#./}" 2>/dev/null | grep -E ' \.debug_info .* [A-Z]*C[A-Z]* ' >/dev/null ||
          fail "/${path#./} ($name): .debug_info is not compressed"
      done < <(dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ && $6 ~ /\.debug$/ { print $6 }')
      continue ;;
  esac
  dbgsym=$(ls "$packages/${name}-dbgsym_"*.deb 2>/dev/null || true)
  while read -r path; do
    file="$root/${path#./}"
    readelf -h "$file" >/dev/null 2>&1 || continue
    id=$(readelf -n "$file" 2>/dev/null | awk '/Build ID:/ { print $3 }')
    debug="usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    if [ -z "$id" ]; then
      fail "/${path#./} ($name) has no build ID"
    elif [ -z "$dbgsym" ] || ! dpkg-deb --contents "$dbgsym" | awk '{ print $6 }' | grep -xF "./$debug" >/dev/null; then
      fail "/${path#./} ($name): /$debug is not in $name-dbgsym"
    elif ! readelf -S "$root/$debug" 2>/dev/null | grep '\.debug_info' >/dev/null; then
      fail "/$debug ($name-dbgsym) holds no debug information"
    else
      echo "  /${path#./} -> /$debug"
    fi
  done < <(dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ { print $6 }')
done

echo "== A C program against the installed library (pkg-config)"
export PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
grep -qx 'prefix=/usr' "$libdir/pkgconfig/m7401.pc" || fail "m7401.pc does not say prefix=/usr"
pkg-config --cflags --libs m7401 || fail "pkg-config does not find m7401"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer" "$source_dir/tests/c_consumer/consumer.c" \
  $(pkg-config --cflags m7401) -L"$libdir" -lm7401 || fail "the C program does not build through pkg-config"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_ALLOW_SYSTEM_CFLAGS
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
# Tags allowed, each with its reason; any other warning or error fails.
allowed=(
  # A first upload closes no bug in Debian's bug tracker.
  initial-upload-closes-no-bugs
)
# lintian's exit status: 0 with no error or warning, 2 with some (--fail-on
# error,warning; the allow-list decides), 1 when it could not check a
# package, 25 on a bad command line; a file it cannot read also ends it
# with 2, before any report. So the status must be 0 or 2, and the report
# (JSON: every package checked, with its tags, even when it has none) must
# name every package.
lintian_status=0
lintian --exp-output format=json --fail-on error,warning --display-level ">=warning" "${debs[@]}" \
  >"$work/lintian.json" 2>"$work/lintian.err" || lintian_status=$?
cat "$work/lintian.err" >&2
case $lintian_status in
  0 | 2) ;;
  *) fail "lintian failed (exit status $lintian_status)" ;;
esac
# The tags as lintian prints them (E: package: tag note), from the report.
python3 - "$work/lintian.json" "${debs[@]}" >"$work/lintian.txt" <<'PY' ||
import json, os, sys
try:
    report = json.load(open(sys.argv[1]))
except ValueError as error:
    sys.exit("lintian wrote no report: %s" % error)
checked = {}
for group in report.get("groups", []):
    for entry in group.get("input_files", []):
        checked[os.path.realpath(entry["path"])] = entry.get("hints", [])
missing = [deb for deb in sys.argv[2:] if os.path.realpath(deb) not in checked]
for deb in sys.argv[2:]:
    for hint in checked.get(os.path.realpath(deb), []):
        code = {"error": "E", "warning": "W"}.get(hint["visibility"])
        if code:
            name = os.path.basename(deb).split("_")[0]
            print(("%s: %s: %s %s" % (code, name, hint["tag"], hint.get("note", ""))).rstrip())
if missing:
    sys.exit("lintian's report leaves out " + " ".join(os.path.basename(d) for d in missing))
PY
  fail "lintian did not check every package"
cat "$work/lintian.txt"
unexpected=$({ grep -E '^[EW]: ' "$work/lintian.txt" || true; } | while read -r _ _ tag _; do
  case " ${allowed[*]} " in *" $tag "*) ;; *) echo "$tag" ;; esac
done | sort -u)
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings" \
  "in ${#debs[@]} packages"
[ -z "$unexpected" ] || fail "lintian: $(echo "$unexpected" | tr '\n' ' ')not on the allow-list"

if [ "${M7401_PACKAGE_TEST_REPRODUCIBLE:-1}" != 0 ]; then
  echo "== Reproducible: the same packages from a copy of the source in a longer folder"
  # The source as it is (tracked and new files, changes not yet committed
  # too) in a folder of another length, built anew with the same
  # SOURCE_DATE_EPOCH: every package must be the same, byte for byte.
  again="$build/reproducible/a-folder-of-another-length"
  rm -rf "$build/reproducible"
  mkdir -p "$again/source"
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && while IFS= read -r -d '' file; do
       if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
     done) |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$again/source" -xf -
  if build_packages "$again/source" "$again/build-deb" >"$work/reproducible.log" 2>&1; then
    (cd "$packages" && sha256sum -- *.deb) >"$work/sha256-first"
    (cd "$again/build-deb/packages" && sha256sum -- *.deb) >"$work/sha256-again"
    cat "$work/sha256-first"
    if ! diff "$work/sha256-first" "$work/sha256-again"; then
      fail "two builds of the same source in folders of different lengths give different packages"
      if command -v diffoscope >/dev/null; then
        for deb in "$packages"/*.deb; do
          other="$again/build-deb/packages/$(basename "$deb")"
          cmp -s "$deb" "$other" || diffoscope --text "$work/diffoscope-$(basename "$deb").txt" "$deb" "$other" || true
        done
        echo "package-test.sh: diffoscope's reports: $work/diffoscope-*.txt" >&2
      fi
    else
      echo "the $(wc -l <"$work/sha256-first") packages of both builds are the same"
      rm -rf "$build/reproducible"
    fi
  else
    tail -n 40 "$work/reproducible.log" >&2
    fail "the second build (from $again/source) failed"
  fi
fi

if [ "${M7401_PACKAGE_TEST_ROOT:-1}" != 0 ]; then
  echo "== Installed into a clean Debian root"
  scripts/package-test-root.sh "$packages" "$work/clean-root" "$build/apt-cache" "$server" ||
    fail "the packages fail in a clean Debian root"
fi

if [ "$failures" -ne 0 ]; then
  echo "package-test.sh: $failures failures" >&2
  exit 1
fi
echo "package-test.sh: the packages in $packages install and work"
