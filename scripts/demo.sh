#!/usr/bin/env bash
# The main job, end to end, on a machine of its own below the build directory.
set -euo pipefail
build=${1:-build}
machine=$build/demo-machine
rm -rf "$machine"
mkdir -p "$machine/LocalLow" "$machine/AppData" "$machine/Windows" "$machine/registry"
export ZEROD_LOCALAPPDATALOW=$PWD/$machine/LocalLow APPDATA=$PWD/$machine/AppData
export ZEROD_WINDOWS_DIR=$PWD/$machine/Windows ZEROD_REGISTRY_DIR=$PWD/$machine/registry

echo "== reports written through the real log"
"$build/bin/zerod25od-demo"
echo
echo "== the log read back with zerod25od-log ($("$build/bin/zerod25od-log" --path))"
"$build/bin/zerod25od-log"
