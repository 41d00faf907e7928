#!/usr/bin/env python3
"""Independent check of the JSON library against Python's json module.

generate DIR: writes documents to DIR/in (valid JSON in UTF-8, some with a byte-order mark
  or in UTF-16) and truncated documents to DIR/bad.
check DIR: reads what the library wrote to DIR/out and checks, per document,
  - that our compact, escaped text is 7-bit, parses in Python to the same value as the
    original (doubles within 15 significant digits) and is byte for byte the text this
    script builds on its own from the original: members in the order of the member hash
    over UTF-16 code units, strings escaped by the 7-bit rule, integers exact, numbers
    with one to four decimals as currency, other numbers with 15 significant digits;
  - the same for the indented form and for the unescaped form (UTF-8, only the quote,
    the backslash and control characters escaped);
  - that every truncated document was refused.
"""
import json
import math
import os
import random
import sys
from decimal import Decimal

HASH_K = 0x9E370001
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1


# ---------------------------------------------------------------------------------------
# The expected text, built from the original document.

class Num:
    """A number token of the original text."""

    def __init__(self, token):
        self.token = token


def units(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [b[i] | (b[i + 1] << 8) for i in range(0, len(b), 2)]


def member_hash(name):
    h = 0
    for u in units(name):
        h = (h * 129 + u + HASH_K) & 0xFFFFFFFF
    return h


def member_order(keys):
    return sorted(keys, key=lambda k: (-member_hash(k), units(k)))


def fmt_double(x):
    if math.isnan(x) or math.isinf(x):
        return "null"
    if x == 0:
        return "0"
    neg = x < 0
    mant, exp = ("%.14e" % abs(x)).split("e")
    exp = int(exp)
    digits = (mant[0] + mant[2:]).rstrip("0") or "0"
    out = "-" if neg else ""
    if exp >= 15 or exp < -4:
        out += digits[0]
        if len(digits) > 1:
            out += "." + digits[1:]
        return out + "E" + str(exp)
    if exp >= 0:
        n = exp + 1
        if len(digits) <= n:
            return out + digits + "0" * (n - len(digits))
        return out + digits[:n] + "." + digits[n:]
    return out + "0." + "0" * (-exp - 1) + digits


def fmt_number(tok):
    has_point = "." in tok
    has_exp = "e" in tok or "E" in tok
    if not has_point and not has_exp:
        v = int(tok)
        if INT64_MIN <= v <= INT64_MAX:
            return str(v)
        return fmt_double(float(tok))
    if has_point and not has_exp:
        decimals = len(tok.split(".")[1])
        if decimals <= 4:
            raw = int(Decimal(tok) * 10000)
            if INT64_MIN <= raw <= INT64_MAX:
                neg = raw < 0
                a = abs(raw)
                text = str(a // 10000)
                frac = a % 10000
                if frac:
                    text += "." + ("%04d" % frac).rstrip("0")
                return ("-" if neg else "") + text
    return fmt_double(float(tok))


def esc_string(s, escape):
    out = []
    short = {8: "\\b", 9: "\\t", 10: "\\n", 12: "\\f", 13: "\\r", 0x22: '\\"', 0x5C: "\\\\"}
    if escape:
        for u in units(s):
            if u in short:
                out.append(short[u])
            elif u == 0x2F:
                out.append("\\/")
            elif 0x20 <= u <= 0x7F:
                out.append(chr(u))
            else:
                out.append("\\u%04x" % u)
    else:
        for ch in s:
            u = ord(ch)
            if u in short:
                out.append(short[u])
            elif u < 0x20:
                out.append("\\u%04x" % u)
            else:
                out.append(ch)
    return "".join(out)


def write(v, indent, escape, level=0):
    if isinstance(v, dict):
        if not v:
            return "{}"
        out = "{"
        if indent:
            level += 1
        parts = []
        for k in member_order(list(v.keys())):
            p = ""
            if indent:
                p += "\r\n" + " " * level
            p += '"' + esc_string(k, escape) + ('": ' if indent else '":')
            p += write(v[k], indent, escape, level)
            parts.append(p)
        out += ",".join(parts)
        if indent:
            level -= 1
            out += "\r\n" + " " * level
        return out + "}"
    if isinstance(v, list):
        if not v:
            return "[]"
        out = "["
        if indent:
            level += 1
            out += "\r\n" + " " * level
        out += ",".join(write(x, indent, escape, level) for x in v)
        return out + "]"
    if isinstance(v, str):
        return '"' + esc_string(v, escape) + '"'
    if isinstance(v, Num):
        return fmt_number(v.token)
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return "null"
    raise TypeError(type(v))


def load_tokens(text):
    return json.loads(text, parse_int=Num, parse_float=Num, parse_constant=lambda c: 1 / 0)


def same_value(a, b):
    """Python values equal, floats within 15 significant digits."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same_value(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    if isinstance(a, bool) or a is None or isinstance(a, str):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(b, bool):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        if math.isinf(a):
            return b is None
        return math.isclose(a, b, rel_tol=1e-14, abs_tol=1e-300)
    return False


def same_value_inf(a, b):
    # Infinite numbers are written null.
    if isinstance(a, float) and math.isinf(a):
        return b is None
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same_value_inf(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same_value_inf(x, y) for x, y in zip(a, b))
    return same_value(a, b)


# ---------------------------------------------------------------------------------------
# Documents

def rand_char(rng):
    r = rng.random()
    if r < 0.6:
        return chr(rng.randint(0x20, 0x7E))
    if r < 0.7:
        return chr(rng.randint(0, 0x1F))
    if r < 0.85:
        return chr(rng.randint(0x80, 0x7FF))
    if r < 0.95:
        c = rng.randint(0x800, 0xFFFD)
        return chr(c) if not 0xD800 <= c <= 0xDFFF else "\u20ac"
    return chr(rng.randint(0x10000, 0x10FFFF))


def enc_string(rng, s):
    out = ['"']
    for ch in s:
        u = ord(ch)
        r = rng.random()
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif u < 0x20:
            out.append({8: "\\b", 9: "\\t", 10: "\\n", 12: "\\f", 13: "\\r"}.get(u, "\\u%04x" % u)
                       if r < 0.7 else "\\u%04X" % u)
        elif ch == "/" and r < 0.5:
            out.append("\\/")
        elif r < 0.2:
            if u >= 0x10000:
                v = u - 0x10000
                out.append("\\u%04x\\u%04X" % (0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)))
            else:
                out.append("\\u%04x" % u)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


NUMBER_TOKENS = [
    "0", "-0", "1", "-1", "42", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
    "123456789012345678901234567890", "1.5", "-0.25", "0.0001", "2.0", "1.2345", "1.23456", "0.1",
    "3.14159265358979", "1e2", "1E+20", "-2.5E-8", "1.25e-10", "6.02214076e23", "1e-7", "0.00005",
    "999999999999999", "1e15", "1e400", "-1e400", "4.9e-324", "1.5e308",
    "0.30000000000000004", "123456789.123456789", "100000", "-0.0", "922337203685477.5807",
]


def rand_ws(rng):
    return rng.choice(["", "", "", " ", "\n", "\t", "\r\n  "])


def rand_key(rng):
    r = rng.random()
    if r < 0.5:
        return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(1, 10)))
    if r < 0.55:
        return ""
    return "".join(rand_char(rng) for _ in range(rng.randint(1, 6)))


def rand_value(rng, depth):
    r = rng.random()
    if depth < 8 and r < 0.25:
        n = rng.randint(0, 6)
        items = [rand_value(rng, depth + 1) for _ in range(n)]
        return "[" + rand_ws(rng) + ("," + rand_ws(rng)).join(items) + rand_ws(rng) + "]"
    if depth < 8 and r < 0.5:
        n = rng.randint(0, 7)
        members = [enc_string(rng, rand_key(rng)) + rand_ws(rng) + ":" + rand_ws(rng) + rand_value(rng, depth + 1)
                   for _ in range(n)]
        return "{" + rand_ws(rng) + ("," + rand_ws(rng)).join(members) + rand_ws(rng) + "}"
    if r < 0.65:
        return rng.choice(NUMBER_TOKENS)
    if r < 0.72:
        return str(rng.randint(-10**6, 10**6)) + rng.choice(["", "." + str(rng.randint(0, 99999)),
                                                            "e" + str(rng.randint(-30, 30))])
    if r < 0.78:
        return repr(rng.uniform(-1e6, 1e6))
    if r < 0.85:
        return rng.choice(["true", "false", "null"])
    return enc_string(rng, "".join(rand_char(rng) for _ in range(rng.randint(0, 20))))


FIXED_DOCS = [
    '{"error":{"code":111,"extra":""}}',
    '{"task":"apply","procid":"p1","options":{"format":"png","quality":90}}',
    '{"name":"Caf\u00e9 \u20ac \U0001F600","items":[{"id":1,"type":"blur","enabled":true,"children":[]}]}',
    '"\\u0000\\u001f\\b\\t\\n\\f\\r\\"\\\\\\/ \u007f \u0080 \u00ff \u0100 \uffff"',
    '[1.5, 1.12345, 1e2, 15, 0.5, -7, 1.25E-10]',
    '{"a":1,"a":2}',
    '{"": {"": []}}',
    '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]',
    '"' + "x" * 100000 + '"',
]


def generate(root):
    rng = random.Random(20240611)
    os.makedirs(os.path.join(root, "in"), exist_ok=True)
    os.makedirs(os.path.join(root, "bad"), exist_ok=True)
    docs = list(FIXED_DOCS)
    while len(docs) < 400:
        docs.append(rand_ws(rng) + rand_value(rng, 0) + rand_ws(rng))
    for i, d in enumerate(docs):
        json.loads(d)  # every document is valid JSON for Python
        data = d.encode("utf-8")
        if i % 10 == 3:
            data = b"\xef\xbb\xbf" + data
        elif i % 10 == 5:
            data = d.encode("utf-16")  # with its mark
        elif i % 10 == 7:
            data = b"\xfe\xff" + d.encode("utf-16-be")
        with open(os.path.join(root, "in", "%03d.json" % i), "wb") as f:
            f.write(data)
    n = 0
    for d in docs:
        s = d.strip()
        if s[:1] not in "[{" or len(s) < 2:
            continue
        for _ in range(3):
            cut = rng.randint(1, len(s) - 1)
            with open(os.path.join(root, "bad", "%03d.json" % n), "wb") as f:
                f.write(s[:cut].encode("utf-8"))
            n += 1


def decode_doc(data):
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8")
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return data.decode("utf-16")
    return data.decode("utf-8")


def check(root):
    failures = 0
    checked = 0

    def fail(name, what):
        nonlocal failures
        failures += 1
        if failures <= 20:
            print("FAIL %s: %s" % (name, what))

    for name in sorted(os.listdir(os.path.join(root, "in"))):
        stem = name[:-5]
        with open(os.path.join(root, "in", name), "rb") as f:
            text = decode_doc(f.read())
        out = os.path.join(root, "out", stem)
        if not os.path.exists(out + ".esc"):
            fail(name, "the library wrote nothing (did not parse)")
            continue
        checked += 1
        original = json.loads(text)
        tokens = load_tokens(text)
        for ext, indent, escape in ((".esc", False, True), (".ind", True, True), (".raw", False, False)):
            with open(out + ext, "rb") as f:
                ours_bytes = f.read()
            try:
                ours = ours_bytes.decode("ascii" if escape else "utf-8")
            except UnicodeDecodeError as e:
                fail(name + ext, "not %s: %s" % ("7-bit" if escape else "UTF-8", e))
                continue
            try:
                back = json.loads(ours)
            except ValueError as e:
                fail(name + ext, "Python does not parse our text: %s" % e)
                continue
            if not same_value_inf(original, back):
                fail(name + ext, "a different value: %r" % ours[:200])
            expected = write(tokens, indent, escape)
            if ours != expected:
                i = next((k for k in range(min(len(ours), len(expected))) if ours[k] != expected[k]),
                         min(len(ours), len(expected)))
                fail(name + ext, "text differs at %d: ours %r, expected %r" % (i, ours[i:i + 60], expected[i:i + 60]))

    bad_dir = os.path.join(root, "bad")
    for name in sorted(os.listdir(bad_dir)):
        checked += 1
        if os.path.exists(os.path.join(root, "badout", name[:-5] + ".esc")):
            fail("bad/" + name, "a truncated document was accepted")
        with open(os.path.join(bad_dir, name), "rb") as f:
            try:
                json.loads(f.read().decode("utf-8"))
                fail("bad/" + name, "the truncated document is valid for Python too")
            except ValueError:
                pass

    print("json oracle: %d documents checked, %d failures" % (checked, failures))
    return 1 if failures or checked < 400 else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("generate", "check"):
        sys.exit("usage: json_oracle.py generate|check DIR")
    if sys.argv[1] == "generate":
        generate(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
