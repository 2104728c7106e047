#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite in every configuration: a normal build, one with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the 32-bit Windows build, whose tests run
# under Wine. Exits non-zero on the first failure.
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

# The build's throwaway Wine prefix (the build runs p2pdb.exe in it too); its wineserver is
# stopped at the end, whatever the outcome. Two test programs at a time: Wine's server has
# failed with more sharing it.
prefix="$root/build/windows/wine-prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
echo "== windows: build"
"$root/scripts/build.sh" windows
echo "== windows: test under Wine"
"$root/scripts/wine-prefix.sh" create "$prefix"
ctest --test-dir "$root/build/windows" --output-on-failure -j 2

echo "all tests passed in every configuration"
