#!/usr/bin/env bash
# The Java kit as its users get it: resolved by the coordinates a consumer's pom.xml names from
# a local Maven repository layout (jar, sources jar and pom, the pom with the same coordinates),
# used as the automatic module its manifest names by a consumer compiled and run against it.
# (Debian's Maven has no plugins offline, so javac and java resolve the path the way Maven does.)
# Usage: java_package_test.sh REPOSITORY VECTORS.json SCRATCH
set -euo pipefail
repo=$1 vectors=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)/java-consumer

# The dependency's coordinates, from the consumer's pom.
dependency=$(sed -n '/<dependency>/,/<\/dependency>/p' "$here/pom.xml")
field() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" <<<"$2" | head -n 1; }
group=$(field groupId "$dependency") artifact=$(field artifactId "$dependency") version=$(field version "$dependency")
if [[ $version =~ ^\$\{(.+)\}$ ]]; then  # a property of the pom
  version=$(field "${BASH_REMATCH[1]}" "$(cat "$here/pom.xml")")
fi
dir=$repo/${group//.//}/$artifact/$version
for file in "$artifact-$version.jar" "$artifact-$version-sources.jar" "$artifact-$version.pom"; do
  [ -f "$dir/$file" ] || { echo "$group:$artifact:$version: no $dir/$file" >&2; exit 1; }
done
pom=$(cat "$dir/$artifact-$version.pom")
[ "$(field groupId "$pom"):$(field artifactId "$pom"):$(field version "$pom")" = "$group:$artifact:$version" ] ||
  { echo "the pom in the repository names other coordinates" >&2; exit 1; }
grep -q '<name>Apache-2.0</name>' <<<"$pom" || { echo "the pom names no Apache-2.0 licence" >&2; exit 1; }
jar=$dir/$artifact-$version.jar
for entry in META-INF/LICENSE "META-INF/maven/$group/$artifact/pom.xml"; do
  jar --list --file "$jar" | grep -qx "$entry" || { echo "the jar has no $entry" >&2; exit 1; }
done
jar --list --file "$dir/$artifact-$version-sources.jar" | grep -qx 'com/kestor/zerod25od/server/Zerod25od.java' ||
  { echo "the sources jar has no Zerod25od.java" >&2; exit 1; }
jar --describe-module --file "$jar" | grep -q '^com.kestor.zerod25od.server@.* automatic' ||
  { jar --describe-module --file "$jar" >&2; echo "the jar is no automatic module com.kestor.zerod25od.server" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/classes"
javac --release 17 -Xlint:all,-requires-automatic -Werror --module-path "$jar" -d "$scratch/classes" \
  "$here/src/module-info.java" "$here/src/consumer/Consumer.java"
node -e '
  const fs = require("fs");
  const [vectors, scratch] = process.argv.slice(1);
  const v = JSON.parse(fs.readFileSync(vectors, "utf8"));
  const t = v.texts.find((x) => x.key === "rsa2048" && x.name === "Korean in UTF-8");
  fs.writeFileSync(`${scratch}/key.pem`, v.keys.rsa2048.pkcs8);
  fs.writeFileSync(`${scratch}/tovel`, t.tovel);
  fs.writeFileSync(`${scratch}/expected`, Buffer.from(t.text_hex, "hex").toString("utf8"));
' "$vectors" "$scratch"
java --module-path "$jar:$scratch/classes" --module consumer/consumer.Consumer \
  "$scratch/key.pem" "$scratch/tovel" "$(cat "$scratch/expected")"
