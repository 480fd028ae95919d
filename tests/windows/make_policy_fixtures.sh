#!/usr/bin/env bash
# Writes text-form policy files with OpenSSL's DES-CBC (what the POSIX build uses) for the
# Windows build's byte comparison: for each case NAME, NAME.ini (the INI text) and NAME.ui (the
# upper-case hexadecimal of DES-CBC under the first 8 bytes of the key, zero vector, PKCS #5
# padding), and list.txt naming "NAME KEY-HEX" a line.
# Usage: make_policy_fixtures.sh OUTPUT-DIRECTORY
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTPUT-DIRECTORY" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
: >"$out/list.txt.tmp"
product_key='q8!Lx5#T%sPn*'
weak_key=$'\x01\x01\x01\x01\x01\x01\x01\x01'  # a weak DES key, accepted unchecked
short_key='abc'  # completed with zero bytes

write_case() {  # NAME KEY-TEXT TEXT
  local name=$1 key=$2 text=$3
  printf '%s' "$text" >"$out/$name.ini"
  local keyhex
  keyhex=$(printf '%s' "${key:0:8}" | od -An -tx1 | tr -d ' \n')0000000000000000
  keyhex=${keyhex:0:16}
  openssl enc -des-cbc -provider legacy -provider default -K "$keyhex" -iv 0000000000000000 \
      -in "$out/$name.ini" | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F' >"$out/$name.ui"
  printf '%s %s\n' "$name" "$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')" >>"$out/list.txt.tmp"
}

write_case one-byte "$product_key" "x"
write_case seven-bytes "$product_key" "[a]
b=c"
write_case block "$product_key" "[a]
b=cd"
write_case policy "$product_key" "[Policy]
NotiSkinUrl=http://update.example.com/skin
FaqUrl=http://www.example.com/faq.html
Allowed=alpha;beta;gamma
AntiDebug=1
AllowVm=0
AllowRemote=1
AllowStop=1
"
write_case korean "$product_key" "[Msg]
Text=$(printf '\xc7\xc1\xb7\xce\xb1\xd7\xb7\xa5')
"
write_case weak-key "$weak_key" "[k]
weak=1
"
write_case short-key "$short_key" "[k]
short=1
"
mv "$out/list.txt.tmp" "$out/list.txt"
