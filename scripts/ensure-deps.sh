#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/ensure-deps.sh [PACKAGE-LIST-FILE]
# The list names packages, one or more a line; "a|b" accepts either (the first is installed when
# neither is there). A package counts as there when it is installed or an installed package
# provides it (NodeSource's nodejs provides npm and nodejs-dev, for instance).
set -euo pipefail
list=${1:-$(dirname "$0")/packages.txt}
mapfile -t wanted < <(sed 's/#.*//' "$list" | tr -s ' \t' '\n' | grep -v '^$')
declare -A present=()
while read -r name provides; do
  present[$name]=1
  present[${name%:*}]=1  # name:architecture, and the bare name
  IFS=',' read -ra provided <<<"$provides"
  for entry in "${provided[@]}"; do
    entry=${entry%%(*}
    entry=${entry// /}
    [ -n "$entry" ] && present[$entry]=1
  done
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture} ${Provides}\n' 2>/dev/null |
         sed -n 's/^installed //p')
missing=()
for choice in "${wanted[@]}"; do
  found=
  IFS='|' read -ra alternatives <<<"$choice"
  for pkg in "${alternatives[@]}"; do
    [ -n "${present[$pkg]:-}" ] && { found=1; break; }
  done
  [ -n "$found" ] || missing+=("${alternatives[0]}")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# Packages of a foreign architecture (name:i386) need it known to dpkg before apt-get update.
archs=()
for pkg in "${missing[@]}"; do
  arch=${pkg##*:}
  [ "$arch" != "$pkg" ] && [ "$arch" != "$(dpkg --print-architecture)" ] || continue
  dpkg --print-foreign-architectures | grep -qx "$arch" || archs+=("$arch")
done
mapfile -t archs < <(printf '%s\n' "${archs[@]}" | sort -u | grep -v '^$' || true)
cmd="${archs[*]/#/dpkg --add-architecture }${archs[*]:+ && }apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "ensure-deps: missing packages: ${missing[*]}" >&2
  echo "ensure-deps: run as root: $cmd" >&2
  exit 1
fi
echo "ensure-deps: installing ${missing[*]}"
for arch in "${archs[@]}"; do dpkg --add-architecture "$arch"; done
# Another install running at the same time (a second build, unattended upgrades) holds dpkg's
# lock: wait for it instead of failing.
lock_wait=(-o DPkg::Lock::Timeout=600)
apt-get "${lock_wait[@]}" update
DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y --no-install-recommends "${missing[@]}"
