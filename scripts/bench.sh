#!/usr/bin/env bash
# Runs every benchmark program of a release build; each prints its own figures.
set -euo pipefail
build=${1:-build/release}
machine=$build/bench-machine
rm -rf "$machine"
mkdir -p "$machine/LocalLow" "$machine/AppData" "$machine/Windows" "$machine/registry"
export ZEROD_LOCALAPPDATALOW=$PWD/$machine/LocalLow APPDATA=$PWD/$machine/AppData
export ZEROD_WINDOWS_DIR=$PWD/$machine/Windows ZEROD_REGISTRY_DIR=$PWD/$machine/registry
for program in "$build"/bench/*_bench; do
  echo "== $(basename "$program")"
  "$program" --benchmark_counters_tabular=true
  echo
done
