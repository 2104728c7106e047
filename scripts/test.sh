#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite in both configurations: a normal build and one
# with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on the first failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/setup.sh"
"$root/scripts/check-format.sh"

for config in release asan; do
  echo "== $config: build"
  "$root/scripts/build.sh" "$config"
  echo "== $config: test"
  ctest --test-dir "$root/build/$config" --output-on-failure -j "$jobs"
done

echo "== benchmarks build and run once"
"$root/build/release/bin/p2pdetect_bench" --benchmark_min_time=0.01 >/dev/null
echo "all tests passed in both configurations"
