#!/usr/bin/env python3
"""An independent statement of the deep arithmetic, for the tests to compare with.

combine IN OUT: IN holds five doubles (green sign of map one, of map two, of
  the result, strength of map one, of map two) and then pairs of 64-bit pixels
  ($AAAARRRRGGGGBBBB, little-endian); OUT gets one pixel a pair, computed with
  numpy float64 arrays in the written order, 0 where a pair holds a null vector.
cosine IN OUT: IN holds single-precision cutoffs in degrees; OUT gets the
  double the repair compares with, the cosine rounded correctly from a
  60-digit decimal evaluation.
repair IN OUT: IN holds width, height (32-bit), the cutoff (single) and the
  pixels; OUT gets the count (32-bit, -1 when the repair fails on a null
  vector) and the pixels after the repair, done one pixel at a time.
"""
import math
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

import numpy as np

MIDDLE = 32639.0


def channel(p, shift):
    return ((p >> np.uint64(shift)) & np.uint64(0xFFFF)).astype(np.float64)


def encode(v, offset):
    return np.clip(np.rint(v * 65535.0) + offset, 0.0, 65535.0).astype(np.uint64)


def combine(data):
    gs1, gs2, gsr, s1, s2 = np.frombuffer(data[:40], dtype='<f8')
    pixels = np.frombuffer(data[40:], dtype='<u8')
    p1, p2 = pixels[0::2], pixels[1::2]

    def unit(p, gs, s):
        x = channel(p, 32) - MIDDLE
        y = (channel(p, 16) - MIDDLE) * gs
        z = channel(p, 0)
        x = x * s
        y = y * s
        length2 = (x * x + y * y) + z * z
        with np.errstate(divide='ignore', invalid='ignore'):
            n = np.sqrt(length2)
            return x / n, y / n, z / n, length2 == 0.0

    a, b, c, null1 = unit(p1, gs1, s1)
    dx, dy, dz, null2 = unit(p2, gs2, s2)
    with np.errstate(invalid='ignore'):
        h = 1.0 + c
        xx = (a * a) / h
        yy = (b * b) / h
        xy = (a * b) / h
        rx = ((1.0 - xx) * dx + (-xy) * dy) + a * dz
        ry = ((-xy) * dx + (1.0 - yy) * dy) + b * dz
        rz = ((-a) * dx + (-b) * dy) + (1.0 - (xx + yy)) * dz
        ry = ry * gsr
        out = (np.uint64(0xFFFF) << np.uint64(48)) | (encode(rx, MIDDLE) << np.uint64(32)) | \
              (encode(ry, MIDDLE) << np.uint64(16)) | encode(rz, 0.0)
    out[null1 | null2] = 0
    return out.astype('<u8').tobytes()


getcontext().prec = 60
PI = Decimal('3.141592653589793238462643383279502884197169399375105820974944592307816')


def decimal_cos_sin(degrees, odd):
    x = Decimal(degrees.numerator) / Decimal(degrees.denominator) * PI / 180
    term = x if odd else Decimal(1)
    total = term
    k = 1
    while True:
        n = 2 * k + 1 if odd else 2 * k
        term = -term * x * x / ((n - 1) * n)
        if abs(term) < Decimal('1e-55'):
            break
        total += term
        k += 1
    return total


def cutoff_cosine(cutoff):
    if math.isnan(cutoff) or cutoff >= 180.0:
        return -2.0
    if cutoff < 0.0:
        return 2.0
    g, sign = Fraction(cutoff), 1
    if g > 90:
        g, sign = 180 - g, -1
    value = decimal_cos_sin(90 - g, True) if g > 45 else decimal_cos_sin(g, False)
    return sign * float(value)


def cosine(data):
    cutoffs = np.frombuffer(data, dtype='<f4')
    return np.array([cutoff_cosine(float(c)) for c in cutoffs], dtype='<f8').tobytes()


class NullVector(Exception):
    pass


def vec(p):
    return ((p >> 32) & 0xFFFF) - MIDDLE, ((p >> 16) & 0xFFFF) - MIDDLE, float(p & 0xFFFF)


def pixel_cosine(p, q):
    vx, vy, vz = vec(p)
    nx, ny, nz = vec(q)
    lv = (vx * vx + vy * vy) + vz * vz
    ln = (nx * nx + ny * ny) + nz * nz
    if lv == 0.0 or ln == 0.0:
        raise NullVector()
    return max(-1.0, min(1.0, ((vx * nx + vy * ny) + vz * nz) / math.sqrt(lv * ln)))


def unit_pixel(p):
    x, y, z = vec(p)
    n = math.sqrt((x * x + y * y) + z * z)

    def enc(v, offset):
        return int(min(65535.0, max(0.0, float(np.rint(v * 65535.0)) + offset)))
    return (0xFFFF << 48) | (enc(x / n, MIDDLE) << 32) | (enc(y / n, MIDDLE) << 16) | enc(z / n, 0.0)


def repair(data):
    w, h = np.frombuffer(data[:8], dtype='<i4')
    cutoff = float(np.frombuffer(data[8:12], dtype='<f4')[0])
    px = [int(v) for v in np.frombuffer(data[12:], dtype='<u8')]
    limit = cutoff_cosine(cutoff)
    count = 0
    try:
        for y in range(h):
            for x in range(w):
                p = px[y * w + x]
                # up, right, down, left
                where = [(x, y - 1), (x + 1, y), (x, y + 1), (x - 1, y)]
                present = [y > 0, x < w - 1, y < h - 1, x > 0]
                cos = [None] * 4
                for s in (0, 2, 1, 3):
                    if present[s]:
                        cos[s] = pixel_cosine(p, px[where[s][1] * w + where[s][0]])
                pick = [s if present[s] else s ^ 2 for s in range(4)]
                best = None
                for s in range(4):
                    src = pick[s]
                    if not present[src]:
                        continue
                    if best is None or cos[src] > cos[best]:
                        best = src
                if best is not None and cos[best] < limit:
                    bx, by = where[best]
                    px[y * w + x] = unit_pixel(px[by * w + bx])
                    count += 1
    except NullVector:
        count = -1
    return np.array([count], dtype='<i4').tobytes() + np.array(px, dtype='<u8').tobytes()


def main():
    mode, source, target = sys.argv[1:4]
    with open(source, 'rb') as f:
        data = f.read()
    result = {'combine': combine, 'cosine': cosine, 'repair': repair}[mode](data)
    with open(target, 'wb') as f:
        f.write(result)


if __name__ == '__main__':
    main()
