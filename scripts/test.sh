#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite in every configuration: a normal build, one with
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests of the caches under
# ThreadSanitizer, and the 32-bit Windows build, whose tests run under Wine. Exits non-zero on the
# first failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/setup.sh"
"$root/scripts/check-format.sh"

for config in release asan; do
  echo "== $config: build"
  "$root/scripts/build.sh" "$config"
  echo "== $config: test"
  # The agreement of the Linux and the Win32 machine runs after the Windows build, below.
  ctest --test-dir "$root/build/$config" --output-on-failure -j "$jobs" \
    -E '^LinuxWin32AgreementTest\.'
done

echo "== tsan: the concurrency tests of the detection cache and the database cache"
# Only the two test programs are built, and run directly; ThreadSanitizer fails a program (exit
# code 66) on any report.
"$root/scripts/build.sh" tsan module_test database_cache_test
"$root/build/tsan/bin/module_test" \
  --gtest_filter='DetectionCacheTest.OperationsFromSeveralThreadsAtOnceNeverTearAList'
"$root/build/tsan/bin/database_cache_test" \
  --gtest_filter='DatabaseCacheTest.ReadingsOnSeveralThreadsDecryptOnce'

echo "== fuzz: every parser's libFuzzer target, briefly (clang-16)"
for target in pe_version wine_registry strict_json machine_description catalog call_line \
  database_walk lint cipher; do
  "$root/scripts/fuzz.sh" "$target" 20
done

echo "== benchmarks build and run once"
"$root/build/release/bin/p2pdetect_bench" --benchmark_min_time=0.01 >/dev/null
"$root/build/release/bin/p2pdetect_proc_bench" --benchmark_min_time=0.01 >/dev/null
"$root/build/release/bin/p2pdetect_lint_bench" --benchmark_min_time=0.01 >/dev/null

# The build's throwaway Wine prefix (the build runs p2pdb.exe in it too); its wineserver is
# stopped at the end, whatever the outcome. Two test programs at a time: Wine's server has
# failed with more sharing it.
prefix="$root/build/windows/wine-prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
echo "== windows: build"
"$root/scripts/build.sh" windows
echo "== windows: test under Wine"
# Its server started and kept before CTest reads the test lists from the programs: the server
# that the build's own run of p2pdb.exe left may be quitting just as a program connects.
"$root/scripts/wine-prefix.sh" start "$prefix"
ctest --test-dir "$root/build/windows" --output-on-failure -j 2

echo "== release: the Linux machine and the Win32 machine under Wine agree on one prefix"
cmake -S "$root" -B "$root/build/release" -DP2PDETECT_WINDOWS_BUILD_DIR="$root/build/windows" \
  >/dev/null
"$root/scripts/build.sh" release linux_win32_agreement_test
ctest --test-dir "$root/build/release" --output-on-failure -R '^LinuxWin32AgreementTest\.'

echo "== windows: release archive"
(cd "$root/build/windows" && cpack >/dev/null)
python3 - "$root"/build/windows/p2pdetect-*-win32.zip <<'PY'
import sys, zipfile
names = {n.split("/", 1)[1] for n in zipfile.ZipFile(sys.argv[1]).namelist() if "/" in n}
wanted = ["bin/TALVOCore.dll", "bin/p2pdetect.dll", "bin/p2pdetect.exe", "bin/p2pdb.exe",
          "bin/products.json", "bin/V2AZED_Detection_Database.dat",
          "bin/V2AZED_Detection_Database.key", "include/p2pdetect/Exports.h",
          "loading-the-module.txt"]
missing = [w for w in wanted if w not in names]
if not any(n.startswith("bin/libgcrypt-") for n in names):
    missing.append("bin/libgcrypt-*.dll")
if missing:
    sys.exit("release archive lacks: " + ", ".join(missing))
print("release archive:", sys.argv[1].rsplit("/", 1)[1])
PY

echo "all tests passed in every configuration"
