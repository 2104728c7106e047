#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh release|asan|tsan|windows [targets...]
# asan adds AddressSanitizer and UndefinedBehaviorSanitizer, tsan ThreadSanitizer (build/tsan).
# windows is the 32-bit Windows build (mingw-w64, cmake/toolchains/i686-w64-mingw32.cmake); its
# tests run under Wine (scripts/wine-run.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
shift || true

# Warnings are errors in every configuration the project builds itself.
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DP2PDETECT_SANITIZE=ON -DP2PDETECT_BENCHMARKS=OFF) ;;
  # ThreadSanitizer, optimised a little (its checks slow a debug build down several times over).
  tsan)
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g"
      -DP2PDETECT_SANITIZE_THREAD=ON -DP2PDETECT_BENCHMARKS=OFF)
    ;;
  windows)
    # Optimised as the release build (-O2), without debug information: the build is for running
    # under Wine, and compiles a third faster without it.
    flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
      "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/i686-w64-mingw32.cmake")
    ;;
  *) echo "build.sh: unknown configuration '$config' (release, asan, tsan or windows)" >&2; exit 2 ;;
esac
flags+=(-DP2PDETECT_WARNINGS_AS_ERRORS=ON)
# Compilations are cached where ccache is installed (P2PDETECT_CCACHE=0 turns it off): a build
# made again from scratch, or after switching branches, compiles only what changed.
if [ "${P2PDETECT_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  flags+=(-UCMAKE_CXX_COMPILER_LAUNCHER)
fi

dir="$root/build/$config"
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$dir" --target "$@"
else
  cmake --build "$dir"
fi
