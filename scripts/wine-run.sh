#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: scripts/wine-run.sh PREFIX PROGRAM [ARGS...]
# The build's emulator (CMAKE_CROSSCOMPILING_EMULATOR of the mingw toolchain): CTest runs the
# test programs through it, and the build runs its own tools through it. PREFIX is the build's
# throwaway Wine prefix, made on first use (scripts/wine-prefix.sh); its wineserver is stopped
# with `scripts/wine-prefix.sh stop PREFIX`. The program's exit status is this script's.
#
# The program's output and error reach the caller once it has ended, from files: a process of
# Wine's own that the program starts on demand (explorer.exe for the desktop) inherits them and
# lives on after it, and would hold the caller's pipes open, so that CTest would wait for it.
# A program still running after P2PDETECT_WINE_RUN_SECONDS (default 100, below the tests' CTest
# timeout, so that what it printed is still shown) is stopped, and the status is 124.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1"
shift
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
"$here/wine-prefix.sh" create "$prefix"
# The program runs in a process table of the tests' own only where the namespace that
# P2PTEST_PROCESS_TABLE names is the one this runs in (scripts/own-process-table.sh); it is not
# handed on otherwise.
if [ -n "${P2PTEST_PROCESS_TABLE:-}" ] &&
  [ "$P2PTEST_PROCESS_TABLE" != "$(readlink /proc/self/ns/pid 2>/dev/null)" ]; then
  unset P2PTEST_PROCESS_TABLE
fi
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

capture="$(mktemp -d "$prefix.run.XXXXXX")"
relay() {
  cat "$capture/out"
  cat "$capture/err" >&2
  rm -rf "$capture"
}
trap relay EXIT
seconds="${P2PDETECT_WINE_RUN_SECONDS:-100}"
status=0
timeout --kill-after=5 "$seconds" wine "$@" >"$capture/out" 2>"$capture/err" || status=$?
# 139: the Wine loader itself died of SIGSEGV (seen now and then as a program exits, after it
# printed its results). A crash of the Windows program is not this status: Wine reports it with
# the program's own exception code. Such a run is made once more, and its outcome is the one.
if [ "$status" -eq 139 ]; then
  status=0
  timeout --kill-after=5 "$seconds" wine "$@" >"$capture/out" 2>"$capture/err" || status=$?
  echo "wine-run.sh: Wine itself crashed (SIGSEGV) running $1; it was run once more" \
    >>"$capture/err"
fi
if [ "$status" -eq 124 ]; then
  echo "wine-run.sh: $1 still ran after $seconds s and was stopped" >>"$capture/err"
fi
exit "$status"
