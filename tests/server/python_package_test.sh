#!/usr/bin/env bash
# The Python kit as its users get it: the wheel (built offline) installs with pip into a virtual
# environment whose cryptography is the system's, and the kit then runs from there: with Debian's
# cryptography (OpenSSL 3.0: the pure path) and, where a python3 with pip's cryptography is on
# the PATH (OpenSSL 3.2 or later: cryptography decrypts Tovel blocks), the tests of that path.
# Usage: python_package_test.sh WHEEL VECTORS.json WYCHEPROOF-DIR SCRATCH
set -euo pipefail
wheel=$1 vectors=$2 wycheproof=$3 scratch=$4
here=$(cd "$(dirname "$0")" && pwd)
kit_tests=$(cd "$here/../../server/python" && pwd)
export PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
rm -rf "$scratch"
mkdir -p "$scratch/tests"
# The tests, away from the kit's sources, so that they import the installed package.
cp "$kit_tests"/test_*.py "$scratch/tests/"

python_unzip() {
  /usr/bin/python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"
}
names=$(python_unzip "$wheel")
for name in zerod25od_server/__init__.py zerod25od_server/py.typed; do
  grep -qx "$name" <<<"$names" || { echo "the wheel has no $name" >&2; exit 1; }
done
grep -q '\.dist-info/LICENSE$' <<<"$names" || { echo "the wheel has no LICENSE" >&2; exit 1; }

# install PYTHON NAME: a virtual environment that sees PYTHON's packages (its cryptography),
# with the wheel installed by pip; the dependency on cryptography must be met, not skipped.
install() {
  local python=$1 venv=$scratch/$2
  "$python" -m venv --system-site-packages "$venv"
  "$venv/bin/python" -m pip install --quiet --no-cache-dir "$wheel"
  (cd "$scratch/tests" && "$venv/bin/python" - "$venv" "$vectors") <<'PY'
import json, os, sys
import zerod25od_server as kit
venv, vectors = sys.argv[1], sys.argv[2]
assert os.path.realpath(kit.__file__).startswith(os.path.realpath(venv)), kit.__file__
assert os.path.exists(os.path.join(os.path.dirname(kit.__file__), "py.typed"))
from importlib import metadata
assert metadata.version("zerod25od-server") == kit.__version__
assert "cryptography>=38" in [r.replace(" ", "").replace("(", "").replace(")", "") for r in metadata.requires("zerod25od-server")]
assert int(metadata.version("cryptography").split(".")[0]) >= 38
with open(vectors, encoding="utf-8") as f:
    v = json.load(f)
t = next(t for t in v["texts"] if t["key"] == "rsa2048" and t["name"] == "300 bytes")
key = kit.load_private_key(v["keys"]["rsa2048"]["pkcs8"])
assert kit.decrypt_e2e(key, *t["e2e"]).hex() == t["e2e_text_hex"]
assert kit.decrypt_tovel(key, t["tovel"]).hex() == t["text_hex"]
import cryptography
print(f"installed {kit.__version__} with cryptography {cryptography.__version__}; "
      f"OpenSSL decrypts Tovel blocks: {key.openssl_pkcs1}")
PY
}

install /usr/bin/python3 debian
pip_python=$(command -v python3 || true)
if [ -n "$pip_python" ] && [ "$(readlink -f "$pip_python")" != "$(readlink -f /usr/bin/python3)" ] &&
   "$pip_python" -c 'import cryptography' 2>/dev/null; then
  install "$pip_python" pip
  # What takes cryptography's path: every Tovel decryption (each key in every PEM form, every
  # refused text) and Wycheproof's cases. (E2E takes the pure path, tested with Debian's Python.)
  (cd "$scratch/tests" && ZEROD_VECTORS=$vectors ZEROD_WYCHEPROOF=$wycheproof \
     "$scratch/pip/bin/python" -m unittest test_wycheproof \
       test_zerod25od_server.VectorTest.test_every_refused_input_gives_the_one_error \
       test_zerod25od_server.VectorTest.test_keys_load_as_pkcs1_and_pkcs8_plain_and_encrypted)
else
  echo "no python3 with pip's cryptography on the PATH: the kit ran with Debian's alone"
fi
