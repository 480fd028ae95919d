#!/usr/bin/env bash
# Runs a page in zerod25od-page against the example server, on a throwaway installation that
# zerod25od-page --install-dir makes in BUILD/example-machine (registry store, log folders, an
# install directory with a copy of the engine and a policy file); BUILD/product is only read.
#
# Usage: examples/run.sh BUILD PAGE.html [zerod25od-page options...]
#   e.g. examples/run.sh build login.html --type user=alice --type password=s3cret --click send
# PAGE.html is a path, or the name of a page of this folder.
# Prints the page host's output, then the server's lines ("server: received ...").
# ZEROD_EXAMPLE_RECORD=FILE: the server appends each submission as posted to FILE.
# Exit status: that of zerod25od-page; 1 when the installation or the server fails; 2 usage.
set -euo pipefail
usage() {
  sed -n '6,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
case "${1:-}" in
  -h|--help) sed -n '6,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -ge 2 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$1" ] || { echo "run.sh: no build folder $1" >&2; exit 2; }
build=$(cd "$1" && pwd)
[ -x "$build/bin/zerod25od-page" ] || { echo "run.sh: $1 has no bin/zerod25od-page" >&2; exit 2; }
page=$2
shift 2
if [ ! -f "$page" ]; then
  [ -f "$here/$page" ] || { echo "run.sh: no page $page (neither a file nor an example page)" >&2; exit 2; }
  page=$here/$page
fi

machine=$build/example-machine
mkdir -p "$machine"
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
"$build/bin/zerod25od-page" "$page" --install-dir "$machine" \
  --url "http://127.0.0.1:$port/$(basename "$page")" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
trap - EXIT
grep -v '^listening on' "$serverlog" | sed 's/^/server: /' || true
exit $status
