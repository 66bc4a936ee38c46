#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the main job on the emulated device:
# without arguments a ten-second recording (720x480 FFV1 with PCM sound into build/release/capture.mkv,
# and its report), with arguments kvcap with those.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
# The tools and the modules they load; the tests and benchmarks are scripts/test.sh's.
cmake --build --preset release -j"$(nproc)" --target kvcap kvprops kvhostd KV3817.X64 QELPROP.AX
# The property pages are a COM server: registered once, so that kvprops and kvcap pages find them.
if ! build/release/bin/kvcap pages --json >/dev/null 2>&1; then
  build/release/bin/kvcap register >/dev/null
fi
if [ "$#" -eq 0 ]; then
  set -- record -o build/release/capture.mkv --for 10
fi
exec build/release/bin/kvcap "$@"
