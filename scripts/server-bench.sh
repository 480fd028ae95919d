#!/usr/bin/env bash
# The server kits' figures: decryptions per second of a 2,048-bit E2E text (its two parts: two
# private-key operations) and Tovel text (one block: one operation) in Node, Python (with
# Debian's cryptography, and with pip's where a python3 with it is on the PATH) and Java, against
# OpenSSL's own RSA 2,048 private-key operations (openssl speed) in the same run; and what a
# forged post costs each kit: one of 1 Mi characters (refused before any RSA work, goal under
# 10 ms) and one as long as the size limit lets through (as many blocks as a 64 KiB text has,
# every one decrypted).
# ratio = the kit's texts per second / OpenSSL's for the same number of operations.
# Usage: scripts/server-bench.sh [BUILD]   (BUILD holds server/maven-repo with the Java kit)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$build/server-bench
rm -rf "$work"
mkdir -p "$work/classes"
jar=$(find -L "$build/server/maven-repo" -name 'zerod25od-server-*.jar' ! -name '*-sources.jar' | head -n 1)
[ -n "$jar" ] || { echo "server-bench: no Java kit in $build/server/maven-repo" >&2; exit 1; }

# The 2,048-bit key and a 13-byte text of the shared vectors; forged posts of a valid block
# repeated (1 Mi characters; as many blocks as a 64 KiB text has: 747 at 2,048 bits).
node -e '
  const fs = require("fs"), path = require("path");
  const [vectors, out] = process.argv.slice(1);
  const v = JSON.parse(fs.readFileSync(vectors, "utf8"));
  const t = v.texts.find((x) => x.key === "rsa2048" && x.name === "13 bytes");
  const block = t.tovel.split(" ")[0];
  const limit = Math.ceil(4 * Math.ceil(65536 / 3) / 117);
  const files = {
    "key.pem": v.keys.rsa2048.pkcs8, e2e1: t.e2e[0], e2e2: t.e2e[1], tovel: t.tovel, expected: t.text_hex,
    "forged-1mi": Array(Math.floor((1 << 20) / (block.length + 1))).fill(block).join(" "),
    "forged-limit": Array(limit).fill(block).join(" "),
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(out, name), text);
  fs.writeFileSync(path.join(out, "limit-blocks"), String(limit));
' "$root/server/vectors.json" "$work"
limit_blocks=$(cat "$work/limit-blocks")

# Python with pip's cryptography: a python3 on the PATH other than Debian's, with cryptography.
pip_python=$(command -v python3 || true)
if [ -z "$pip_python" ] || [ "$(readlink -f "$pip_python")" = "$(readlink -f /usr/bin/python3)" ] ||
   ! "$pip_python" -c 'import cryptography' 2>/dev/null; then
  pip_python=
fi
cryptography_version() { "$1" -c 'import cryptography; print(cryptography.__version__)'; }

# openssl speed divides by user CPU time, as the kits' figures do.
openssl_rate() {
  openssl speed -mr -seconds 3 rsa2048 2>/dev/null | sed -n 's/^+F2:[0-9]*:2048:\([0-9.]*\):.*/\1/p'
}
before=$(openssl_rate)
node "$root/bench/server/bench.js" "$work" >"$work/node.txt"
/usr/bin/python3 "$root/bench/server/bench.py" "$work" >"$work/python.txt"
kits=(node python)
declare -A label=([node]=node [python]="python (cryptography $(cryptography_version /usr/bin/python3))" [java]=java)
declare -A goal=([node]=- [python]=- [python-pip]=">= 0.5" [java]=">= 0.6")
if [ -n "$pip_python" ]; then
  "$pip_python" "$root/bench/server/bench.py" "$work" >"$work/python-pip.txt"
  kits+=(python-pip)
  label[python-pip]="python (pip's cryptography $(cryptography_version "$pip_python"))"
fi
javac --release 17 -cp "$jar" -d "$work/classes" "$root/bench/server/Bench.java"
java -cp "$jar:$work/classes" Bench "$work" >"$work/java.txt"
kits+=(java)
after=$(openssl_rate)
# OpenSSL's figure of the run: the mean of its two measurements around the kits.
openssl=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", (a + b) / 2 }')

echo "openssl speed rsa2048: $openssl private-key operations per second"
[ -n "$pip_python" ] || echo "no python3 with pip's cryptography on the PATH: Python with Debian's only"
printf '%-40s %-6s %8s %12s %8s\n' kit scheme "RSA ops" "texts/s" ratio
for kit in "${kits[@]}"; do
  while read -r scheme rate; do
    case $scheme in e2e) ops=2 ;; tovel) ops=1 ;; *) continue ;; esac
    awk -v k="${label[$kit]}" -v s="$scheme" -v o="$ops" -v r="$rate" -v ssl="$openssl" \
      'BEGIN { printf "%-40s %-6s %8d %12.1f %8.2f\n", k, s, o, r, r / (ssl / o) }'
  done <"$work/$kit.txt"
done
# Rows of make bench's summary table: the kit's texts per second against what OpenSSL's
# private-key operations give for the same text (ratio ours / reference); the forged posts'
# cost, the one at the limit against OpenSSL's time for as many operations.
for kit in "${kits[@]}"; do
  while read -r scheme value; do
    case $scheme in
      e2e | tovel)
        ops=1
        [ "$scheme" = e2e ] && ops=2
        awk -v k="${label[$kit]}" -v s="$scheme" -v o="$ops" -v r="$value" -v ssl="$openssl" -v g="${goal[$kit]}" \
          'BEGIN { printf "FIGURE server kit %s, %s text 2048 bits|%.0f texts/s|openssl %.0f texts/s|%.2f|%s\n",
                   k, s, r, ssl / o, r / (ssl / o), g }'
        ;;
      forged-1mi)
        awk -v k="${label[$kit]}" -v t="$value" \
          'BEGIN { printf "FIGURE server kit %s, forged post of 1 Mi characters (refused)|%.1f us|-|-|< 10 ms\n", k, t * 1e6 }'
        ;;
      forged-limit)
        awk -v k="${label[$kit]}" -v t="$value" -v n="$limit_blocks" -v ssl="$openssl" \
          'BEGIN { printf "FIGURE server kit %s, forged post at the 64 KiB limit (%d blocks, 2048 bits)|%.0f ms|openssl %.0f ms|%.2f|-\n",
                   k, n, t * 1e3, n / ssl * 1e3, (n / ssl) / t }'
        ;;
    esac
  done <"$work/$kit.txt"
done
