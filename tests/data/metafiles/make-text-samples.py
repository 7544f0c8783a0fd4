#!/usr/bin/python3
"""Writes the text samples of this folder: enhanced metafiles of right-to-left,
mixed and many-script lines, each an EXTTEXTOUTW per line as a vector editor
writes them, with the right-to-left flags where the line reads that way.
Standard library only; the files are committed, so run this only to change them."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))

ETO_RTLREADING = 0x80
TA_RIGHT, TA_CENTER, TA_BASELINE, TA_RTLREADING = 2, 6, 24, 256


def rec(kind, payload):
    return struct.pack("<II", kind, 8 + len(payload)) + payload


def font(index, height, face, weight=400):
    name = face.encode("utf-16-le").ljust(64, b"\0")
    logfont = struct.pack("<iiiii8B", height, 0, 0, 0, weight, 0, 0, 0, 1, 0, 0, 0, 0) + name
    return rec(82, struct.pack("<I", index) + logfont + bytes(320 - 92))


def text(x, y, string, options=0):
    units = string.encode("utf-16-le")
    count = len(units) // 2
    units += bytes(-len(units) % 4)
    head = struct.pack("<4iIff", 0, 0, -1, -1, 1, 1.0, 1.0)
    emrtext = struct.pack("<iiIII4iI", x, y, count, 76, options, 0, 0, -1, -1, 0)
    return rec(84, head + emrtext + units)


def emf(width, height, records):
    """width x height pixels at 96 per inch on a reference device of the same."""
    body = b"".join(records) + struct.pack("<IIIII", 14, 20, 0, 0, 20)
    frame = (0, 0, width * 2540 // 96, height * 2540 // 96)
    head = struct.pack("<II4i4iIIIIHHIII", 1, 88, 0, 0, width - 1, height - 1, *frame, 0x464D4520, 0x10000,
                       88 + len(body), len(records) + 2, 4, 0, 0, 0, 0)
    head += struct.pack("<iiii", 1920, 1080, 508, 286)
    return head + body


def sample(name, width, height, lines, face="Arial", size=-28):
    """lines: (x, y, text align, options, string), one text record each."""
    records = [rec(18, struct.pack("<I", 1)),            # transparent background
               rec(24, struct.pack("<I", 0x000000)),     # black text
               font(1, size, face), rec(37, struct.pack("<I", 1))]
    for x, y, align, options, string in lines:
        records += [rec(22, struct.pack("<I", align)), text(x, y, string, options)]
    with open(os.path.join(here, name), "wb") as f:
        f.write(emf(width, height, records))


sample("text-hebrew.emf", 420, 110, [
    (400, 40, TA_RIGHT | TA_BASELINE | TA_RTLREADING, ETO_RTLREADING, "שלום עולם, מה שלומך?"),
    (20, 90, TA_BASELINE, ETO_RTLREADING, "ספר טוב הוא חבר נאמן."),
])
sample("text-arabic.emf", 420, 110, [
    (400, 40, TA_RIGHT | TA_BASELINE | TA_RTLREADING, ETO_RTLREADING, "مرحبا بالعالم، كيف حالك؟"),
    (20, 90, TA_BASELINE, ETO_RTLREADING, "السلام عليكم ورحمة الله"),
])
# Latin digits and words inside right-to-left lines, and Hebrew inside a
# left-to-right one.
sample("text-mixed.emf", 420, 160, [
    (400, 40, TA_RIGHT | TA_BASELINE | TA_RTLREADING, ETO_RTLREADING, "בשנת 2024 נמכרו 150 ספרים"),
    (400, 90, TA_RIGHT | TA_BASELINE | TA_RTLREADING, ETO_RTLREADING, "العدد 365 في السنة (تقريبا)"),
    (20, 140, TA_BASELINE, 0, "Version 2.5 = גרסה 2.5"),
])
# A line per script: those DejaVu and Liberation lack come from another face
# (Devanagari, Thai, Georgian from Noto) or show as boxes (Chinese, where no
# face of the machine has it).
sample("text-scripts.emf", 420, 250, [
    (20, 30, TA_BASELINE, 0, "Latin: Quorvel, naïve façade"),
    (20, 60, TA_BASELINE, 0, "Ελληνικά · Русский текст"),
    (20, 90, TA_BASELINE, 0, "हिन्दी: नमस्ते दुनिया"),
    (20, 120, TA_BASELINE, 0, "ไทย: สวัสดีชาวโลก"),
    (20, 150, TA_BASELINE, 0, "ქართული: გამარჯობა"),
    (20, 180, TA_BASELINE, 0, "中文：你好，世界"),
    (400, 230, TA_RIGHT | TA_BASELINE | TA_RTLREADING, ETO_RTLREADING, "עברית · العربية · 42"),
], size=-22)
