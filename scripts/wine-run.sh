#!/usr/bin/env bash
# Runs a Windows program under wine64 in the test prefix: ZEROD_WINEPREFIX, else build/wineprefix.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#        scripts/wine-run.sh --server-wait | --server-kill   (the prefix's wineserver)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${ZEROD_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
server=$(dirname "$(readlink -f "$wine")")/wineserver
case $1 in
  --server-wait) exec "$server" -w ;;
  --server-kill) exec "$server" -k ;;
esac
exec "$wine" "$@"
