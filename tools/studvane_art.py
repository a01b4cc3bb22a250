"""Our own artwork, drawn in code: the program's disc-and-S icon and simple preview pictures.

Only the standard library is used, so the icon files and the demo environment can be made on a
fresh machine. Images are lists of rows of (r, g, b, a) tuples with 0..255 channels.
"""

import math
import struct
import zlib

DISC = (17, 17, 17)
LETTER = (232, 232, 232)


def png_bytes(pixels):
    """PNG file bytes for an RGBA image (8 bits a channel, no interlace)."""
    height = len(pixels)
    width = len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def _arc_distance(x, y, cx, cy, radius, start, end):
    """Distance from (x, y) to the arc of a circle running from angle start to end (radians)."""
    angle = math.atan2(y - cy, x - cx)
    low, high = min(start, end), max(start, end)
    # Bring the angle into the arc's range where a turn of 2*pi does it.
    while angle < low:
        angle += 2 * math.pi
    while angle - 2 * math.pi >= low:
        angle -= 2 * math.pi
    if angle <= high:
        return abs(math.hypot(x - cx, y - cy) - radius)
    ends = [(cx + radius * math.cos(t), cy + radius * math.sin(t)) for t in (start, end)]
    return min(math.hypot(x - ex, y - ey) for ex, ey in ends)


def _letter_s(x, y):
    """True when the point (unit disc coordinates, y down) lies on the stroke of the S."""
    a = 0.30
    width = 0.19
    top = _arc_distance(x, y, 0.0, -a, a, math.radians(-270), math.radians(-25))
    bottom = _arc_distance(x, y, 0.0, a, a, math.radians(-90), math.radians(155))
    return min(top, bottom) <= width / 2


def _coverage(size, px, py, samples):
    """Fractions of the pixel covered by the disc and by the letter."""
    disc = letter = 0
    radius = 0.97
    for sy in range(samples):
        for sx in range(samples):
            x = ((px + (sx + 0.5) / samples) / size) * 2 - 1
            y = ((py + (sy + 0.5) / samples) / size) * 2 - 1
            if x * x + y * y <= radius * radius:
                disc += 1
                if _letter_s(x, y):
                    letter += 1
    total = samples * samples
    return disc / total, letter / total


def icon_pixels(size, samples=4):
    """The icon at a size, smoothly edged."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            disc, letter = _coverage(size, px, py, samples)
            if disc == 0:
                row.append((0, 0, 0, 0))
                continue
            mix = letter / disc
            colour = tuple(round(d + (l - d) * mix) for d, l in zip(DISC, LETTER))
            row.append(colour + (round(255 * disc),))
        rows.append(row)
    return rows


def icon_palette_image(size=32, colours=16, samples=4):
    """The icon as palette indices with a one-bit mask: (palette, indices, transparent)."""
    palette = [tuple(round(d + (l - d) * i / (colours - 1)) for d, l in zip(DISC, LETTER))
               for i in range(colours)]
    indices = []
    transparent = []
    for py in range(size):
        index_row = []
        mask_row = []
        for px in range(size):
            disc, letter = _coverage(size, px, py, samples)
            mask_row.append(disc < 0.5)
            mix = letter / disc if disc else 0.0
            index_row.append(round(mix * (colours - 1)))
        indices.append(index_row)
        transparent.append(mask_row)
    return palette, indices, transparent


def ico_bytes(palette, indices, transparent):
    """An ICO file holding one 16-colour image with its transparency mask."""
    size = len(indices)
    xor_rows = []
    and_rows = []
    for y in reversed(range(size)):  # bottom-up rows
        xor = bytearray()
        for x in range(0, size, 2):
            xor.append((indices[y][x] << 4) | indices[y][x + 1])
        xor_rows.append(bytes(xor) + b"\0" * (-len(xor) % 4))
        bits = bytearray()
        for x in range(0, size, 8):
            byte = 0
            for bit in range(8):
                if transparent[y][x + bit]:
                    byte |= 0x80 >> bit
            bits.append(byte)
        and_rows.append(bytes(bits) + b"\0" * (-len(bits) % 4))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, len(palette), 0)
    image = header + colours + b"".join(xor_rows) + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, len(palette), 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def preview_pixels(width, height, hue, saturation=0.55, value=(0.35, 0.85)):
    """A preview picture: a diagonal colour ramp crossed by a light curved stripe; hue and
    saturation in 0..1, value the ramp's darkest and lightest brightness."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            t = (x / width + y / height) / 2
            r, g, b = _hsv(hue, saturation, value[0] + (value[1] - value[0]) * t)
            # Distance from the stripe's centre line, in pixels, for a soft edge.
            centre = (0.62 + 0.15 * math.sin(x / width * math.pi)) * height
            cover = min(max(0.06 * height - abs(y - centre) + 0.5, 0.0), 1.0)
            r, g, b = (round(c + (240 - c) * cover) for c in (r, g, b))
            row.append((r, g, b, 255))
        rows.append(row)
    return rows


def _hsv(h, s, v):
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - s), v * (1 - f * s), v * (1 - (1 - f) * s)
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]
    return round(r * 255), round(g * 255), round(b * 255)
