#!/usr/bin/env bash
# Checks the cross-built product directory with objdump and windres: every DLL and program is
# PE32 (i386) and imports only system DLLs (the run-times are linked in); zerod25od.dll exports
# exactly the names of zerod25od/zerod25od.def and carries its string tables (English and
# Korean) and, once the script has one, its version resource; zerod25od-host.exe, the
# native-messaging host, is a console program (browsers speak to it on stdin/stdout) that
# exports nothing. Prints what it checked; exit 0 when all holds, 1 otherwise, 2 on usage errors.
# Usage: scripts/check-windows-product.sh PRODUCT-DIRECTORY
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 PRODUCT-DIRECTORY" >&2
  exit 2
fi
dir=$1
here=$(cd "$(dirname "$0")/.." && pwd)
objdump=i686-w64-mingw32-objdump
windres=i686-w64-mingw32-windres
system_dlls='^(kernel32|user32|advapi32|ole32|oleaut32|shell32|version|bcrypt|msvcrt)\.dll$'
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

for module in "$dir"/*.dll "$dir"/*.exe; do
  [ -e "$module" ] || continue
  name=$(basename "$module")
  dump=$($objdump -p "$module")
  grep -q 'file format pei-i386' <<<"$dump" || fail "$name is not a PE32 (i386) module"
  while read -r import; do
    [[ ${import,,} =~ $system_dlls ]] || fail "$name imports $import, not a system DLL"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
  echo "$name: PE32, imports $(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '\n' ' ')"
done

host=$dir/zerod25od-host.exe
if [ -f "$host" ]; then
  dump=$($objdump -p "$host")
  grep -q '^Subsystem\s*0*3\b' <<<"$dump" || fail "zerod25od-host.exe is not a console program"
  grep -q '\[Ordinal/Name Pointer\] Table' <<<"$dump" && fail "zerod25od-host.exe exports names"
  echo "zerod25od-host.exe: console program, no exports"
else
  fail "no zerod25od-host.exe in $dir"
fi

plugin=$dir/zerod25od.dll
[ -f "$plugin" ] || { fail "no zerod25od.dll in $dir"; exit 1; }
expected=$(sed -n '/^EXPORTS/,$p' "$here/zerod25od/zerod25od.def" | tail -n +2 | sed 's/;.*//' |
           awk 'NF {print $1}' | sort)
if ! grep -q DllRegisterServer "$here/zerod25od/zerod25od.cpp"; then
  expected=$(grep -v '^Dll' <<<"$expected")  # the registration pair is not in the library yet
fi
actual=$($objdump -p "$plugin" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
         sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
[ "$expected" = "$actual" ] || fail "zerod25od.dll exports [$(echo $actual)], expected [$(echo $expected)]"
echo "zerod25od.dll exports: $(echo $actual)"

resources=$($windres -i "$plugin" -O rc 2>/dev/null || true)
grep -q '^LANGUAGE 9, 1' <<<"$resources" || fail "no English (0x0409) resources"
grep -q '^LANGUAGE 18, 1' <<<"$resources" || fail "no Korean (0x0412) resources"
grep -q 'STRINGTABLE' <<<"$resources" || fail "no string table"
if grep -q '^\s*VERSIONINFO\|^VS_VERSION_INFO\|VERSIONINFO' "$here/resources/zerod25od.rc"; then
  version=$("$here/scripts/version.sh")
  numbers=${version//./, *}
  grep -q "FILEVERSION $numbers\\b" <<<"$resources" || fail "file version is not $version"
  grep -q "PRODUCTVERSION $numbers\\b" <<<"$resources" || fail "product version is not $version"
  grep -qi 'BLOCK "040904[eE]4"' <<<"$resources" || fail "no string table block 040904E4"
  grep -qiE 'VALUE "Translation", *(0x0?409|1033), *(0x0?4e4|1252)' <<<"$resources" ||
      fail "translation is not 0x0409 0x04E4"
  echo "zerod25od.dll version resource: $version, 040904E4"
fi
[ $failed -eq 0 ] && echo "windows product: all checks passed"
exit $failed
