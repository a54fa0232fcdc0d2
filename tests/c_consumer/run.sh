#!/bin/sh
# Installs the library's development files from a build tree into a scratch
# prefix, builds a C program against them through pkg-config, and runs it.
# Usage: run.sh <build dir> <work dir>
set -eu

build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix

rm -rf "$work"
mkdir -p "$work"

# Only the library is needed. Where its install rules form components of
# their own (the library file, and what a program builds against), install
# just those, so that a build in which the other programs were not built
# still installs; otherwise install everything.
cmake --build "$build" --target m7401
if grep -q 'CMAKE_INSTALL_COMPONENT STREQUAL "runtime"' "$build/link/cmake_install.cmake"; then
  cmake --install "$build" --prefix "$prefix" --component runtime
  cmake --install "$build" --prefix "$prefix" --component dev
else
  cmake --install "$build" --prefix "$prefix"
fi

for file in include/m7401.h; do
  test -f "$prefix/$file" || { echo "run.sh: $file not installed" >&2; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name m7401.pc | head -n 1)")/..
libdir=$(cd "$libdir" && pwd)
test -f "$libdir/cmake/m7401/m7401Config.cmake" || { echo "run.sh: cmake config not installed" >&2; exit 1; }
test -e "$libdir/libm7401.so" || { echo "run.sh: libm7401.so not installed" >&2; exit 1; }

export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs m7401)
# CONSUMER_FLAGS carries the sanitizer options of a sanitized build: a
# program that loads a sanitized library must carry the same runtime.
${CC:-cc} -std=c99 -Wall -Wextra -Werror ${CONSUMER_FLAGS:-} -o "$work/consumer" "$here/consumer.c" $flags

LD_LIBRARY_PATH="$libdir" "$work/consumer"
