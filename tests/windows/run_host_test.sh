#!/usr/bin/env bash
# The Windows host test with the POSIX side around it. Makes the server's RSA key (zerod25od-e2e
# keygen) and the policy files (zerod25od-policy encode, both forms) in WORK-DIR, runs
# HOST-TEST.exe under RUNNER (scripts/wine-run.sh or scripts/wine32-run.sh) with
# ZEROD_HOST_DIR=WORK-DIR, then decrypts every text that GetText4 handed the page with the
# private key (zerod25od-e2e decrypt, OpenSSL) and compares it with what was typed.
# Usage: run_host_test.sh RUNNER HOST-TEST.exe TOOLS-DIR WORK-DIR [PRODUCT-DIR]
# PRODUCT-DIR: where zerod25od.dll, brk25tab.dll and glxnoti.dll come from (default: the test
# build's own). Exit status 0 when the program passed and every text decrypted to what was
# typed, 1 otherwise, 2 on usage errors.
set -euo pipefail
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  echo "usage: $0 RUNNER HOST-TEST.exe TOOLS-DIR WORK-DIR [PRODUCT-DIR]" >&2
  exit 2
fi
runner=$1 program=$2 tools=$3 work=$4 product=${5:-}
for tool in zerod25od-e2e zerod25od-policy; do
  if [ ! -x "$tools/$tool" ]; then
    echo "run_host_test: no $tools/$tool (the POSIX build's tools)" >&2
    exit 2
  fi
done

rm -rf "$work"
mkdir -p "$work"
"$tools/zerod25od-e2e" keygen --bits 1024 --out "$work/key.pem" >"$work/params.txt"
# The working installation's policy (binary form) lets bank.example stop protection; the
# broken installation's (text form) asks for Korean messages.
cat >"$work/policy.ini" <<'EOF'
[glxcommon]
langid=409
glxnoti_skinurl=https://update.example/skin
faq_url=https://www.example/faq
[kesvrt]
allowstop=1
allowed=intranet.example;bank.example
EOF
sed 's/^langid=409$/langid=412/' "$work/policy.ini" >"$work/policy-korean.ini"
"$tools/zerod25od-policy" encode --form binary "$work/policy.ini" "$work/vrtinfo.ui"
"$tools/zerod25od-policy" encode --form text "$work/policy-korean.ini" "$work/vrtinfo-text.ui"

status=0
ZEROD_HOST_DIR=$work ZEROD_HOST_PRODUCT=$product "$runner" "$program" || status=$?
if [ $status -ne 0 ]; then
  echo "run_host_test: $(basename "$program") failed (exit status $status)" >&2
  exit 1
fi

# The server side.
count=0 failed=0
for cipher in "$work"/out/*.cipher; do
  [ -e "$cipher" ] || break
  base=${cipher%.cipher}
  scheme=$(cat "$base.scheme")
  count=$((count + 1))
  if ! "$tools/zerod25od-e2e" decrypt --scheme "$scheme" --key "$work/key.pem" "$cipher" \
       >"$base.plain"; then
    echo "FAIL: $(basename "$base") ($scheme): not decrypted" >&2
    failed=$((failed + 1))
  elif ! cmp -s "$base.plain" "$base.expected"; then
    echo "FAIL: $(basename "$base") ($scheme): decrypted to [$(cat "$base.plain")]," \
         "typed [$(cat "$base.expected")]" >&2
    failed=$((failed + 1))
  else
    echo "$(basename "$base") $scheme: decrypted to what was typed ($(wc -c <"$base.expected") bytes)"
  fi
done
if [ $count -eq 0 ]; then
  echo "run_host_test: the program left no GetText4 output in $work/out" >&2
  exit 1
fi
echo "server side: $((count - failed)) passed, $failed failed"
[ $failed -eq 0 ]
