#!/usr/bin/env bash
# `cmake --install` of this build tree into a scratch prefix: the tools, the product directory and
# the page host are installed, no installed file names the build or the source tree, and the
# installed tree works from wherever it is moved to.
# Usage: install_test.sh BUILD SOURCE SCRATCH
set -euo pipefail
build=$1 source=$2 scratch=$3
fail() { echo "install_test: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

prefix=$scratch/prefix
for file in bin/zerod25od-log bin/zerod25od-reg bin/zerod25od-policy bin/zerod25od-e2e \
            bin/zerod25od-page lib/zerod25od/product/zerod25od.so \
            lib/zerod25od/product/brk25tab.so lib/zerod25od/product/glxnoti.so \
            lib/zerod25od/product/libzerodplatform.so lib/zerod25od/product/zerod25od-host \
            lib/zerod25od/page/zerod25od_page.node \
            lib/zerod25od/page/zerod25od-page.js lib/zerod25od/page/lib/host.js \
            lib/zerod25od/page/node_modules/jsdom/package.json; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The product directory holds the product, not the test variants of the stand-ins.
extra=$(ls "$prefix/lib/zerod25od/product" | grep -v -x -e zerod25od.so -e brk25tab.so \
          -e glxnoti.so -e libzerodplatform.so -e zerod25od-host || true)
[ -z "$extra" ] || fail "the product directory holds more than the product: $extra"
# The plug-in's version resource stays in the file (read without loading it).
sections=$(readelf -S "$prefix/lib/zerod25od/product/zerod25od.so")
grep -q '\.zerod_version' <<<"$sections" || fail "the installed plug-in lost its version section"

# No installed file (binaries included) names the build or the source tree.
hits=$(grep -rlF -e "$build" -e "$source" "$prefix" || true)
if [ -n "$hits" ]; then
  for file in $hits; do
    echo "install_test: $file names a build path:" >&2
    grep -aoF -e "$build" -e "$source" "$file" | sort -u | head -3 >&2
  done
  fail "installed files name the build"
fi

# Moved elsewhere, the tools find their libraries and the page host its script, addon and plug-in.
moved=$scratch/moved/somewhere
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
machine=$scratch/machine
mkdir -p "$machine/LocalLow" "$machine/AppData" "$machine/Windows" "$machine/registry"
export ZEROD_LOCALAPPDATALOW=$machine/LocalLow APPDATA=$machine/AppData
export ZEROD_WINDOWS_DIR=$machine/Windows ZEROD_REGISTRY_DIR=$machine/registry
unset ZEROD_PAGE_ADDON ZEROD_PAGE_PLUGIN
for tool in "$moved"/bin/*; do
  "$tool" --help >/dev/null 2>&1 || fail "$(basename "$tool") --help fails in the moved tree"
done
"$moved/bin/zerod25od-reg" add 'HKLM\SOFTWARE\Kestor\VRT\Brennick 2.5' /v InstallPath \
  /d "$moved/lib/zerod25od/product" /f >/dev/null || fail "zerod25od-reg add fails"
"$moved/bin/zerod25od-reg" query 'HKLM\SOFTWARE\Kestor\VRT\Brennick 2.5' /v InstallPath |
  grep -qF "$moved/lib/zerod25od/product" || fail "zerod25od-reg query does not show the value"
cat >"$scratch/page.html" <<'PAGE'
<!DOCTYPE html>
<html><head><script>
function _brk_start_onload() {
  var p = document.getElementById('zerod');
  console.log('GetProtectMode ' + p.GetProtectMode() + ', GetParam ' + p.GetParam('none'));
}
</script></head>
<body><embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1"></body></html>
PAGE
output=$("$moved/bin/zerod25od-page" "$scratch/page.html" 2>&1) ||
  { echo "$output" >&2; fail "the moved page host fails"; }
grep -qx 'console: GetProtectMode 0, GetParam undefined' <<<"$output" ||
  { echo "$output" >&2; fail "the moved page host did not run the plug-in"; }
# The native-messaging host, started by a person (no caller) with nothing registered, loads the
# plug-in beside itself and ends when its input does.
output=$("$moved/lib/zerod25od/product/zerod25od-host" </dev/null 2>&1) ||
  { echo "$output" >&2; fail "the moved native-messaging host does not load the plug-in beside it"; }
rm -rf "$scratch"
echo "install_test: installed, no build path inside, runs after a move"
