"""What independent readers see in a PNG file, for the PNG codec tests.

  png_probe.py chunks FILE          chunk types in file order, one line
  png_probe.py ihdr FILE            width height depth colortype interlace
  png_probe.py filters FILE         the distinct row filter bytes of a non-interlaced file
  png_probe.py pil FILE OUT MODE    PIL's pixels converted to MODE (RGB, RGBA, L, I;16B, P) to OUT
  png_probe.py pilinfo FILE         PIL's mode, dpi and text, one per line
"""
import struct
import sys
import zlib


def chunks(data):
    pos = 8
    while pos + 8 <= len(data):
        n, t = struct.unpack(">I4s", data[pos:pos + 8])
        yield t.decode("latin-1"), data[pos + 8:pos + 8 + n]
        pos += 12 + n


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if cmd == "chunks":
        print(" ".join(t for t, _ in chunks(data)))
    elif cmd == "ihdr":
        w, h, d, ct, _, _, il = struct.unpack(">IIBBBBB", data[16:29])
        print(w, h, d, ct, il)
    elif cmd == "filters":
        w, h, d, ct, _, _, il = struct.unpack(">IIBBBBB", data[16:29])
        ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ct]
        row = (w * ch * d + 7) // 8
        raw = zlib.decompress(b"".join(c for t, c in chunks(data) if t == "IDAT"))
        print(" ".join(str(f) for f in sorted({raw[y * (row + 1)] for y in range(h)})))
    elif cmd == "pil":
        from PIL import Image
        im = Image.open(path)
        mode = sys.argv[4]
        if mode == "I;16B":
            open(sys.argv[3], "wb").write(im.tobytes("raw", "I;16B") if im.mode.startswith("I;16") else
                                          im.convert("I").tobytes("raw", "I;16B"))
            return
        if mode == "P":
            open(sys.argv[3], "wb").write(im.tobytes())
            return
        open(sys.argv[3], "wb").write(im.convert(mode).tobytes())
    elif cmd == "pilinfo":
        from PIL import Image
        im = Image.open(path)
        im.load()
        print(im.mode)
        print(" ".join(str(round(v)) for v in im.info.get("dpi", (0, 0))))
        for k, v in getattr(im, "text", {}).items():
            print(k + "=" + v)


if __name__ == "__main__":
    main()
