#!/usr/bin/env python3
"""Writes the intact PNG files that the damaged-file test breaks in many ways:
8-bit RGB and RGBA, every row filter type in turn (none, Sub, Up, Average,
Paeth), the zlib stream cut into IDAT chunks of 97 bytes, so that a fault can
fall inside any chunk. Run once; the files are committed."""
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows, bpp):
    out = bytearray()
    prev = bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        out.append(kind)
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][kind]
            out.append((x - pred) & 0xFF)
        prev = row
    return bytes(out)


def write(name, width, height, channels):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            # A smooth normal-map-like field with some noise, so that every
            # filter meets carries and wraps.
            r = (127 + (x * 7 + y * 3) % 97 - 48 + (x * y * 131) % 5) & 0xFF
            g = (127 + (x * 5 - y * 11) % 89 - 44 + (x * 31 + y * 17) % 3) & 0xFF
            b = (200 + (x + y) % 55) & 0xFF
            row += bytes([r, g, b] + ([(x * 13 + y * 29) & 0xFF] if channels == 4 else []))
        rows.append(bytes(row))
    stream = zlib.compress(filtered(rows, channels), 9)
    colour = 2 if channels == 3 else 6
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
    for at in range(0, len(stream), 97):
        out += chunk(b"IDAT", stream[at:at + 97])
    out += chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(out)


write("rgb-every-filter.png", 61, 37, 3)
write("rgba-every-filter.png", 45, 29, 4)
