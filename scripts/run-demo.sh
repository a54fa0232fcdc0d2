#!/usr/bin/env bash
# Installs what is needed, builds, and starts the panel on the simulated
# supply (type 7405 unless another type is given: scripts/run-demo.sh 7403).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target 740x_test m7401
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo.sh: built; no display to show the panel on (DISPLAY is unset)." >&2
  echo "Run it from a desktop session, or without a screen: xvfb-run -a build/bin/740x_test --simulate ${1:-7405}" >&2
  exit 1
fi
exec build/bin/740x_test --simulate "${1:-7405}"
