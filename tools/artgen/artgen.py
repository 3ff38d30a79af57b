#!/usr/bin/python3
"""Draws the desktop program's icon and bitmaps into resources/art/.

Standard library only, no fonts from the system: every picture comes out the same, byte for
byte, on every machine. Usage:

    artgen.py [OUTDIR]          write the files (default: resources/art next to this tool)
    artgen.py --check DIR       regenerate into a temporary folder and compare with DIR

The 16-colour pictures (dial face, the two grids, the program icon) are crisp pixel art in the
standard 16-colour palette; the 24-bit ones (logo, button icons) use any colour, the icons on a
magenta background, which the buttons treat as transparent.
"""

import math
import os
import struct
import sys
import tempfile
import zlib

# --------------------------------------------------------------------------------------------
# The standard 16-colour palette, in its usual order.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
DARK_GREEN = (0, 128, 0)
BRIGHT_GREEN = (0, 255, 0)
RED = (255, 0, 0)
MAGENTA = (255, 0, 255)
GREY = (128, 128, 128)
SILVER = (192, 192, 192)
YELLOW = (255, 255, 0)
OLIVE = (128, 128, 0)
TEAL = (0, 128, 128)


class Canvas:
    """An RGB picture, pixel (0, 0) at the top left."""

    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.pixels = [[background] * width for _ in range(height)]

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def get(self, x, y):
        return self.pixels[y][x]

    def blend(self, x, y, colour, coverage):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        if coverage >= 1:
            self.pixels[y][x] = colour
            return
        old = self.pixels[y][x]
        self.pixels[y][x] = tuple(int(round(o + (c - o) * coverage)) for o, c in zip(old, colour))

    def fill_rect(self, x, y, w, h, colour):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.set(xx, yy, colour)

    def hline(self, x0, x1, y, colour):
        for x in range(x0, x1 + 1):
            self.set(x, y, colour)

    def vline(self, x, y0, y1, colour):
        for y in range(y0, y1 + 1):
            self.set(x, y, colour)

    def line(self, x0, y0, x1, y1, colour):
        """Bresenham, both end points included."""
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy


# --------------------------------------------------------------------------------------------
# A 5 x 7 pixel font for the scale labels and small texts.
FONT5X7 = {
    '0': [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    '1': ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    '2': [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    '3': ["#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."],
    '4': ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    '5': ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    '6': ["..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."],
    '7': ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    '8': [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    '9': [".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."],
    'B': ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    'C': [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    'D': ["###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."],
    'E': ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    'F': ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    'K': ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    'L': ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    'M': ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    'A': [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'R': ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    'O': [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    'P': ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    'S': [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    'T': ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    'U': ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    ' ': ["...", "...", "...", "...", "...", "...", "..."],
}


def text_width(text):
    return sum(len(FONT5X7[c][0]) + 1 for c in text) - 1


def draw_text(canvas, x, y, text, colour):
    """Top-left corner at (x, y)."""
    for c in text:
        glyph = FONT5X7[c]
        for row, bits in enumerate(glyph):
            for col, bit in enumerate(bits):
                if bit == '#':
                    canvas.set(x + col, y + row, colour)
        x += len(glyph[0]) + 1


# --------------------------------------------------------------------------------------------
# Dial face: 138 x 97, pivot at (65.5, 65.5), the centre of pixel (65, 65). Scale from -202
# degrees (0) to 21 degrees (10), clockwise on screen.
DIAL_W, DIAL_H = 138, 97
PIVOT = 65.5
ANGLE_0, ANGLE_10 = -202.0, 21.0


def dial_angle(dx, dy):
    """Screen angle of a pixel centre seen from the pivot, in (-202, 158]."""
    a = math.degrees(math.atan2(dy, dx))
    if a > 158:
        a -= 360
    return a


def draw_dial():
    c = Canvas(DIAL_W, DIAL_H, BLACK)
    arc_in, arc_out = 38.0, 45.0
    # The thick arc, slightly beyond both end marks so the end ticks sit on it.
    for y in range(DIAL_H):
        for x in range(DIAL_W):
            dx, dy = x + 0.5 - PIVOT, y + 0.5 - PIVOT
            r = math.hypot(dx, dy)
            if arc_in <= r <= arc_out and ANGLE_0 - 3 <= dial_angle(dx, dy) <= ANGLE_10 + 3:
                c.set(x, y, DARK_GREEN)
    # Ticks: long ones at the numbers, short ones half-way; a pixel belongs to a tick when its
    # centre lies within half a pixel or so of the tick's ray.
    for step in range(21):
        a = math.radians(ANGLE_0 + (ANGLE_10 - ANGLE_0) * step / 20)
        r0, r1, half = (35.5, 47.0, 0.75) if step % 2 == 0 else (40.0, 44.5, 0.55)
        for y in range(DIAL_H):
            for x in range(DIAL_W):
                dx, dy = x + 0.5 - PIVOT, y + 0.5 - PIVOT
                along = dx * math.cos(a) + dy * math.sin(a)
                across = abs(-dx * math.sin(a) + dy * math.cos(a))
                if r0 <= along <= r1 and across <= half:
                    c.set(x, y, WHITE)
    # Scale numbers outside the arc, each centred on its direction.
    for value in range(11):
        a = math.radians(ANGLE_0 + (ANGLE_10 - ANGLE_0) * value / 10)
        label = str(value)
        w, h = text_width(label), 7
        r = 53.5 + (1.5 if value == 10 else 0)
        cx = PIVOT + math.cos(a) * r
        cy = PIVOT + math.sin(a) * r
        draw_text(c, int(round(cx - w / 2)), int(round(cy - h / 2)), label, BRIGHT_GREEN)
    # Legend under the pivot.
    legend = "10 K POT"
    draw_text(c, 66 - text_width(legend) // 2, 78, legend, DARK_GREEN)
    # The red ring at the pivot.
    for y in range(56, 76):
        for x in range(56, 76):
            r = math.hypot(x + 0.5 - PIVOT, y + 0.5 - PIVOT)
            if 5.0 <= r <= 7.2:
                c.set(x, y, RED)
    return c


# --------------------------------------------------------------------------------------------
# Temperature grids: 229 x 165, lines every 14 pixels, labels right of the grid.
GRID_W, GRID_H = 229, 165
GRID_X = [8 + 14 * i for i in range(14)]   # 8 .. 190
GRID_Y = [12 + 14 * i for i in range(11)]  # 12 .. 152


def draw_grid(labels):
    c = Canvas(GRID_W, GRID_H, BLACK)
    for x in GRID_X:
        c.vline(x, GRID_Y[0], GRID_Y[-1], DARK_GREEN)
    for y in GRID_Y:
        c.hline(GRID_X[0], GRID_X[-1], y, BRIGHT_GREEN if y == 82 else DARK_GREEN)
    for y, label in zip(GRID_Y, labels):
        draw_text(c, 196, y - 3, label, DARK_GREEN)
    return c


def draw_celsius_grid():
    return draw_grid(["%d C" % t for t in range(36, 15, -2)])


def draw_fahrenheit_grid():
    return draw_grid(["%d F" % t for t in range(100, 59, -4)])


# --------------------------------------------------------------------------------------------
# Smooth shapes for the 24-bit pictures: coverage by 4 x 4 supersampling.
SS = 4


def paint_coverage(canvas, inside, colour, box=None):
    x0, y0, x1, y1 = box if box else (0, 0, canvas.width, canvas.height)
    for y in range(max(0, y0), min(canvas.height, y1)):
        for x in range(max(0, x0), min(canvas.width, x1)):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                        hits += 1
            if hits:
                canvas.blend(x, y, colour, hits / (SS * SS))


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / length2))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def arc_points(cx, cy, rx, ry, a0, a1, n=16):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


# Stroke letters in a box 0..1 wide (scaled by the letter's width) and 0..1 high.
def letter_strokes(ch):
    if ch == 'T':
        return [[(0, 0), (1, 0)], [(0.5, 0), (0.5, 1)]]
    if ch == 'E':
        return [[(1, 0), (0, 0), (0, 1), (1, 1)], [(0, 0.5), (0.8, 0.5)]]
    if ch == 'S':
        top = arc_points(0.5, 0.25, 0.5, 0.25, -20, -270, 20)
        bottom = arc_points(0.5, 0.75, 0.5, 0.25, -90, 160, 20)
        return [top + bottom]
    if ch == 'M':
        return [[(0, 1), (0, 0), (0.5, 0.65), (1, 0), (1, 1)]]
    if ch == 'A':
        return [[(0, 1), (0.5, 0), (1, 1)], [(0.22, 0.62), (0.78, 0.62)]]
    if ch == 'R':
        bowl = [(0, 1), (0, 0), (0.62, 0)] + arc_points(0.62, 0.26, 0.38, 0.26, -90, 90, 12)[1:] \
            + [(0.62, 0.52), (0, 0.52)]
        return [bowl, [(0.5, 0.52), (1, 1)]]
    raise KeyError(ch)


def draw_word(canvas, word, x, y, height, letter_width, gap, thickness, colour):
    """Stroke letters with their top-left corner at (x, y); returns the right end."""
    half = thickness / 2
    for ch in word:
        w = letter_width * (0.85 if ch in 'ET' else 1.0) if ch != 'M' else letter_width * 1.2
        strokes = []
        for stroke in letter_strokes(ch):
            pts = [(x + half + px * (w - thickness), y + half + py * (height - thickness))
                   for px, py in stroke]
            strokes.extend(zip(pts, pts[1:]))

        def inside(px, py, strokes=strokes):
            return any(segment_distance(px, py, a[0], a[1], b[0], b[1]) <= half
                       for a, b in strokes)

        paint_coverage(canvas, inside, colour,
                       (int(x) - 1, int(y) - 1, int(x + w) + 2, int(y + height) + 2))
        x += w + gap
    return x


# --------------------------------------------------------------------------------------------
# The maker's logo: 152 x 42, 24 bits.
def draw_logo():
    navy = (16, 40, 110)
    red = (200, 16, 32)
    c = Canvas(152, 42, WHITE)
    # A thin frame in the word's colour.
    for x in range(152):
        c.set(x, 0, navy)
        c.set(x, 41, navy)
    for y in range(42):
        c.set(0, y, navy)
        c.set(151, y, navy)
    # The mark: a red chip with pins on both sides.
    c.fill_rect(7, 7, 20, 24, red)
    for yy in range(9, 30, 4):
        c.fill_rect(4, yy, 3, 2, GREY)
        c.fill_rect(27, yy, 3, 2, GREY)
    paint_coverage(c, lambda px, py: math.hypot(px - 11.5, py - 11.5) <= 1.8, WHITE,
                   (8, 8, 16, 16))
    # The word.
    draw_word(c, "TESMAR", 36, 7, 20, 15, 3.5, 4.2, navy)
    # The line beneath: small capitals in red.
    tagline = "FS USB DEMO BOARD"
    draw_text(c, 36 + (112 - text_width(tagline)) // 2, 31, tagline, red)
    return c


# --------------------------------------------------------------------------------------------
# The seven 16 x 16 button icons. '.' is the magenta background (transparent); k black
# outline; w white and g bright green are the details that the engraved (disabled) look keeps;
# the other colours only show while the button is enabled.
ICON_COLOURS = {
    '.': MAGENTA, 'k': BLACK, 'w': WHITE, 'g': BRIGHT_GREEN,
    'y': (240, 200, 64), 'o': (192, 140, 24), 'b': (48, 96, 208), 'l': (150, 190, 250),
    's': (192, 192, 192), 'd': (96, 96, 96), 'r': (220, 24, 24), 'R': (150, 0, 0),
    'G': (0, 150, 0),
}

ICONS = {
    # Open folder with an arrow out of it.
    'load_hex': [
        "................",
        "..........kkk...",
        ".........kgggk..",
        "........kgggggk.",
        "..........kgk...",
        ".kkkk.....kgk...",
        "kyyyyk....kgk...",
        "kywwwykkkkkkkk..",
        "kywkkkkkkkkkkkk.",
        "kyk.ooooooooook.",
        "kykoooooooooook.",
        "kkoooooooooook..",
        "kkoooooooooook..",
        "koooooooooook...",
        "kkkkkkkkkkkkk...",
        "................",
    ],
    # Diskette.
    'save_hex': [
        "................",
        ".kkkkkkkkkkkkkk.",
        ".kbkwwwwwwwwkbk.",
        ".kbkwkkkkkkwkbk.",
        ".kbkwwwwwwwwkbk.",
        ".kbkwkkkkkkwkbk.",
        ".kbkwwwwwwwwkbk.",
        ".kbbkkkkkkkkbbk.",
        ".kbbbbbbbbbbbbk.",
        ".kbbkkkkkkkkbbk.",
        ".kbbkssskdskbbk.",
        ".kbbkssskdskbbk.",
        ".kbbkssskdskbbk.",
        ".kbbkssssssskbk.",
        "..kkkkkkkkkkkkk.",
        "................",
    ],
    # Arrow down into a chip.
    'program': [
        "......kkkk......",
        "......kggk......",
        "......kggk......",
        "....kkkggkkk....",
        "....kggggggk....",
        ".....kggggk.....",
        "......kggk......",
        ".......kk.......",
        "..k.k.k.k.k.k...",
        ".kkkkkkkkkkkkk..",
        ".kddddddddddwk..",
        ".kdwddddddddddk.",
        ".kddddddddddddk.",
        ".kkkkkkkkkkkkkk.",
        "..k.k.k.k.k.k...",
        "................",
    ],
    # Green play triangle.
    'execute': [
        "................",
        "...kk...........",
        "...kgkk.........",
        "...kgggkk.......",
        "...kgggggkk.....",
        "...kgggggggkk...",
        "...kgggggggggkk.",
        "...kggggggggggk.",
        "...kggggggggggk.",
        "...kgggggggggkk.",
        "...kgggggggkk...",
        "...kgggggkk.....",
        "...kgggkk.......",
        "...kgkk.........",
        "...kk...........",
        "................",
    ],
    # Arrow up out of a chip.
    'read': [
        ".......kk.......",
        "......kggk......",
        ".....kggggk.....",
        "....kggggggk....",
        "....kkkggkkk....",
        "......kggk......",
        "......kggk......",
        "......kkkk......",
        "..k.k.k.k.k.k...",
        ".kkkkkkkkkkkkk..",
        ".kddddddddddwk..",
        ".kdwddddddddddk.",
        ".kddddddddddddk.",
        ".kkkkkkkkkkkkkk.",
        "..k.k.k.k.k.k...",
        "................",
    ],
    # Crossed-out chip.
    'erase': [
        "................",
        "..k.k.k.k.k.k...",
        ".kkkkkkkkkkkkk..",
        ".kddddddddddddk.",
        ".kdrrddddddrrdk.",
        ".kddrrddddrrddk.",
        ".kdddrrddrrdddk.",
        ".kddddrrrrddddk.",
        ".kddddrrrrddddk.",
        ".kdddrrddrrdddk.",
        ".kddrrddddrrddk.",
        ".kdrrddddddrrdk.",
        ".kddddddddddddk.",
        ".kkkkkkkkkkkkkk.",
        "..k.k.k.k.k.k...",
        "................",
    ],
    # Red circle with a white cross.
    'abort': [
        "................",
        ".....kkkkkk.....",
        "...kkrrrrrrkk...",
        "..krrrrrrrrrrk..",
        "..krwwrrrrwwrk..",
        ".krrwwwrrwwwrrk.",
        ".krrrwwwwwwrrrk.",
        ".krrrrwwwwrrrrk.",
        ".krrrrwwwwrrrrk.",
        ".krrrwwwwwwrrrk.",
        ".krrwwwrrwwwrrk.",
        "..krwwrrrrwwrk..",
        "..krrrrrrrrrrk..",
        "...kkrrrrrrkk...",
        ".....kkkkkk.....",
        "................",
    ],
}


def draw_icon(rows):
    assert len(rows) == 16 and all(len(r) == 16 for r in rows)
    c = Canvas(16, 16, MAGENTA)
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            c.set(x, y, ICON_COLOURS[ch])
    return c


# --------------------------------------------------------------------------------------------
# The program icon: 32 x 32, 16 colours; a green board with a chip and a gold edge connector.
# 'transparent' marks the pixels left out by the icon's mask.
def draw_program_icon():
    c = Canvas(32, 32, BLACK)
    mask = [[False] * 32 for _ in range(32)]
    # Board with cut corners.
    for y in range(3, 29):
        for x in range(1, 31):
            corner = min(x - 1, 30 - x) + min(y - 3, 28 - y)
            if corner >= 2:
                c.set(x, y, DARK_GREEN)
                mask[y][x] = True
    # Board outline.
    for y in range(32):
        for x in range(32):
            if mask[y][x]:
                edge = any(not (0 <= x + dx < 32 and 0 <= y + dy < 32 and mask[y + dy][x + dx])
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if edge:
                    c.set(x, y, BLACK)
    # Copper traces.
    for x in range(4, 9):
        c.set(x, 7, OLIVE)
    c.vline(4, 7, 12, OLIVE)
    c.hline(22, 27, 22, OLIVE)
    c.vline(27, 16, 22, OLIVE)
    # Chip with pins.
    c.fill_rect(10, 8, 12, 12, BLACK)
    c.fill_rect(11, 9, 10, 10, GREY)
    c.fill_rect(12, 10, 8, 8, BLACK)
    c.set(13, 11, WHITE)
    for i in range(5):
        c.fill_rect(11 + 2 * i, 6, 1, 2, SILVER)
        c.fill_rect(11 + 2 * i, 20, 1, 2, SILVER)
        c.fill_rect(8, 9 + 2 * i, 2, 1, SILVER)
        c.fill_rect(22, 9 + 2 * i, 2, 1, SILVER)
    # USB plug at the bottom edge.
    c.fill_rect(11, 24, 10, 5, BLACK)
    c.fill_rect(12, 25, 8, 3, SILVER)
    c.fill_rect(13, 26, 2, 1, BLACK)
    c.fill_rect(17, 26, 2, 1, BLACK)
    # A lit LED.
    c.fill_rect(24, 8, 3, 3, BLACK)
    c.set(25, 9, BRIGHT_GREEN)
    c.fill_rect(5, 17, 3, 3, BLACK)
    c.set(6, 18, RED)
    for y in range(32):
        for x in range(32):
            if not mask[y][x]:
                c.set(x, y, BLACK)
    return c, mask


# --------------------------------------------------------------------------------------------
# File writers. All fields fixed, so the output is the same everywhere.
def palette_index(colour):
    return PALETTE16.index(colour)


def bmp_rows_4bit(canvas, rows_range):
    data = bytearray()
    row_bytes = ((canvas.width + 1) // 2 + 3) & ~3
    for y in rows_range:
        row = bytearray(row_bytes)
        for x in range(canvas.width):
            idx = palette_index(canvas.get(x, y))
            if x % 2 == 0:
                row[x // 2] |= idx << 4
            else:
                row[x // 2] |= idx
        data += row
    return data


def bmp_palette16():
    return b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE16)


def write_bmp(path, canvas, bits):
    w, h = canvas.width, canvas.height
    if bits == 4:
        pixels = bmp_rows_4bit(canvas, range(h - 1, -1, -1))
        palette = bmp_palette16()
        colours = 16
    else:
        row_bytes = (w * 3 + 3) & ~3
        pixels = bytearray()
        for y in range(h - 1, -1, -1):
            row = bytearray()
            for x in range(w):
                r, g, b = canvas.get(x, y)
                row += bytes((b, g, r))
            row += bytes(row_bytes - len(row))
            pixels += row
        palette = b''
        colours = 0
    offset = 14 + 40 + len(palette)
    header = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, 0, len(pixels), 3780, 3780,
                       colours, colours)
    with open(path, 'wb') as f:
        f.write(header + info + palette + pixels)


def write_ico(path, canvas, mask):
    w, h = canvas.width, canvas.height
    xor = bmp_rows_4bit(canvas, range(h - 1, -1, -1))
    and_row_bytes = ((w + 31) // 32) * 4
    and_mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(and_row_bytes)
        for x in range(w):
            if not mask[y][x]:
                row[x // 8] |= 0x80 >> (x % 8)
        and_mask += row
    info = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 4, 0, len(xor) + len(and_mask), 0, 0,
                       16, 0)
    image = info + bmp_palette16() + xor + and_mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', w, h, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(directory + entry + image)


def write_png(path, canvas, mask=None, scale=1):
    """RGBA; scale > 1 enlarges pixel by pixel (for launchers that want a big icon)."""
    w, h = canvas.width * scale, canvas.height * scale
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            sx, sy = x // scale, y // scale
            r, g, b = canvas.get(sx, sy)
            a = 255 if mask is None or mask[sy][sx] else 0
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


# --------------------------------------------------------------------------------------------
def generate(outdir):
    os.makedirs(outdir, exist_ok=True)
    join = lambda name: os.path.join(outdir, name)
    write_bmp(join('pot_dial.bmp'), draw_dial(), 4)
    write_bmp(join('grid_celsius.bmp'), draw_celsius_grid(), 4)
    write_bmp(join('grid_fahrenheit.bmp'), draw_fahrenheit_grid(), 4)
    write_bmp(join('logo.bmp'), draw_logo(), 24)
    for name, rows in ICONS.items():
        write_bmp(join(name + '.bmp'), draw_icon(rows), 24)
    icon, mask = draw_program_icon()
    write_ico(join('ferrow.ico'), icon, mask)
    write_png(join('ferrow.png'), icon, mask)
    write_png(join('ferrow_256.png'), icon, mask, scale=8)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.normpath(os.path.join(here, '..', '..', 'resources', 'art'))
    if len(argv) >= 2 and argv[1] == '--check':
        target = argv[2] if len(argv) > 2 else default_out
        with tempfile.TemporaryDirectory() as tmp:
            generate(tmp)
            differing = []
            for name in sorted(os.listdir(tmp)):
                try:
                    with open(os.path.join(tmp, name), 'rb') as a, \
                            open(os.path.join(target, name), 'rb') as b:
                        if a.read() != b.read():
                            differing.append(name)
                except FileNotFoundError:
                    differing.append(name + ' (missing)')
        if differing:
            print('artwork differs from the generator: ' + ', '.join(differing))
            return 1
        print('artwork matches the generator')
        return 0
    generate(argv[1] if len(argv) > 1 else default_out)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
