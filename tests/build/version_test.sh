#!/usr/bin/env bash
# The product's one version: scripts/version.sh reads it from the version resource (its four
# places must agree), maps it per ecosystem, finds every file of the tree that carries another
# one, and stamps them; the build's tools print it as their --version (the CMake variable).
# Usage: version_test.sh BUILD SOURCE SCRATCH
set -euo pipefail
build=$1 source=$2 scratch=$3
script=$source/scripts/version.sh
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The tree as it is: every carried version agrees with the resource, and the tools say it.
if ! out=$("$script" --check 2>&1); then
  fail "the tree's versions differ from the resource:"$'\n'"$out"
fi
version=$("$script")
tool=$("$build/bin/zerod25od-log" --version)
[ "$tool" = "zerod25od-log $version" ] || fail "zerod25od-log --version says '$tool', not $version"

rm -rf "$scratch"
mkdir -p "$scratch/resources"
# A copy of the product's resource with its four version places set.
resource() {  # FILEVERSION PRODUCTVERSION "FileVersion" "ProductVersion"
  sed -e "s/^\( *FILEVERSION \).*/\1$1/" -e "s/^\( *PRODUCTVERSION \).*/\1$2/" \
      -e "s/\(VALUE \"FileVersion\", \)\"[^\"]*\"/\1\"$3\"/" \
      -e "s/\(VALUE \"ProductVersion\", \)\"[^\"]*\"/\1\"$4\"/" \
      "$source/resources/zerod25od.rc" >"$scratch/resources/zerod25od.rc"
}

# FILEVERSION | PRODUCTVERSION | FileVersion | ProductVersion | form | status | output or error
cases=(
  "2,5,0,41|2,5,0,41|2, 5, 0, 41|2, 5, 0, 41|windows|0|2.5.0.41"
  "2,5,0,41|2,5,0,41|2, 5, 0, 41|2, 5, 0, 41|npm|0|2.5.41"
  "2,5,0,41|2,5,0,41|2, 5, 0, 41|2, 5, 0, 41|nsis|0|2.5.0.41"
  "3,0,1,7|3,0,1,7|3, 0, 1, 7|3, 0, 1, 7|npm|0|3.0.65543"
  "3,0,1,0|3,0,1,0|3, 0, 1, 0|3, 0, 1, 0|npm|0|3.0.65536"
  "3,0,0,65535|3,0,0,65535|3, 0, 0, 65535|3, 0, 0, 65535|npm|0|3.0.65535"
  "02,5,0,041|2,5,0,41|2, 5, 0, 41|2,05,0,41|python|0|2.5.0.41"
  "2,5,0,42|2,5,0,41|2, 5, 0, 41|2, 5, 0, 41|windows|1|PRODUCTVERSION is 2.5.0.41, FILEVERSION 2.5.0.42"
  "2,5,0,41|2,5,0,41|2, 5, 0, 40|2, 5, 0, 41|windows|1|FileVersion is 2.5.0.40"
  "2,5,0,41|2,5,0,41|2, 5, 0, 41|2, 5, 1|windows|1|no ProductVersion of four numbers"
  "2,5,0,65536|2,5,0,65536|2, 5, 0, 65536|2, 5, 0, 65536|windows|1|no FILEVERSION of four numbers"
  "2,5,0,41|2,5,0,41|2, 5, 0, 41|2, 5, 0, 41|semver|2|unknown form 'semver'"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file_version product_version file_string product_string form status expected <<<"$entry"
  resource "$file_version" "$product_version" "$file_string" "$product_string"
  actual_status=0
  out=$("$script" --rc "$scratch/resources/zerod25od.rc" --for "$form" 2>&1) || actual_status=$?
  if [ "$actual_status" != "$status" ]; then
    fail "[$entry]: exit status $actual_status, expected $status ($out)"
  elif [ "$status" = 0 ] && [ "$out" != "$expected" ]; then
    fail "[$entry]: printed '$out', expected '$expected'"
  elif [ "$status" != 0 ] && [[ $out != *"$expected"* ]]; then
    fail "[$entry]: said '$out', expected it to say '$expected'"
  fi
done

# A new version in the resource: --check names every carried copy, --stamp writes them and
# touches nothing else of the files.
resource "2,6,1,3" "2,6,1,3" "2, 6, 1, 3" "2, 6, 1, 3"
cp "$source/resources/versioned-files.txt" "$scratch/resources/"
mapfile -t carried < <(sed 's/#.*//' "$source/resources/versioned-files.txt" | awk 'NF {print $1}')
[ ${#carried[@]} -gt 0 ] || fail "resources/versioned-files.txt lists no file"
for path in "${carried[@]}"; do
  mkdir -p "$scratch/$(dirname "$path")"
  cp "$source/$path" "$scratch/$path"
done
status=0
out=$("$script" --root "$scratch" --check 2>&1) || status=$?
[ $status = 1 ] || fail "--check of an old tree: exit status $status, expected 1"
for path in "${carried[@]}"; do
  grep -q "^version: $path has " <<<"$out" || fail "--check does not name $path: $out"
done
"$script" --root "$scratch" --stamp >/dev/null || fail "--stamp failed"
"$script" --root "$scratch" --check >/dev/null 2>&1 || fail "--check after --stamp still differs"
for path in "${carried[@]}"; do
  changed=$(diff "$source/$path" "$scratch/$path" | grep -c '^[<>]' || true)
  [ "$changed" = 2 ] || fail "--stamp changed $changed lines of $path, expected one replaced"
  case $path in
    server/node/package.json) want=2.6.65539 ;;
    *) want=2.6.1.3 ;;
  esac
  grep -qF "$want" "$scratch/$path" || fail "$path does not carry $want after --stamp"
done
# A listed file whose version line is gone.
printf '{}\n' >"$scratch/${carried[0]}"
status=0
out=$("$script" --root "$scratch" --check 2>&1) || status=$?
[ $status = 1 ] && [[ $out == *"${carried[0]} has no line with"* ]] ||
  fail "--check of a file without its version line: exit $status, '$out'"

[ $failed -eq 0 ] && rm -rf "$scratch" && echo "version_test: $version everywhere; mapping, checks and stamping hold"
exit $failed
