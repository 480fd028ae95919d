#!/usr/bin/env bash
# Runs a 32-bit (i686) Windows program under 32-bit Wine through qemu-i386-static, with a
# time-out, in the prefix ZEROD_WINE32_PREFIX (default build/wineprefix32).
#
# Usage: scripts/wine32-run.sh PROGRAM.exe [ARGUMENTS...]
#        scripts/wine32-run.sh --init          a fresh prefix (removes the old one), server kept
#        scripts/wine32-run.sh --server-start  starts the prefix's server and keeps it running
#        scripts/wine32-run.sh --server-kill   ends the prefix's server and its processes
#        scripts/wine32-run.sh --help
#
# This kernel does not let Wine re-execute itself for i386 programs, so the Wine loader is
# copied into a folder of the build (ZEROD_WINE32_DIR, default build/wine32) whose preloader and
# server are scripts that run the real ones under QEMU; links beside it lead Wine to its
# libraries and data. QEMU_RESERVED_VA=0x81000000 keeps each process's start-up at seconds.
# Settings: ZEROD_WINE_TIMEOUT (seconds a program may run, default 300).
# Exit status: the program's; 124 when it timed out; 2 usage; 1 when Wine is not installed.
set -euo pipefail
usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}
if [ $# -lt 1 ]; then
  usage >&2
  exit 2
fi
case $1 in
  -h | --help)
    usage
    exit 0
    ;;
esac

here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${ZEROD_WINE32_PREFIX:-$here/build/wineprefix32}
dir=${ZEROD_WINE32_DIR:-$here/build/wine32}
time_limit=${ZEROD_WINE_TIMEOUT:-300}
qemu=$(command -v qemu-i386-static || true)
system_wine=/usr/lib/wine/wine
system_server=/usr/lib/wine/wineserver32
if [ -z "$qemu" ] || [ ! -f "$system_wine" ] || [ ! -f "$system_server" ]; then
  echo "wine32-run: 32-bit Wine or qemu-i386-static is missing;" \
       "install scripts/packages-windows32.txt (scripts/ensure-deps.sh)" >&2
  exit 1
fi

# The loader's folder: lib/wine/{wine,wine-preloader,wineserver}, lib/i386-linux-gnu and
# share/wine as Wine looks for them beside its own binary.
loader=$dir/lib/wine
if [ ! -x "$loader/wine" ] || ! cmp -s "$system_wine" "$loader/wine"; then
  mkdir -p "$loader" "$dir/share"
  cp "$system_wine" "$loader/wine.tmp" && mv "$loader/wine.tmp" "$loader/wine"
  printf '#!/bin/sh\nexec "%s" "$@"\n' "$qemu" >"$loader/wine-preloader"
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$qemu" "$system_server" >"$loader/wineserver"
  chmod +x "$loader/wine-preloader" "$loader/wineserver"
  ln -sfn /usr/lib/i386-linux-gnu "$dir/lib/i386-linux-gnu"
  ln -sfn /usr/share/wine "$dir/share/wine"
fi

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINESERVER=$loader/wineserver
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x81000000}

case $1 in
  --init)
    "$loader/wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    "$loader/wineserver" -p
    exec timeout --kill-after=30 "${ZEROD_WINE_INIT_TIMEOUT:-900}" "$qemu" "$loader/wine" wineboot --init
    ;;
  --server-start) exec "$loader/wineserver" -p ;;
  --server-kill) exec "$loader/wineserver" -k ;;
  -*)
    echo "wine32-run: unknown option $1" >&2
    usage >&2
    exit 2
    ;;
esac
exec timeout --kill-after=30 "$time_limit" "$qemu" "$loader/wine" "$@"
