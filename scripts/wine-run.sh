#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: scripts/wine-run.sh PREFIX PROGRAM [ARGS...]
# The build's emulator (CMAKE_CROSSCOMPILING_EMULATOR of the mingw toolchain): CTest runs the
# test programs through it, and the build runs its own tools through it. PREFIX is the build's
# throwaway Wine prefix, made on first use (scripts/wine-prefix.sh); its wineserver is stopped
# with `scripts/wine-prefix.sh stop PREFIX`. The program's exit status is this script's.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1"
shift
"$here/wine-prefix.sh" create "$prefix"
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
exec wine "$@"
