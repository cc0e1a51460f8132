#!/usr/bin/env python3
"""Writes the seed corpus of the imt_list fuzz target: object lists of every kind with their data.

Each seed is the list's length (4 bytes, little-endian), the list, then the data. The JPEG object's data
come from cjpeg."""
import os
import struct
import subprocess
import sys

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "imt_list")
os.makedirs(out, exist_ok=True)


def record(kind, colour, compression, w, h, x, y, offset, length, fill=(0, 0, 0), a=None, d=None):
    words = [0] * 16
    words[4], words[5], words[7], words[8] = w, h, compression, colour
    words[12], words[13], words[14] = fill
    words[15] = length
    a = float(w) if a is None else a
    d = -float(h) if d is None else d
    return (struct.pack("<I", kind) + struct.pack("<16I", *words) + struct.pack("<I", offset) +
            struct.pack("<4f", a, 0.0, 0.0, d) + struct.pack("<2i", x, y + h))


def seed(name, page, records, data, magic=b".imt"):
    lst = magic + struct.pack("<6I", 0x10000, page[0], page[1], 600, 600, 1)
    lst += b"".join(records) + struct.pack("<2I", 0xDEADFEED, len(records) + 1)
    with open(os.path.join(out, name), "wb") as f:
        f.write(struct.pack("<I", len(lst)) + lst + data)


gray = bytes(range(48))
bits = bytes([0xB0, 0x68, 0xF8, 0x0F])
seed("gray_across_edges", (10, 8), [record(1, 16, 1, 8, 6, -2, 4, 0, 48)], gray)
seed("stencil_and_fill", (16, 16), [record(3, 32, 1, 5, 4, 12, -1, 0, 4, (200, 10, 30)),
                                    record(4, 16, 17, 3, 3, 2, 2, 0, 0, (128, 0, 0))], bits)
seed("mask_and_image", (12, 12), [record(2, 1, 1, 5, 4, 1, 1, 0, 4), record(1, 32, 1, 5, 4, 1, 1, 4, 60)],
     bits + bytes(range(60)))
seed("bilevel_first", (16, 4), [record(7, 2, 1, 8, 4, 3, 0, 0, 4)], bits)
seed("scaled_thumbnail", (20, 20), [record(6, 16, 1, 4, 4, 0, 0, 0, 16),
                                    record(1, 18, 1, 4, 4, 5, 5, 0, 16, a=9.6, d=-7.4)], gray[:16])
seed("ims_rectangle", (8, 8), [record(1, 16, 1, 4, 4, 2, 2, 0, 16)], gray[:16], magic=b".ims")
try:
    ppm = b"P6\n8 8\n255\n" + bytes((x * 30) % 256 for x in range(192))
    jpeg = subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True, check=True).stdout
    seed("jpeg_rgb", (16, 16), [record(1, 32, 32, 8, 8, 4, 4, 0, len(jpeg))], jpeg)
except (OSError, subprocess.CalledProcessError) as e:
    print("cjpeg seed skipped:", e, file=sys.stderr)
