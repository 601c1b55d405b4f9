#!/usr/bin/env python3
"""Draws the status lamps green.bmp and red.bmp: 33 x 33, 24-bit Windows bitmaps.

The lamp sits low in its square, clear of the port label over the lamp's top
rows, on the window's face colour, which the program takes as the transparent
background (the top-left corner's colour)."""
import struct

SIZE = 33


def lamp(rgb):
    cx, cy = 16, 18
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bitmaps store the bottom row first
        row = bytearray()
        for x in range(SIZE):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d > 12.7:
                pix = (0xF0, 0xF0, 0xF0)  # the window's face colour around the lamp
            elif d > 10.7:
                pix = (0x40, 0x40, 0x40)  # a dark rim
            else:
                # lit from the top left
                h = max(0.0, 1.0 - (((x - cx + 4) ** 2 + (y - cy + 4) ** 2) ** 0.5) / 12)
                pix = tuple(min(255, int(c * (0.65 + 0.35 * h) + 200 * h * h)) for c in rgb)
            row += bytes((pix[2], pix[1], pix[0]))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    return header + info + pixels


for name, colour in (("green.bmp", (0x10, 0xD0, 0x20)), ("red.bmp", (0xE0, 0x18, 0x18))):
    with open(name, "wb") as f:
        f.write(lamp(colour))
