#!/usr/bin/env bash
# The throwaway Wine prefix that the Windows build's programs run in:
#   scripts/wine-prefix.sh create PREFIX   makes it (once; quick when it exists) and starts its
#                                          wineserver
#   scripts/wine-prefix.sh stop PREFIX     stops that prefix's wineserver and every program left
#                                          in it; nothing to do when none runs
# A 64-bit prefix: Debian's wineserver is 64-bit, and the 32-bit programs run in it under WoW64.
# Several callers may create the same prefix at once; one does, the others wait for it.
set -euo pipefail

usage() {
  echo "usage: wine-prefix.sh create|stop PREFIX" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action="$1"
prefix="$2"
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer, and no desktop menus or file associations for the user.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

case "$action" in
  create)
    if [ -f "$prefix/system.reg" ] && [ -f "$prefix/.p2pdetect-ready" ]; then
      exit 0
    fi
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -f "$prefix/.p2pdetect-ready" ]; then
      # A prefix left half made by an interrupted run is made again from scratch.
      rm -rf "$prefix"
      wineboot -i >/dev/null 2>&1
      # wineboot returns before the prefix's registry is written; waiting for the server makes
      # sure it is complete.
      wineserver -w
      touch "$prefix/.p2pdetect-ready"
    fi
    ;;
  stop)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
    fi
    ;;
  *) usage ;;
esac
