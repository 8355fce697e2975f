#!/usr/bin/python3
"""Draws the notification-area icon of Kovrant.exe (resource 102) into
kovrant.ico: 16x16 and 32x32, 32-bit colour with alpha, a blue disc with a
white "K". Run from this folder: ./make_icon.py"""
import struct


def pixels(size):
    rows = []
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    for y in range(size):
        row = []
        for x in range(size):
            inside = (x - c) ** 2 + (y - c) ** 2 <= r * r
            # The letter: a stem and two arms, in units of the size.
            u, v = x / size, y / size
            stem = 0.28 <= u <= 0.40 and 0.22 <= v <= 0.78
            arm = abs((u - 0.40) - abs(v - 0.5) * 0.9) < 0.07 and 0.22 <= v <= 0.78 and u > 0.38
            if not inside:
                row.append((0, 0, 0, 0))
            elif stem or arm:
                row.append((255, 255, 255, 255))
            else:
                row.append((0xC0, 0x60, 0x1A, 255))  # BGRA: a dark blue
        rows.append(row)
    return rows


def image(size):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b''.join(bytes(p) for row in reversed(pixels(size)) for p in row)
    mask_row = ((size + 31) // 32) * 4
    return header + body + b'\0' * mask_row * size


def main():
    images = [image(s) for s in (16, 32)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip((16, 32), images):
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open('kovrant.ico', 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
