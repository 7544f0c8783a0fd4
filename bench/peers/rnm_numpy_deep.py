#!/usr/bin/python3
"""The 16-bit blend a technical artist would write in numpy instead of running
quorvel: every pixel of the detail map is turned by the rotation that carries
straight up onto the base map's normal, in float64, with OpenCV for the 16-bit
PNG and TIFF files (Pillow reads 16-bit colour as 8 bits).

Usage: rnm_numpy_deep.py BASE DETAIL RESULT
Prints its own load, combine and save times to standard error, for
scripts/bench-peers.sh, which compares the combine alone with quorvel's."""
import sys
import time

import cv2
import numpy as np


def load(path):
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        sys.exit("cannot read " + path)
    if image.dtype == np.uint8:
        image = image.astype(np.uint16) * 257
    return image[..., 2::-1]  # OpenCV keeps BGR


def to_vectors(rgb):
    v = rgb.astype(np.float64) - np.array([32639, 32639, 0], dtype=np.float64)
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def blend(base, detail):
    # R = I + [k]x + [k]x^2 / (1 + c), k = (-b, a, 0): the rotation that carries
    # straight up onto base, applied to detail.
    a, b, c = base[..., 0], base[..., 1], base[..., 2]
    dx, dy, dz = detail[..., 0], detail[..., 1], detail[..., 2]
    h = 1 + c
    xx, yy, xy = a * a / h, b * b / h, a * b / h
    return np.stack([(1 - xx) * dx - xy * dy + a * dz,
                     -xy * dx + (1 - yy) * dy + b * dz,
                     -a * dx - b * dy + (1 - xx - yy) * dz], axis=-1)


def to_pixels(v):
    rgb = np.rint(v * 65535.0) + np.array([32639, 32639, 0], dtype=np.float64)
    return np.clip(rgb, 0, 65535).astype(np.uint16)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    t0 = time.perf_counter()
    base, detail = load(sys.argv[1]), load(sys.argv[2])
    if base.shape != detail.shape:
        sys.exit("the two maps differ in size")
    t1 = time.perf_counter()
    result = to_pixels(blend(to_vectors(base), to_vectors(detail)))
    t2 = time.perf_counter()
    params = [cv2.IMWRITE_TIFF_COMPRESSION, 8] if sys.argv[3].lower().endswith((".tif", ".tiff")) else []
    cv2.imwrite(sys.argv[3], np.ascontiguousarray(result[..., ::-1]), params)
    t3 = time.perf_counter()
    print("load %.3fs combine %.3fs save %.3fs" % (t1 - t0, t2 - t1, t3 - t2), file=sys.stderr)


if __name__ == "__main__":
    main()
