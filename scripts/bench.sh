#!/usr/bin/env bash
# Runs every benchmark program of a release build and every scripts/*-bench.sh, then prints
# one summary table of the figures they report. A step adds a row by printing a line
#   FIGURE name|ours|reference|ratio|goal
# with the ratio as speed, ours against the reference (above 1 ours is faster; bench/BenchFigure.h
# does it for C++; any program or script may print such lines).
# Usage: scripts/bench.sh [BUILD]   (default build/release)
set -euo pipefail
if [ "${1:-}" = --help ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
build=${1:-build/release}
machine=$build/bench-machine
rm -rf "$machine"
mkdir -p "$machine/LocalLow" "$machine/AppData" "$machine/Windows" "$machine/registry"
export ZEROD_LOCALAPPDATALOW=$PWD/$machine/LocalLow APPDATA=$PWD/$machine/AppData
export ZEROD_WINDOWS_DIR=$PWD/$machine/Windows ZEROD_REGISTRY_DIR=$PWD/$machine/registry
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
# The benchmark programs, then the other bench scripts (scripts/*-bench.sh BUILD).
steps=("$build"/bench/*_bench)
for script in "$(dirname "$0")"/*-bench.sh; do
  [ -x "$script" ] && steps+=("$script")
done
for step in "${steps[@]}"; do
  echo "== $(basename "$step")"
  if [[ $step == *.sh ]]; then
    command=("$step" "$build")
  else
    command=("$step" --benchmark_counters_tabular=true)
  fi
  if ! "${command[@]}" | tee -a "$figures"; then
    echo "bench: $(basename "$step") failed" >&2
    status=1
  fi
  echo
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== summary (load average before: $load_before, after: $load_after; $(nproc) cores)"
echo "ratio: ours against the reference as speed (its time over ours, or our rate over its); above 1.0 ours is faster"
grep '^FIGURE ' "$figures" | sed 's/^FIGURE //' |
  awk -F'|' 'BEGIN { OFS = " | " }
    { for (i = 1; i <= 5; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
    END {
      split("figure|ours|reference|ratio|goal", head, "|")
      for (i = 1; i <= 5; ++i) if (length(head[i]) > w[i]) w[i] = length(head[i])
      line = ""; rule = ""
      for (i = 1; i <= 5; ++i) {
        line = line sprintf("%s%-*s", i > 1 ? " | " : "", w[i], head[i])
        rule = rule sprintf("%s%s", i > 1 ? "-|-" : "", sprintf("%*s", w[i], "") )
      }
      gsub(/ /, "-", rule); print line; print rule
      for (r = 1; r <= NR; ++r) {
        line = ""
        for (i = 1; i <= 5; ++i) line = line sprintf("%s%-*s", i > 1 ? " | " : "", w[i], cell[r, i])
        print line
      }
    }'
exit $status
