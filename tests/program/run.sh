#!/bin/sh
# The program's terminal answers: --help, --version and a bad option are
# answered before the link library is loaded, so they work from a folder
# that holds the program alone, and need no display.
# Usage: run.sh <program> <work dir>
set -eu

program=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/740x_test"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM || true

fail() { echo "run.sh: $*" >&2; exit 1; }

"$work/740x_test" --help >"$work/out" 2>"$work/err" || fail "--help did not end with status 0"
grep -q -- '--simulate' "$work/out" || fail "--help does not describe --simulate"
test ! -s "$work/err" || fail "--help wrote to stderr: $(cat "$work/err")"

grep -q '^Usage: 740x_test ' "$work/out" || fail "--help does not name the program"
# Started through the launcher's link, it names the launcher.
ln -s 740x_test "$work/740x-panel"
"$work/740x-panel" --help >"$work/out" 2>"$work/err" || fail "740x-panel --help did not end with status 0"
grep -q '^Usage: 740x-panel \[--simulate\]' "$work/out" || fail "740x-panel --help does not name 740x-panel"

"$work/740x_test" --version >"$work/out" 2>"$work/err" || fail "--version did not end with status 0"
test -s "$work/out" || fail "--version printed nothing"

status=0
"$work/740x_test" --no-such-option >"$work/out" 2>"$work/err" || status=$?
test "$status" -eq 2 || fail "a bad option ended with status $status, not 2"
grep -q -- '--no-such-option' "$work/err" || fail "a bad option is not named on stderr"

rm -rf "$work"
echo "run.sh: terminal answers as expected"
