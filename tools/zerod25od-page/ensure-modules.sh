#!/bin/sh
# Installs the page host's npm packages (pinned in package-lock.json) when they are missing
# or older than the lock file. The build runs it; builds of one checkout take turns.
set -eu
dir=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "zerod25od-page: node and npm are needed (Debian: apt-get install nodejs npm)" >&2
  exit 1
fi
stamp="$dir/node_modules/.package-lock.json"
fresh() { [ -f "$stamp" ] && [ ! "$dir/package-lock.json" -nt "$stamp" ]; }
fresh && exit 0
exec 9>"$dir/.ensure-modules.lock"
flock 9
if ! fresh; then
  echo "zerod25od-page: installing npm packages (npm ci)"
  (cd "$dir" && npm ci --no-audit --no-fund)
fi
