#!/usr/bin/python3
"""The blend a technical artist would write in numpy instead of running quorvel:
every pixel of the detail map is turned by the rotation that carries straight up
onto the base map's normal, in float32, with Pillow for the files.

Usage: rnm_numpy.py BASE DETAIL RESULT
Prints its own load, combine and save times to standard error, for
scripts/bench-peers.sh, which compares the combine alone with quorvel's."""
import sys
import time

import numpy as np
from PIL import Image


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def to_vectors(rgb):
    v = rgb.astype(np.float32) - np.array([127, 127, 0], dtype=np.float32)
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def blend(base, detail):
    # Axis up x base, angle between up and base; Rodrigues' formula turns the
    # detail vector about that axis, which carries up onto base.
    bx, by, bz = base[..., 0], base[..., 1], base[..., 2]
    axis = np.stack([-by, bx, np.zeros_like(bz)], axis=-1)
    length = np.linalg.norm(axis, axis=-1, keepdims=True)
    # Where base is straight up there is no axis and nothing to turn: k = 0 leaves
    # the detail as it is, since the cosine there is 1.
    k = np.divide(axis, length, out=np.zeros_like(axis), where=length > 0)
    c = np.clip(bz, -1, 1)[..., None]
    s = np.sqrt(np.maximum(1 - c * c, 0))
    return (detail * c + np.cross(k, detail) * s
            + k * np.sum(k * detail, axis=-1, keepdims=True) * (1 - c))


def to_pixels(v):
    rgb = np.rint(v * np.float32(255)) + np.array([127, 127, 0], dtype=np.float32)
    return np.clip(rgb, 0, 255).astype(np.uint8)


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
    Image.fromarray(result, "RGB").save(sys.argv[3])
    t3 = time.perf_counter()
    print("load %.3fs combine %.3fs save %.3fs" % (t1 - t0, t2 - t1, t3 - t2), file=sys.stderr)


if __name__ == "__main__":
    main()
