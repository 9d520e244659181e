#!/usr/bin/env python3
"""Builds the terminal page of skyhost serve --web into one folder.

What a browser fetches is made once here, not by the server:
- the font: DejaVu Sans Mono cut down to the glyphs the game shows (ASCII,
  code page 437's upper half, the box lines and the blocks), as WOFF2;
- the icons (icon.txt drawn at 32, 192 and 512 pixels) and favicon.ico;
- every file but index.html and favicon.ico under a name that carries a
  hash of its content (xterm.0123456789.js), so that a browser may keep it
  for good and a new build's file has a new name; the files that name
  others (index.html, the style sheet, the manifest) name them so;
- beside each text file NAME its compressed forms NAME.gz and NAME.br, when
  they are smaller.
page.files lists each of the page's files by its own name and the name it
is served under ("xterm.js<TAB>xterm.0123456789.js"); the server serves
those and nothing else. Files of earlier builds are removed from the
folder. The output is the same for the same input.

Usage: build_page.py SOURCE_DIR XTERM_DIR FONT_TTF FONT_LICENCE OUT_DIR
"""
import gzip
import hashlib
import io
import logging
import os
import struct
import sys
import zlib

import brotli
from fontTools import subset
from fontTools.ttLib import TTFont

FONT = "DejaVuSansMono.woff2"
ICON_SIZES = (32, 192, 512)
# Served under their own names: the page's address and the browsers' old
# place for an icon, which a browser asks for again now and then.
FIXED = ("index.html", "favicon.ico")
TEXT = (".html", ".js", ".css", ".webmanifest")


def glyphs():
    """The characters the game's screens and the page's keys show."""
    chars = set(range(0x20, 0x7F))
    chars |= {ord(bytes([b]).decode("cp437")) for b in range(0x80, 0x100)}
    chars |= set(range(0x2500, 0x25A0))  # box drawing, blocks
    chars |= {0x232B, 0x2328}  # the keys' bar: backspace, keyboard
    return chars


def font_woff2(ttf):
    logging.getLogger("fontTools").setLevel(logging.ERROR)  # tables it drops
    options = subset.Options()
    options.flavor = "woff2"
    options.hinting = False  # the browsers that draw the page ignore most of it
    options.layout_features = []
    options.name_IDs = ["*"]  # the copyright and licence notices stay in the font
    options.notdef_outline = True
    font = TTFont(ttf, recalcTimestamp=False)
    cutter = subset.Subsetter(options)
    cutter.populate(unicodes=glyphs())
    cutter.subset(font)
    font.flavor = "woff2"
    out = io.BytesIO()
    font.save(out, reorderTables=False)
    return out.getvalue()


PALETTE = {".": (0, 0, 0), "w": (255, 255, 255), "g": (170, 170, 170),
           "b": (85, 85, 255), "r": (255, 85, 85)}


def icon_rows(path):
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n") for line in f if not line.startswith("#")]
    rows = [r for r in rows if r]
    assert len(rows) == 16 and all(len(r) == 16 for r in rows), path
    return rows


def png(rows, size):
    """The drawing as an RGB PNG of size x size, each pixel a square."""
    scale = size // len(rows)
    raw = bytearray()
    for row in rows:
        line = b"".join(bytes(PALETTE[c]) * scale for c in row)
        for _ in range(scale):
            raw += b"\0" + line

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(png32):
    """An ICO file holding one 32-pixel PNG."""
    return (struct.pack("<HHH", 0, 1, 1) +
            struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(png32), 22) + png32)


def hashed(name, data):
    stem, ext = name.split(".", 1)
    return f"{stem}.{hashlib.sha256(data).hexdigest()[:10]}.{ext}"


def point_to(text, served):
    """`text` with every quoted name of a page's file as it is served."""
    for name, as_served in served.items():
        text = text.replace(f'"{name}"', f'"{as_served}"')
    return text


def main(source, xterm, ttf, licence, out):
    os.makedirs(out, exist_ok=True)
    files = {}   # served name -> bytes
    served = {}  # the page's name -> served name

    def add(name, data):
        as_served = name if name in FIXED else hashed(name, data)
        files[as_served] = data
        served[name] = as_served

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def text(path):
        return point_to(read(path).decode("utf-8"), served).encode("utf-8")

    # Files that others name come before the files that name them.
    add(FONT, font_woff2(ttf))
    rows = icon_rows(os.path.join(source, "icon.txt"))
    for size in ICON_SIZES:
        add(f"icon-{size}.png", png(rows, size))
    add("favicon.ico", ico(png(rows, 32)))
    add("xterm.js", read(os.path.join(xterm, "lib", "xterm.js")))
    add("xterm.css", read(os.path.join(xterm, "css", "xterm.css")))
    add("skyraid.js", read(os.path.join(source, "skyraid.js")))
    add("skyraid.css", text(os.path.join(source, "skyraid.css")))
    add("manifest.webmanifest", text(os.path.join(source, "manifest.webmanifest")))
    add("index.html", text(os.path.join(source, "index.html")))

    written = {"page.files", "DejaVuSansMono.LICENSE"}
    for name, data in files.items():
        forms = [(name, data)]
        if name.endswith(TEXT):
            for ext, packed in ((".gz", gzip.compress(data, 9, mtime=0)),
                                (".br", brotli.compress(data, quality=11))):
                if len(packed) < len(data):
                    forms.append((name + ext, packed))
        for file, body in forms:
            path = os.path.join(out, file)
            if not os.path.exists(path) or read(path) != body:
                with open(path, "wb") as f:
                    f.write(body)
            written.add(file)
    with open(os.path.join(out, "DejaVuSansMono.LICENSE"), "wb") as f:
        f.write(read(licence))
    for old in os.listdir(out):
        if old not in written and os.path.isfile(os.path.join(out, old)):
            os.remove(os.path.join(out, old))
    with open(os.path.join(out, "page.files"), "w", encoding="utf-8") as f:
        for name in sorted(served):
            f.write(f"{name}\t{served[name]}\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("Usage: ")[1])
    main(*sys.argv[1:])
