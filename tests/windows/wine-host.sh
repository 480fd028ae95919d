#!/bin/sh
# Starts the Windows zerod25od-host.exe under Wine, for a driver that speaks the native-messaging
# framing on this script's stdin/stdout. ZEROD_WINE_RUN: scripts/wine32-run.sh or
# scripts/wine-run.sh; ZEROD_WIN_HOST: the program. The arguments are the host's.
if [ -z "$ZEROD_WINE_RUN" ] || [ -z "$ZEROD_WIN_HOST" ]; then
  echo "wine-host.sh: set ZEROD_WINE_RUN and ZEROD_WIN_HOST" >&2
  exit 2
fi
exec "$ZEROD_WINE_RUN" "$ZEROD_WIN_HOST" "$@"
