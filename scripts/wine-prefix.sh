#!/usr/bin/env bash
# The throwaway Wine prefix that the Windows build's programs run in:
#   scripts/wine-prefix.sh create PREFIX   makes it, once (quick when it exists)
#   scripts/wine-prefix.sh start PREFIX    makes it and starts its wineserver, kept running until
#                                          stopped: Debian's wineserver otherwise quits with its
#                                          last program, and every program would wait ~1 s for a
#                                          new one
#   scripts/wine-prefix.sh stop PREFIX     stops that prefix's wineserver and every program left
#                                          in it; nothing to do when none runs
# A 64-bit prefix: Debian's wineserver is 64-bit, and the 32-bit programs run in it under WoW64.
# Several callers may create the same prefix at once; one does, the others wait for it.
set -euo pipefail

usage() {
  echo "usage: wine-prefix.sh create|start|stop PREFIX" >&2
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

create() {
  if [ -f "$prefix/.p2pdetect-ready" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.p2pdetect-ready" ]; then
      # A prefix left half made by an interrupted run is made again from scratch.
      rm -rf "$prefix"
      if ! wineboot -i >/dev/null 2>&1; then
        echo "wine-prefix.sh: wineboot cannot make the prefix $prefix" >&2
        exit 1
      fi
      # wineboot returns before the prefix is written out; the server finishes it.
      wineserver -w
      touch "$prefix/.p2pdetect-ready"
    fi
  ) 9>"$prefix.lock"
}

case "$action" in
  create) create ;;
  start)
    create
    # A server that is still running (one that quits with its last program, or one of an
    # earlier run) cannot be made to stay: it is stopped first. The prefix is this build's own.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Detached, and holding none of the caller's streams: CTest waits for a test's output to
    # close, and a process of Wine's own that a test program started (services.exe and the
    # services it starts on demand) would hold it open as long as the server runs. Booting the
    # session here starts them with nothing attached.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
    fi
    ;;
  *) usage ;;
esac
