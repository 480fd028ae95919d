#!/bin/sh
# Installs the browser tests' npm packages (puppeteer-core, pinned in package-lock.json) when
# they are missing or older than the lock file. The build runs it; builds of one checkout take
# turns. No browser is downloaded: the tests drive Debian's chromium and firefox-esr.
set -eu
dir=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "browser tests: node and npm are needed (Debian: apt-get install nodejs npm)" >&2
  exit 1
fi
stamp="$dir/node_modules/.package-lock.json"
fresh() { [ -f "$stamp" ] && [ ! "$dir/package-lock.json" -nt "$stamp" ]; }
fresh && exit 0
exec 9>"$dir/.ensure-modules.lock"
flock 9
if ! fresh; then
  echo "browser tests: installing npm packages (npm ci)"
  (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
