#!/usr/bin/env bash
# Builds one libFuzzer target of fuzz/ and runs it for a while: scripts/fuzz.sh TARGET SECONDS
# (TARGET as in fuzz/CMakeLists.txt, e.g. pe_version). Built with clang-16 into build/fuzz.
#   scripts/fuzz.sh --build-only TARGET...       only builds those targets
#   scripts/fuzz.sh --no-build TARGET SECONDS    runs a target built before (several such runs
#                                                can go on at once)
# The run starts from the committed seeds (fuzz/corpus/TARGET), copied into a working corpus
# in build/fuzz/corpus/TARGET that keeps what earlier runs found; the committed seeds are
# never changed. Exits non-zero on any finding (a crash, a sanitizer's report, a failed check of
# the target, a timeout, too much memory); the input that caused it is left in
# build/fuzz/findings/TARGET/ and can be run again with: build/fuzz/TARGET_fuzz INPUT
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
usage() {
  echo "usage: fuzz.sh [--no-build] TARGET SECONDS, or fuzz.sh --build-only TARGET..." >&2
  exit 2
}
configure_and_build() {
  local launcher=-UCMAKE_CXX_COMPILER_LAUNCHER
  if [ "${P2PDETECT_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
    launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  fi
  CC="${FUZZ_CC:-clang-16}" CXX="${FUZZ_CXX:-clang++-16}" \
    cmake -S "$root/fuzz" -B "$build" -G Ninja -DP2PDETECT_WARNINGS_AS_ERRORS=ON "$launcher" \
    >/dev/null
  cmake --build "$build" --target "${@/%/_fuzz}"
}

if [ "${1:-}" = "--build-only" ]; then
  shift
  [ $# -gt 0 ] || usage
  configure_and_build "$@"
  exit 0
fi
build_first=1
if [ "${1:-}" = "--no-build" ]; then
  build_first=0
  shift
fi
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  usage
fi
target="$1"
seconds="$2"
if [ "$build_first" -eq 1 ]; then
  configure_and_build "$target"
fi

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
if [ -d "$root/fuzz/corpus/$target" ]; then
  cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
fi
options=(
  -max_total_time="$seconds"
  -timeout=10            # seconds for one input: a parser that takes longer loops
  -rss_limit_mb=2048
  -malloc_limit_mb=512   # one allocation beyond this is a finding
  -max_len=16384
  -print_final_stats=1
  -artifact_prefix="$findings/"
)
if [ -f "$root/fuzz/$target.dict" ]; then
  options+=(-dict="$root/fuzz/$target.dict")
fi
# The symbolizer of the sanitizers' own version names the frames of a finding's stack.
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
fi
echo "== fuzz $target for ${seconds}s (corpus $corpus)"
exec "$build/${target}_fuzz" "${options[@]}" "$corpus"
