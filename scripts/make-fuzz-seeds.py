#!/usr/bin/python3
"""Fills the fuzz corpus folders with seed files: the conformance corpora and
small pictures generated here in the variants each reader must handle.
Usage: make-fuzz-seeds.py CORPUS_DIR TESTDATA_DIR"""
import io
import os
import shutil
import sys

from PIL import Image

corpus, testdata = sys.argv[1], sys.argv[2]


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
for mode in ["1", "L", "P", "RGB", "RGBA"]:
    save(bmp, "gen-%s.bmp" % mode, picture(mode), "BMP")

tga = folder("tga")
for mode in ["RGB", "RGBA"]:
    for rle in [False, True]:
        for origin in ["bl", "tl"]:
            save(tga, "gen-%s-%s-%s.tga" % (mode, "rle" if rle else "raw", origin), picture(mode), "TGA",
                 rle=rle, orientation=1 if origin == "tl" else -1)

icon = folder("icon")
save(icon, "gen.ico", picture("RGBA", (16, 16)), "ICO")
