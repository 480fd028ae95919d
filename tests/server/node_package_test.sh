#!/usr/bin/env bash
# The Node kit as its users get it: the tarball of npm pack holds the package's files and its
# licence, installs with npm into an empty project, and a TypeScript consumer compiles against
# its types with strict tsc (no implicit any, no TS7016) and decrypts the shared vectors.
# Usage: node_package_test.sh TARBALL VECTORS.json SCRATCH
set -euo pipefail
tarball=$1 vectors=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
modules=$here/node-consumer/node_modules

expected='package/LICENSE
package/README.md
package/index.d.ts
package/index.js
package/package.json'
listed=$(tar -tzf "$tarball" | sort)
if [ "$listed" != "$expected" ]; then
  printf 'the tarball holds\n%s\nnot\n%s\n' "$listed" "$expected" >&2
  exit 1
fi
tar -xzOf "$tarball" package/LICENSE | grep -q 'Apache License' || { echo "no Apache licence in the tarball" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
echo '{ "private": true }' >package.json
npm install --offline --no-audit --no-fund --no-save --ignore-scripts "$tarball" >npm.log 2>&1 || { cat npm.log >&2; exit 1; }
cp "$here/node-consumer/consumer.ts" .
cat >tsconfig.json <<JSON
{
  "compilerOptions": {
    "strict": true,
    "noImplicitAny": true,
    "module": "node16",
    "moduleResolution": "node16",
    "target": "es2020",
    "typeRoots": ["$modules/@types"],
    "types": ["node"],
    "outDir": "."
  },
  "files": ["consumer.ts"]
}
JSON
node "$modules/typescript/bin/tsc" -p tsconfig.json
node consumer.js "$vectors"
