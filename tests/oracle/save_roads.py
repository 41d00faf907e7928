"""The save roads of the tools, shared by the save oracles: for each, a command that saves
(or edits) a given target, the target's extension, a check of a good result, whether the
tool names the system's cause of a failure, and the old file (a file to edit, or bytes a new
file replaces). make_cases builds the input files in a folder of its own."""
import os
import subprocess

import numpy as np
from PIL import Image


def picture(size=(160, 120)):
    def check(path):
        with Image.open(path) as im:
            im.load()
            return im.size == size
    return check


def starts(tag):
    def check(path):
        with open(path, "rb") as f:
            return f.read(len(tag)) == tag
    return check


def pages(n):
    def check(path):
        with Image.open(path) as im:
            return getattr(im, "n_frames", 1) == n
    return check


def tag(name, value):
    """exiftool reads the tag with that value."""
    def check(path):
        r = subprocess.run(["/usr/bin/exiftool", "-s", "-s", "-s", "-" + name, path], capture_output=True)
        return r.stdout.decode(errors="replace").strip() == value
    return check


def make_cases(build, work):
    """The roads, with their input files made in work. Each case: name, command for a target,
    extension, check of a good result, whether the cause is named, the old file, and whether
    the command reads the target's old content."""
    IECONV = os.path.join(build, "tools", "ieconv")
    VIEWTOOL = os.path.join(build, "tools", "viewtool")
    RASTERTOOL = os.path.join(build, "tools", "rastertool")
    DNMETA = os.path.join(build, "tools", "dnmeta")
    SRC = os.path.join(work, "in.png")
    Image.fromarray(np.random.RandomState(7).randint(0, 256, (120, 160, 3)).astype(np.uint8)).save(SRC)
    TIF = os.path.join(work, "in.tif")
    Image.open(SRC).save(TIF)
    TIF2 = os.path.join(work, "two_pages.tif")
    Image.open(SRC).save(TIF2, save_all=True, append_images=[Image.open(SRC).rotate(90, expand=True)])
    # JPEGs larger than 4096 bytes (save_full_disk's file size limit): one with an EXIF
    # description, one without.
    JPG = os.path.join(work, "exif.jpg")
    exif = Image.Exif()
    exif[0x010E] = "old"
    Image.open(SRC).save(JPG, quality=95, exif=exif)
    PLAIN_JPG = os.path.join(work, "plain.jpg")
    Image.open(SRC).save(PLAIN_JPG, quality=95)
    # A JPEG below that limit, and edits that take it above: dnmeta's edits into
    # another file must not put a copy of the source in the target's place before the edit.
    SMALL_JPG = os.path.join(work, "small.jpg")
    Image.open(SRC).resize((16, 12)).save(SMALL_JPG, quality=50, exif=exif)
    LONG = "long text " * 600
    PACKET = os.path.join(work, "packet.xmp")
    with open(PACKET, "w") as f:
        f.write('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
                '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="%s"/>'
                '</rdf:RDF></x:xmpmeta>' % LONG)
    OLD = b"the user's old file, which a failed save must leave as it is\n" * 3
    OLD_FILE = os.path.join(work, "old.bin")
    with open(OLD_FILE, "wb") as f:
        f.write(OLD)

    # name, command for a target, extension, check of a good result, whether the cause is named,
    # the old file (a file to edit, or bytes a new file replaces)
    CASES = [
        ("viewtool save-layers", lambda t: [VIEWTOOL, "steps", f"image 160 120; save-layers {t}"], "lyr",
         starts(b"IMAGINGLAYERS"), True),
        ("viewtool save-state", lambda t: [VIEWTOOL, "steps", f"image 160 120; save-state {t}"], "ivs",
         starts(b"IMAGINGVIEWSTATE"), True),
        ("viewtool paint", lambda t: [VIEWTOOL, "steps", f"image 160 120; paint {t}"], "png", starts(b"\x89PNG"), True),
        ("ieconv png", lambda t: [IECONV, SRC, t], "png", picture(), True),
        ("ieconv jpg", lambda t: [IECONV, SRC, t], "jpg", picture(), True),
        ("ieconv ppm", lambda t: [IECONV, SRC, t], "ppm", picture(), True),
        ("ieconv bmp", lambda t: [IECONV, SRC, t], "bmp", picture(), True),
        ("ieconv pam", lambda t: [IECONV, SRC, t], "pam", starts(b"P7\nWIDTH 160\nHEIGHT 120"), True),
        ("ieconv tga", lambda t: [IECONV, SRC, t], "tga", picture(), True),
        ("ieconv tif", lambda t: [IECONV, SRC, t], "tif", picture(), True),
        ("ieconv ps", lambda t: [IECONV, SRC, SRC, t], "ps", starts(b"%!PS"), True),
        ("ieconv -op png", lambda t: [IECONV, "-op", "Blur 1", SRC, t], "png", picture(), True),
        ("dnmeta tiff-rewrite", lambda t: [DNMETA, "tiff-rewrite", TIF, t], "tif", picture(), True),
        # The image library's front end (its writers report a failure by a flag) and the
        # worker's savers, in each of their formats.
        ("ieconv -io png", lambda t: [IECONV, "-io", SRC, t], "png", picture(), True),
        ("ieconv -io jpg", lambda t: [IECONV, "-io", SRC, t], "jpg", picture(), True),
        ("ieconv -io tif", lambda t: [IECONV, "-io", SRC, t], "tif", picture(), True),
        ("ieconv preview", lambda t: [IECONV, "preview", SRC, t], "png", starts(b"\x89PNG"), True),
        ("rastertool convert png", lambda t: [RASTERTOOL, "convert", SRC, t], "png", picture(), True),
        ("rastertool convert jpg", lambda t: [RASTERTOOL, "convert", SRC, t], "jpg", picture(), True),
        ("rastertool convert bmp", lambda t: [RASTERTOOL, "convert", SRC, t], "bmp", picture(), True),
        # Edits of an existing file.
        ("ieconv -insert", lambda t: [IECONV, "-insert", "1", SRC, t], "tif", pages(2), True, TIF),
        ("ieconv -delete", lambda t: [IECONV, "-delete", "0", t], "tif", pages(1), True, TIF2),
        ("ieconv -exif", lambda t: [IECONV, "-exif", JPG, t], "jpg", tag("ImageDescription", "old"), True),
        # dnmeta's edits, of the file itself (IN = OUT) and into another file (IN OUT).
        ("dnmeta exif-edit", lambda t: [DNMETA, "exif-edit", t, t, "ImageDescription=new"], "jpg",
         tag("ImageDescription", "new"), True, JPG),
        ("dnmeta xmp-write", lambda t: [DNMETA, "xmp-write", t, t, "--set", "dc:title=new"], "jpg", tag("Title", "new"),
         True, JPG),
        ("dnmeta iptc-write", lambda t: [DNMETA, "iptc-write", t, t, "--set", "City=new"], "jpg", tag("City", "new"),
         True, JPG),
        ("dnmeta app1", lambda t: [DNMETA, "app1", t, t, "--xmp", PACKET], "jpg", tag("Format", LONG.strip()), True, JPG),
        ("dnmeta exif-edit IN OUT", lambda t: [DNMETA, "exif-edit", SMALL_JPG, t, "ImageDescription=" + LONG], "jpg",
         tag("ImageDescription", LONG.strip()), True),
        ("dnmeta xmp-write IN OUT", lambda t: [DNMETA, "xmp-write", SMALL_JPG, t, "--set", "dc:title=" + LONG], "jpg",
         tag("Title", LONG.strip()), True),
        ("dnmeta iptc-write IN OUT", lambda t: [DNMETA, "iptc-write", SMALL_JPG, t, "--set", "CaptionOrAbstract=" + LONG],
         "jpg", tag("Caption-Abstract", LONG.strip()), True),
        ("dnmeta app1 IN OUT", lambda t: [DNMETA, "app1", SMALL_JPG, t, "--xmp", PACKET], "jpg", tag("Format", LONG.strip()),
         True),
        ("dnmeta copy", lambda t: [DNMETA, "copy", JPG, t], "jpg", tag("ImageDescription", "old"), True, PLAIN_JPG),
    ]
    return [(*c, True) if len(c) == 6 else (*c, OLD_FILE, False) for c in CASES]
