#!/usr/bin/env python3
"""Makes the key rings the key-ring tests read.

RSA keys are generated from a fixed seed (Miller-Rabin primes), so every run
writes the same bytes. Into the output directory go:

  pubring.pgp   public keys: version 2 key packets (CTB 0x99), user IDs
                (0xB4), trust and signature packets, a key with two user IDs,
                keys of 512 to 1952 bits, and keys that must be passed over
                (version 3, another algorithm, a modulus too big to work with)
  secring.pgp   the matching secret keys (CTB 0x95), unenciphered (cipher 0)
                and enciphered with the MDC cipher (cipher 64) under the
                passwords listed below
  bad-*.pgp     damaged and hostile rings

Usage: mkkeyring.py OUTDIR
"""

import os
import random
import struct
import sys

SEED = 20240607
TIMESTAMP = 0x2E5B3C00

ARCHIVE_KEY_PASSWORD = b"archive password"
BIG_KEY_PASSWORD = b"big key password 1952"

# ---------------------------------------------------------------- RSA keys

SMALL_PRIMES = [p for p in range(3, 2000) if all(p % d for d in range(2, int(p ** 0.5) + 1))]


def is_probable_prime(n, rng, rounds=24):
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def make_prime(bits, rng):
    while True:
        candidate = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if is_probable_prime(candidate, rng):
            return candidate


def make_key(bits, rng, e=17):
    """n, e, d, p, q, u with p < q and u the inverse of p modulo q."""
    while True:
        p = make_prime(bits // 2, rng)
        q = make_prime(bits - bits // 2, rng)
        if p == q:
            continue
        p, q = min(p, q), max(p, q)
        n = p * q
        phi = (p - 1) * (q - 1)
        if n.bit_length() != bits or phi % e == 0:
            continue
        try:
            d = pow(e, -1, phi)
        except ValueError:
            continue
        return {"n": n, "e": e, "d": d, "p": p, "q": q, "u": pow(p, -1, q)}


# ------------------------------------------------------- the MDC cipher

MD5_CONST = [
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
]
SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
MASK = 0xFFFFFFFF


def md5_transform(state, block, constants):
    """The MD5 compression function over 16 words, with the given constants."""
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | (~d & MASK)), (7 * i) % 16
        x = (a + (f & MASK) + constants[i] + block[g]) & MASK
        a, d, c = d, c, b
        b = (b + ((x << SHIFTS[i]) | (x >> (32 - SHIFTS[i])))) & MASK
    return [(s + v) & MASK for s, v in zip(state, (a, b, c, d))]


class MDC:
    """The cipher: the compression function keyed by its constants and
    message block, in cipher feedback mode with a 16-byte register."""

    def __init__(self, key, iv8):
        block = bytearray(256)
        block[0:2] = struct.pack(">H", len(key))
        block[2:2 + len(key)] = key
        self.iv = bytearray(iv8 + iv8)
        self.count = 0
        self.aux = [0] * 16
        self.constants = list(MD5_CONST)
        for _ in range(100):
            block = self.encrypt(block)
            self.constants = list(struct.unpack(">64I", block))
        self.count = 0
        self.aux = list(struct.unpack(">16I", self.encrypt(block[:64])))
        self.count = 0

    def _block(self):
        state = md5_transform(list(struct.unpack(">4I", self.iv)), self.aux, self.constants)
        self.iv = bytearray(struct.pack(">4I", *state))

    def encrypt(self, data):
        out = bytearray()
        for byte in data:
            if self.count in (0, 16):
                self._block()
                self.count = 0
            c = byte ^ self.iv[self.count]
            self.iv[self.count] = c
            self.count += 1
            out.append(c)
        return bytes(out)


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


# ---------------------------------------------------------------- packets

def packet(ctb, body):
    size = {0: ">B", 1: ">H", 2: ">I", 3: ">I"}[ctb & 3]
    return bytes([ctb]) + struct.pack(size, len(body)) + body


def mpi(value, bits=None):
    bits = value.bit_length() if bits is None else bits
    return struct.pack(">H", bits) + value.to_bytes((bits + 7) // 8, "big")


def public_body(key, version=2, algorithm=1):
    return (bytes([version]) + struct.pack(">IHB", TIMESTAMP, 0, algorithm)
            + mpi(key["n"]) + mpi(key["e"]))


def secret_numbers(key):
    return mpi(key["d"]) + mpi(key["p"]) + mpi(key["q"]) + mpi(key["u"])


def secret_body(key, password=None, iv8=b"\x11\x22\x33\x44\x55\x66\x77\x88"):
    numbers = secret_numbers(key)
    if password is None:
        return public_body(key) + b"\x00" + numbers + struct.pack(">H", sum(numbers) & 0xFFFF)
    plain = numbers + struct.pack(">H", crc16(numbers))
    return public_body(key) + bytes([64]) + iv8 + MDC(password, iv8).encrypt(plain)


def user_id(text):
    return packet(0xB4, text.encode())


TRUST = packet(0xB0, b"\x07")
SIGNATURE = packet(0x89, bytes(range(40)))


def public_entry(key, *names, **body_args):
    entry = packet(0x99, public_body(key, **body_args)) + TRUST
    for name in names:
        entry += user_id(name) + TRUST + SIGNATURE + TRUST
    return entry


def secret_entry(key, *names, password=None):
    entry = packet(0x95, secret_body(key, password))
    for name in names:
        entry += user_id(name)
    return entry


# ------------------------------------------------------------------ rings

def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(SEED)

    archive = make_key(1024, rng)
    north = make_key(768, rng)
    small = make_key(512, rng)
    big = make_key(1952, rng)
    shadow = make_key(512, rng)
    odd = make_key(512, rng)
    oversized = {"n": rng.getrandbits(2070) | (1 << 2069) | 1, "e": 17}

    write(out, "pubring.pgp", b"".join([
        public_entry(shadow, "Version Three Archive Test Key", version=3),
        public_entry(archive, "Archive Test Key <archive@example.org>"),
        public_entry(north, "North Key", "South Alias"),
        public_entry(odd, "Other Algorithm Key", algorithm=2),
        public_entry(oversized, "Oversized Key"),
        public_entry(small, "Small Key"),
        public_entry(big, "Big Key"),
    ]))
    write(out, "secring.pgp", b"".join([
        secret_entry(archive, "Archive Test Key <archive@example.org>", password=ARCHIVE_KEY_PASSWORD),
        public_entry(shadow, "Public Only Key"),
        secret_entry(north, "North Key", "South Alias"),
        packet(0x95, secret_body(odd)[:-1] + b""),  # damaged checksum field: passed over
        user_id("Short Checksum Key"),
        secret_entry(small, "Small Key"),
        secret_entry(big, "Big Key", password=BIG_KEY_PASSWORD),
    ]))

    # A secret key enciphered with a cipher this program does not know.
    odd_cipher = bytearray(secret_body(odd))
    odd_cipher[len(public_body(odd))] = 7
    write(out, "bad-cipher.pgp", packet(0x95, bytes(odd_cipher)) + user_id("Odd Cipher Key"))

    # An enciphered secret part longer than the key buffer.
    long_secret = public_body(odd) + bytes([64]) + bytes(8) + bytes(1100)
    write(out, "bad-longsecret.pgp", packet(0x95, long_secret) + user_id("Long Secret Key"))

    # Numbers over 2080 bits, a bit count of 65535 running past the file,
    # and a number running past its packet.
    def with_n(bits, value):
        return (bytes([2]) + struct.pack(">IHB", TIMESTAMP, 0, 1) + mpi(value, bits) + mpi(17))
    write(out, "bad-mpi2081.pgp", packet(0x99, with_n(2081, (1 << 2080) | 1)) + user_id("Huge Key"))
    write(out, "bad-mpi65535.pgp", packet(0x99, bytes([2]) + struct.pack(">IHB", TIMESTAMP, 0, 1)
                                          + b"\xff\xff" + bytes(100)) + user_id("Huge Key"))
    body = public_body(small)
    write(out, "bad-mpipastpacket.pgp", packet(0x99, body[:40]) + body[40:] + user_id("Small Key"))

    # A key packet whose length runs past the end of the file.
    entry = packet(0x99, public_body(small))
    write(out, "bad-lengthpastfile.pgp", b"\x99\xff\xff" + entry[3:] + user_id("Small Key"))

    # A user ID running past the end of the file.
    write(out, "bad-useridpastfile.pgp", packet(0x99, public_body(small)) + b"\xb4\x40Small Key")

    # A key without a user ID, then a key with one.
    write(out, "bad-nouserid.pgp", packet(0x99, public_body(small)) + TRUST + public_entry(north, "Second Key"))

    # A user ID with no key in front of it.
    write(out, "bad-orphanuserid.pgp", user_id("Orphan User") + TRUST)

    # A four-byte length too large to skip, and a two-byte length of zero.
    write(out, "bad-hugelength.pgp", b"\xba\xff\xff\xff\xf0" + bytes(10) + public_entry(small, "Small Key"))
    write(out, "bad-zerolength.pgp", b"\x99\x00\x00" + public_entry(small, "Small Key"))

    # Noise.
    for i in range(4):
        write(out, "bad-garbage%d.pgp" % i, bytes(rng.getrandbits(8) for _ in range(600 + 300 * i)))


if __name__ == "__main__":
    main()
