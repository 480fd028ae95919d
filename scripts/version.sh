#!/usr/bin/env bash
# The product's version, read from its one source: the version resource of the plug-in
# (resources/zerod25od.rc: FILEVERSION, PRODUCTVERSION and the "FileVersion" and
# "ProductVersion" strings, which must agree).
#
# Usage: scripts/version.sh [--for FORM] [--rc FILE]
#        scripts/version.sh --check [--root DIR]
#        scripts/version.sh --stamp [--root DIR]
#
#   (no option)   the version as the resource has it: MAJOR.MINOR.PATCH.BUILD (2.5.0.41)
#   --for FORM    the version as an ecosystem writes it:
#                   windows, extension, python, maven, debian, nsis   MAJOR.MINOR.PATCH.BUILD
#                   npm   MAJOR.MINOR.(PATCH*65536+BUILD)  (semver has three numbers; the
#                         fields are 16-bit, so every version stays distinct and in order:
#                         2.5.0.41 -> 2.5.41)
#   --rc FILE     read FILE instead of the tree's resources/zerod25od.rc
#   --check       every file of resources/versioned-files.txt carries the version in its form;
#                 names each one that does not
#   --stamp       writes the version into every file of resources/versioned-files.txt
#   --root DIR    the source tree for --check and --stamp (default: this script's tree)
#   -h, --help    this text
#
# resources/versioned-files.txt: one line per file that carries the version in the source tree
# (a package manifest, a version constant): PATH FORM PREFIX, where PREFIX (the rest of the
# line) is the text that stands right before the version on the first line holding it.
# Exit status: 0 done; 1 the resource is unreadable or disagrees with itself, or --check found
# a file that differs; 2 usage.
set -euo pipefail
usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}
fail() {
  echo "version: $*" >&2
  exit 1
}
usage_error() {
  echo "version: $*" >&2
  usage >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
form=windows rc= action=print
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      usage
      exit 0
      ;;
    --for)
      [ $# -ge 2 ] || usage_error "--for takes a form"
      form=$2
      shift
      ;;
    --rc)
      [ $# -ge 2 ] || usage_error "--rc takes a file"
      rc=$2
      shift
      ;;
    --root)
      [ $# -ge 2 ] || usage_error "--root takes a folder"
      root=$2
      shift
      ;;
    --check) action=check ;;
    --stamp) action=stamp ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
  shift
done
[ -n "$rc" ] || rc=$root/resources/zerod25od.rc
[ -f "$rc" ] || fail "no version resource $rc"

# The four fields of one statement or string of the resource, as "A.B.C.D" (leading zeros
# dropped), or nothing when it is missing or malformed.
fields() {
  local text=$1 a b c d
  [[ $text =~ ^[[:space:]]*([0-9]+)[[:space:]]*,[[:space:]]*([0-9]+)[[:space:]]*,[[:space:]]*([0-9]+)[[:space:]]*,[[:space:]]*([0-9]+)[[:space:]]*$ ]] ||
    return 0
  for n in "${BASH_REMATCH[@]:1}"; do
    [ ${#n} -le 5 ] && [ $((10#$n)) -le 65535 ] || return 0
  done
  a=$((10#${BASH_REMATCH[1]})) b=$((10#${BASH_REMATCH[2]}))
  c=$((10#${BASH_REMATCH[3]})) d=$((10#${BASH_REMATCH[4]}))
  echo "$a.$b.$c.$d"
}
statement() {  # FILEVERSION a,b,c,d
  fields "$(sed -n "s/^[[:space:]]*$1[[:space:]]\+//p" "$rc" | tr -d '\r' | head -n 1)"
}
string_value() {  # VALUE "FileVersion", "a, b, c, d"
  fields "$(sed -n "s/^[[:space:]]*VALUE[[:space:]]*\"$1\"[[:space:]]*,[[:space:]]*\"\([^\"]*\)\".*/\1/p" "$rc" |
            tr -d '\r' | head -n 1)"
}
version=
for source in "statement FILEVERSION" "statement PRODUCTVERSION" "string_value FileVersion" \
              "string_value ProductVersion"; do
  value=$($source)
  [ -n "$value" ] || fail "$rc: no ${source#* } of four numbers from 0 to 65535"
  [ -z "$version" ] || [ "$value" = "$version" ] ||
    fail "$rc: ${source#* } is $value, FILEVERSION $version; the resource must agree with itself"
  version=$value
done

# The version in FORM.
in_form() {
  local major minor patch build
  IFS=. read -r major minor patch build <<<"$version"
  case $1 in
    windows | extension | python | maven | debian | nsis) echo "$version" ;;
    npm) echo "$major.$minor.$((patch * 65536 + build))" ;;
    *) return 1 ;;
  esac
}

if [ "$action" = print ]; then
  in_form "$form" ||
    usage_error "unknown form '$form' (windows, extension, npm, python, maven, debian, nsis)"
  exit 0
fi

list=$root/resources/versioned-files.txt
[ -f "$list" ] || fail "no $list"
status=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  [[ $line =~ ^([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.+)$ ]] ||
    fail "$list: not PATH FORM PREFIX: $line"
  path=${BASH_REMATCH[1]} entry_form=${BASH_REMATCH[2]} prefix=${BASH_REMATCH[3]}
  wanted=$(in_form "$entry_form") || fail "$list: unknown form '$entry_form' for $path"
  file=$root/$path
  [ -f "$file" ] || fail "$list names $path, which does not exist"
  # The first line holding the prefix, and the version after it (digits, letters, . + - ~).
  number=$(PREFIX=$prefix awk 'index($0, ENVIRON["PREFIX"]) { print NR; exit }' "$file")
  if [ -z "$number" ]; then
    echo "version: $path has no line with [$prefix]" >&2
    status=1
    continue
  fi
  current=$(PREFIX=$prefix awk -v n="$number" 'NR == n {
      prefix = ENVIRON["PREFIX"]
      rest = substr($0, index($0, prefix) + length(prefix))
      match(rest, /^[0-9A-Za-z.+~-]*/)
      print substr(rest, 1, RLENGTH) }' "$file")
  if [ "$current" = "$wanted" ]; then
    [ "$action" = check ] && echo "ok $path $wanted"
    continue
  fi
  if [ "$action" = check ]; then
    echo "version: $path has ${current:-no version} where [$prefix] stands; the version resource" \
         "says $wanted (scripts/version.sh --stamp writes it)" >&2
    status=1
    continue
  fi
  temp=$(mktemp "$file.XXXXXX")
  PREFIX=$prefix awk -v n="$number" -v wanted="$wanted" 'NR == n {
      prefix = ENVIRON["PREFIX"]
      at = index($0, prefix) + length(prefix)
      rest = substr($0, at)
      match(rest, /^[0-9A-Za-z.+~-]*/)
      $0 = substr($0, 1, at - 1) wanted substr(rest, RLENGTH + 1) }
    { print }' "$file" >"$temp"
  chmod --reference="$file" "$temp"
  mv "$temp" "$file"
  echo "stamped $path: ${current:-(none)} -> $wanted"
done <"$list"
exit $status
