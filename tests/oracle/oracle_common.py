"""Helpers the oracle scripts share: running a tool and collecting failed checks."""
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
