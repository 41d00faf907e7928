# oracle test: ctest runs it in a temporary folder, given the build folder.
"""viewtool gestures against records packed with struct: every field of each record comes
back in its message, a GID_BEGIN record notifies first and the view's configuration is
logged once per notification; a file of a partial record or a wrong size is refused."""
import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
viewtool = build / "tools" / "viewtool"


def record(gid, flags, x, y, args=0, instance=0, sequence=0, extra=0, size=48, target=0):
    # cbSize, dwFlags, dwID, hwndTarget, ptsLocation (x, y), dwInstanceID, dwSequenceID,
    # padding, ullArguments, cbExtraArgs, padding: 48 bytes, little-endian.
    return struct.pack("<IIIIhhIIIQII", size, flags, gid, target, x, y, instance, sequence, 0, args, extra, 0)


assert len(record(1, 1, 0, 0)) == 48
Path("r.bin").write_bytes(
    record(1, 1, 50, 50)
    + record(3, 1, 50, 50, args=200, instance=7, sequence=1)
    + record(3, 0, 60, 55, args=300, instance=7, sequence=2)
    + record(4, 2, 15, 40, args=0x0001000200000003, sequence=3, extra=4)
    + record(2, 4, 50, 50)
)
r = run(viewtool, "gestures", "r.bin")
got = r.stdout.decode().splitlines()
want = [
    "view WM_GESTURENOTIFY 50,50",
    "view WM_GESTURE id 1 flags 1 at 50,50 instance 0 sequence 0 arguments 0 extra 0",
    "view WM_GESTURE id 3 flags 1 at 50,50 instance 7 sequence 1 arguments 200 extra 0",
    "view WM_GESTURE id 3 flags 0 at 60,55 instance 7 sequence 2 arguments 300 extra 0",
    f"view WM_GESTURE id 4 flags 2 at 15,40 instance 0 sequence 3 arguments {0x0001000200000003} extra 4",
    "view WM_GESTURE id 2 flags 4 at 50,50 instance 0 sequence 0 arguments 0 extra 0",
    "UnregisterTouchWindow view",
    "SetGestureConfig view 4:23:8 3:1:0 5:1:0",
]
expect(got == want, f"gestures: {got}")

for name, data, fault in [
    ("partial.bin", record(3, 0, 50, 50)[:47], b"no multiple of 48"),
    ("size.bin", record(3, 0, 50, 50) + record(3, 0, 50, 50, size=40), b"record 2: size 40"),
    ("nowhere.bin", record(3, 0, 5000, 5000), b"record 1: no window"),
]:
    Path(name).write_bytes(data)
    r = run(viewtool, "gestures", name, check=False)
    expect(r.returncode == 1 and fault in r.stderr, f"{name}: {r.returncode} {r.stderr!r}")

if failures:
    print(f"viewtool_gestures: {len(failures)} failed check(s)")
    sys.exit(1)
print("viewtool_gestures: ok")
