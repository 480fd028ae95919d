"""Decryptions per second of the Python kit, and the seconds one forged post costs it:
python3 bench.py DIR (key.pem, e2e1, e2e2, tovel, expected, forged-1mi, forged-limit)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "python"))
import zerod25od_server as kit  # noqa: E402


def read(name: str) -> str:
    with open(os.path.join(sys.argv[1], name), encoding="ascii") as f:
        return f.read().strip()


def rate(call, expected: str) -> float:
    if call().hex() != expected:
        raise SystemExit("wrong text")
    # User CPU time, as openssl speed counts it, so that load from other processes cancels out.
    count = 0
    start = os.times().user
    elapsed = 0.0
    while elapsed < 1:
        call()
        count += 1
        elapsed = os.times().user - start
    return count / elapsed


def refusal(text: str, rounds: int) -> float:
    """Seconds of CPU for one refusal of a forged post: the best of rounds of 0.2 s or more."""
    best = float("inf")
    for _ in range(rounds):
        count = 0
        start = os.times().user
        elapsed = 0.0
        while elapsed < 0.2 or count == 0:
            try:
                kit.decrypt_tovel(key, text)
                raise SystemExit("a forged post decrypted")
            except kit.DecryptError:
                pass
            count += 1
            elapsed = os.times().user - start
        best = min(best, elapsed / count)
    return best


key = kit.load_private_key(read("key.pem"))
part1, part2, tovel, expected = read("e2e1"), read("e2e2"), read("tovel"), read("expected")
print(f"e2e {rate(lambda: kit.decrypt_e2e(key, part1, part2), expected):.1f}")
print(f"tovel {rate(lambda: kit.decrypt_tovel(key, tovel), expected):.1f}")
print(f"forged-1mi {refusal(read('forged-1mi'), 5):.3e}")
print(f"forged-limit {refusal(read('forged-limit'), 1):.3e}")
