#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the main job on the emulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
exec build/release/bin/kvcap "${@:-settings}"
