"""The kit's PKCS #1 v1.5 decoding against Wycheproof's RSAES-PKCS1-v1_5 cases (2,048 to 4,096
bits) and what OpenSSL's implicit rejection answers for each (openssl_outputs.json): valid
messages exactly, the synthetic message of every bad padding byte for byte, and every invalid
case refused as a Tovel text with the one error."""

import json
import os
import unittest

import zerod25od_server as kit

HERE = os.path.dirname(os.path.abspath(__file__))
DIR = os.environ.get("ZEROD_WYCHEPROOF", os.path.join(HERE, "..", "..", "tests", "server", "wycheproof"))
with open(os.path.join(DIR, "openssl_outputs.json"), encoding="utf-8") as f:
    OPENSSL = json.load(f)["files"]


class WycheproofTest(unittest.TestCase):
    def test_every_case_as_openssl_answers_it(self) -> None:
        for name, answers in OPENSSL.items():
            with open(os.path.join(DIR, name), encoding="utf-8") as f:
                vectors = json.load(f)
            for group in vectors["testGroups"]:
                key = kit.load_private_key(group["privateKeyPem"])
                for t in group["tests"]:
                    with self.subTest(file=name, tc=t["tcId"], comment=t["comment"]):
                        expected = answers[str(t["tcId"])]
                        if expected is not None:
                            # OpenSSL decrypts it: the kit decodes the same message from the block.
                            good, message = kit._decrypt_block(key, int(t["ct"], 16))
                            self.assertEqual(message.hex(), expected)
                            self.assertEqual(good, 1 if t["result"] == "valid" else 0)
                            if t["result"] == "valid":
                                self.assertEqual(message.hex(), t["msg"])
                        if t["result"] != "valid":
                            with self.assertRaises(kit.DecryptError) as caught:
                                kit.decrypt_tovel(key, t["ct"])
                            self.assertEqual(str(caught.exception), "the text does not decrypt")


if __name__ == "__main__":
    unittest.main()
