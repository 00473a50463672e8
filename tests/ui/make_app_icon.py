#!/usr/bin/env python3
"""Draws the application icon (a white minibus on a green tile) with the
standard library only, and writes ui/app-icon.png and ui/app-icon.ico.

Run it again after changing the drawing; the two files are committed."""
import os
import struct
import zlib

GREEN = (4, 120, 87)
WHITE = (255, 255, 255)
GLASS = (6, 95, 70)
TYRE = (15, 23, 42)


def rounded(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """Colour of a point in a 64x64 drawing space, or None outside the tile."""
    if not rounded(x, y, 0, 0, 64, 64, 14):
        return None
    for wx in (16, 30):  # wheels sit over the body
        if (x - wx) ** 2 + (y - 46) ** 2 <= 5.2 ** 2:
            return (200, 200, 200) if (x - wx) ** 2 + (y - 46) ** 2 <= 2 ** 2 else TYRE
    if (x - 48) ** 2 + (y - 46) ** 2 <= 5.2 ** 2:
        return TYRE if (x - 48) ** 2 + (y - 46) ** 2 > 2 ** 2 else (200, 200, 200)
    if rounded(x, y, 8, 18, 58, 46, 6):
        for wx0 in (12, 23, 34):
            if rounded(x, y, wx0, 22, wx0 + 9, 31, 1.5):
                return GLASS
        if rounded(x, y, 45, 22, 54, 37, 2):  # windscreen
            return GLASS
        if 8 <= x <= 58 and 36 <= y <= 38:
            return (250, 204, 21)  # stripe
        return WHITE
    return GREEN


def pixels(size, samples=4):
    """size rows of size RGBA pixels, top row first."""
    rows = []
    step = 64.0 / size
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + .5) / samples) * step, (py + (sy + .5) / samples) * step)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            n = samples * samples
            alpha = acc[3] / n
            if alpha:
                row += bytes([round(acc[0] * 255 / acc[3]), round(acc[1] * 255 / acc[3]),
                              round(acc[2] * 255 / acc[3]), round(alpha)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def render(size):
    raw = b"".join(b"\0" + row for row in pixels(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(size):
    """An uncompressed 32-bit icon image: GTK's icon loader reads these, not
    PNG-compressed entries."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(b for i in range(0, len(row), 4)
                            for b in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                      for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4  # all zero: the alpha channel decides
    return header + colour + b"\0" * (mask_row * size)


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def main():
    ui = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
    with open(os.path.join(ui, "app-icon.png"), "wb") as f:
        f.write(render(192))
    with open(os.path.join(ui, "app-icon.ico"), "wb") as f:
        f.write(ico([(s, dib(s)) for s in (16, 32, 48)]))


if __name__ == "__main__":
    main()
