"""A model of the neural-network colour quantiser (a Kohonen map after Dekker's NeuQuant,
with the palette size as the network size: its learning, index and search) and of the
Floyd-Steinberg reduction to a palette, written in numpy from their definitions. The oracle
scripts compare ieconv's palettes and indices with it."""
import numpy as np


def tdiv(a, b):
    """Integer division truncating toward zero (numpy's // floors), elementwise."""
    q = np.abs(a) // b
    return np.where(a < 0, -q, q)


# The network's constants.
NET_BIAS_SHIFT = 4
CYCLES = 100
INT_BIAS_SHIFT = 16
GAMMA_SHIFT = 10
BETA_SHIFT = 10
BETA = (1 << INT_BIAS_SHIFT) >> BETA_SHIFT  # 64
BETA_GAMMA = (1 << INT_BIAS_SHIFT) << (GAMMA_SHIFT - BETA_SHIFT)  # 65536
RADIUS_BIAS_SHIFT = 6
RADIUS_DEC = 30
INIT_ALPHA = 1 << 10
ALPHA_RAD_BIAS = 1 << 18
RAD_BIAS = 1 << 8
PRIMES = (499, 491, 487)
LAST_PRIME = 503


def sample_factor(pixels, quality):
    if quality == -1:
        if pixels < 2000:
            return 1
        return min(30, max(1, round((13 * pixels - 26000) / 148000 + 2)))  # ties to even
    return int((100 - quality) / 100 * 29) + 1


def rad_of(radius):
    return radius >> RADIUS_BIAS_SHIFT if radius >= 128 else 0


def rad_power(alpha, rad):
    i = np.arange(rad, dtype=np.int64)
    return alpha * (((rad * rad - i * i) * RAD_BIAS) // (rad * rad)) if rad else np.zeros(0, np.int64)


def learn(rgb, n, quality=-1):
    """The network after learning and unbiasing: an (n, 3) array of (b, g, r) per neuron in
    network order. rgb: (h, w, 3) uint8 in r, g, b order."""
    h, w, _ = rgb.shape
    pixels = w * h
    length = pixels * 3
    factor = sample_factor(pixels, quality)
    net = np.empty((n, 3), np.int64)
    net[:] = (np.arange(n, dtype=np.int64) * 4096 // n)[:, None]
    freq = np.full(n, 65536 // n, np.int64)
    bias = np.zeros(n, np.int64)
    alpha_dec = 30 + (factor - 1) // 3
    samples = length // (3 * factor)
    delta = max(1, samples // CYCLES)
    alpha = INIT_ALPHA
    radius = (n // 8) * 64
    rad = rad_of(radius)
    power = rad_power(alpha, rad)
    step = next((p for p in PRIMES if length % p), LAST_PRIME)
    bgr = rgb[..., ::-1].reshape(-1, 3).astype(np.int64)
    k = 0
    for i in range(1, samples + 1):
        s = bgr[(k // w) % h * w + k % w] << NET_BIAS_SHIFT
        # Contest: the plain closest neuron gains frequency, the biased closest one wins.
        dist = np.abs(net - s).sum(axis=1)
        best = int(np.argmin(dist))
        win = int(np.argmin(dist - (bias >> (INT_BIAS_SHIFT - NET_BIAS_SHIFT))))
        betafreq = freq >> BETA_SHIFT
        freq -= betafreq
        bias += betafreq << GAMMA_SHIFT
        freq[best] += BETA
        bias[best] -= BETA_GAMMA
        # The winner moves by alpha / 1024, its neighbours m = 1 .. rad - 1 on both sides by
        # RadPower[m] / 2^18.
        net[win] -= tdiv(alpha * (net[win] - s), INIT_ALPHA)
        if rad:
            m = np.arange(1, rad)
            for idx in (win + m, win - m):
                ok = (idx >= 0) & (idx < n)
                j, a = idx[ok], power[m[ok]][:, None]
                net[j] -= tdiv(a * (net[j] - s), ALPHA_RAD_BIAS)
        k += step
        if k >= pixels:
            k -= pixels
        if i % delta == 0:
            alpha -= alpha // alpha_dec
            radius -= radius // RADIUS_DEC
            rad = rad_of(radius)
            power = rad_power(alpha, rad)
    return np.minimum((net + 8) >> NET_BIAS_SHIFT, 255)


class Index:
    """The green-sorted network and its green index, searched as NeuQuant does."""

    def __init__(self, net):
        n = len(net)
        rows = [[int(b), int(g), int(r), i] for i, (b, g, r) in enumerate(net)]
        index = [0] * 256
        previous, start = 0, 0
        for i in range(n):
            small = i
            for j in range(i + 1, n):
                if rows[j][1] < rows[small][1]:
                    small = j
            rows[i], rows[small] = rows[small], rows[i]
            g = rows[i][1]
            if g != previous:
                index[previous] = (start + i) >> 1
                for j in range(previous + 1, g):
                    index[j] = i
                previous, start = g, i
        index[previous] = (start + n - 1) >> 1
        for j in range(previous + 1, 256):
            index[j] = n - 1
        self.rows, self.index = rows, index

    def lookup(self, r, g, b):
        rows, n = self.rows, len(self.rows)
        best_d, best = 1000, -1
        i = self.index[g]
        j = i - 1
        while i < n or j >= 0:
            if i < n:
                p = rows[i]
                d = p[1] - g
                if d >= best_d:
                    i = n
                else:
                    i += 1
                    d = abs(d) + abs(p[0] - b)
                    if d < best_d:
                        d += abs(p[2] - r)
                        if d < best_d:
                            best_d, best = d, p[3]
            if j >= 0:
                p = rows[j]
                d = g - p[1]
                if d >= best_d:
                    j = -1
                else:
                    j -= 1
                    d = abs(d) + abs(p[0] - b)
                    if d < best_d:
                        d += abs(p[2] - r)
                        if d < best_d:
                            best_d, best = d, p[3]
        return best


def palette_of(net):
    """(n, 3) palette in r, g, b order from the (b, g, r) network."""
    return net[:, ::-1].copy()


def plain_indices(rgb, net):
    ix = Index(net)
    flat = rgb.reshape(-1, 3)
    colours, inverse = np.unique(flat, axis=0, return_inverse=True)
    found = np.array([ix.lookup(int(r), int(g), int(b)) for r, g, b in colours])
    return found[inverse.reshape(-1)].reshape(rgb.shape[:2])


def nearest(pal, c):
    """The first entry with the smallest squared distance."""
    return int(np.argmin(((pal - c) ** 2).sum(axis=1)))


def dither(rgb, pal):
    """Floyd-Steinberg to the palette: errors per channel, 7/16 right, 3/16, 5/16, 1/16 to
    the next row, each division truncated toward zero and each addition clamped to 0..255."""
    h, w, _ = rgb.shape
    pal = pal.astype(np.int64)
    out = np.zeros((h, w), np.int64)
    cur = rgb[0].astype(np.int64).tolist()
    nxt = rgb[1].astype(np.int64).tolist() if h > 1 else None
    pal_list = pal.tolist()
    for y in range(h):
        for x in range(w):
            c = cur[x]
            i = nearest(pal, np.array(c))
            out[y, x] = i
            for ch in range(3):
                err = c[ch] - pal_list[i][ch]

                def add(row, xx, num):
                    v = row[xx][ch] + int(err * num / 16)  # exact: |err * num| < 2^53
                    row[xx][ch] = min(255, max(0, v))

                if x + 1 < w:
                    add(cur, x + 1, 7)
                if nxt is not None:
                    if x >= 1:
                        add(nxt, x - 1, 3)
                    add(nxt, x, 5)
                    if x + 1 < w:
                        add(nxt, x + 1, 1)
        cur = nxt
        nxt = rgb[y + 2].astype(np.int64).tolist() if y + 2 < h else None
    return out
