#!/usr/bin/env python3
"""Saves the whole screen of an Xvfb started with -fbdir (its frame buffer is an XWD file) as a PNG,
window decorations and native widgets included, which a WebDriver screenshot (the page only) lacks.

  screen_png.py <fbdir>/Xvfb_screen0 <out.png>
"""
import struct
import sys
import zlib

with open(sys.argv[1], "rb") as f:
    buf = f.read()
fields = struct.unpack(">25I", buf[:100])
header_size, width, height, bits_per_pixel, bytes_per_line, ncolors = (
    fields[0], fields[4], fields[5], fields[11], fields[12], fields[19])
if bits_per_pixel != 32:
    sys.exit(f"{bits_per_pixel} bits per pixel is not handled")
byte_order = fields[7]  # 0: LSB first (BGRX in memory), 1: MSB first
offset = header_size + ncolors * 12
rows = []
for y in range(height):
    line = buf[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
    if byte_order == 0:
        b, g, r = line[0::4], line[1::4], line[2::4]
    else:
        r, g, b = line[1::4], line[2::4], line[3::4]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = r, g, b
    rows.append(b"\x00" + bytes(rgb))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


with open(sys.argv[2], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
    out.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 6)))
    out.write(chunk(b"IEND", b""))
