#!/usr/bin/env bash
# Sets up, builds the module, the host program and the bundled data, and scans the example
# workstation: for every product of the catalog, whether it is installed and running, and its
# networks. Extra arguments go to `p2pdetect scan` (e.g. --json, --verbose).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >/dev/null
"$root/scripts/build.sh" release p2pdetect_host p2pdetect_module >/dev/null
exec "$root/build/release/bin/p2pdetect" scan --machine "$root/examples/workstation.json" "$@"
