#!/usr/bin/env bash
# GetText4 called from page script in headless Chromium through the extension and zerod25od-host
# (median of 100 calls). Usage: scripts/browser-bench.sh [BUILD]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-npm-modules.sh" "$root/testing/browsers" "browser harness"
exec node "$root/scripts/browser-bench.js" "${1:-build/release}"
