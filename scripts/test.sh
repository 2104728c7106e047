#!/usr/bin/env bash
# Sets up, builds and runs the test suite: scripts/test.sh [STAGE...], every stage when none is
# given, in this order (each stage also works alone, and builds what it needs):
#   format   the formatting check of the C++ sources (clang-format)
#   release  the normal build (build/release) and its tests
#   asan     the build with AddressSanitizer and UndefinedBehaviorSanitizer and its tests
#   tsan     the threaded tests of the detection cache and the database cache under
#            ThreadSanitizer
#   fuzz     every parser's libFuzzer target, briefly (clang-16)
#   bench    the benchmarks, built and run once each
#   windows  the 32-bit Windows build (mingw-w64), its tests under Wine in a process table of
#            their own, and the agreement of the Linux and the Win32 machine on one Wine prefix
#   package  the Debian package and the Windows release archive, built and checked
# It installs what the chosen stages need first (scripts/setup.sh STAGE...), prints the time of
# each stage, and exits non-zero on the first failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
all_stages=(format release asan tsan fuzz bench windows package)

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=("${all_stages[@]}")
fi
for stage in "${stages[@]}"; do
  if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
    echo "test.sh: unknown stage '$stage' (${all_stages[*]})" >&2
    exit 2
  fi
done

"$root/scripts/setup.sh" "${stages[@]}"

# CTest in one build folder: ctest_build CONFIGURATION [CTEST OPTIONS...]. The tests labelled
# "package" (the installed layout, the Debian package, the Windows archive) run in the package
# stage only.
ctest_build() {
  ctest --test-dir "$root/build/$1" --output-on-failure "${@:2}"
}

stage_format() {
  "$root/scripts/check-format.sh"
}

# The agreement of the Linux and the Win32 machine runs in the windows stage.
stage_release() {
  "$root/scripts/build.sh" release
  ctest_build release -j "$jobs" -LE package -E '^LinuxWin32AgreementTest\.'
}

stage_asan() {
  "$root/scripts/build.sh" asan
  ctest_build asan -j "$jobs" -LE package
}

# Only the two test programs are built, and run directly; ThreadSanitizer fails a program (exit
# code 66) on any report.
stage_tsan() {
  "$root/scripts/build.sh" tsan module_test database_cache_test
  "$root/build/tsan/bin/module_test" \
    --gtest_filter='DetectionCacheTest.OperationsFromSeveralThreadsAtOnceNeverTearAList'
  "$root/build/tsan/bin/database_cache_test" \
    --gtest_filter='DatabaseCacheTest.ReadingsOnSeveralThreadsDecryptOnce'
}

# Each target runs for 20 seconds on one core; as many run at once as there are cores.
stage_fuzz() {
  local targets=(pe_version wine_registry wine_prefix_walk hive_walk strict_json
    machine_description catalog call_line database_walk lint cipher)
  "$root/scripts/fuzz.sh" --build-only "${targets[@]}"
  printf '%s\n' "${targets[@]}" |
    xargs -P "$jobs" -I{} bash -c '"$0" --no-build {} 20 >"$1/build/fuzz/{}.log" 2>&1 ||
      { cat "$1/build/fuzz/{}.log"; echo "fuzz: {} failed" >&2; exit 255; }' \
      "$root/scripts/fuzz.sh" "$root"
  echo "fuzz: every target ran 20 s without a finding (logs in build/fuzz/*.log)"
}

stage_bench() {
  local benchmarks=(p2pdetect_bench p2pdetect_proc_bench p2pdetect_live_scan_bench
    p2pdetect_lint_bench p2pdetect_signature_files_bench)
  "$root/scripts/build.sh" release "${benchmarks[@]}" p2pdetect_uninstall_bench
  for benchmark in "${benchmarks[@]}"; do
    "$root/build/release/bin/$benchmark" --benchmark_min_time=0.01 >/dev/null
  done
  # The uninstall searches beside their floors and hivexregedit; Wine's peer (which makes a
  # prefix with wineboot) is left to a run by hand.
  "$root/build/release/bin/p2pdetect_uninstall_bench" --benchmark_min_time=0.01 \
    --benchmark_filter='-.*WineRegQuery.*' >/dev/null
}

# The build's throwaway Wine prefix (the build runs p2pdb.exe in it too); its wineserver is
# stopped at the end, whatever the outcome. The whole run of the Windows build's tests is one
# process table of its own, the wineserver of the prefix with it: the test programs share that
# server, and see and end only what the run started. Two test programs at a time: Wine's server
# has failed with more sharing it.
stage_windows() {
  local prefix="$root/build/windows/wine-prefix"
  "$root/scripts/build.sh" windows
  # The server that the build's own run of p2pdb.exe left is stopped: the tests' server starts
  # inside their process table.
  "$root/scripts/wine-prefix.sh" stop "$prefix"
  "$root/scripts/own-process-table.sh" bash -c '
    # Its server started and kept before CTest reads the test lists from the programs.
    "$1/scripts/wine-prefix.sh" start "$2" &&
    ctest --test-dir "$1/build/windows" --output-on-failure -j 2 -LE package' \
    bash "$root" "$prefix"

  echo "== windows: the Linux machine and the Win32 machine under Wine agree on one prefix"
  cmake -S "$root" -B "$root/build/release" -DP2PDETECT_WINDOWS_BUILD_DIR="$root/build/windows" \
    >/dev/null
  "$root/scripts/build.sh" release linux_win32_agreement_test
  ctest_build release -R '^LinuxWin32AgreementTest\.'
}

stage_package() {
  "$root/scripts/build.sh" release
  ctest_build release -j "$jobs" -L package
  "$root/scripts/build.sh" windows
  ctest_build windows -L package
}

# The wineserver of the Windows build's prefix, which its build and tests start, is stopped at
# the end, whatever the outcome.
stop_wine() {
  if [ -d "$root/build/windows/wine-prefix" ] && command -v wineserver >/dev/null; then
    "$root/scripts/wine-prefix.sh" stop "$root/build/windows/wine-prefix" || true
  fi
}
trap stop_wine EXIT

started=$(date +%s)
for stage in "${stages[@]}"; do
  echo "== $stage"
  begun=$(date +%s)
  "stage_$stage"
  echo "== $stage: passed in $(($(date +%s) - begun)) s"
done
echo "all stages passed (${stages[*]}) in $(($(date +%s) - started)) s"
