#!/usr/bin/env bash
# The main job end to end on a fresh machine of its own below the build directory:
#   registry store and install directory (the product's libraries and a policy file),
#   the server's key, registration, the browser session (zerod25od-demo: protection start,
#   typing, GetText4, decryption on the server), then the decoded log of the run.
# Usage: scripts/demo.sh [BUILD-DIR]   (a build with the demo: see `make demo`)
# Exit status: the browser session's (0 when every typed text was recovered).
# Further steps: add a function and call it in the list at the end.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
machine=$build/demo-machine
install="$machine/Program Files/Kestor/Brennick 2.5"
server=$machine/server

step() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }

fresh_machine() {
  step "A fresh machine: $machine"
  rm -rf "$machine"
  mkdir -p "$machine/LocalLow" "$machine/AppData" "$machine/Windows" "$machine/registry" \
           "$install" "$server"
  export ZEROD_LOCALAPPDATALOW=$machine/LocalLow APPDATA=$machine/AppData
  export ZEROD_WINDOWS_DIR=$machine/Windows ZEROD_REGISTRY_DIR=$machine/registry
  unset ZEROD_REGISTRY_DENY_HKLM_WRITE ZEROD_LANGID ZEROD_ACP
}

install_product() {
  step "Install: the product's libraries and a policy file in $install"
  cp "$build/product/zerod25od.so" "$build/product/brk25tab.so" "$build/product/glxnoti.so" \
     "$install/"
  "$bin/zerod25od-reg" add 'HKLM\SOFTWARE\Kestor\VRT\Brennick 2.5' /v InstallPath \
    /d "$install" /f | indent
  "$bin/zerod25od-reg" add 'HKLM\SOFTWARE\KESTOR\VRT\Patchwell i' /v InstallPath \
    /d "$install" /f | indent
  printf '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n[kesvrt]\r\nallowstop=1\r\nallowed=bank.example\r\n' |
    "$bin/zerod25od-policy" encode --form binary - "$install/vrtinfo.ui"
  echo "   vrtinfo.ui (binary form) as the plug-in reads it:"
  "$bin/zerod25od-policy" show "$install/vrtinfo.ui" | indent
  ls -1 "$install" | indent
}

server_key() {
  step "The server's key pair (zerod25od-e2e keygen); the page gets the public part"
  "$bin/zerod25od-e2e" keygen --bits 1024 --out "$server/key.pem" > "$server/page-params.txt"
  cut -c1-72 "$server/page-params.txt" | indent
}

register() {
  step "Registration for Mozilla-family browsers (DllRegisterServer)"
  "$bin/zerod25od-demo" --register "$install/zerod25od.dll"
  "$bin/zerod25od-reg" query 'HKCU\Software\MozillaPlugins' /s | indent
}

browse() {
  step "The browser session"
  set +e
  "$bin/zerod25od-demo" --plugin "$install/zerod25od.dll" --params "$server/page-params.txt" \
    --key "$server/key.pem"
  status=$?
  set -e
}

show_log() {
  step "The log of the run, decoded ($("$bin/zerod25od-log" --path))"
  "$bin/zerod25od-log" | indent
}

status=1
for action in fresh_machine install_product server_key register browse show_log; do
  "$action"
done
exit "$status"
