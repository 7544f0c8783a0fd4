#!/usr/bin/python3
"""The hostile files of this folder. Standard library only.
  make-cases.py               writes the small ones here (they are committed)
  make-cases.py OUTDIR [NAME] writes the large ones (millions of records, chunks
                              or scans) into OUTDIR; the replay test does this
                              in a scratch folder."""
import os
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else None
wanted = set(sys.argv[2:])



def write(name, make):
    if out is None or (wanted and name not in wanted):
        return
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(make())


def wmf(records, width, height, objects=0):
    """A Windows metafile without the placeable header; its window extent gives the size."""
    recs = [struct.pack("<IHhh", 5, 0x020C, height, width)] + records + [struct.pack("<IH", 3, 0)]
    body = b"".join(recs)
    biggest = max(len(r) for r in recs) // 2
    return struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, objects, biggest, 0) + body


def wmf_rec(function, words):
    return struct.pack("<IH", 3 + len(words), function) + struct.pack("<%dh" % len(words), *words)


def object_table():
    # 600 000 brushes into a table of 65535 slots: once it is full, every
    # create record used to scan all of it.
    brush = wmf_rec(0x02FC, [0, 0x00FF, 0, 0])
    return wmf([brush] * 600000, 64, 64, objects=65535)


def zigzag(n, size, top=0):
    return [(i * size // n, top if i % 2 == 0 else size - 1) for i in range(n)]


def wmf_polygons():
    pts = zigzag(65535, 4096)
    words = [65535] + [v for p in pts for v in p]
    rec = struct.pack("<IH", 3 + len(words), 0x0324) + struct.pack("<H", 65535) + \
        struct.pack("<%dh" % (len(words) - 1), *words[1:])
    return wmf([rec] * 10, 4096, 4096)


def emf_framed(records, frame=(0, 0, 1000, 1000), bounds=(0, 0, 37, 37), handles=4, millimetres=(320, 240)):
    """An enhanced metafile: header, records, end of file; a reference device of 1024 x 768 pixels."""
    body = b"".join(records) + struct.pack("<IIIII", 14, 20, 0, 0, 20)
    head = struct.pack("<II4i4iIIIIHHIII", 1, 88, *bounds, *frame, 0x464D4520, 0x10000,
                       88 + len(body), len(records) + 2, handles, 0, 0, 0, 0)
    head += struct.pack("<iiii", 1024, 768, *millimetres)
    return head + body


def emf(records, width, height, handles=4):
    """An enhanced metafile whose frame is width x height pixels at 96 per inch."""
    return emf_framed(records, (0, 0, width * 2540 // 96, height * 2540 // 96), (0, 0, width - 1, height - 1),
                      handles, (270, 203))


def emf_rec(kind, payload):
    return struct.pack("<II", kind, 8 + len(payload)) + payload


def emf_points(kind, pts):
    return emf_rec(kind, struct.pack("<4iI", 0, 0, 0, 0, len(pts)) + b"".join(struct.pack("<ii", *p) for p in pts))


def emf_polygon():
    return emf([emf_points(3, zigzag(200000, 4096))], 4096, 4096)


def emf_dashed_polyline():
    pen = emf_rec(38, struct.pack("<IIiiI", 1, 1, 1, 0, 0))  # CREATEPEN 1: PS_DASH, one pixel wide
    select = emf_rec(37, struct.pack("<I", 1))
    return emf([pen, select, emf_points(4, zigzag(200000, 4096))], 4096, 4096)


def segments(jpeg):
    """The marker segments of a JPEG: (marker, bytes including the marker), with
    each scan's entropy-coded data kept with its SOS segment."""
    pos, result = 2, []
    while pos < len(jpeg):
        marker = jpeg[pos + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        end = pos + 2 + length
        if marker == 0xDA:
            while not (jpeg[end] == 0xFF and jpeg[end + 1] not in (0x00,) and not 0xD0 <= jpeg[end + 1] <= 0xD7):
                end += 1
        result.append((marker, jpeg[pos:end]))
        pos = end
    return result


def with_size(jpeg, width, height, scan_copies):
    """The JPEG at another size, each of its scans repeated scan_copies times."""
    out = bytearray(b"\xFF\xD8")
    scans = []
    for marker, seg in segments(jpeg):
        if marker in (0xC0, 0xC1, 0xC2):
            seg = seg[:5] + struct.pack(">HH", height, width) + seg[9:]
        if marker == 0xDA:
            scans.append(seg)
            continue
        if scans:
            out += b"".join(scans)
            scans = []
        out += seg
    out += b"".join(scans * scan_copies)
    return bytes(out + b"\xFF\xD9")


def read(name):
    with open(os.path.join(here, name), "rb") as f:
        return f.read()


def jpeg_baseline_scans():
    # Three scans of one component each, repeated: 10 002 scans at 16384 x 16384.
    return with_size(read("jpeg/sequential-three-scans-16.jpg"), 16384, 16384, 3334)


def png_chunks():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0))
    text = chunk(b"tEXt", b"a\0b")
    rows = zlib.compress(b"\x00\xff\x00\x00\x00\x00\xff")
    return head + text * 5000000 + chunk(b"IDAT", rows) + chunk(b"IEND", b"")


def icon_png_bomb():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = b"\x00" + bytes(16384 * 4)
    data = b"".join(z.compress(row) for _ in range(16384)) + z.flush()
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16384, 16384, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", data) + chunk(b"IEND", b"")
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22) + png



def write_small(path, data):
    if out is not None:
        return
    path = os.path.join(here, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def dib_header(size, width, height, bits, compression, extra=b""):
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 0, 0, 0, 0)
    head += extra
    return head[:size] if len(head) >= size else head + bytes(size - len(head))


# Icon: a DIB whose header says 44 bytes, ends the file, and asks for masks.
dib = dib_header(44, 1, 2, 32, 3) + b"\0"
entry = struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, len(dib), 22)
write_small("icon/dib-header44-bitfields.ico", struct.pack("<HHH", 0, 1, 1) + entry + dib)

# BMP: a 44-byte header with masks: bytes 40-43 in the header, 44-51 after it.
masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
info = dib_header(44, 1, 1, 32, 3, masks[:4]) + masks[4:]
pixels = struct.pack("<I", 0x00336699)
write_small("bmp/header44-bitfields.bmp",
      b"BM" + struct.pack("<IHHI", 14 + len(info) + 4, 0, 0, 14 + len(info)) + info + pixels)
# The same header at the end of the file: the rest of the masks is missing.
info = dib_header(44, 1, 1, 32, 3, masks[:4])
write_small("bmp/header44-bitfields-cut.bmp", b"BM" + struct.pack("<IHHI", 14 + len(info), 0, 0, 0) + info)


def dib24(width, height):
    stride = (width * 3 + 3) // 4 * 4
    return dib_header(40, width, height, 24, 0), bytes([0x40, 0x80, 0xC0, 0]) * (stride * height // 4)


def bitblt(kind, x, y, w, h, xs, ys, rop=0x00CC0020, stretch=None):
    info, bits = dib24(2, 2)
    fixed = struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<iiiiIii", x, y, w, h, rop, xs, ys)
    fixed += struct.pack("<6f", 1, 0, 0, 1, 0, 0) + struct.pack("<II", 0, 0)
    size_fixed = 8 + len(fixed) + 16 + (8 if stretch else 0)
    fixed += struct.pack("<IIII", size_fixed, len(info), size_fixed + len(info), len(bits))
    if stretch:
        fixed += struct.pack("<ii", *stretch)
    return emf_rec(kind, fixed + info + bits)


near = 0x7FFFFF00
write_small("metafile/bitblt-near-2-31.emf", emf_framed([
    bitblt(76, near, near, 0x7FFFFFF0, 0x7FFFFFF0, near, near),
    bitblt(76, -near, -near, 0x7FFFFFF0, 0x7FFFFFF0, -0x7FFFFFF0, -0x7FFFFFF0),
    bitblt(77, 0, 0, 10, 10, near, near, stretch=(0x7FFFFFF0, 0x7FFFFFF0)),
    bitblt(114, 0, 0, 10, 10, near, near, rop=0x00FF0000, stretch=(0x7FFFFFF0, 0x7FFFFFF0)),
    emf_rec(15, struct.pack("<iiI", near, -near, 0xFF)),      # SETPIXELV
    emf_rec(30, struct.pack("<4i", -near, -near, near, near)),  # INTERSECTCLIPRECT
    emf_rec(43, struct.pack("<4i", -near, -near, near, near)),  # RECTANGLE
]))
# A world transform of huge scale, then the same shapes: every device value
# overflows int, and the records are skipped.
write_small("metafile/huge-world-transform.emf", emf_framed([
    emf_rec(35, struct.pack("<6f", 1e30, 0, 0, 1e30, 0, 0)),
    emf_rec(43, struct.pack("<4i", 1, 1, 5, 5)),
    emf_rec(15, struct.pack("<iiI", 3, 3, 0xFF)),
    emf_rec(30, struct.pack("<4i", 1, 1, 5, 5)),
    bitblt(76, 1, 1, 4, 4, 0, 0),
    emf_rec(35, struct.pack("<6f", float("nan"), 0, 0, 1, 0, 0)),
    emf_rec(35, struct.pack("<6f", 0, 0, 0, 0, 0, 0)),
    emf_rec(43, struct.pack("<4i", 1, 1, 5, 5)),
]))


# At the size gate from a few bytes: each loads into the one raster it needs.
def placeable_wmf(width, height, inch):
    head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, width, height, inch, 0)
    head += struct.pack("<H", 0x5555)  # checksum, not checked
    rect = wmf_rec(0x041B, [height // 2, width // 2, 0, 0])
    body = rect + struct.pack("<IH", 3, 0)
    return head + struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 0, 7, 0) + body


write_small("metafile/box-16384.wmf", placeable_wmf(16384, 16384, 96))
write_small("metafile/frame-16384.emf", emf_framed(
    [emf_rec(43, struct.pack("<4i", 0, 0, 100, 100))], frame=(0, 0, 433493, 433493), bounds=(0, 0, 16383, 16383)))
write_small("metafile/box-65536.wmf", placeable_wmf(32767, 32767, 48))
prog = read("jpeg/progressive-16.jpg")
write_small("jpeg/progressive-16384.jpg", with_size(prog, 16384, 16384, 1))
write_small("jpeg/progressive-500-scans-16384.jpg", with_size(prog, 16384, 16384, 50))


def entropy_coded(bits):
    """Bits ("0" and "1") as entropy-coded bytes: padded with ones, 0xFF stuffed."""
    bits += "1" * (-len(bits) % 8)
    data = bytearray()
    for i in range(0, len(bits), 8):
        data.append(int(bits[i:i + 8], 2))
        if data[-1] == 0xFF:
            data.append(0)
    return bytes(data)


def luma_refinement_scans(count):
    """A 16384 x 16384 progressive JPEG, three components of 2048 x 2048 blocks
    each, with nothing but count refinement scans of the first component's AC
    band (1..63, Ah 1, Al 0), each made of end-of-band runs of 32767 blocks."""
    quant = b"\xFF\xDB" + struct.pack(">HB", 67, 0) + bytes([1] * 64)
    frame = b"\xFF\xC2" + struct.pack(">HBHHB", 17, 8, 16384, 16384, 3) + b"".join(
        struct.pack(">BBB", c, 0x11, 0) for c in (1, 2, 3))
    # One AC table of one symbol: EOB14 (0xE0), coded "0", then 14 bits of run.
    table = b"\xFF\xC4" + struct.pack(">HB", 3 + 16 + 1, 0x10) + bytes([1] + [0] * 15) + b"\xE0"
    runs = -(-2048 * 2048 // 32767)
    scan = b"\xFF\xDA" + struct.pack(">HBBBBBB", 8, 1, 1, 0x00, 1, 63, 0x10) + entropy_coded(("0" + "1" * 14) * runs)
    return b"\xFF\xD8" + quant + frame + table + scan * count + b"\xFF\xD9"


write_small("jpeg/luma-refinement-48-scans-16384.jpg", luma_refinement_scans(48))


def scans_16384(frame_marker, scans, restart=0):
    """A 16384 x 16384 JPEG of three components of 2048 x 2048 blocks whose scans
    carry no entropy-coded data: a few bytes each, yet each a pass over its
    components' blocks. scans: (component ids, Ss, Se, Ah/Al byte)."""
    quant = b"\xFF\xDB" + struct.pack(">HB", 67, 0) + bytes([1] * 64)
    frame = bytes([0xFF, frame_marker]) + struct.pack(">HBHHB", 17, 8, 16384, 16384, 3) + b"".join(
        struct.pack(">BBB", c, 0x11, 0) for c in (1, 2, 3))
    dri = b"\xFF\xDD" + struct.pack(">HH", 4, restart) if restart else b""
    if frame_marker in (0xC0, 0xC1, 0xC2):  # one-symbol DC and AC tables: a difference of 0, end of block
        quant += b"".join(b"\xFF\xC4" + struct.pack(">HB", 3 + 16 + 1, kind) + bytes([1] + [0] * 15) + b"\x00"
                          for kind in (0x00, 0x10))
    body = b"".join(b"\xFF\xDA" + struct.pack(">HB", 6 + 2 * len(ids), len(ids)) +
                    b"".join(struct.pack(">BB", c, 0) for c in ids) + struct.pack(">BBB", ss, se, a)
                    for ids, ss, se, a in scans)
    return b"\xFF\xD8" + quant + frame + dri + body + b"\xFF\xD9"


SOF_SEQUENTIAL_ARITHMETIC, SOF_PROGRESSIVE, SOF_PROGRESSIVE_ARITHMETIC = 0xC9, 0xC2, 0xCA
dc_only = [((1, 2, 3), 0, 0, 0)] * 16
dc_then_ac = [((1, 2, 3), 0, 0, 0)] + [((1 + i % 3,), 1, 63, 0) for i in range(45)]
write_small("jpeg/arithmetic-16-dc-scans-16384.jpg", scans_16384(SOF_PROGRESSIVE_ARITHMETIC, dc_only))
write_small("jpeg/arithmetic-16-dc-scans-restart-1-16384.jpg", scans_16384(SOF_PROGRESSIVE_ARITHMETIC, dc_only, 1))
write_small("jpeg/arithmetic-15-sequential-scans-16384.jpg",
            scans_16384(SOF_SEQUENTIAL_ARITHMETIC, [((1 + i % 3,), 0, 63, 0) for i in range(15)]))
write_small("jpeg/arithmetic-dc-45-ac-scans-16384.jpg", scans_16384(SOF_PROGRESSIVE_ARITHMETIC, dc_then_ac))
write_small("jpeg/huffman-dc-45-ac-scans-16384.jpg", scans_16384(SOF_PROGRESSIVE, dc_then_ac))
write_small("jpeg/huffman-dc-45-ac-scans-restart-1-16384.jpg", scans_16384(SOF_PROGRESSIVE, dc_then_ac, 1))
write_small("jpeg/huffman-16-dc-scans-16384.jpg", scans_16384(SOF_PROGRESSIVE, dc_only))


def bmp_header(width, height, bits):
    info = dib_header(40, width, height, bits, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info), 0, 0, 14 + len(info)) + info


write_small("bmp/header-16384.bmp", bmp_header(16384, 16384, 32))
write_small("bmp/row-268435456.bmp", bmp_header(268435456, 1, 32))
write_small("bmp/header-65536.bmp", bmp_header(65536, 65536, 24))
write_small("tga/header-16384.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 16384, 16384, 32, 0))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def partial_stream(data):
    z = zlib.compressobj(9)
    return z.compress(data) + z.flush(zlib.Z_SYNC_FLUSH)


# A 16384 x 16384 PNG whose image data stops after two rows: it must fail
# without having written more of its raster than those rows.
write_small("png/two-rows-of-16384.png", b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", 16384, 16384, 8, 2, 0, 0, 0)) +
            png_chunk(b"IDAT", partial_stream(bytes(2 * (1 + 3 * 16384)))) +
            png_chunk(b"IEND", b""))

# Text: every character costs its layout, and every glyph its outline and
# mapped copy, before they are made.
def emf_font_and_text_state():
    name = "Arial".encode("utf-16-le").ljust(64, b"\0")
    logfont = struct.pack("<iiiii8B", -20, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0) + name
    return [emf_rec(82, struct.pack("<I", 1) + logfont + bytes(320 - 92)),  # EXTCREATEFONTINDIRECTW
            emf_rec(37, struct.pack("<I", 1)),                              # select it
            emf_rec(18, struct.pack("<I", 1))]                              # transparent background


def emf_text(string, dx=None):
    """EXTTEXTOUTW of string at (10, 10), with advances when given."""
    units = string.encode("utf-16-le")
    units += bytes(-len(units) % 4)
    off_dx = 76 + len(units) if dx is not None else 0
    head = struct.pack("<4iIff", 0, 0, -1, -1, 1, 1.0, 1.0)
    emrtext = struct.pack("<iiIII4iI", 10, 10, len(string), 76, 0, 0, 0, -1, -1, off_dx)
    tail = units + (struct.pack("<%di" % len(dx), *dx) if dx is not None else b"")
    return emf_rec(84, head + emrtext + tail)


def text_300k():
    # 600 KB of letters on one line: most of it lies beyond the picture.
    letters = "".join(chr(ord("A") + i % 26) for i in range(300000))
    return emf(emf_font_and_text_state() + [emf_text(letters)], 1000, 1000)


def text_stacked_300k():
    # The same letters with advances of 0: every glyph in view, on one spot.
    letters = "".join(chr(ord("A") + i % 26) for i in range(300000))
    return emf(emf_font_and_text_state() + [emf_text(letters, [0] * 300000)], 1000, 1000)


def polytext_spaces():
    # POLYTEXTOUTW: 2500 entries that share one string of 50 000 spaces; each
    # entry draws nothing and used to cost nothing.
    entries, count = 2500, 50000
    offset = 8 + 32 + 40 * entries
    array = b"".join(struct.pack("<iiIII4iI", 10, 10, count, offset, 0, 0, 0, -1, -1, 0) for _ in range(entries))
    record = emf_rec(97, struct.pack("<4iIffI", 0, 0, -1, -1, 1, 1.0, 1.0, entries) + array +
                     " ".encode("utf-16-le") * count)
    return emf(emf_font_and_text_state() + [record], 200, 200)


write("metafile/text-300k-characters.emf", text_300k)
write("metafile/text-300k-characters-stacked.emf", text_stacked_300k)
write("metafile/polytext-2500-times-50000-spaces.emf", polytext_spaces)

write("metafile/object-table-600k.wmf", object_table)
write("metafile/polygon-65535-times-10.wmf", wmf_polygons)
write("metafile/polygon-200k.emf", emf_polygon)
write("metafile/dashed-polyline-200k.emf", emf_dashed_polyline)
write("jpeg/baseline-10002-scans-16384.jpg", jpeg_baseline_scans)
write("png/five-million-text-chunks.png", png_chunks)
write("icon/png-bomb-16384.ico", icon_png_bomb)


# Pens and patterns whose cost grew with what each record repeats: saved
# states copying a long dash array, strokes walking all of it, and a large
# monochrome pattern coloured again for every change of the text or
# background colour (and kept by every saved state).
def emf_user_pen(entries, width, length):
    """EXTCREATEPEN 1: geometric, PS_USERSTYLE, entries dash and gap lengths all alike."""
    return emf_rec(95, struct.pack("<11I", 1, 0, 0, 0, 0, 0x10007, width, 0, 0, 0, entries) +
                   struct.pack("<I", length) * entries)


def emf_select(index):
    return emf_rec(37, struct.pack("<I", index))


def dashes_saved_10000():
    return emf([emf_user_pen(25000, 2, 3), emf_select(1)] + [emf_rec(33, b"")] * 10000 +
               [emf_rec(54, struct.pack("<ii", 60, 60))], 64, 64)


def dashes_stroked_20000():
    ends = [struct.pack("<ii", 63 * (i % 2), 63 - i % 64) for i in range(20000)]
    return emf([emf_user_pen(100000, 1, 1), emf_select(1)] + [emf_rec(54, e) for e in ends], 64, 64)


def emf_mono_brush(side):
    info = struct.pack("<IiiHHIIiiII", 40, side, -side, 1, 1, 0, 0, 0, 0, 0, 0) + struct.pack("<II", 0, 0xFFFFFF)
    bits = bytes([0x55, 0xAA, 0x33, 0xCC]) * (side * side // 32)
    return emf_rec(93, struct.pack("<6I", 1, 0, 32, len(info), 32 + len(info), len(bits)) + info + bits)


def pattern_recoloured_2000():
    records = [emf_mono_brush(1024), emf_select(1), emf_select(0x80000008)]
    for i in range(1000):
        records += [emf_rec(24, struct.pack("<I", i * 0x010203)), emf_rec(43, struct.pack("<4i", 0, 0, 64, 64)),
                    emf_rec(25, struct.pack("<I", ~i * 0x030201 & 0xFFFFFF)), emf_rec(43, struct.pack("<4i", 0, 0, 64, 64))]
    return emf(records, 64, 64)


def pattern_recoloured_saved_10000():
    records = [emf_mono_brush(1024), emf_select(1), emf_select(0x80000008)]
    for i in range(10000):
        records += [emf_rec(24, struct.pack("<I", i * 0x010203)), emf_rec(43, struct.pack("<4i", 0, 0, 64, 64)),
                    emf_rec(33, b"")]
    return emf(records, 64, 64)


write("metafile/dashes-25000-saved-10000.emf", dashes_saved_10000)
write("metafile/dashes-100000-stroked-20000.emf", dashes_stroked_20000)
write("metafile/pattern-1024-recoloured-2000.emf", pattern_recoloured_2000)
write("metafile/pattern-1024-recoloured-saved-10000.emf", pattern_recoloured_saved_10000)


# Clipping, regions and DIBs inside records: the work a few kilobytes could
# cause before it was priced (clip set again for every record, region
# combinations, run-length pictures claiming 16384 x 16384 pixels).
def emf_region(mode, rects):
    """EXTSELECTCLIPRGN: a region in the reference device's pixels combined by mode."""
    data = struct.pack("<IIII4i", 32, 1, len(rects), 16 * len(rects), 0, 0, 0, 0)
    data += b"".join(struct.pack("<4i", *r) for r in rects)
    return emf_rec(75, struct.pack("<II", len(data), mode) + data)


RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY = 1, 2, 3, 4, 5


def set_pixels(n, size):
    return [emf_rec(15, struct.pack("<iiI", i * 37 % size, i * 53 % size, 0xFF)) for i in range(n)]


def crossing_bars(n, size=1024, past=False):
    """n horizontal and n vertical bars two pixels thick; with past, one runs far beyond the picture."""
    step = size / n
    rects = [(0, int(i * step), size, int(i * step) + 2) for i in range(n)]
    rects += [(int(i * step), 0, int(i * step) + 2, size) for i in range(n)]
    if past:
        rects[0] = (-5000, 0, 5000, 2)
    return rects


def clip_bars(n, past=False):
    records = [emf_region(RGN_COPY, crossing_bars(n, past=past))]
    if not past:
        records.append(emf_region(RGN_XOR, [(500, 500, 510, 510)]))
    return emf(records + [emf_rec(43, struct.pack("<4i", 0, 0, 1024, 1024))], 1024, 1024)


def clip_xors(n=3000):
    records = [emf_region(RGN_XOR, [(i * 37 % 1000, i * 53 % 1000, i * 37 % 1000 + 6, i * 53 % 1000 + 5)])
               for i in range(n)]
    return emf(records + [emf_rec(43, struct.pack("<4i", 0, 0, 1024, 1024))], 1024, 1024)


def wmf_raw(function, data):
    if len(data) % 2:
        data += b"\0"
    return struct.pack("<IH", 3 + len(data) // 2, function) + data


def rle8_dib(side=16384, runs=b"\x02\x05"):
    """A run-length DIB whose header claims side x side pixels and whose data is a few bytes."""
    palette = b"".join(struct.pack("<BBBB", i, 255 - i, i // 2, 0) for i in range(256))
    return dib_header(40, side, side, 8, 1) + palette, runs


def emf_dib_brush(index, dib):
    info, bits = dib
    fixed = struct.pack("<IIIIII", index, 0, 32, len(info), 32 + len(info), len(bits))
    return emf_rec(94, fixed + info + bits)


def emf_plgblt(dib, corners, src, mask_origin=(0, 0)):
    info, bits = dib
    fixed = struct.pack("<4i", 0, 0, 0, 0) + b"".join(struct.pack("<ii", *p) for p in corners)
    fixed += struct.pack("<4i", *src) + struct.pack("<6f", 1, 0, 0, 1, 0, 0)
    fixed += struct.pack("<II", 0, 0) + struct.pack("<IIII", 140, len(info), 140 + len(info), len(bits))
    fixed += struct.pack("<iiIIIII", *mask_origin, 0, 0, 0, 0, 0)
    return emf_rec(79, fixed + info + bits)


def emf_stretchdibits(dib, dest, src):
    info, bits = dib
    fixed = struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<ii4i", dest[0], dest[1], *src)
    fixed += struct.pack("<IIIIII", 80, len(info), 80 + len(info), len(bits), 0, 0x00CC0020)
    fixed += struct.pack("<ii", dest[2], dest[3])
    return emf_rec(81, fixed + info + bits)


def emf_maskblt(dest, src_origin, mask_origin, source, mask):
    """MASKBLT: a 24-bit source and a 1-bit mask, both at offsets after the 128 fixed bytes."""
    sinfo, sbits = source
    minfo, mbits = mask
    at = 128
    fixed = struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<4iI", *dest, 0xCCAA0020) + struct.pack("<ii", *src_origin)
    fixed += struct.pack("<6f", 1, 0, 0, 1, 0, 0) + struct.pack("<II", 0, 0)
    fixed += struct.pack("<IIII", at, len(sinfo), at + len(sinfo), len(sbits))
    at += len(sinfo) + len(sbits)
    fixed += struct.pack("<iiIIIII", *mask_origin, 0, at, len(minfo), at + len(minfo), len(mbits))
    return emf_rec(98, fixed + sinfo + sbits + minfo + mbits)


def mono_dib(width, height):
    stride = (width + 31) // 32 * 4
    info = dib_header(40, width, height, 1, 0) + struct.pack("<II", 0, 0xFFFFFF)
    return info, bytes([0xAA, 0x55] * (stride * height // 2))


strips = [(10 * i, 0, 10 * i + 1, 1024) for i in range(100)]
write_small("metafile/clip-100-strips-100-pixels.emf", emf([emf_region(RGN_COPY, strips)] + set_pixels(100, 1024),
                                                            1024, 1024))
# One scan of 100 strips, as the region record stores it: count, top, bottom, edges, count.
region = struct.pack("<hhihhhhhhh", 0, 6, 0, 0, 1, 200, 0, 0, 991, 1024)
region += struct.pack("<hhh", 200, 0, 1024) + b"".join(struct.pack("<hh", *s[::2]) for s in strips) + \
    struct.pack("<h", 200)
write_small("metafile/clip-100-strips-100-pixels.wmf", wmf(
    [wmf_raw(0x06FF, region), wmf_rec(0x012C, [0])] +
    [wmf_rec(0x041F, [0xFF, 0, i * 53 % 1024, i * 37 % 1024]) for i in range(100)], 1024, 1024, objects=1))
write_small("metafile/clip-150-crossing-bars-xor.emf", clip_bars(150))
write_small("metafile/clip-200-crossing-bars-xor.emf", clip_bars(200))
write_small("metafile/rle8-16384-pattern-brush.emf", emf(
    [emf_dib_brush(1, rle8_dib()), emf_select(1), emf_rec(43, struct.pack("<4i", 0, 0, 64, 64))], 64, 64))
write_small("metafile/rle8-16384-four-brushes.emf", emf(
    [emf_dib_brush(i, rle8_dib()) for i in range(1, 5)] +
    [emf_select(3), emf_rec(43, struct.pack("<4i", 0, 0, 64, 64))], 64, 64, handles=5))
info, bits = rle8_dib()
write_small("metafile/rle8-16384-four-brushes.wmf", wmf(
    [wmf_raw(0x0142, struct.pack("<HH", 5, 0) + info + bits) for _ in range(4)] +
    [wmf_rec(0x012D, [2]), wmf_rec(0x041B, [64, 64, 0, 0])], 64, 64, objects=4))
write_small("metafile/rle8-16384-plgblt-into-1x1.emf", emf(
    [emf_plgblt(rle8_dib(), [(0, 0), (1, 0), (0, 1)], (0, 0, 16384, 16384)) for _ in range(4)], 64, 64))
write_small("metafile/rle8-16384-stretchdibits-into-1x1.emf", emf(
    [emf_stretchdibits(rle8_dib(), (i, i, 1, 1), (0, 0, 16384, 16384)) for i in range(8)], 64, 64))
square = dib24(8, 8)
write_small("metafile/maskblt-mask-origin-2-31.emf", emf([
    emf_maskblt((0, 0, 8, 8), (0, 0), (0x7FFFFFFF, -0x80000000), square, mono_dib(8, 8)),
    emf_maskblt((0, 0, 8, 8), (-8, -8), (-0x80000000, 0x7FFFFFFF), square, mono_dib(8, 8)),
    emf_maskblt((0, 0, 16, 16), (0, 0), (0x7FFFFFF8, 0x7FFFFFF8), square, mono_dib(8, 8)),
], 64, 64))


write("metafile/clip-300-crossing-bars-xor.emf", lambda: clip_bars(300))
write("metafile/clip-1000-crossing-bars-past-picture.emf", lambda: clip_bars(1000, past=True))
write("metafile/clip-3000-xors.emf", clip_xors)


# TIFF: classic little-endian files laid out by hand, so that their tags can lie.
def tiff(tags, chunks):
    """tags: {tag: (type, [values])} with types 3 (SHORT) and 4 (LONG); chunks:
    strip or tile data placed after the header. The value "chunks" for tag 273
    or 324 is replaced by the chunks' offsets."""
    body = bytearray(struct.pack("<2sHI", b"II", 42, 0))
    offsets = []
    for c in chunks:
        offsets.append(len(body))
        body += c
    for tag in (273, 324):
        if tags.get(tag, (None, None))[1] == "chunks":
            tags[tag] = (4, offsets)
    size = {3: 2, 4: 4}
    entries = []
    for tag in sorted(tags):
        kind, values = tags[tag]
        data = struct.pack("<%d%s" % (len(values), "H" if kind == 3 else "I"), *values)
        if len(data) <= 4:
            entries.append(struct.pack("<HHI", tag, kind, len(values)) + data.ljust(4, b"\0"))
        else:
            if len(body) % 2:
                body += b"\0"
            entries.append(struct.pack("<HHII", tag, kind, len(values), len(body)))
            body += data
    if len(body) % 2:
        body += b"\0"
    struct.pack_into("<I", body, 4, len(body))
    body += struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", 0)
    return bytes(body)


def tiff_tags(width, height, bits=8, spp=1, photometric=1, compression=1):
    return {256: (4, [width]), 257: (4, [height]), 258: (3, [bits] * spp), 259: (3, [compression]),
            262: (3, [photometric]), 277: (3, [spp])}


def tiff_strips(width, height, rows, chunks, counts=None, **kw):
    tags = tiff_tags(width, height, **kw)
    tags[273] = (4, "chunks")
    tags[278] = (4, [rows])
    tags[279] = (4, counts if counts is not None else [len(c) for c in chunks])
    return tiff(tags, chunks)


def tiff_tiles(width, height, tile_width, tile_height, chunks, **kw):
    tags = tiff_tags(width, height, **kw)
    tags.update({322: (4, [tile_width]), 323: (4, [tile_height]), 324: (4, "chunks"),
                 325: (4, [len(c) for c in chunks])})
    return tiff(tags, chunks)


def tiff_strips_claiming_the_file():
    # 4096 one-row strips that all start at the first byte and claim the whole
    # file: every row would read (and inflate) all of it again.
    zeros = zlib.compress(bytes(4096 * 8))
    tags = tiff_tags(4096, 4096, compression=8)
    tags.update({273: (4, [8] * 4096), 278: (4, [1]), 279: (4, [1 << 20] * 4096)})
    return tiff(tags, [zeros])


# A pixel bomb inside the gate: 16384 x 16384 RGB at 16 bits in one Deflate
# strip of a few bytes; the data ends long before the first rows are complete.
write_small("tiff/pixel-bomb-16384-rgb16.tif",
            tiff_strips(16384, 16384, 16384, [zlib.compress(bytes(4096))], bits=16, spp=3, photometric=2,
                        compression=8))
# Past the gate: refused before anything is read or allocated.
write_small("tiff/pixel-bomb-65536.tif", tiff_strips(65536, 65536, 1, [b"\0" * 16]))
# Tiles far beyond the image: one 65536 x 65536 tile for 16 x 16 pixels.
write_small("tiff/tile-65536-for-16.tif", tiff_tiles(16, 16, 65536, 65536, [zlib.compress(bytes(64))], compression=8))
# One strip claiming four gigabytes of a small file.
write_small("tiff/strip-count-4-gib.tif",
            tiff_strips(64, 64, 64, [zlib.compress(bytes(4096))], counts=[0xFFFFFFFF], compression=8))
# Strip counts and offsets that lie: 64 strips are needed, two are given.
write_small("tiff/two-strips-for-64.tif", tiff_strips(64, 64, 1, [bytes(64), bytes(64)]))
write_small("tiff/strips-claiming-the-whole-file.tif", tiff_strips_claiming_the_file())
# A Deflate bomb that is a legitimate picture: 4096 x 4096 grey zeros from 16 KiB.
write_small("tiff/deflate-zeros-4096.tif", tiff_strips(4096, 4096, 4096, [zlib.compress(bytes(4096 * 4096), 9)],
                                                        compression=8))


# Font look-ups: every font that no look-up found before is a fontconfig
# match, and every character no face has a search of the installed faces.
def emf_font(index, family, weight=400, italic=0, pitch_and_family=0):
    """EXTCREATEFONTINDIRECTW: a 20-pixel font in object slot index."""
    name = family.encode("utf-16-le").ljust(64, b"\0")
    logfont = struct.pack("<iiiii8B", -20, 0, 0, 0, weight, italic, 0, 0, 1, 0, 0, 0, pitch_and_family) + name
    return emf_rec(82, struct.pack("<I", index) + logfont + bytes(320 - 92))


def emf_polytext(string, entries):
    """POLYTEXTOUTW: entries texts that share one string (empty or not)."""
    units = string.encode("utf-16-le")
    units += bytes(-len(units) % 4)
    offset = 8 + 32 + 40 * entries
    array = b"".join(struct.pack("<iiIII4iI", 10, 10, len(string), offset, 0, 0, 0, -1, -1, 0)
                     for _ in range(entries))
    return emf_rec(97, struct.pack("<4iIffI", 0, 0, -1, -1, 1, 1.0, 1.0, entries) + array + units)


def fonts_1024_keys():
    # One family in 1024 weights, slants and pitch-and-family bytes, each
    # drawn once; then 20 000 one-character texts in the last of them.
    records = [emf_rec(18, struct.pack("<I", 1))]
    for i in range(1024):
        records += [emf_font(1, "Arial", 400 if i < 512 else 700, i // 256 % 2, i % 256), emf_select(1),
                    emf_text("A"), emf_select(0x8000000D), emf_rec(40, struct.pack("<I", 1))]
    records += [emf_font(1, "Arial", 700, 1, 255), emf_select(1), emf_polytext("A", 20000)]
    return emf(records, 200, 200)


def fonts_300_families(text, rounds, entries):
    # 300 families taken in turn, more than the look-ups kept.
    records = [emf_rec(18, struct.pack("<I", 1))] + [emf_font(i + 1, "Family %d" % i) for i in range(300)]
    for r in range(rounds):
        for i in range(300):
            records += [emf_select(i + 1), emf_polytext(text, entries) if entries else emf_text(text)]
    return emf(records, 200, 200, handles=301)


def characters_no_face_has():
    # 165 000 ideographs of the CJK extensions B to G, which the usual fonts
    # lack: past the 65 536 characters kept for a font, every one is a search
    # of all installed faces.
    blocks = [(0x20000, 0x2A6DF), (0x2A700, 0x2B739), (0x2B740, 0x2B81D), (0x2B820, 0x2CEA1),
              (0x2CEB0, 0x2EBE0), (0x30000, 0x3134A)]
    ideographs = [chr(c) for first, last in blocks for c in range(first, last + 1)]
    tail = ideographs[-4000:]
    letters = "".join(ideographs + tail * ((165000 - len(ideographs)) // len(tail) + 1))[:165000]
    return emf(emf_font_and_text_state() + [emf_text(letters)], 200, 200)


write("metafile/fonts-1024-keys-20000-texts.emf", fonts_1024_keys)
write("metafile/fonts-300-families-60-rounds.emf", lambda: fonts_300_families("A", 60, 0))
write("metafile/fonts-300-families-120000-empty-texts.emf", lambda: fonts_300_families("", 1, 400))
write("metafile/text-165000-characters-no-face-has.emf", characters_no_face_has)


# Checkerboard clips: one region of W/2 one-pixel columns crossed (XOR) by one
# of H/2 one-pixel rows leaves (W/2) x (H/2) runs, from 33 bytes a stripe.
def checkerboard(side, drawing, offsets=0):
    columns = [(x, 0, x + 1, side) for x in range(0, side, 2)]
    rows = [(0, y, side, y + 1) for y in range(0, side, 2)]
    records = [emf_region(RGN_COPY, columns), emf_region(RGN_XOR, rows)]
    records += [emf_rec(26, struct.pack("<ii", 1 - 2 * (i % 2), 0)) for i in range(offsets)]  # OFFSETCLIPRGN
    return emf(records + drawing, side, side)


def rectangle(side):
    return [emf_rec(43, struct.pack("<4i", 0, 0, side, side))]


for side in (1024, 2048, 4096):
    write("metafile/clip-checkerboard-%d-rectangle.emf" % side, lambda side=side: checkerboard(side, rectangle(side)))
write("metafile/clip-checkerboard-4096-set-pixel.emf", lambda: checkerboard(4096, set_pixels(1, 4096)))
write("metafile/clip-checkerboard-4096-60-offsets.emf", lambda: checkerboard(4096, rectangle(4096), 60))
write("metafile/clip-checkerboard-4096-2000-offsets.emf", lambda: checkerboard(4096, rectangle(4096), 2000))
