#!/usr/bin/env python3
"""Draws the demo label photo seagate-2tb-label.png: a grey-scale PNG with a 5x7 pixel font, no imaging
library needed. Run it from this folder; the stand-in's sample table holds the SHA-256 of its output."""
import struct
import zlib

GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    " ": ["00000"] * 7,
}
LINES = ["SEAGATE", "2TB", "SN ZA1B2C3D"]
SCALE = 4
MARGIN = 12
WIDTH = MARGIN * 2 + max(len(line) for line in LINES) * 6 * SCALE
BARCODE_HEIGHT = 24
HEIGHT = MARGIN * 2 + len(LINES) * 9 * SCALE + BARCODE_HEIGHT


def draw():
    pixels = [[235] * WIDTH for _ in range(HEIGHT)]  # light grey label
    for row, text in enumerate(LINES):
        top = MARGIN + row * 9 * SCALE
        for column, char in enumerate(text):
            left = MARGIN + column * 6 * SCALE
            for y, bits in enumerate(GLYPHS[char]):
                for x, bit in enumerate(bits):
                    if bit == "1":
                        for dy in range(SCALE):
                            for dx in range(SCALE):
                                pixels[top + y * SCALE + dy][left + x * SCALE + dx] = 20
    # A barcode-like strip under the text.
    top = HEIGHT - MARGIN - BARCODE_HEIGHT
    pattern = "1101001100101101011001011011001010011010110100101"
    for x in range(WIDTH - 2 * MARGIN):
        if pattern[(x // 2) % len(pattern)] == "1":
            for y in range(top, top + BARCODE_HEIGHT):
                pixels[y][MARGIN + x] = 20
    return pixels


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    header = struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open("seagate-2tb-label.png", "wb") as out:
        out.write(png(draw()))
