"""Server side of the zerod25od plug-in's GetText4.

Decrypts the E2E parts and Tovel texts that a page posts, and gives the page parameters of a
key. Keys are read with cryptography. Tovel blocks are decrypted by cryptography's OpenSSL
where it decodes PKCS #1 v1.5 with implicit rejection (OpenSSL 3.2 and later, as in pip's
wheels); E2E blocks (raw RSA, which cryptography does not offer) and Tovel blocks under an
older OpenSSL are decrypted with Python's own integers, blinded.

    import zerod25od_server as kit
    key = kit.load_private_key(open("key.pem", "rb").read(), passphrase)
    kit.page_parameters(key)            # {"e2e_publickey": ..., "e2e_modulus": ..., "e2e_maxdigits": ...}
    kit.decrypt_e2e(key, part1, part2)  # bytes: what was typed
    kit.decrypt_tovel(key, text)        # bytes: what was typed

Every input that is not the plug-in's output raises DecryptError("the text does not decrypt").
A text longer than the plug-in makes for a typed text of max_text_bytes (a keyword of both
calls; 64 KiB, the plug-in's own limit, by default) is refused before any RSA work.
"""

from __future__ import annotations

import base64
import binascii
import hashlib
import hmac
import re
import secrets
from typing import Dict, List, Optional, Tuple, Union

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

__version__ = "2.5.0.41"  # the product's version (its version resource)

__all__ = [
    "DecryptError",
    "ServerKey",
    "load_private_key",
    "page_parameters",
    "decrypt_e2e",
    "decrypt_tovel",
    "MAX_TEXT_BYTES",
]

E2E_FIRST_PART = 12  # bytes of the text in the first E2E part
TOVEL_SLICE = 117  # Base64 characters per Tovel slice
MAX_TEXT_BYTES = 65536  # the longest typed text the plug-in encrypts

_DECIMAL = re.compile(r"[1-9][0-9]*\Z")
_HEX = re.compile(r"[0-9a-f]+\Z")
_BASE64 = re.compile(rb"[A-Za-z0-9+/]*={0,2}\Z")


class DecryptError(ValueError):
    """The one error for a text that is not the plug-in's output for this key."""

    def __init__(self) -> None:
        super().__init__("the text does not decrypt")


class ServerKey:
    """An RSA private key prepared for the two schemes."""

    def __init__(self, key: rsa.RSAPrivateKey) -> None:
        if not isinstance(key, rsa.RSAPrivateKey):
            raise TypeError("not an RSA private key")
        numbers = key.private_numbers()
        public = numbers.public_numbers
        self.key = key
        self.n: int = public.n
        self.e: int = public.e
        self._p, self._q = numbers.p, numbers.q
        self._dp, self._dq, self._qinv = numbers.dmp1, numbers.dmq1, numbers.iqmp
        self.k: int = (self.n.bit_length() + 7) // 8  # modulus bytes
        self.digits: int = (self.k + 1) // 2  # 16-bit digits of the modulus
        self.e2e_chunk: int = 2 * (self.digits - 1)  # text bytes per E2E block
        self.max_decimal: int = len(str(self.n))
        self.max_hex: int = 4 * self.digits
        # Key of the implicit rejection: SHA-256 of the private exponent in k bytes.
        self._rejection_key = hashlib.sha256(numbers.d.to_bytes(self.k, "big")).digest()
        self.openssl_pkcs1: bool = self._openssl_rejects_implicitly()

    def _openssl_rejects_implicitly(self) -> bool:
        """Whether cryptography's OpenSSL decodes PKCS #1 v1.5 with implicit rejection: a block
        of a bad padding (c = 1) then gives the synthetic message this module derives too."""
        ciphertext = (1).to_bytes(self.k, "big")
        try:
            message = self.key.decrypt(ciphertext, padding.PKCS1v15())
        except ValueError:  # explicit rejection (OpenSSL before 3.2)
            return False
        synthetic, length = _synthetic(self, ciphertext)
        return message == synthetic[self.k - length:]

    def raw(self, c: int) -> bytes:
        """c^d mod n as k big-endian bytes: CRT, blinded by a fresh random r, checked."""
        n = self.n
        while True:
            r = secrets.randbelow(n - 2) + 2
            try:
                r_inv = pow(r, -1, n)
                break
            except ValueError:  # r shares a factor with n
                continue
        blinded = (c * pow(r, self.e, n)) % n
        m1 = pow(blinded % self._p, self._dp, self._p)
        m2 = pow(blinded % self._q, self._dq, self._q)
        h = (self._qinv * (m1 - m2)) % self._p
        m = ((m2 + h * self._q) * r_inv) % n
        if pow(m, self.e, n) != c:  # a fault in the computation must not reveal the key
            raise DecryptError()
        return m.to_bytes(self.k, "big")


KeyLike = Union[ServerKey, rsa.RSAPrivateKey, bytes, str]


def load_private_key(pem: KeyLike, passphrase: Optional[Union[bytes, str]] = None) -> ServerKey:
    """PEM in PKCS #1 or PKCS #8, encrypted with the passphrase or not; or a key object."""
    if isinstance(pem, ServerKey):
        return pem
    if isinstance(pem, rsa.RSAPrivateKey):
        return ServerKey(pem)
    data = pem.encode("ascii") if isinstance(pem, str) else pem
    password = passphrase.encode("utf-8") if isinstance(passphrase, str) else passphrase
    key = serialization.load_pem_private_key(data, password=password)
    if not isinstance(key, rsa.RSAPrivateKey):
        raise TypeError("not an RSA private key")
    return ServerKey(key)


def page_parameters(key: Union[KeyLike, rsa.RSAPublicKey]) -> Dict[str, Union[str, int]]:
    """What the page sets with SetParam for this key (a private key gives its public half)."""
    if isinstance(key, ServerKey):
        public = key.key.public_key().public_numbers()
    elif isinstance(key, rsa.RSAPrivateKey):
        public = key.public_key().public_numbers()
    elif isinstance(key, rsa.RSAPublicKey):
        public = key.public_numbers()
    else:
        data = key.encode("ascii") if isinstance(key, str) else key
        if b"PRIVATE KEY" in data:
            return page_parameters(load_private_key(data))
        loaded = serialization.load_pem_public_key(data)
        if not isinstance(loaded, rsa.RSAPublicKey):
            raise TypeError("not an RSA key")
        public = loaded.public_numbers()
    k = (public.n.bit_length() + 7) // 8
    return {
        "e2e_publickey": format(public.e, "x"),
        "e2e_modulus": format(public.n, "x"),
        "e2e_maxdigits": 2 * ((k + 1) // 2) + 2,
    }


def _max_text_bytes(value: int) -> int:
    """The option max_text_bytes: a whole number from 1 to the plug-in's own limit."""
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= MAX_TEXT_BYTES:
        raise ValueError(f"max_text_bytes must be a whole number from 1 to {MAX_TEXT_BYTES}")
    return value


def _e2e_blocks(n: int, chunk: int) -> int:
    """Blocks of an E2E part whose selection holds n bytes (markers and the end marker)."""
    return -(-(n + n // chunk + 1) // chunk)


def _tovel_blocks(n: int, max_data: int) -> int:
    """Blocks of a Tovel text of n bytes: Base64 slices of 117 characters, max_data a block."""
    base64_length = 4 * -(-n // 3)
    full, rest = divmod(base64_length, TOVEL_SLICE)
    return full * -(-TOVEL_SLICE // max_data) + -(-rest // max_data)


def _parse_blocks(key: ServerKey, text: object, decimal: bool, max_blocks: int) -> List[int]:
    """Numbers separated by single spaces, in the plug-in's form, each below the modulus; at
    most max_blocks of them, checked before a number is read."""
    pattern, limit = (_DECIMAL, key.max_decimal) if decimal else (_HEX, key.max_hex)
    if not isinstance(text, str) or not 0 < len(text) <= max_blocks * (limit + 1) - 1:
        raise DecryptError()
    numbers = text.split(" ")
    if len(numbers) > max_blocks:
        raise DecryptError()
    values = []
    for number in numbers:
        if len(number) > limit or not pattern.match(number):
            raise DecryptError()
        value = int(number, 10 if decimal else 16)
        if value >= key.n:
            raise DecryptError()
        values.append(value)
    return values


def _e2e_part(key: ServerKey, blocks: List[int]) -> Optional[bytes]:
    """The selection one E2E part carries, or None when it is not a marked selection."""
    chunk = key.e2e_chunk
    stream = bytearray()
    ok = True
    for c in blocks:
        block = key.raw(c)[::-1]  # little-endian
        ok &= not any(block[chunk:])
        stream += block[:chunk]
    length = len(stream)
    while length and stream[length - 1] == 0:
        length -= 1
    # The zero fill never spans a whole block.
    ok &= -(-length // chunk) == len(blocks)
    # n selected bytes are marked to n + n // chunk bytes, plus an end marker unless n + 1 is a
    # multiple of chunk; a final 0x01 is read as the end marker.
    text: Optional[bytes] = None
    for n in range(max(0, length - -(-length // chunk) - 1), length + 1):
        if not ok:
            break
        end_mark = (n + 1) % chunk != 0
        if n + n // chunk + (1 if end_mark else 0) != length:
            continue
        if end_mark and stream[length - 1] != 1:
            continue
        out = bytearray()
        p = 0
        fits = True
        for k in range(1, n + 1):
            if k % chunk == 0:
                fits &= stream[p] == 1
                p += 1
            out.append(stream[p])
            p += 1
        if fits and n > 0:
            text = bytes(out)
            break
    return text if ok else None


def decrypt_e2e(private_key: KeyLike, part1: str, part2: str, *,
                max_text_bytes: int = MAX_TEXT_BYTES) -> bytes:
    """The text of the two parts GetText4 gave for order 1 and order 2.

    A text of up to 12 bytes gives two equal parts; so does a 24-byte text whose halves are
    equal, which comes back as its first 12 bytes (the server cannot tell them apart).
    """
    max_text = _max_text_bytes(max_text_bytes)
    key = load_private_key(private_key)
    first_bytes = min(E2E_FIRST_PART, max_text)
    blocks1 = _parse_blocks(key, part1, True, _e2e_blocks(first_bytes, key.e2e_chunk))
    blocks2 = _parse_blocks(key, part2, True,
                            _e2e_blocks(max(max_text - E2E_FIRST_PART, first_bytes), key.e2e_chunk))
    first = _e2e_part(key, blocks1)
    rest = first if part1 == part2 else _e2e_part(key, blocks2)
    if first is None or rest is None:
        raise DecryptError()
    if part1 == part2:
        if len(first) > first_bytes:
            raise DecryptError()
        return first
    if len(first) != E2E_FIRST_PART or len(first) + len(rest) > max_text:
        raise DecryptError()
    return first + rest


def _prf(kdk: bytes, label: bytes, size: int) -> bytes:
    """The PRF of the implicit rejection: HMAC-SHA-256 over (counter, label, bit length)."""
    tail = (size * 8).to_bytes(2, "big")
    out = b"".join(
        hmac.new(kdk, i.to_bytes(2, "big") + label + tail, hashlib.sha256).digest()
        for i in range((size + 31) // 32)
    )
    return out[:size]


def _synthetic(key: ServerKey, ciphertext: bytes) -> Tuple[bytes, int]:
    """The synthetic message of implicit rejection for a ciphertext of k bytes: k bytes of the
    PRF, of which the last `length` are the message."""
    k = key.k
    kdk = hmac.new(key._rejection_key, ciphertext, hashlib.sha256).digest()
    synthetic = _prf(kdk, b"message", k)
    candidates = _prf(kdk, b"length", 256)
    max_sep = k - 2 - 8
    mask = max_sep
    for shift in (1, 2, 4, 8):
        mask |= mask >> shift
    length = 0
    for i in range(0, 256, 2):
        candidate = ((candidates[i] << 8) | candidates[i + 1]) & mask
        lt = ((candidate - max_sep) >> 31) & 1
        length = (length & (lt - 1)) | (candidate & -lt)
    return synthetic, length


def _pkcs1_decode(key: ServerKey, em: bytes, ciphertext: bytes) -> Tuple[int, bytes]:
    """RSAES-PKCS1-v1_5 decoding with implicit rejection (as OpenSSL 3.2): (good, message).

    A block that is not valid gives a synthetic message derived from the key and the
    ciphertext; both cases take the same steps.
    """
    k = len(em)
    synthetic, synthetic_length = _synthetic(key, ciphertext)
    good = ((em[0] - 1) >> 31) & (((em[1] ^ 2) - 1) >> 31) & 1
    found = 0
    zero_index = 0
    for i in range(2, k):
        is_zero = ((em[i] - 1) >> 31) & 1
        take = is_zero & (found ^ 1)
        zero_index = (zero_index & (take - 1)) | (i & -take)
        found |= is_zero
    good &= found & (((9 - zero_index) >> 31) & 1)  # at least 8 bytes of padding
    start = ((zero_index + 1) & -good) | ((k - synthetic_length) & (good - 1))
    chosen = bytes((em[i] & -good) | (synthetic[i] & (good - 1)) for i in range(k))
    return good, chosen[start:]


def _decrypt_block(key: ServerKey, c: int) -> Tuple[int, bytes]:
    """One Tovel block: (good, message), a bad padding giving its synthetic message.

    Where OpenSSL rejects implicitly, it decodes the block and a bad padding is told by its
    message being the synthetic one (compared as digests, in the same time either way); a valid
    message equal to it would need the private exponent."""
    ciphertext = c.to_bytes(key.k, "big")
    if key.openssl_pkcs1:
        message = key.key.decrypt(ciphertext, padding.PKCS1v15())
        synthetic, length = _synthetic(key, ciphertext)
        same = hmac.compare_digest(hashlib.sha256(message).digest(),
                                   hashlib.sha256(synthetic[key.k - length:]).digest())
        return 0 if same else 1, message
    return _pkcs1_decode(key, key.raw(c), ciphertext)


def _tovel_pieces(total: int, max_data: int) -> List[int]:
    """Lengths of the blocks the plug-in makes for a Base64 text of total characters."""
    pieces = []
    for start in range(0, total, TOVEL_SLICE):
        size = min(TOVEL_SLICE, total - start)
        pieces += [min(max_data, size - p) for p in range(0, size, max_data)]
    return pieces


def _base64_decode(data: bytes) -> Optional[bytes]:
    """Strict RFC 4648 Base64 in the plug-in's own form, or None."""
    if not data or len(data) % 4 or not _BASE64.match(data):
        return None
    try:
        decoded = base64.b64decode(data, validate=True)
    except binascii.Error:
        return None
    # Canonical: encoding again gives the same text (no stray bits in the last character).
    return decoded if base64.b64encode(decoded) == data else None


def decrypt_tovel(private_key: KeyLike, text: str, *, max_text_bytes: int = MAX_TEXT_BYTES) -> bytes:
    """The text of a Tovel field: PKCS #1 v1.5 blocks holding slices of its Base64 text."""
    max_text = _max_text_bytes(max_text_bytes)
    key = load_private_key(private_key)
    blocks = _parse_blocks(key, text, False, _tovel_blocks(max_text, key.k - 11))
    good = 1
    messages = []
    for c in blocks:
        g, message = _decrypt_block(key, c)
        good &= g
        messages.append(message)
    # Every check is made before the one answer, so that no check is told apart from another.
    lengths = [len(m) for m in messages]
    shaped = _tovel_pieces(sum(lengths), key.k - 11) == lengths
    decoded = _base64_decode(b"".join(messages))
    if not (good == 1 and shaped and decoded is not None and len(decoded) <= max_text):
        raise DecryptError()
    return decoded
