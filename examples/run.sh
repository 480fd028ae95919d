#!/usr/bin/env bash
# Runs an example page in zerod25od-page against the example server, with an installation on
# a machine of its own below the build directory: the registry's InstallPath names the
# build's product directory, which gets a policy file; the server's key is made once.
#
# Usage: examples/run.sh BUILD PAGE.html [zerod25od-page options...]
#   e.g. examples/run.sh build login.html --type user=alice --type password=s3cret --click send
# Prints the page host's output, then the server's lines ("server: received ...").
# ZEROD_EXAMPLE_RECORD=FILE: the server appends each submission as posted to FILE.
# Exit status: that of zerod25od-page; 1 when the installation or the server fails; 2 usage.
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
page=$2
shift 2
[ -f "$here/$page" ] || { echo "run.sh: no example page $page" >&2; exit 2; }

machine=$build/example-machine
mkdir -p "$machine/LocalLow" "$machine/AppData" "$machine/Windows" "$machine/registry"
export ZEROD_LOCALAPPDATALOW=$machine/LocalLow APPDATA=$machine/AppData
export ZEROD_WINDOWS_DIR=$machine/Windows ZEROD_REGISTRY_DIR=$machine/registry

product=$build/product
"$build/bin/zerod25od-reg" add 'HKLM\SOFTWARE\Kestor\VRT\Brennick 2.5' /v InstallPath \
  /d "$product" /f >/dev/null
printf '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n[kesvrt]\r\nallowstop=1\r\nallowed=127.0.0.1\r\n' |
  "$build/bin/zerod25od-policy" encode --form binary - "$product/vrtinfo.ui"
key=$machine/server-key.pem
[ -f "$key" ] || "$build/bin/zerod25od-e2e" keygen --bits 1024 --out "$key" >/dev/null

serverlog=$machine/server.log
record=()
[ -n "${ZEROD_EXAMPLE_RECORD:-}" ] && record=(--record "$ZEROD_EXAMPLE_RECORD")
node "$here/server.js" --key "$key" --port 0 "${record[@]}" >"$serverlog" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$serverlog")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: the example server did not start:" >&2
  cat "$serverlog" >&2
  exit 1
fi

status=0
"$build/bin/zerod25od-page" "$here/$page" --url "http://127.0.0.1:$port/$page" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
trap - EXIT
grep -v '^listening on' "$serverlog" | sed 's/^/server: /' || true
exit $status
