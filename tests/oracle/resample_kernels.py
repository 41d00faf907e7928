"""Kernel oracle: filter values and weights of rastertool against numpy (single precision).

Usage: resample_kernels.py PATH-TO-rastertool
"""
import subprocess
import sys

import numpy as np

f32 = np.float32
PI = f32(np.pi)
TOOL = sys.argv[1]
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def sinc(t):
    t = f32(t)
    if t == 0:
        return f32(1)
    x = PI * t
    return f32(np.sin(x) / x)


ALBRECHT = {
    2: [0.5383553946707251, 0.4616446053292749],
    3: [0.346100822018625, 0.497340635096738, 0.156558542884637],
    4: [0.226982412792069, 0.457254070828427, 0.273199027957384, 0.0425644884221201],
    5: [0.14894260601583, 0.386001173639176, 0.340977403214053, 0.1139879604246, 0.0100908567063414],
    6: [0.0971676200107429, 0.308845222524055, 0.362623371437917, 0.188953325525116, 0.0402095714148751,
        0.0022008890872942],
    7: [0.0639644241143904, 0.239938645993528, 0.350159563238205, 0.247741118970808, 0.085438256055858,
        0.0123202033692932, 0.000437788257917735],
}


def windowed(window, width=3.0):
    width = f32(width)
    r = f32(1) / width

    def f(x):
        a = abs(f32(x))
        if a >= width:
            return f32(0)
        return f32(sinc(a) * window(a, r))
    return f, float(width), True


def albrecht_window(a, r, terms=7):
    cs = f32(np.cos(PI * a * r))
    c = ALBRECHT[terms]
    res = f32(c[-1])
    for k in range(terms - 2, -1, -1):
        res = f32(res * cs + f32(c[k]))
    return res


def hermite(x, bias=0.0, tension=0.0):
    x = f32(x)
    n = np.floor(x)
    t = abs(f32(n - x))
    P = f32((1 + bias) * (1 - tension) / 2)
    M = f32((1 - bias) * (1 - tension) / 2)
    A = f32(t ** 3 - 2 * t * t + t)
    B = f32(t ** 3 - t * t)
    C = f32(3 * t * t - 2 * t ** 3)
    return {-2: B * M, -1: C + A * M + B * (P - M), 0: (P - M) * A + (1 - C) - B * P, 1: -A * P}.get(int(n), f32(0))


def spline(x):
    a = abs(f32(x))
    if a < 1:
        return f32(a ** 3 / 2 - a * a + f32(2) / 3)
    if a < 2:
        return f32((2 - a) ** 3 / 6)
    return f32(0)


def mitchell(x):
    a = abs(f32(x))
    if a < 1:
        return f32((21 * a ** 3 - 36 * a * a + 16) / 18)
    if a < 2:
        return f32((36 * a * a - 7 * a ** 3 - 60 * a + 32) / 18)
    return f32(0)


def cubic(x, c=-0.5):
    a = abs(f32(x))
    c = f32(c)
    if a < 1:
        return f32((c + 2) * a ** 3 - (c + 3) * a * a + 1)
    if a < 2:
        return f32(c * (a ** 3 - 5 * a * a + 8 * a - 4))
    return f32(0)


def sinsh(x, c=0.5):
    x = f32(x)
    if x == 0:
        return f32(1)
    return f32(f32(c) * np.sin(PI * x) / np.sinh(PI * f32(c) * x))


KERNELS = {
    "TBoxKernel": (lambda x: f32(1) if -0.5 <= x <= 0.5 else f32(0), 1.0, False),
    "TLinearKernel": (lambda x: f32(1 - abs(f32(x))) if -1 <= x < 1 else f32(0), 1.0, False),
    "TCosineKernel": (lambda x: f32((np.cos(PI * f32(x)) + 1) / 2) if abs(x) < 1 else f32(0), 1.0, False),
    "TSplineKernel": (spline, 2.0, True),
    "TMitchellKernel": (mitchell, 2.0, True),
    "TCubicKernel": (cubic, 2.0, True),
    "THermiteKernel": (hermite, 2.0, True),
    "TSinshKernel": (sinsh, 3.0, True),
    "TLanczosKernel": windowed(lambda a, r: sinc(a * r)),
    "TBlackmanKernel": windowed(lambda a, r: f32(0.34 + 0.5 * np.cos(PI * a * r) + 0.16 * np.cos(PI * a * r) ** 2)),
    "THannKernel": windowed(lambda a, r: f32(0.5 + 0.5 * np.cos(PI * a * r))),
    "THammingKernel": windowed(lambda a, r: f32(0.54 + 0.46 * np.cos(PI * a * r))),
    "TGaussianKernel": windowed(lambda a, r: f32(np.exp(a * a * f32(-np.log(2) / 1.33)))),
    "TAlbrechtKernel": windowed(albrecht_window),
}


def near_half(v):
    """A weight whose unrounded value lies this close to .5 may round either way in the
    other implementation's last bit."""
    return abs((v * 256) % 1 - 0.5) < 2e-3


def expected_weights(filt, a, frac):
    raw = [float(filt(f32(i) + f32(frac))) for i in range(-a, a + 1)]
    w = [int(np.rint(f32(v) * f32(256))) for v in raw]
    w[a] += 256 - sum(w)
    return w, raw


def tdiv(n, d):
    """Integer division truncating toward zero."""
    q = abs(n) // d
    return q if n >= 0 else -q


def run(name, table_size):
    out = subprocess.run([TOOL, "kernel", name, str(table_size)], check=True, capture_output=True,
                         text=True).stdout.split("\n")
    return [line.split() for line in out if line]


for name, (filt, width, clamps) in KERNELS.items():
    rows = run(name, 16)
    head = rows[0]
    check(abs(float(head[1]) - width) < 1e-6 and int(head[3]) == int(clamps), f"{name}: width/clamping {head}")
    a = int(np.ceil(width))
    worst = 0.0
    for r in rows:
        if r[0] == "filter":
            x, v = f32(float(r[1])), float(r[2])
            e = float(filt(x))
            worst = max(worst, abs(e - v))
    check(worst < 2e-5, f"{name}: filter differs by {worst}")
    bad = 0
    for r in rows:
        if r[0] == "dynamic":
            frac = f32(float(r[1]))
            got = [int(v) for v in r[2:]]
            exp, raw = expected_weights(filt, a, frac)
            check(sum(got) == 256, f"{name}: dynamic weights at {frac} sum to {sum(got)}")
            if got != exp and not any(near_half(v) for v in raw):
                bad += 1
                print(name, "dynamic", frac, got, exp)
        elif r[0] == "table":
            row = int(r[1])
            got = [int(v) for v in r[2:]]
            exp, raw = expected_weights(filt, a, f32(row) / f32(15))
            check(sum(got) == 256, f"{name}: table row {row} sums to {sum(got)}")
            if got != exp and not any(near_half(v) for v in raw):
                bad += 1
                print(name, "table", row, got, exp)
    check(bad == 0, f"{name}: {bad} weight rows differ from the re-implementation")
    # The table modes: nearest picks row round(F * 15); linear interpolates two rows.
    table = {int(r[1]): [int(v) for v in r[2:]] for r in rows if r[0] == "table"}
    for r in rows:
        if r[0] == "nearest":
            frac = f32(float(r[1]))
            check([int(v) for v in r[2:]] == table[int(np.rint(frac * f32(15)))], f"{name}: nearest row at {frac}")
        elif r[0] == "linear":
            frac = f32(float(r[1]))
            u = int(np.rint(frac * f32(15) * f32(65536)))
            k, f = u >> 16, u & 0xFFFF
            w = [w0 + tdiv((w1 - w0) * f + 0x7FFF, 65536) for w0, w1 in zip(table[k], table[k + 1])]
            w[a] += 256 - sum(w)
            check([int(v) for v in r[2:]] == w, f"{name}: linear weights at {frac}")

print(f"{checks} checks, {len(failures)} failures")
sys.exit(1 if failures else 0)
