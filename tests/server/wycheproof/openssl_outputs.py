"""What OpenSSL's RSAES-PKCS1-v1_5 decryption with implicit rejection (OpenSSL 3.2 or later)
answers for every case of the Wycheproof files beside this script: the message in hexadecimal
(the case's own, or the synthetic message of a bad padding), or null where OpenSSL refuses the
ciphertext itself. The kits' and zerod25od-e2e's Wycheproof tests compare with this file.

Run with a Python whose cryptography package is built on OpenSSL 3.2 or later (pip's wheels):
    python3 openssl_outputs.py > openssl_outputs.json
"""

import json
import os
import sys

from cryptography.hazmat.backends.openssl import backend
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = ("rsa_pkcs1_2048_test.json", "rsa_pkcs1_3072_test.json", "rsa_pkcs1_4096_test.json")


def main() -> int:
    version = backend.openssl_version_number()
    if version < 0x30200000:
        print(f"needs OpenSSL 3.2 or later, not {backend.openssl_version_text()}", file=sys.stderr)
        return 1
    outputs = {"openssl": backend.openssl_version_text(), "files": {}}
    for name in FILES:
        with open(os.path.join(HERE, name), encoding="utf-8") as f:
            vectors = json.load(f)
        answers = {}
        for group in vectors["testGroups"]:
            key = serialization.load_pem_private_key(group["privateKeyPem"].encode(), password=None)
            for case in group["tests"]:
                try:
                    message = key.decrypt(bytes.fromhex(case["ct"]), padding.PKCS1v15()).hex()
                except ValueError:
                    message = None
                answers[str(case["tcId"])] = message
        outputs["files"][name] = answers
    json.dump(outputs, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
