#!/bin/sh
# Installs the npm packages of DIR (pinned in DIR/package-lock.json) when they are missing or
# older than the lock file; LABEL names who needs them in messages. The build runs it; builds
# of one checkout take turns. No package may download a browser: the browser tests drive
# Debian's chromium and firefox-esr.
# Usage: scripts/ensure-npm-modules.sh DIR LABEL
set -eu
if [ $# -ne 2 ] || [ ! -f "$1/package-lock.json" ]; then
  echo "usage: $0 DIR LABEL  (DIR holds a package-lock.json)" >&2
  exit 2
fi
dir=$(cd "$1" && pwd)
label=$2
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "$label: node and npm are needed (Debian: apt-get install nodejs npm)" >&2
  exit 1
fi
stamp="$dir/node_modules/.package-lock.json"
fresh() { [ -f "$stamp" ] && [ ! "$dir/package-lock.json" -nt "$stamp" ]; }
fresh && exit 0
exec 9>"$dir/.ensure-modules.lock"
flock 9
if ! fresh; then
  echo "$label: installing npm packages (npm ci)"
  (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
