#!/usr/bin/env bash
# Warnings are errors in this (test) build and not in a release build: a release tree configured
# from the same sources compiles without -Werror.
# Usage: werror_test.sh TEST-BUILD SOURCE SCRATCH
set -euo pipefail
build=$1 source=$2 scratch=$3
fail() { echo "werror_test: $*" >&2; exit 1; }
grep -q -- '-Werror' "$build/compile_commands.json" || fail "the test build compiles without -Werror"
rm -rf "$scratch"
cmake -S "$source" -B "$scratch" -DCMAKE_BUILD_TYPE=Release -DZEROD_TESTS=OFF >"$scratch.log" 2>&1 ||
  { cat "$scratch.log" >&2; fail "the release tree does not configure"; }
[ -s "$scratch/compile_commands.json" ] || fail "no compile_commands.json in the release tree"
if grep -q -- '-Werror' "$scratch/compile_commands.json"; then
  grep -m1 -- '-Werror' "$scratch/compile_commands.json" >&2
  fail "the release build treats warnings as errors"
fi
cmake -S "$source" -B "$scratch" -DZEROD_WERROR=ON >"$scratch.log" 2>&1 || fail "reconfigure failed"
grep -q -- '-Werror' "$scratch/compile_commands.json" || fail "ZEROD_WERROR=ON does not add -Werror"
rm -rf "$scratch" "$scratch.log"
echo "werror_test: -Werror in the test build and with ZEROD_WERROR=ON, not in a release build"
