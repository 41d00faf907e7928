"""The seeded generator against an xorshift (13, 17, 5) written here, rounding ties to even.

Usage: effects_random.py PATH-TO-fxapply
"""
import struct
import subprocess
import sys

M64 = (1 << 64) - 1
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def step(x):
    x ^= (x << 13) & M64
    x ^= x >> 17
    x ^= (x << 5) & M64
    return x


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def f32_bits(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


class Gen:
    def __init__(self, seed):
        self.s = seed

    def raw(self):
        x = step(self.s)
        self.s = x if x else 1
        return x

    def random_f(self):
        return f32(float(self.raw() >> 1) * 2.0 ** -63)

    def random(self, n):
        if n < 0:
            return -self.random(-n)
        if n <= 1:
            return 0
        return round(f32(self.random_f() * f32(n - 1)))  # round() is half to even


def run(seed, count):
    out = subprocess.run([sys.argv[1], "--random", str(seed), str(count)], check=True, capture_output=True).stdout
    return [list(map(int, line.split())) for line in out.decode().splitlines()]


def main():
    default = 88172645463325252
    expect(step(default) == 0x0C3540A55957EFDF, "first CreateSeed of the default seed")
    for seed in (0, 1, 12345, 0x0C3540A55957EFDF, (1 << 64) - 1):
        lines = run(seed, 2000)
        start = seed if seed else default
        a, b, c, d, e = Gen(start), Gen(start), Gen(start), Gen(start), Gen(start)
        for i, (raw, fbits, r3, rm5, rb2) in enumerate(lines):
            expect(raw == a.raw(), f"seed {seed}: CreateSeed {i}")
            expect(fbits == f32_bits(b.random_f()), f"seed {seed}: RandomF {i}")
            expect(r3 == c.random(3), f"seed {seed}: Random(3) {i}")
            expect(rm5 == d.random(-5), f"seed {seed}: Random(-5) {i}")
            expect(rb2 == (e.random(9999999) % 2 == 1), f"seed {seed}: RandomB(2) {i}")
            if len(failures) > 10:
                break
        expect(len(lines) == 2000, f"seed {seed}: line count")
    # The choices of a fixed seed: a three-way pick favours the middle about twice.
    counts = [0, 0, 0]
    for line in run(4711, 6000):
        counts[line[2]] += 1
    expect(counts[1] > 1.6 * counts[0] and counts[1] > 1.6 * counts[2], f"Random(3) weights {counts}")
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
