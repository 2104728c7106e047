#!/usr/bin/env bash
# The main job: checks that the packages the build needs are installed (installing only missing
# ones), builds into build/release what the scan needs (the core library, the module, the
# programs p2pdetect and p2pdb, the bundled catalog and database: the target `programs`, not the
# tests and benchmarks) and scans the example workstation: for every product of the catalog,
# whether it is installed and running, and its networks. Extra arguments go to `p2pdetect scan`
# (e.g. --json, --verbose).
#
# Standard output carries only the scan's answer; the check, the build's progress and a line
# per stage go to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

echo "scan.sh: checking the packages the build needs" >&2
"$root/scripts/setup.sh" build >&2
echo "scan.sh: building build/release" >&2
"$root/scripts/build.sh" release programs >&2
echo "scan.sh: scanning examples/workstation.json" >&2
exec "$root/build/release/bin/p2pdetect" scan --machine "$root/examples/workstation.json" "$@"
