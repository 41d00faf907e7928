"""Helpers the oracle scripts share: running a tool and collecting failed checks."""
import json
import subprocess

failures = []


def run(*args, check=True):
    """Runs the command; raises with its stderr when it fails and check is set."""
    r = subprocess.run([str(a) for a in args], capture_output=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{args[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return r


def expect(cond, what):
    """Records and prints a failed check."""
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def member_order(names):
    """The worker writes members in the order of a hash of their names (over UTF-16 units,
    h = h*129 + c + 0x9E370001 in 32 bits), highest hash first, then by name."""
    def key(name):
        h = 0
        units = name.encode("utf-16-le")
        for i in range(0, len(units), 2):
            c = units[i] | units[i + 1] << 8
            h = (h * 129 + c + 0x9E370001) & 0xFFFFFFFF
        return (-h, name)
    return sorted(names, key=key)


def compact(obj):
    """Compact JSON in the worker's member order."""
    if isinstance(obj, dict):
        return "{" + ",".join(json.dumps(k) + ":" + compact(obj[k]) for k in member_order(list(obj))) + "}"
    if isinstance(obj, list):
        return "[" + ",".join(compact(v) for v in obj) + "]"
    return json.dumps(obj)

