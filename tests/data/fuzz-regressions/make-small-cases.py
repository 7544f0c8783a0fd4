#!/usr/bin/python3
"""Writes the small hand-made hostile files of this folder (run from it).
The large cases are built by the replay test itself (FuzzRegressionTest.cpp)."""
import os
import struct


def write(path, data):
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
write("icon/dib-header44-bitfields.ico", struct.pack("<HHH", 0, 1, 1) + entry + dib)

# BMP: a 44-byte header with masks: bytes 40-43 in the header, 44-51 after it.
masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
info = dib_header(44, 1, 1, 32, 3, masks[:4]) + masks[4:]
pixels = struct.pack("<I", 0x00336699)
write("bmp/header44-bitfields.bmp",
      b"BM" + struct.pack("<IHHI", 14 + len(info) + 4, 0, 0, 14 + len(info)) + info + pixels)
# The same header at the end of the file: the rest of the masks is missing.
info = dib_header(44, 1, 1, 32, 3, masks[:4])
write("bmp/header44-bitfields-cut.bmp", b"BM" + struct.pack("<IHHI", 14 + len(info), 0, 0, 0) + info)


def emf(records, frame=(0, 0, 1000, 1000), bounds=(0, 0, 37, 37), handles=4):
    body = b"".join(records) + struct.pack("<IIIII", 14, 20, 0, 0, 20)
    head = struct.pack("<II4i4iIIIIHHIII", 1, 88, *bounds, *frame, 0x464D4520, 0x10000,
                       88 + len(body), len(records) + 2, handles, 0, 0, 0, 0)
    head += struct.pack("<iiii", 1024, 768, 320, 240)
    return head + body


def rec(kind, payload):
    return struct.pack("<II", kind, 8 + len(payload)) + payload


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
    return rec(kind, fixed + info + bits)


near = 0x7FFFFF00
write("metafile/bitblt-near-2-31.emf", emf([
    bitblt(76, near, near, 0x7FFFFFF0, 0x7FFFFFF0, near, near),
    bitblt(76, -near, -near, 0x7FFFFFF0, 0x7FFFFFF0, -0x7FFFFFF0, -0x7FFFFFF0),
    bitblt(77, 0, 0, 10, 10, near, near, stretch=(0x7FFFFFF0, 0x7FFFFFF0)),
    bitblt(114, 0, 0, 10, 10, near, near, rop=0x00FF0000, stretch=(0x7FFFFFF0, 0x7FFFFFF0)),
    rec(15, struct.pack("<iiI", near, -near, 0xFF)),      # SETPIXELV
    rec(30, struct.pack("<4i", -near, -near, near, near)),  # INTERSECTCLIPRECT
    rec(43, struct.pack("<4i", -near, -near, near, near)),  # RECTANGLE
]))
# A world transform of huge scale, then the same shapes: every device value
# overflows int, and the records are skipped.
write("metafile/huge-world-transform.emf", emf([
    rec(35, struct.pack("<6f", 1e30, 0, 0, 1e30, 0, 0)),
    rec(43, struct.pack("<4i", 1, 1, 5, 5)),
    rec(15, struct.pack("<iiI", 3, 3, 0xFF)),
    rec(30, struct.pack("<4i", 1, 1, 5, 5)),
    bitblt(76, 1, 1, 4, 4, 0, 0),
    rec(35, struct.pack("<6f", float("nan"), 0, 0, 1, 0, 0)),
    rec(35, struct.pack("<6f", 0, 0, 0, 0, 0, 0)),
    rec(43, struct.pack("<4i", 1, 1, 5, 5)),
]))
