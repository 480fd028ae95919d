#!/usr/bin/env bash
# The server kits' figures: decryptions per second of a 2,048-bit E2E text (its two parts: two
# private-key operations) and Tovel text (one block: one operation) in Node, Python and Java,
# against OpenSSL's own RSA 2,048 private-key operations (openssl speed) in the same run.
# ratio = OpenSSL's operations per second / the kit's texts per second (2 is par for E2E).
# Usage: scripts/server-bench.sh [BUILD]   (BUILD holds server/zerod25od-server.jar)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$build/server-bench
rm -rf "$work"
mkdir -p "$work/classes"

# The 2,048-bit key and a 13-byte text of the shared vectors.
node -e '
  const fs = require("fs"), path = require("path");
  const [vectors, out] = process.argv.slice(1);
  const v = JSON.parse(fs.readFileSync(vectors, "utf8"));
  const t = v.texts.find((x) => x.key === "rsa2048" && x.name === "13 bytes");
  const files = { "key.pem": v.keys.rsa2048.pkcs8, e2e1: t.e2e[0], e2e2: t.e2e[1], tovel: t.tovel, expected: t.text_hex };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(out, name), text);
' "$root/server/vectors.json" "$work"

# openssl speed divides by user CPU time, as the kits' figures do.
openssl_rate() {
  openssl speed -mr -seconds 3 rsa2048 2>/dev/null | sed -n 's/^+F2:[0-9]*:2048:\([0-9.]*\):.*/\1/p'
}
before=$(openssl_rate)
node "$root/bench/server/bench.js" "$work" >"$work/node.txt"
/usr/bin/python3 "$root/bench/server/bench.py" "$work" >"$work/python.txt"
javac --release 17 -cp "$build/server/zerod25od-server.jar" -d "$work/classes" "$root/bench/server/Bench.java"
java -cp "$build/server/zerod25od-server.jar:$work/classes" Bench "$work" >"$work/java.txt"
after=$(openssl_rate)
# OpenSSL's figure of the run: the mean of its two measurements around the kits.
openssl=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", (a + b) / 2 }')

echo "openssl speed rsa2048: $openssl private-key operations per second"
printf '%-8s %-6s %8s %12s %8s\n' kit scheme "RSA ops" "texts/s" ratio
for kit in node python java; do
  while read -r scheme rate; do
    ops=1
    [ "$scheme" = e2e ] && ops=2
    awk -v k="$kit" -v s="$scheme" -v o="$ops" -v r="$rate" -v ssl="$openssl" \
      'BEGIN { printf "%-8s %-6s %8d %12.1f %8.2f\n", k, s, o, r, ssl / r }'
  done <"$work/$kit.txt"
done
# Rows of make bench's summary table: the kit's texts per second against what OpenSSL's
# private-key operations give for the same text (ratio ours / reference; no goal is set).
for kit in node python java; do
  while read -r scheme rate; do
    ops=1
    [ "$scheme" = e2e ] && ops=2
    awk -v k="$kit" -v s="$scheme" -v o="$ops" -v r="$rate" -v ssl="$openssl" \
      'BEGIN { printf "FIGURE server kit %s, %s text 2048 bits|%.0f texts/s|openssl %.0f texts/s|%.2f|-\n",
               k, s, r, ssl / o, r / (ssl / o) }'
  done <"$work/$kit.txt"
done
