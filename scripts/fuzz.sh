#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, each for a while: the configuration loader,
# the library's reply path, the simulated supply's control socket,
# m7401-diag's words, the data-log reader, the trends' history with its
# CSV export and the Channel Access server's messages.
#
# Usage: scripts/fuzz.sh [build folder] [seconds per target]
#   (defaults: build-fuzz, 60; FUZZ_TARGETS="config reply" picks targets)
#   Keep the seconds at 60 or less: CI runs every target one after another.
#
# The targets are built with clang-14 in their own build folder. Each run
# starts from the checked-in corpus (tests/fuzz/corpus/<target>/), which it
# leaves alone, and grows a working corpus in the build folder. A crash, a
# broken invariant, a leak or a time-out fails the script; the input that
# caused it is copied into tests/fuzz/corpus/<target>/ and printed, so that
# once committed it is replayed by ctest as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
seconds="${2:-60}"
targets="${FUZZ_TARGETS:-config reply sim_control diag_words data_log history ca_messages}"

if ! command -v clang-14 >/dev/null || ! command -v clang++-14 >/dev/null; then
  echo "fuzz.sh: clang-14 is not installed; fuzzing skipped"
  exit 0
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja \
  -DM7401_FUZZ=ON -DM7401_SANITIZE=ON -DM7401_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
for target in $targets; do
  cmake --build "$build" -j2 --target "fuzz_$target"
done

failed=0
for target in $targets; do
  corpus="tests/fuzz/corpus/$target"
  work="$build/fuzz/$target/corpus"
  artifacts="$build/fuzz/$target/artifacts"
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts" "$corpus"
  dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  echo "fuzz.sh: fuzz_$target for ${seconds} s"
  if ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
      "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$artifacts/" "$work" "$corpus"; then
    continue
  fi
  failed=1
  found=0
  for input in "$artifacts"/*; do
    [ -f "$input" ] || continue
    found=1
    name="$(basename "$input")"
    cp "$input" "$corpus/$name"
    echo "fuzz.sh: fuzz_$target failed on this input, kept as $corpus/$name:"
    od -A d -t x1z -v "$input" | head -n 64
  done
  [ "$found" = 1 ] || echo "fuzz.sh: fuzz_$target failed without leaving an input"
done
exit "$failed"
