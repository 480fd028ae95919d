"""The kit against the shared vectors (server/vectors.json, made by zerod25od-e2e vectors with the
plug-in's own encryption code). Run: /usr/bin/python3 -m unittest -v test_zerod25od_server"""

import json
import math
import os
import unittest
from unittest import mock

from cryptography.hazmat.primitives import serialization

import zerod25od_server as kit

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.environ.get("ZEROD_VECTORS", os.path.join(HERE, "..", "vectors.json")), encoding="utf-8") as f:
    VECTORS = json.load(f)
KEYS = {name: kit.load_private_key(k["pkcs8"]) for name, k in VECTORS["keys"].items()}


class VectorTest(unittest.TestCase):
    def test_every_text_decrypts_to_the_bytes_typed(self) -> None:
        for v in VECTORS["texts"]:
            with self.subTest(key=v["key"], text=v["name"]):
                key = KEYS[v["key"]]
                self.assertEqual(kit.decrypt_e2e(key, *v["e2e"]).hex(), v["e2e_text_hex"])
                self.assertEqual(kit.decrypt_tovel(key, v["tovel"]).hex(), v["text_hex"])

    def test_every_refused_input_gives_the_one_error(self) -> None:
        for v in VECTORS["refused"]:
            with self.subTest(key=v["key"], scheme=v["scheme"], name=v["name"]):
                key = KEYS[v["key"]]
                with self.assertRaises(kit.DecryptError) as caught:
                    if v["scheme"] == "e2e":
                        kit.decrypt_e2e(key, *v["e2e"])
                    else:
                        kit.decrypt_tovel(key, v["tovel"])
                self.assertEqual(str(caught.exception), "the text does not decrypt")
        for bad in (None, 42, b"123", ["1"], "1" * ((1 << 20) + 1)):
            with self.subTest(bad=repr(bad)[:20]):
                self.assertRaises(kit.DecryptError, kit.decrypt_tovel, KEYS["rsa1024"], bad)
                self.assertRaises(kit.DecryptError, kit.decrypt_e2e, KEYS["rsa1024"], bad, bad)

    def test_a_post_beyond_the_text_limit_is_refused_before_any_rsa_work(self) -> None:
        for v in (t for t in VECTORS["texts"] if t["name"] == "300 bytes"):
            with self.subTest(key=v["key"]):
                key = KEYS[v["key"]]
                # A text at the limit decrypts; a lower limit refuses it.
                self.assertEqual(kit.decrypt_tovel(key, v["tovel"], max_text_bytes=300).hex(), v["text_hex"])
                self.assertEqual(kit.decrypt_e2e(key, *v["e2e"], max_text_bytes=300).hex(), v["text_hex"])
                self.assertRaises(kit.DecryptError, kit.decrypt_tovel, key, v["tovel"], max_text_bytes=299)
                self.assertRaises(kit.DecryptError, kit.decrypt_e2e, key, *v["e2e"], max_text_bytes=299)
                # Blocks of a valid text repeated: one more than a 64 KiB text has, or a
                # 1 Mi-character post, are refused without a single RSA operation.
                block = v["tovel"].split(" ")[0]
                blocks = math.ceil(4 * math.ceil(kit.MAX_TEXT_BYTES / 3) / 117) * math.ceil(117 / (key.k - 11))
                first = v["e2e"][0].split(" ")[0]
                forged = [
                    (kit.decrypt_tovel, " ".join([block] * (blocks + 1))),
                    (kit.decrypt_tovel, " ".join([block] * ((1 << 20) // (len(block) + 1)))),
                    (kit.decrypt_e2e, f"{first} {first}", v["e2e"][1]),
                    (kit.decrypt_e2e, v["e2e"][0], " ".join([first] * (1 << 12))),
                ]
                with mock.patch.object(kit.ServerKey, "raw", side_effect=AssertionError("an RSA operation")):
                    for call, *texts in forged:
                        self.assertRaises(kit.DecryptError, call, key, *texts)
        for bad in (0, -1, True, kit.MAX_TEXT_BYTES + 1, "300"):
            self.assertRaises(ValueError, kit.decrypt_tovel, KEYS["rsa1024"], "1", max_text_bytes=bad)

    def test_keys_load_as_pkcs1_and_pkcs8_plain_and_encrypted(self) -> None:
        passphrase = VECTORS["passphrase"]
        for name, k in VECTORS["keys"].items():
            v = next(t for t in VECTORS["texts"] if t["key"] == name)
            for form, secret in (("pkcs1", None), ("pkcs8", None), ("pkcs1_encrypted", passphrase),
                                 ("pkcs8_encrypted", passphrase.encode())):
                with self.subTest(key=name, form=form):
                    key = kit.load_private_key(k[form], secret)
                    self.assertEqual(kit.decrypt_tovel(key, v["tovel"]).hex(), v["text_hex"])
                    if secret is None:  # the PEM text itself serves as well
                        self.assertEqual(kit.decrypt_e2e(k[form], *v["e2e"]).hex(), v["e2e_text_hex"])
            for form in ("pkcs1_encrypted", "pkcs8_encrypted"):
                self.assertRaises(ValueError, kit.load_private_key, k[form], "wrong passphrase")

    def test_page_parameters_are_those_the_vectors_were_made_with(self) -> None:
        for k in VECTORS["keys"].values():
            key = kit.load_private_key(k["pkcs1"])
            public_pem = key.key.public_key().public_bytes(
                serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
            self.assertEqual(kit.page_parameters(key), k["page"])
            self.assertEqual(kit.page_parameters(public_pem), k["page"])
            self.assertEqual(kit.page_parameters(k["pkcs8"]), k["page"])

    def test_a_bad_padding_is_decoded_into_the_synthetic_message_of_implicit_rejection(self) -> None:
        synthetic = [v for v in VECTORS["refused"] if "synthetic_hex" in v]
        self.assertGreaterEqual(len(synthetic), 2)
        for v in synthetic:
            with self.subTest(key=v["key"]):
                key = KEYS[v["key"]]
                c = int(v["tovel"], 16)
                ciphertext = c.to_bytes(key.k, "big")
                good, message = kit._pkcs1_decode(key, key.raw(c), ciphertext)
                self.assertEqual(good, 0)
                # The message OpenSSL 3.2 derives (from the key and the ciphertext alone).
                self.assertEqual(message.hex(), v["synthetic_hex"])
                other = ciphertext[:-1] + bytes([ciphertext[-1] ^ 1])
                self.assertNotEqual(kit._pkcs1_decode(key, key.raw(c), other)[1].hex(), v["synthetic_hex"])
        key = KEYS["rsa1024"]
        one = next(v for v in VECTORS["texts"] if v["key"] == "rsa1024" and v["name"] == "1 byte")
        g = int(one["tovel"], 16)
        self.assertEqual(kit._pkcs1_decode(key, key.raw(g), bytes(key.k)), (1, b"YQ=="))

    def test_the_private_operation_is_blinded_and_still_exact(self) -> None:
        key = KEYS["rsa2056"]
        c = pow(123456789, key.e, key.n)
        self.assertEqual(int.from_bytes(key.raw(c), "big"), 123456789)
        self.assertEqual(key.raw(c), key.raw(c))


if __name__ == "__main__":
    unittest.main()
