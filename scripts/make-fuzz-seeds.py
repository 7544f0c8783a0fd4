#!/usr/bin/python3
"""Fills the fuzz corpus folders with seed files: the conformance corpora and
small pictures generated here in the variants each reader must handle.
Usage: make-fuzz-seeds.py CORPUS_DIR [TESTDATA_DIR]   (default: the repository's tests/data)"""
import io
import os
import shutil
import sys

from PIL import Image

corpus = sys.argv[1]
testdata = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")


def folder(name):
    path = os.path.join(corpus, name)
    os.makedirs(path, exist_ok=True)
    return path


def picture(mode, size=(13, 7)):
    img = Image.new("RGB", size)
    img.putdata([((x * 37) % 256, (y * 53) % 256, (x * y * 11) % 256)
                 for y in range(size[1]) for x in range(size[0])])
    if mode == "P":
        return img.quantize(5)
    return img.convert(mode)


def save(where, name, img, fmt, **options):
    data = io.BytesIO()
    img.save(data, fmt, **options)
    with open(os.path.join(where, name), "wb") as f:
        f.write(data.getvalue())


def copy_tree(src, dst, suffix):
    if not os.path.isdir(src):
        return
    for root, _, files in os.walk(src):
        for f in files:
            if f.lower().endswith(suffix):
                shutil.copy(os.path.join(root, f), os.path.join(dst, f))


png = folder("png")
copy_tree(os.path.join(testdata, "pngsuite"), png, ".png")
for mode in ["1", "L", "LA", "P", "RGB", "RGBA", "I"]:
    save(png, "gen-%s.png" % mode.replace(";", ""), picture(mode), "PNG")

jpeg = folder("jpeg")
for mode in ["L", "RGB", "CMYK"]:
    save(jpeg, "gen-%s.jpg" % mode, picture(mode, (19, 11)), "JPEG", quality=90)
    save(jpeg, "gen-%s-progressive.jpg" % mode, picture(mode, (19, 11)), "JPEG", quality=90, progressive=True)
save(jpeg, "gen-444.jpg", picture("RGB", (17, 9)), "JPEG", quality=100, subsampling=0)
save(jpeg, "gen-422.jpg", picture("RGB", (17, 9)), "JPEG", quality=75, subsampling=1)
save(jpeg, "gen-optimized.jpg", picture("RGB", (17, 9)), "JPEG", optimize=True)
save(jpeg, "gen-row.jpg", picture("RGB", (40, 1)), "JPEG")

bmp = folder("bmp")
copy_tree(os.path.join(testdata, "bmpsuite"), bmp, ".bmp")
# The real metafiles (text, dashes, clipping, patterns) start the metafile corpus.
for suffix in (".emf", ".wmf"):
    copy_tree(os.path.join(testdata, "metafiles"), folder("metafile"), suffix)
for mode in ["1", "L", "P", "RGB", "RGBA"]:
    save(bmp, "gen-%s.bmp" % mode, picture(mode), "BMP")

tga = folder("tga")
for mode in ["RGB", "RGBA"]:
    for rle in [False, True]:
        for origin in ["bl", "tl"]:
            save(tga, "gen-%s-%s-%s.tga" % (mode, "rle" if rle else "raw", origin), picture(mode), "TGA",
                 rle=rle, orientation=1 if origin == "tl" else -1)

import struct

tiff = folder("tiff")
deep = Image.new("I;16", (13, 7))
deep.putdata([(x * 5003 + y * 997) % 65536 for y in range(7) for x in range(13)])
for mode in ["L", "LA", "RGB", "RGBA", "I;16", "P", "CMYK", "1", "F"]:
    img = deep if mode == "I;16" else picture("L").convert("F") if mode == "F" else picture(mode)
    for compression in ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"]:
        save(tiff, "gen-%s-%s.tif" % (mode.replace(";", ""), compression), img, "TIFF", compression=compression)
save(tiff, "gen-RGB-jpeg.tif", picture("RGB", (16, 16)), "TIFF", compression="jpeg")


def tiff_by_hand(width, height, spp, bits, tile=None, planar=False):
    """Uncompressed little-endian samples in one strip (a plane each when
    planar) or in tiles, with the tags as plain as the format allows."""
    sample = (lambda v: struct.pack("<H", v & 0xFFFF)) if bits == 16 else (lambda v: bytes((v & 0xFF,)))
    planes = spp if planar else 1
    per_pixel = 1 if planar else spp
    if tile:
        count = -(-width // tile) * -(-height // tile)
        chunks = [b"".join(sample(i * 7 + p) for i in range(tile * tile * per_pixel))
                  for p in range(planes) for _ in range(count)]
    else:
        chunks = [b"".join(sample(i * 7 + p) for i in range(width * height * per_pixel)) for p in range(planes)]
    body = bytearray(b"II*\0\0\0\0\0")
    offsets = []
    for c in chunks:
        offsets.append(len(body))
        body += c

    def field(tag, kind, values):
        fmt = "<%d%s" % (len(values), "H" if kind == 3 else "I")
        data = struct.pack(fmt, *values)
        if len(data) > 4:
            if len(body) % 2:
                body.append(0)
            at = len(body)
            body.extend(data)
            data = struct.pack("<I", at)
        return tag, struct.pack("<HHI", tag, kind, len(values)) + data.ljust(4, b"\0")

    entries = [field(256, 4, [width]), field(257, 4, [height]), field(258, 3, [bits] * spp), field(259, 3, [1]),
               field(262, 3, [2 if spp >= 3 else 1]), field(277, 3, [spp]), field(284, 3, [2 if planar else 1])]
    if spp in (2, 4):
        entries.append(field(338, 3, [2]))
    if tile:
        entries += [field(322, 4, [tile]), field(323, 4, [tile]), field(324, 4, offsets),
                    field(325, 4, [len(c) for c in chunks])]
    else:
        entries += [field(278, 4, [height]), field(273, 4, offsets), field(279, 4, [len(c) for c in chunks])]
    if len(body) % 2:
        body.append(0)
    struct.pack_into("<I", body, 4, len(body))
    entries.sort()
    body += struct.pack("<H", len(entries)) + b"".join(e for _, e in entries) + struct.pack("<I", 0)
    return bytes(body)


for spp in (1, 2, 3, 4):
    for bits in (8, 16):
        for tile, planar in ((None, False), (16, False), (None, True), (16, True)):
            if planar and spp == 1:
                continue
            name = "hand-%d-%d-%s-%s.tif" % (spp, bits, "tiles" if tile else "strip", "planar" if planar else "chunky")
            with open(os.path.join(tiff, name), "wb") as f:
                f.write(tiff_by_hand(19, 11, spp, bits, tile, planar))


icon = folder("icon")
save(icon, "gen.ico", picture("RGBA", (16, 16)), "ICO")
donate = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "ui", "resources", "donate.ico")
if os.path.isfile(donate):
    shutil.copy(donate, icon)

# Metafiles: one Windows metafile with the placeable header and one enhanced
# metafile, each using the record families the player draws.
import struct


def dib24(w, h):
    pad = b"\0" * ((4 - w * 3 % 4) % 4)
    rows = b"".join(b"".join(bytes((x * 40 % 256, y * 60 % 256, 128)) for x in range(w)) + pad for y in range(h))
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows


def wmf_record(function, *words, tail=b""):
    body = struct.pack("<%dh" % len(words), *words) + tail
    body += b"\0" * (len(body) % 2)
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


records = b"".join([
    wmf_record(0x020B, 0, 0), wmf_record(0x020C, 100, 200),
    wmf_record(0x02FA, 0, 3, 0, 0x00FF, 0), wmf_record(0x02FC, 0, 0x7F00, 0x0040, 0),
    wmf_record(0x012D, 0), wmf_record(0x012D, 1), wmf_record(0x001E),
    wmf_record(0x041B, 50, 80, 10, 10), wmf_record(0x0418, 90, 190, 20, 100),
    wmf_record(0x061C, 10, 10, 95, 60, 60, 5), wmf_record(0x0106, 2),
    wmf_record(0x0324, 3, 0, 0, 50, 0, 25, 40), wmf_record(0x0538, 2, 3, 3, 0, 0, 9, 0, 0, 9, 2, 2, 5, 2, 2, 5),
    wmf_record(0x0214, 5, 5), wmf_record(0x0213, 95, 195), wmf_record(0x0127, -1),
    wmf_record(0x0F43, 0x0020, 0x00CC, 0, 3, 4, 0, 0, 30, 40, 60, 150, tail=dib24(4, 3)),
    wmf_record(0x0000)])
header = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(records) // 2, 4, 20, 0)
with open(os.path.join(folder("metafile"), "gen.wmf"), "wb") as f:
    f.write(struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 200, 100, 96, 0, 0) + header + records)


def emf_record(kind, *fields, tail=b""):
    body = struct.pack("<%di" % len(fields), *fields) + tail
    return struct.pack("<II", kind, 8 + len(body)) + body


bits = dib24(4, 3)
records = b"".join([
    emf_record(38, 1, 0, 2, 0, 0xFF0000), emf_record(39, 2, 0, 0x00FF00, 0),
    emf_record(37, 1), emf_record(37, 2), emf_record(43, 5, 5, 60, 40), emf_record(42, 10, 10, 90, 45),
    emf_record(86, 0, 0, 0, 0, 3, tail=struct.pack("<6h", 0, 0, 40, 0, 20, 30)),
    emf_record(59), emf_record(27, 0, 0), emf_record(54, 50, 0), emf_record(54, 0, 40), emf_record(61),
    emf_record(60), emf_record(62, 0, 0, 0, 0),
    emf_record(35, tail=struct.pack("<6f", 1, 0.2, 0, 1, 3, 4)),
    emf_record(81, 0, 0, 0, 0, 60, 5, 0, 0, 4, 3, 80, 40, 120, len(bits) - 40, 0, 0x00CC0020, 20, 15, tail=bits),
    emf_record(14, 0, 16, 20)])
header = struct.pack("<II4i4iIIIIHHIIIii ii", 1, 88, 0, 0, 99, 49, 0, 0, 2646, 1323, 0x464D4520, 0x10000,
                     88 + len(records), 0, 4, 0, 0, 0, 0, 1920, 1080, 508, 286)
with open(os.path.join(folder("metafile"), "gen.emf"), "wb") as f:
    f.write(header + records)


# A checkerboard clip of 350 x 350 runs on a 700 x 700 picture: more than the
# painter's own clip holds, so its drawings go through the clip in bands of
# rows; shapes, a raster operation, pixels and offsets of the clip follow.
def emf_region(mode, rects):
    data = struct.pack("<IIII4i", 32, 1, len(rects), 16 * len(rects), 0, 0, 0, 0)
    data += b"".join(struct.pack("<4i", *r) for r in rects)
    return emf_record(75, len(data), mode, tail=data)


side = 700
records = b"".join([
    emf_region(5, [(x, 0, x + 1, side) for x in range(0, side, 2)]),
    emf_region(3, [(0, y, side, y + 1) for y in range(0, side, 2)]),
    emf_record(39, 1, 2, 0xFF0000, 3), emf_record(37, 1), emf_record(18, 2), emf_record(43, 10, 10, 690, 650),
    emf_record(38, 2, 0, 9, 0, 0x00FF00), emf_record(37, 2), emf_record(42, 100, 100, 600, 690),
    emf_record(20, 7), emf_record(43, 0, 300, 700, 700), emf_record(15, 3, 4, 0x0000FF),
    emf_record(26, 3, -5), emf_record(43, 50, 50, 400, 400), emf_record(26, -1000, 0), emf_record(43, 0, 0, 99, 99),
    emf_record(14, 0, 16, 20)])
header = struct.pack("<II4i4iIIIIHHIIIii ii", 1, 88, 0, 0, side - 1, side - 1, 0, 0, side * 2646 // 100,
                     side * 2646 // 100, 0x464D4520, 0x10000, 88 + len(records), 17, 4, 0, 0, 0, 0, 1920, 1080,
                     508, 286)
with open(os.path.join(folder("metafile"), "gen-checkerboard-clip.emf"), "wb") as f:
    f.write(header + records)


# DIB headers of every size from 12 to 124 bytes, with every compression and
# depth, as BMP files and as icons: the header code reads fields by offset,
# and the fields a short header lacks must never be read.
def dib_header(size, width, height, bits, compression):
    if size < 16:
        head = struct.pack("<IHHHH", size, width, height, 1, bits)
    else:
        head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835, 2835, 0, 0)
        head += struct.pack("<III", 0xF800, 0x07E0, 0x001F) if bits == 16 else struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
    head = head[:size] + bytes(max(0, size - len(head)))
    return head


def dib_pixels(width, height, bits):
    stride = (width * bits + 31) // 32 * 4
    return bytes((i * 37 + 11) % 256 for i in range(stride * height))


bmp_hdr = folder("bmp")
ico_hdr = folder("icon")
depths = [(1, 0), (4, 0), (4, 2), (8, 0), (8, 1), (16, 0), (16, 3), (24, 0), (32, 0), (32, 3), (8, 4), (24, 5)]
for size in range(12, 125):
    for depth, compression in depths:
        if size < 16 and compression:
            continue
        head = dib_header(size, 5, 3, depth, compression)
        palette = bytes((i * 7) % 256 for i in range(4 * (1 << depth))) if depth <= 8 else b""
        masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F) if compression == 3 and size < 52 else b""
        pixels = dib_pixels(5, 3, depth)
        body = head + masks + palette + pixels
        name = "hdr%03d-%02d-c%d" % (size, depth, compression)
        with open(os.path.join(bmp_hdr, name + ".bmp"), "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + len(head) + len(masks) + len(palette)) + body)
        icon_dib = dib_header(size, 5, 6, depth, compression) + masks + palette + pixels + bytes(4 * 3)
        with open(os.path.join(ico_hdr, name + ".ico"), "wb") as f:
            f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 5, 3, 0, 0, 1, depth, len(icon_dib), 22)
                    + icon_dib)


# Metafiles at the edges: coordinates and extents near the ends of their
# types, transforms that are singular, huge or NaN, pen widths from 0 to
# 2^31, object indices past the table, point counts beyond the record.
meta = folder("metafile")
emf_edges = [
    emf_record(9, 0x7FFFFFFF, -0x80000000), emf_record(11, 1, -1), emf_record(17, 8),
    emf_record(35, tail=struct.pack("<6f", 0, 0, 0, 0, 0, 0)),
    emf_record(36, 0, 0, 0, 0, 0, 0, 2, tail=b""),
    emf_record(35, tail=struct.pack("<6f", 1e30, 0, 0, -1e30, 3e38, -3e38)),
    emf_record(35, tail=struct.pack("<6f", float("nan"), 1, 1, float("inf"), 0, 0)),
    emf_record(38, 1, 0, 0x7FFFFFFF, 0, 0xFF), emf_record(38, 0xFFFF, 0x2200, 1 << 20, 0, 0xFF00),
    emf_record(37, 1), emf_record(37, 0xFFFF), emf_record(37, 0x7FFFFFFF), emf_record(40, 0xFFFF),
    emf_record(43, -0x80000000, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF),
    emf_record(42, 0x7FFFFF00, 0x7FFFFF00, 0x7FFFFFFF, 0x7FFFFFFF),
    emf_record(3, 0, 0, 0, 0, 0x7FFFFFFF, tail=struct.pack("<4i", 0, 0, 5, 5)),
    emf_record(86, 0, 0, 0, 0, 40000, tail=struct.pack("<6h", 0, 0, 40, 0, 20, 30)),
    emf_record(15, 0x7FFFFFFF, -0x80000000, 0xFF),
    emf_record(30, -0x80000000, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF),
    emf_record(76, 0, 0, 0, 0, 0x7FFFFF00, 0x7FFFFF00, 0x7FFFFFF0, 0x7FFFFFF0, 0x00CC0020, 0x7FFFFF00, 0x7FFFFF00,
               tail=struct.pack("<6f", 1, 0, 0, 1, 0, 0) + struct.pack("<IIIIII", 0, 0, 100, 40, 140, len(bits) - 40)
               + bits),
    emf_record(14, 0, 16, 20)]
records = b"".join(emf_edges)
for name, frame in [("edges", (0, 0, 2646, 1323)), ("huge-frame", (-0x80000000, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF)),
                    ("tiny-frame", (0, 0, 1, 1))]:
    header = struct.pack("<II4i4iIIIIHHIIIii ii", 1, 88, 0, 0, 99, 49, *frame, 0x464D4520, 0x10000,
                         88 + len(records), len(emf_edges) + 1, 0xFFFF, 0, 0, 0, 0, 1920, 1080, 508, 286)
    with open(os.path.join(meta, "gen-%s.emf" % name), "wb") as f:
        f.write(header + records)

wmf_edges = b"".join([
    wmf_record(0x0103, 8), wmf_record(0x020C, -32768, 32767), wmf_record(0x020E, 1, -1),
    wmf_record(0x020B, 32767, -32768), wmf_record(0x0410, 1, 32767, -32768, 1),
    wmf_record(0x02FA, 0, 32767, 0, 0x00FF, 0), wmf_record(0x012D, 0), wmf_record(0x012D, -1),
    wmf_record(0x01F0, 0x7FFF), wmf_record(0x041B, -32768, 32767, -32768, 32767),
    wmf_record(0x0324, 32767, 0, 0, 50, 0), wmf_record(0x0538, 3, 32767, 1, 1, 0, 0, 5, 5),
    wmf_record(0x041F, 0, 0xFF, 32767, -32768), wmf_record(0x0416, 32767, 32767, -32768, -32768),
    wmf_record(0x0940, 0x0020, 0x00CC, 32767, 32767, 32767, -32768, 32767, 32767, tail=dib24(4, 3)),
    wmf_record(0x0000)])
for name, box in [("edges", (0, 0, 200, 100)), ("huge-box", (-32768, -32768, 32767, 32767))]:
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(wmf_edges) // 2, 0xFFFF, 40, 0)
    with open(os.path.join(meta, "gen-%s.wmf" % name), "wb") as f:
        f.write(struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, *box, 96, 0, 0) + header + wmf_edges)

# The compressor's target reads a program that builds its stream (fuzz_deflate.cpp):
# op % 4 is 0 literals, 1 a run, 2 a copy from earlier, 3 noise; piece size first.
deflate = folder("deflate")
seeds = {
    # a run past a segment, copied back over itself
    "runs": bytes([0, 1, 0xFF, 0xFF, 7, 2, 1, 0, 0xFF, 0xFF] * 8),
    # noise over a few values, then rows copied at a row's distance
    "rows": bytes([3, 0, 4, 0x34, 0x12, 0xFF, 0xFF, 2, 0x01, 0x30, 0xFF, 0x7F]) * 6,
    # noise over every value, literals and short copies between
    "noise": bytes([1, 3, 255, 0x11, 0x22, 0xFF, 0xFF, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 7, 0, 3, 0]) * 12,
}
for name, program in seeds.items():
    with open(os.path.join(deflate, "gen-%s.bin" % name), "wb") as f:
        f.write(program)
