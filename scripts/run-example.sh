#!/usr/bin/env bash
# Sets up, builds the module and the example host, and runs the example on the example
# workstation: the module's version and, for each of its products, whether it is running.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >/dev/null
"$root/scripts/build.sh" release p2pdetect_example p2pdetect_module >/dev/null
exec "$root/build/release/bin/p2pdetect_example" "$root/examples/workstation.json" 8700 8310 8550 8200 8400
