# Oracle for the date and zone tests: reads lines from a file and prints one answer each.
#   iso FILE        each line an ISO text: the Java time of datetime.fromisoformat (naive
#                   texts are UTC), or "ERR"
#   utc ZONE FILE   each line UTC milliseconds: the zone's offset in seconds then
#   local ZONE FILE each line local wall milliseconds (since 1970 as if UTC): the UTC
#                   milliseconds, fold=0, in a gap fold=1
import sys
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)

def main():
    mode = sys.argv[1]
    out = []
    if mode == "iso":
        for line in open(sys.argv[2], encoding="utf-8"):
            t = line.rstrip("\n")
            try:
                d = datetime.fromisoformat(t)
                if d.tzinfo is None:
                    d = d.replace(tzinfo=timezone.utc)
                out.append(str((d - EPOCH) // timedelta(milliseconds=1)))
            except ValueError:
                out.append("ERR")
    else:
        z = ZoneInfo(sys.argv[2])
        for line in open(sys.argv[3]):
            ms = int(line)
            if mode == "utc":
                d = EPOCH + timedelta(milliseconds=ms)
                out.append(str(int(d.astimezone(z).utcoffset().total_seconds())))
            else:
                wall = datetime(1970, 1, 1) + timedelta(milliseconds=ms)
                d = wall.replace(tzinfo=z, fold=0)
                back = d.astimezone(timezone.utc).astimezone(z).replace(tzinfo=None)
                if back != wall:  # a gap: the time after the change
                    d = wall.replace(tzinfo=z, fold=1)
                out.append(str((d - EPOCH) // timedelta(milliseconds=1)))
    sys.stdout.write("\n".join(out) + "\n")

main()
