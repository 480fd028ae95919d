#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build, each for SECONDS, starting from its seed corpus
# (fuzz/corpus/<target>, never changed here) and the inputs it found before
# (BUILD/fuzz-corpus/<target>). Prints one line per target: executions and coverage.
# A failing input is kept as BUILD/fuzz-artifacts/<target>-crash-...; the exit status is then 1.
# Usage: scripts/fuzz.sh BUILD SECONDS [TARGET...]
set -euo pipefail
if [ $# -lt 2 ] || [ "$1" = --help ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  [ "${1:-}" = --help ] && exit 0 || exit 2
fi
build=$(realpath "$1")
seconds=$2
shift 2
source_dir=$(realpath "$(dirname "$0")/..")
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$program")"); done
fi
# Each target gets its own machine (log folder, registry, files), in memory where possible.
machines=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}" )/zerod-fuzz.XXXXXX")
trap 'rm -rf "$machines"' EXIT
mkdir -p "$build/fuzz-artifacts"
status=0
for target in "${targets[@]}"; do
  program=$build/fuzz/$target
  if [ ! -x "$program" ]; then
    echo "fuzz: no program $program" >&2
    exit 2
  fi
  corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus" "$machines/$target"
  log=$build/fuzz-artifacts/$target.log
  if ZEROD_TEST_MACHINE=$machines/$target "$program" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=25 -rss_limit_mb=4096 -artifact_prefix="$build/fuzz-artifacts/$target-" \
      "$corpus" "$source_dir/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
  printf '%-20s %-6s executions %-10s %s\n' "$target" "$result" "${runs:-0}" "${cov:-no coverage line}"
  [ "$result" = ok ] || { grep -E 'ERROR|check failed|runtime error|SUMMARY' "$log" | head -5; echo "  log: $log"; }
done
exit $status
