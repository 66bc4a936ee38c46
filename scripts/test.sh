#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the debug preset, then the sanitizer
# presets (ASan+UBSan, TSan). Pass preset names to run only those, e.g. scripts/test.sh debug.
# --long also runs the long soaks (label long), which otherwise skip themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
presets=()
for arg in "$@"; do
  if [ "$arg" = "--long" ]; then
    export KV_LONG_TESTS=1
  else
    presets+=("$arg")
  fi
done
[ ${#presets[@]} -eq 0 ] && presets=(debug asan tsan)
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  ctest --preset "$preset" -j"$(nproc)"
done
