#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the ASan+UBSan preset runs all of them,
# the TSan preset the executables that run threads. Pass preset names to run only those (e.g.
# scripts/test.sh debug for a quick unsanitized run); --long adds the long stress and soak scenarios
# (run under ASan+UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
long=0
presets=()
for arg in "$@"; do
  case "$arg" in
    --long) long=1 ;;
    *) presets+=("$arg") ;;
  esac
done
[ ${#presets[@]} -eq 0 ] && presets=(asan tsan)
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  ctest --preset "$preset" -j"$(nproc)"
  echo "=== $preset: $((SECONDS - start)) s ==="
done
if [ "$long" -eq 1 ]; then
  echo "=== long ==="
  export KV_LONG_TESTS=1
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$(nproc)"
  ctest --preset long -j"$(nproc)"
fi
