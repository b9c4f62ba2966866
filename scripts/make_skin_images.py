#!/usr/bin/env python3
"""Draws the program's skin images and pictures into data/basic (and data/skin).

The images are drawn from code so that they can be changed in one place and rebuilt exactly:
running the script twice gives byte-identical files (no timestamps, fixed compression).

    scripts/make_skin_images.py            write the images into data/
    scripts/make_skin_images.py --check    redraw into memory and fail when data/ differs
    scripts/make_skin_images.py --out DIR  write into DIR/basic and DIR/skin instead

Cell widths and cell counts must match ui/skin_constants.h; the toolkit checks them at start-up
and the tests compare both.

Pictures named .jpg are written as baseline JPEG by our own integer encoder, so that they too are
rebuilt byte for byte; everything else is PNG.

Two kinds of picture are drawn:
  - coloured images with straight alpha (frames, buttons, check boxes, handles);
  - coverage masks (digits, menu marks): B = G = R = A = coverage, the form of rendered text, so
    that the toolkit paints them in any colour through their red channel.
"""

import argparse
import bisect
import math
import operator
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4


# ----------------------------------------------------------------------------------------------
# A small straight-alpha canvas with supersampled shape coverage.

class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # r, g, b, a in 0..1

    def blend(self, x, y, colour, coverage):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        r, g, b, a = colour
        sa = a * min(coverage, 1.0)
        p = self.pixels[y * self.width + x]
        da = p[3]
        oa = sa + da * (1 - sa)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = (c * sa + p[i] * da * (1 - sa)) / oa
        p[3] = oa

    def fill(self, inside, colour, box=None, rows=None):
        """Blends colour where inside(x, y) holds, with supersampled coverage per pixel.

        rows, when given, answers for one sample row y: None when no point of the row is inside, or
        (test, lo, hi, solid_lo, solid_hi) where test(x) equals inside(x, y), no x below lo or above
        hi is inside and every x in [solid_lo, solid_hi] is. Pixels outside every row's range are
        skipped and pixels within every row's solid range are covered without testing each sample:
        the same coverage as testing all of them, at a fraction of the cost on large shapes.
        """
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        n = SUPERSAMPLE
        offsets = [(s + 0.5) / n for s in range(n)]
        first, last = offsets[0], offsets[-1]
        full = n * n
        for y in range(y0, y1):
            if rows is None:
                spans = [((lambda px, py=y + o: inside(px, py)), -math.inf, math.inf, math.inf, -math.inf)
                         for o in offsets]
            else:
                spans = [span for span in (rows(y + o) for o in offsets) if span is not None]
                if not spans:
                    continue
            lo = max(x0, int(math.floor(max(x0, min(span[1] for span in spans)))))
            hi = min(x1, int(math.floor(min(x1, max(span[2] for span in spans)))) + 1)
            solid_lo = max(span[3] for span in spans) if len(spans) == n else math.inf
            solid_hi = min(span[4] for span in spans) if len(spans) == n else -math.inf
            tests = [span[0] for span in spans]
            for x in range(lo, hi):
                if solid_lo <= x + first and x + last <= solid_hi:
                    hits = full
                else:
                    xs = [x + o for o in offsets]
                    hits = 0
                    for test in tests:
                        for px in xs:
                            if test(px):
                                hits += 1
                if hits:
                    self.blend(x, y, colour, hits / full)

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        def inside(px, py):
            if not (x0 <= px < x1 and y0 <= py < y1):
                return False
            cx = min(max(px, x0 + radius), x1 - radius)
            cy = min(max(py, y0 + radius), y1 - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius
        # Where both coordinates lie between the corner centres the nearest centre point is the
        # point itself: inside at distance 0.
        solid_lo = max(x0, x0 + radius)
        solid_hi = min(x1 - radius, math.nextafter(x1, -math.inf))

        def rows(py):
            if not (y0 <= py < y1):
                return None
            solid = y0 + radius <= py <= y1 - radius
            return ((lambda px: inside(px, py)), x0, x1, solid_lo if solid else math.inf,
                    solid_hi if solid else -math.inf)
        self.fill(inside, colour, (x0, y0, x1, y1), rows)

    def framed_rect(self, x0, y0, x1, y1, radius, border, fill, width=1):
        self.rounded_rect(x0, y0, x1, y1, radius, border)
        self.rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(0, radius - width), fill)

    def polyline(self, points, thickness, colour, closed=False):
        segments = list(zip(points, points[1:]))
        if closed:
            segments.append((points[-1], points[0]))
        half = thickness / 2

        def near(px, py, segments):
            for (ax, ay), (bx, by) in segments:
                dx, dy = bx - ax, by - ay
                length2 = dx * dx + dy * dy
                t = 0 if length2 == 0 else max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / length2))
                qx, qy = ax + t * dx - px, ay + t * dy - py
                if qx * qx + qy * qy <= half * half:
                    return True
            return False

        def inside(px, py):
            return near(px, py, segments)

        # A segment farther than the half thickness (and a pixel of margin) from a row cannot cover
        # any point of it.
        reach = half + 1

        def rows(py):
            close = [((ax, ay), (bx, by)) for (ax, ay), (bx, by) in segments
                     if min(ay, by) - reach <= py <= max(ay, by) + reach]
            if not close:
                return None
            lo = min(min(ax, bx) for (ax, _), (bx, _) in close) - reach
            hi = max(max(ax, bx) for (ax, _), (bx, _) in close) + reach
            return (lambda px: near(px, py, close)), lo, hi, math.inf, -math.inf
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1),
                  rows)

    def polygon(self, points, colour):
        def inside(px, py):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result

        # Even-odd rule: a point is inside when an odd number of the row's edge crossings lie to
        # its right. The crossings are worked out once per row, by the same expression.
        def rows(py):
            crossings = []
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py):
                    crossings.append((xj - xi) * (py - yi) / (yj - yi) + xi)
                j = i
            if not crossings:
                return None
            crossings.sort()
            count = len(crossings)
            return ((lambda px: (count - bisect.bisect_right(crossings, px)) % 2 == 1), -math.inf, crossings[-1],
                    math.inf, -math.inf)
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1), rows)

    def disc(self, cx, cy, radius, colour):
        self.ring(cx, cy, radius, None, colour)

    def ring(self, cx, cy, outer, inner, colour):
        def inside(px, py):
            d = (px - cx) ** 2 + (py - cy) ** 2
            return (inner is None or inner * inner <= d) and d <= outer * outer
        outer2 = outer * outer
        inner2 = None if inner is None else inner * inner

        # Per row the distance test needs only the horizontal term; bounds from the chord, with a
        # margin far above rounding, limit the pixels that are tested at all.
        def rows(py):
            dy2 = (py - cy) ** 2
            if dy2 > outer2:
                return None
            chord = math.sqrt(outer2 - dy2) + 1e-3
            if inner2 is None:
                core = math.sqrt(outer2 - dy2) * 0.999 - 1e-3
                return ((lambda px: (px - cx) ** 2 + dy2 <= outer2), cx - chord, cx + chord,
                        cx - core, cx + core)
            return ((lambda px: inner2 <= (px - cx) ** 2 + dy2 <= outer2), cx - chord, cx + chord,
                    math.inf, -math.inf)
        self.fill(inside, colour, (cx - outer - 1, cy - outer - 1, cx + outer + 1, cy + outer + 1), rows)

    def paste(self, other, x, y):
        for oy in range(other.height):
            for ox in range(other.width):
                if 0 <= x + ox < self.width and 0 <= y + oy < self.height:
                    self.pixels[(y + oy) * self.width + x + ox] = list(other.pixels[oy * other.width + ox])

    def rgba_bytes(self, mask=False):
        """Rows of 8-bit R, G, B, A. A mask stores its coverage in every channel."""
        rows = []
        for y in range(self.height):
            row = bytearray()
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                if mask:
                    v = int(round(a * 255))
                    row += bytes((v, v, v, v))
                else:
                    av = int(round(a * 255))
                    if av == 0:
                        row += bytes((0, 0, 0, 0))
                    else:
                        row += bytes(int(round(c * 255)) for c in (r, g, b)) + bytes((av,))
            rows.append(bytes(row))
        return rows


def rgb(value, alpha=255):
    return ((value >> 16 & 255) / 255, (value >> 8 & 255) / 255, (value & 255) / 255, alpha / 255)


WHITE = rgb(0xFFFFFF)


# ----------------------------------------------------------------------------------------------
# PNG writing: 8-bit RGBA, no ancillary chunks, zlib level 9.

def png_bytes(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


# ----------------------------------------------------------------------------------------------
# The look: a dark, flat skin. Panels and frames are dark grey with a lighter one-pixel edge; marks
# are light so that they read on the dark surfaces.

SURFACE = 0x2B2C30
SURFACE_EDGE = 0x4A4C53
TITLE_BAND = 0x202124
CONTROL = 0x3C3F46
CONTROL_EDGE = 0x5C606A
ACCENT = 0x3D8BFD
MARK = 0xE6E6E6
MARK_DISABLED = 0x7A7C82


def frame_png():
    # Window frame, 64 x 64: derived corners are 23 pixels, so the title band (22 rows and a
    # separating line) lies wholly in the top corner rows and is never repeated.
    c = Canvas(64, 64)
    c.rounded_rect(0, 0, 64, 64, 0, rgb(SURFACE_EDGE))
    c.rounded_rect(1, 1, 63, 63, 0, rgb(SURFACE))
    c.rounded_rect(1, 1, 63, 22, 0, rgb(TITLE_BAND))
    return c


def button_png():
    # 32 x 32: derived corners of 11 pixels hold the rounded corners; the middle is flat.
    c = Canvas(32, 32)
    c.framed_rect(0, 0, 32, 32, 5, rgb(CONTROL_EDGE), rgb(CONTROL))
    return c


def round_frame_png():
    # 48 x 48 rounded panel frame, slightly translucent inside.
    c = Canvas(48, 48)
    c.framed_rect(0, 0, 48, 48, 7, rgb(SURFACE_EDGE), rgb(0x323439, 245))
    return c


def tab_title_png():
    # 48 x 24 background of a tab strip's title bar: flat with an accent line along the bottom.
    c = Canvas(48, 24)
    c.rounded_rect(0, 0, 48, 24, 0, rgb(TITLE_BAND))
    c.rounded_rect(0, 22, 48, 24, 0, rgb(ACCENT))
    return c


def scroll_bar_png():
    # Vertical bar, 17 x 64: the arrow zones are the first and last 15 rows (inside the derived
    # 23-row corners); the track between them repeats.
    c = Canvas(17, 64)
    c.framed_rect(0, 0, 17, 64, 4, rgb(SURFACE_EDGE), rgb(0x25262A))
    c.polygon([(8.5, 4.5), (13, 10.5), (4, 10.5)], rgb(MARK))
    c.polygon([(8.5, 59.5), (13, 53.5), (4, 53.5)], rgb(MARK))
    c.rounded_rect(3, 15, 14, 16, 0, rgb(SURFACE_EDGE))
    c.rounded_rect(3, 48, 14, 49, 0, rgb(SURFACE_EDGE))
    return c


# Stroke shapes of the digits on a unit box (0..1 wide, 0..1 tall), drawn as thick polylines.
DIGIT_STROKES = {
    "0": [[(0.5, 0), (0.9, 0.15), (1, 0.5), (0.9, 0.85), (0.5, 1), (0.1, 0.85), (0, 0.5), (0.1, 0.15), (0.5, 0)]],
    "1": [[(0.2, 0.2), (0.6, 0), (0.6, 1)], [(0.2, 1), (1, 1)]],
    "2": [[(0, 0.2), (0.3, 0), (0.7, 0), (1, 0.25), (0.9, 0.5), (0, 1), (1, 1)]],
    "3": [[(0, 0.1), (0.4, 0), (0.9, 0.1), (0.95, 0.35), (0.4, 0.5), (1, 0.65), (0.95, 0.9), (0.5, 1), (0, 0.9)]],
    "4": [[(0.75, 1), (0.75, 0), (0, 0.7), (1, 0.7)]],
    "5": [[(0.95, 0), (0.1, 0), (0.05, 0.45), (0.5, 0.4), (0.95, 0.55), (0.95, 0.85), (0.5, 1), (0, 0.92)]],
    "6": [[(0.9, 0.05), (0.5, 0), (0.1, 0.25), (0, 0.65), (0.2, 0.95), (0.6, 1), (0.95, 0.8), (0.9, 0.5),
           (0.5, 0.42), (0.05, 0.6)]],
    "7": [[(0, 0), (1, 0), (0.4, 1)]],
    "8": [[(0.5, 0.47), (0.1, 0.3), (0.15, 0.05), (0.5, 0), (0.85, 0.05), (0.9, 0.3), (0.5, 0.47), (0.05, 0.7),
           (0.15, 0.95), (0.5, 1), (0.85, 0.95), (0.95, 0.7), (0.5, 0.47)]],
    "9": [[(0.1, 0.95), (0.5, 1), (0.9, 0.75), (1, 0.35), (0.8, 0.05), (0.4, 0), (0.05, 0.2), (0.1, 0.5),
           (0.5, 0.58), (0.95, 0.4)]],
    "+": [[(0.5, 0.2), (0.5, 0.8)], [(0.05, 0.5), (0.95, 0.5)]],
}

DIGIT_CELL = 20
DIGIT_HEIGHT = 27
DIGIT_ORDER = "0123456789+"


def digits_png():
    c = Canvas(DIGIT_CELL * len(DIGIT_ORDER), DIGIT_HEIGHT)
    for i, ch in enumerate(DIGIT_ORDER):
        left, top, w, h = i * DIGIT_CELL + 4, 3, 12, 21
        for stroke in DIGIT_STROKES[ch]:
            c.polyline([(left + x * w, top + y * h) for x, y in stroke], 2.6, WHITE)
    return c


# 4 x 7 bitmaps of the small digits, one string of 4 characters per row.
SMALL_DIGITS = {
    "0": [".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    "1": ["..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"],
    "2": [".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"],
    "3": ["###.", "...#", "...#", ".##.", "...#", "...#", "###."],
    "4": ["..#.", ".##.", "#.#.", "#.#.", "####", "..#.", "..#."],
    "5": ["####", "#...", "###.", "...#", "...#", "#..#", ".##."],
    "6": [".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."],
    "7": ["####", "...#", "..#.", "..#.", ".#..", ".#..", ".#.."],
    "8": [".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."],
    "9": [".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."],
}
SMALL_DIGIT_CELL = 5


def small_digits_png():
    c = Canvas(SMALL_DIGIT_CELL * 10, 7)
    for i in range(10):
        for y, row in enumerate(SMALL_DIGITS[str(i)]):
            for x, bit in enumerate(row):
                if bit == "#":
                    c.blend(i * SMALL_DIGIT_CELL + x, y, WHITE, 1.0)
    return c


def check_box_png():
    # Cells: 0 unchecked, 1 checked, 2 unchecked disabled, 3 checked disabled (disabled x 2 + checked).
    c = Canvas(80, 20)
    for cell in range(4):
        disabled, checked = cell // 2, cell % 2
        x = cell * 20
        edge = MARK_DISABLED if disabled else 0x9EA3AD
        box = 0x2E3035 if disabled else CONTROL
        c.framed_rect(x + 2, 2, x + 18, 18, 3, rgb(edge), rgb(ACCENT if checked and not disabled else box))
        if checked:
            c.polyline([(x + 5.5, 10), (x + 8.5, 13.5), (x + 14.5, 6)], 2.2, rgb(MARK_DISABLED if disabled else MARK))
    return c


def radio_png():
    c = Canvas(80, 20)
    for cell in range(4):
        disabled, checked = cell // 2, cell % 2
        cx = cell * 20 + 10
        c.disc(cx, 10, 8, rgb(MARK_DISABLED if disabled else 0x9EA3AD))
        c.disc(cx, 10, 7, rgb(0x2E3035 if disabled else CONTROL))
        if checked:
            c.disc(cx, 10, 4, rgb(MARK_DISABLED if disabled else ACCENT))
    return c


def expand_png():
    # 4 collapsed (pointing right), 5 expanded (pointing down); also the drop-down arrow of buttons.
    c = Canvas(32, 16)
    c.polygon([(5, 3.5), (11.5, 8), (5, 12.5)], rgb(MARK))
    c.polygon([(16 + 3.5, 5), (16 + 12.5, 5), (16 + 8, 11.5)], rgb(MARK))
    return c


def indicator_png():
    # 10 dot, 11 ring marker (colour picker), 12 square handle, 13 round handle, 14 cross,
    # 15 slider marker pointing down.
    c = Canvas(72, 12)
    dark = rgb(0x101114)
    c.disc(6, 6, 3, dark)
    c.disc(6, 6, 2.2, rgb(MARK))
    c.ring(12 + 5.5, 5.5, 5, 2.5, dark)
    c.ring(12 + 5.5, 5.5, 4, 3.2, rgb(MARK))
    c.rounded_rect(24 + 1, 1, 24 + 11, 11, 1, dark)
    c.rounded_rect(24 + 2, 2, 24 + 10, 10, 0.5, rgb(MARK))
    c.disc(36 + 6, 6, 5, dark)
    c.disc(36 + 6, 6, 4, rgb(MARK))
    c.polyline([(48 + 3, 3), (48 + 9, 9)], 1.6, rgb(MARK))
    c.polyline([(48 + 9, 3), (48 + 3, 9)], 1.6, rgb(MARK))
    c.polygon([(60 + 0.5, 1), (60 + 11.5, 1), (60 + 6, 11)], dark)
    c.polygon([(60 + 2.5, 2.2), (60 + 9.5, 2.2), (60 + 6, 8.8)], rgb(MARK))
    return c


def menu_marks_png():
    # Coverage masks, painted in the item's colour: 16 sub-menu arrow, 17 check mark, 18 bullet.
    c = Canvas(48, 16)
    c.polygon([(6, 4), (11, 8), (6, 12)], WHITE)
    c.polyline([(16 + 3.5, 8.5), (16 + 6.5, 11.5), (16 + 12.5, 4.5)], 2.0, WHITE)
    c.disc(32 + 8, 8, 3, WHITE)
    return c


def panel_items_png():
    # Frames of framed panel items (nine-part, derived corners): 19 normal, 20 hovered, 21 pressed.
    c = Canvas(120, 40)
    c.framed_rect(0, 0, 40, 40, 6, rgb(SURFACE_EDGE), rgb(0x34363B))
    c.framed_rect(40, 0, 80, 40, 6, rgb(0x7C818C), rgb(0x3E4148))
    c.framed_rect(80, 0, 120, 40, 6, rgb(ACCENT), rgb(0x2A3B55))
    return c


# ----------------------------------------------------------------------------------------------
# Dialogs and message boxes.

def close_png():
    # 20 x 20 picture of a dialog's close button: a light cross.
    c = Canvas(20, 20)
    c.polyline([(6, 6), (14, 14)], 2.0, rgb(MARK))
    c.polyline([(14, 6), (6, 14)], 2.0, rgb(MARK))
    return c


def dialog_icon_png():
    # 16 x 16 icon of dialog title bars: a framed photo with a mountain and a sun.
    c = Canvas(16, 16)
    c.framed_rect(1, 2, 15, 14, 2, rgb(MARK), rgb(0x2A3B55))
    c.polygon([(3, 12), (7, 6.5), (10, 10), (11.5, 8.5), (13, 12)], rgb(ACCENT))
    c.disc(11, 5.5, 1.6, rgb(0xF2C14E))
    return c


def message_icons_png():
    # Cells of 64 x 64: 0 notice (i), 1 question (?), 2 warning (!), 3 error (x).
    c = Canvas(256, 64)
    colours = [ACCENT, 0x4BA36B, 0xE0A030, 0xD9534F]
    for cell, colour in enumerate(colours):
        x = cell * 64
        if cell == 2:
            c.polygon([(x + 32, 8), (x + 58, 54), (x + 6, 54)], rgb(colour))
        else:
            c.disc(x + 32, 32, 24, rgb(colour))
        mark = rgb(0xFFFFFF)
        if cell == 0:
            c.disc(x + 32, 21, 3.2, mark)
            c.polyline([(x + 32, 29), (x + 32, 44)], 5.5, mark)
        elif cell == 1:
            c.polyline([(x + 24, 24), (x + 26, 18.5), (x + 32, 16), (x + 38, 18.5), (x + 40, 24), (x + 37, 29),
                        (x + 32, 32), (x + 32, 37)], 4.5, mark)
            c.disc(x + 32, 45, 3, mark)
        elif cell == 2:
            c.polyline([(x + 32, 24), (x + 32, 38)], 5, rgb(0x202124))
            c.disc(x + 32, 46, 3, rgb(0x202124))
        else:
            c.polyline([(x + 23, 23), (x + 41, 41)], 5.5, mark)
            c.polyline([(x + 41, 23), (x + 23, 41)], 5.5, mark)
    return c


# (folder, file name, drawing function, coverage mask)
IMAGES = [
    ("basic", "frame.png", frame_png, False),
    ("basic", "btn.png", button_png, False),
    ("basic", "roundframe.png", round_frame_png, False),
    ("basic", "tabtitlebk.png", tab_title_png, False),
    ("basic", "digi.png", digits_png, True),
    ("basic", "smalldigi.png", small_digits_png, True),
    ("basic", "scrollbar.png", scroll_bar_png, False),
    ("basic", "checkbox.png", check_box_png, False),
    ("basic", "expand.png", expand_png, False),
    ("basic", "ratio.png", radio_png, False),
    ("basic", "indicator.png", indicator_png, False),
    ("basic", "menuicon.png", menu_marks_png, True),
    ("basic", "mpanel.png", panel_items_png, False),
    # Dialogs and message boxes.
    ("basic", "close.png", close_png, False),
    ("basic", "defwndicon.png", dialog_icon_png, False),
    ("skin", "messagebox.png", message_icons_png, False),
]


# ----------------------------------------------------------------------------------------------
# Tip balloon and scroll-bar-era widgets: the tip's nine-part balloon (32 x 32, derived corners of
# 11 pixels hold the rounded corners) and its pointer (loaded with it, not drawn).

TIP_FILL = 0x1E1F22
TIP_EDGE = 0x5C606A


def tip_png():
    # Translucent inside (the tip makes it opaque when asked), with an opaque one-pixel edge.
    c = Canvas(32, 32)
    c.rounded_rect(0, 0, 32, 32, 5, rgb(TIP_FILL, 235))
    for box in ((5, 0, 27, 1), (5, 31, 27, 32), (0, 5, 1, 27), (31, 5, 32, 27)):
        c.rounded_rect(*box, 0, rgb(TIP_EDGE))
    return c


def tip_pointer_png():
    c = Canvas(16, 10)
    c.polygon([(0, 0), (16, 0), (8, 10)], rgb(TIP_FILL, 235))
    return c


IMAGES += [
    ("basic", "tip.png", tip_png, False),
    ("basic", "tippoint.png", tip_pointer_png, False),
]


# ----------------------------------------------------------------------------------------------
# Tab frames and the window frame: the tab strip's scroll arrows (20 x 20 button pictures), the
# window's title picture (opaque: it is copied over the frame's title band at (2, -2), so its third
# row is the frame's top edge) and the 21 x 15 pictures of the minimise, maximise and restore buttons.

def arrow_png(pointing_left):
    c = Canvas(20, 20)
    if pointing_left:
        c.polygon([(12.5, 5), (12.5, 15), (6.5, 10)], rgb(MARK))
    else:
        c.polygon([(7.5, 5), (7.5, 15), (13.5, 10)], rgb(MARK))
    return c


def window_title_png():
    c = Canvas(180, 24)
    c.rounded_rect(0, 0, 180, 24, 0, rgb(TITLE_BAND))
    c.rounded_rect(0, 2, 180, 3, 0, rgb(SURFACE_EDGE))
    c.framed_rect(8, 6, 24, 19, 2, rgb(MARK), rgb(0x2A3B55))
    c.polygon([(10, 17.5), (14, 11.5), (17, 15), (18.5, 13.5), (22, 17.5)], rgb(ACCENT))
    c.disc(19.5, 9.5, 1.5, rgb(0xF2C14E))
    # The program's name is drawn beside the icon by the window frame, from the text table.
    return c


def minimise_png():
    c = Canvas(21, 15)
    c.rounded_rect(6, 10, 15, 11.5, 0, rgb(MARK))
    return c


def maximise_png():
    c = Canvas(21, 15)
    c.framed_rect(6, 3, 15, 12, 0, rgb(MARK), rgb(TITLE_BAND), 1.5)
    return c


def restore_png():
    c = Canvas(21, 15)
    c.framed_rect(8.5, 2.5, 16, 10, 0, rgb(MARK), rgb(TITLE_BAND), 1.2)
    c.framed_rect(5, 5.5, 12.5, 13, 0, rgb(MARK), rgb(TITLE_BAND), 1.2)
    return c


IMAGES += [
    ("basic", "left.png", lambda: arrow_png(True), False),
    ("basic", "right.png", lambda: arrow_png(False), False),
    ("skin", "title.png", window_title_png, False),
    ("basic", "minimal.png", minimise_png, False),
    ("basic", "maximal.png", maximise_png, False),
    ("basic", "restore.png", restore_png, False),
]


# ----------------------------------------------------------------------------------------------
# Text widgets: the edit field's context-menu icons (16 x 16), the slider's track (nine-part with
# 25 x 5 corners, as tall as the slider), its thumb (11 x 14, the travel's unit) and the plus and
# minus pictures of its small buttons.


def menu_copy_png():
    c = Canvas(16, 16)
    c.framed_rect(1, 1, 10, 12, 1, rgb(MARK), rgb(CONTROL))
    c.framed_rect(5, 4, 15, 15, 1, rgb(MARK), rgb(CONTROL))
    return c


def menu_cut_png():
    c = Canvas(16, 16)
    c.polyline([(4, 1), (11, 10)], 1.4, rgb(MARK))
    c.polyline([(12, 1), (5, 10)], 1.4, rgb(MARK))
    c.ring(4.5, 12, 3, 1.6, rgb(MARK))
    c.ring(11.5, 12, 3, 1.6, rgb(MARK))
    return c


def menu_paste_png():
    c = Canvas(16, 16)
    c.framed_rect(2, 2, 14, 16, 1, rgb(MARK), rgb(CONTROL))
    c.rounded_rect(5, 0, 11, 4, 1, rgb(ACCENT))
    c.rounded_rect(5, 7, 11, 8, 0, rgb(MARK))
    c.rounded_rect(5, 10, 11, 11, 0, rgb(MARK))
    return c


def undo_arrow(mirror):
    c = Canvas(16, 16)
    def x(v):
        return 16 - v if mirror else v
    c.polyline([(x(4), 6), (x(10), 6), (x(13), 9), (x(10), 13), (x(6), 13)], 1.6, rgb(MARK))
    c.polygon([(x(1), 6), (x(5.5), 2), (x(5.5), 10)], rgb(MARK))
    return c


def menu_undo_png():
    return undo_arrow(False)


def menu_redo_png():
    return undo_arrow(True)


def slider_bar_png():
    c = Canvas(64, 20)
    c.framed_rect(0, 4, 64, 16, 4, rgb(SURFACE_EDGE), rgb(0x25262A))
    return c


def slider_thumb_png():
    c = Canvas(11, 14)
    c.framed_rect(0, 0, 11, 14, 3, rgb(CONTROL_EDGE), rgb(MARK))
    c.rounded_rect(5, 3, 6, 11, 0, rgb(CONTROL_EDGE))
    return c


def plus_png():
    c = Canvas(12, 12)
    c.rounded_rect(5, 1, 7, 11, 0, rgb(MARK))
    c.rounded_rect(1, 5, 11, 7, 0, rgb(MARK))
    return c


def minus_png():
    c = Canvas(12, 12)
    c.rounded_rect(1, 5, 11, 7, 0, rgb(MARK))
    return c


IMAGES += [
    ("basic", "menucopy.png", menu_copy_png, False),
    ("basic", "menucut.png", menu_cut_png, False),
    ("basic", "menupaste.png", menu_paste_png, False),
    ("basic", "menuundo.png", menu_undo_png, False),
    ("basic", "menuredo.png", menu_redo_png, False),
    ("basic", "sliderbar.png", slider_bar_png, False),
    ("basic", "slider.png", slider_thumb_png, False),
    ("basic", "add.png", plus_png, False),
    ("basic", "sub.png", minus_png, False),
]


# ----------------------------------------------------------------------------------------------
# Picture viewer: the tool strip of 28-pixel cells (zoom in, zoom out, an unused cell, real size,
# best fit) and the edit marker of property rows.


def magnifier(c, ox, plus):
    c.ring(ox + 11, 11, 7, 5.4, rgb(MARK))
    c.polyline([(ox + 16, 16), (ox + 23, 23)], 2.6, rgb(MARK))
    c.rounded_rect(ox + 8, 10, ox + 14, 12, 0, rgb(ACCENT))
    if plus:
        c.rounded_rect(ox + 10, 8, ox + 12, 14, 0, rgb(ACCENT))


def pic_view_tools_png():
    c = Canvas(5 * 28, 28)
    magnifier(c, 0, True)
    magnifier(c, 28, False)
    c.framed_rect(56 + 6, 6, 56 + 22, 22, 2, rgb(MARK_DISABLED), rgb(CONTROL))
    # Real size: "1:1" drawn as bars and dots.
    ox = 84
    c.rounded_rect(ox + 6, 7, ox + 9, 21, 0, rgb(MARK))
    c.rounded_rect(ox + 12, 10, ox + 15, 13, 0, rgb(MARK))
    c.rounded_rect(ox + 12, 15, ox + 15, 18, 0, rgb(MARK))
    c.rounded_rect(ox + 18, 7, ox + 21, 21, 0, rgb(MARK))
    # Best fit: a frame with four corner arrows pointing out.
    ox = 112
    c.framed_rect(ox + 8, 8, ox + 20, 20, 1, rgb(MARK), rgb(CONTROL))
    for (x, y, dx, dy) in ((4, 4, 1, 1), (24, 4, -1, 1), (4, 24, 1, -1), (24, 24, -1, -1)):
        c.polygon([(ox + x, y), (ox + x + 6 * dx, y), (ox + x, y + 6 * dy)], rgb(ACCENT))
    return c


def prop_edit_png():
    c = Canvas(16, 16)
    c.polyline([(4, 12), (12, 4)], 2.4, rgb(MARK))
    c.polygon([(2.5, 13.5), (3.2, 10.6), (5.4, 12.8)], rgb(ACCENT))
    c.rounded_rect(2, 14.5, 14, 15.5, 0, rgb(MARK_DISABLED))
    return c


IMAGES += [
    ("basic", "picviewtool.png", pic_view_tools_png, False),
    ("basic", "propedit.png", prop_edit_png, False),
]


# ----------------------------------------------------------------------------------------------
# Effect sprites: the keyboard-focus marker's badge, drawn at (1, 1) of a focused control larger
# than 40 x 40: a small keyboard, 18 x 12.


def keyboard_badge_png():
    c = Canvas(18, 12)
    c.framed_rect(0, 0, 18, 12, 2, rgb(ACCENT), rgb(0x1E2A3A, 220))
    for row, (start, count) in enumerate([(2, 6), (3, 5)]):
        for key in range(count):
            x = start + key * 2.4
            c.rounded_rect(x, 2.5 + row * 2.6, x + 1.5, 4 + row * 2.6, 0, rgb(MARK))
    c.rounded_rect(5, 8, 13, 9.5, 0, rgb(MARK))
    return c


IMAGES += [
    ("basic", "kbd.png", keyboard_badge_png, False),
]


# ----------------------------------------------------------------------------------------------
# The main window's tab frame: a nine-part page frame, 64 x 112, whose derived corners (23 columns,
# 35 rows at the top) hold the whole 34-row tab band, so the band is never repeated; the pages
# cover the inset well below it.


def main_tab_frame_png():
    c = Canvas(64, 112)
    c.rounded_rect(0, 0, 64, 112, 0, rgb(SURFACE_EDGE))
    c.rounded_rect(1, 1, 63, 111, 0, rgb(SURFACE))
    c.rounded_rect(1, 1, 63, 33, 0, rgb(TITLE_BAND))
    c.framed_rect(9, 33, 55, 103, 3, rgb(SURFACE_EDGE), rgb(0x25262A))
    return c


IMAGES += [
    ("skin", "maintabframe.png", main_tab_frame_png, False),
]


# ----------------------------------------------------------------------------------------------
# Editor side panels. The history strip (28-pixel cells: undo, redo, the scheme robot, and the
# replayable mark in the top-left 16 x 16 of the last cell); the layer strip (28-pixel cells: new,
# delete, merge, rename, save, more, mask to selection, selection to mask, then move up and move
# down, which the layer panel narrows to 12 pixels; the masks panel uses cells 1, 5, 6 and 7); the
# 20 x 16 visibility eye of a layer row.


def curved_arrow(c, ox, pointing_left):
    # A hook with its head at the top, turning back (undo) or forward (redo).
    sign = -1 if pointing_left else 1
    cx = ox + 14
    c.polyline([(cx + sign * 6, 16), (cx + sign * 6, 19), (cx, 22), (cx - sign * 6, 19), (cx - sign * 6, 13)],
               2.4, rgb(MARK))
    tip = cx - sign * 6
    c.polygon([(tip - 4.5, 13), (tip + 4.5, 13), (tip, 7)], rgb(ACCENT))


def history_png():
    c = Canvas(4 * 28, 28)
    curved_arrow(c, 0, True)
    curved_arrow(c, 28, False)
    # The robot: a head with two eyes and an aerial.
    ox = 56
    c.framed_rect(ox + 7, 10, ox + 21, 22, 2, rgb(MARK), rgb(CONTROL))
    c.disc(ox + 11.5, 15.5, 1.6, rgb(ACCENT))
    c.disc(ox + 16.5, 15.5, 1.6, rgb(ACCENT))
    c.rounded_rect(ox + 13.4, 5, ox + 14.6, 10, 0, rgb(MARK))
    c.disc(ox + 14, 5, 1.6, rgb(ACCENT))
    # The replayable mark: a small gear-like disc in the corner.
    ox = 84
    c.ring(ox + 8, 8, 6, 3.5, rgb(ACCENT))
    c.disc(ox + 8, 8, 1.5, rgb(MARK))
    return c


def sheet(c, ox, colour=CONTROL):
    c.framed_rect(ox + 7, 5, ox + 21, 23, 1, rgb(MARK), rgb(colour))


def dashed_square(c, ox, x0, y0, x1, y1, colour):
    for x in range(x0, x1, 4):
        c.rounded_rect(ox + x, y0, ox + min(x + 2, x1), y0 + 1.4, 0, colour)
        c.rounded_rect(ox + x, y1 - 1.4, ox + min(x + 2, x1), y1, 0, colour)
    for y in range(y0, y1, 4):
        c.rounded_rect(ox + x0, y, ox + x0 + 1.4, min(y + 2, y1), 0, colour)
        c.rounded_rect(ox + x1 - 1.4, y, ox + x1, min(y + 2, y1), 0, colour)


def mask_chip(c, ox, x0, y0, x1, y1):
    c.framed_rect(ox + x0, y0, ox + x1, y1, 2, rgb(MARK), rgb(0x3A3D44))
    c.disc(ox + (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 4, rgb(0xD8D8D8))


def layer_tools_png():
    c = Canvas(10 * 28, 28)
    # New: a sheet with a plus.
    sheet(c, 0)
    c.rounded_rect(10, 13, 18, 15, 0, rgb(ACCENT))
    c.rounded_rect(13, 10, 15, 18, 0, rgb(ACCENT))
    # Delete: a sheet with a cross.
    sheet(c, 28)
    c.polyline([(28 + 10, 10), (28 + 18, 18)], 2.2, rgb(ACCENT))
    c.polyline([(28 + 18, 10), (28 + 10, 18)], 2.2, rgb(ACCENT))
    # Merge down: two sheets and an arrow into the lower one.
    c.framed_rect(56 + 9, 3, 56 + 21, 12, 1, rgb(MARK_DISABLED), rgb(CONTROL))
    c.framed_rect(56 + 7, 15, 56 + 19, 24, 1, rgb(MARK), rgb(CONTROL))
    c.polygon([(56 + 9, 11), (56 + 17, 11), (56 + 13, 17)], rgb(ACCENT))
    # Rename: a sheet with a pencil.
    sheet(c, 84)
    c.polyline([(84 + 10, 19), (84 + 18, 11)], 2.4, rgb(ACCENT))
    # Save: a disk.
    ox = 112
    c.framed_rect(ox + 6, 5, ox + 22, 23, 2, rgb(MARK), rgb(CONTROL))
    c.rounded_rect(ox + 10, 6, ox + 18, 11, 0, rgb(ACCENT))
    c.rounded_rect(ox + 9, 15, ox + 19, 22, 1, rgb(MARK))
    # More (cell 5): three dots.
    for x in (8, 14, 20):
        c.disc(140 + x, 14, 2, rgb(MARK))
    # Mask to selection (cell 6): a mask chip with an arrow into marching ants.
    ox = 168
    mask_chip(c, ox, 3, 9, 13, 19)
    c.polygon([(ox + 14, 11), (ox + 18, 14), (ox + 14, 17)], rgb(ACCENT))
    dashed_square(c, ox, 18, 8, 26, 20, rgb(MARK))
    # Selection to mask (cell 7): marching ants with an arrow into a mask chip.
    ox = 196
    dashed_square(c, ox, 2, 8, 10, 20, rgb(MARK))
    c.polygon([(ox + 11, 11), (ox + 15, 14), (ox + 11, 17)], rgb(ACCENT))
    mask_chip(c, ox, 15, 9, 25, 19)
    # Move up and move down (cells 8 and 9): wide arrows that stay clear when narrowed.
    ox = 224
    c.polygon([(ox + 4, 18), (ox + 24, 18), (ox + 14, 8)], rgb(MARK))
    ox = 252
    c.polygon([(ox + 4, 10), (ox + 24, 10), (ox + 14, 20)], rgb(MARK))
    return c


def eye_png():
    c = Canvas(20, 16)
    def lid(px, py):
        dx = (px - 10) / 9.0
        dy = (py - 8) / 5.5
        return dx * dx + dy * dy <= 1 and abs(py - 8) <= 5.5 * (1 - dx * dx) ** 0.5 + 0.01
    c.fill(lid, rgb(MARK))
    c.disc(10, 8, 3.6, rgb(ACCENT))
    c.disc(10, 8, 1.6, rgb(0x202124))
    return c


IMAGES += [
    ("skin", "history.png", history_png, False),
    ("skin", "layertool.png", layer_tools_png, False),
    ("skin", "eye.png", eye_png, False),
]


# ----------------------------------------------------------------------------------------------
# Edit view: the top bar's strip of 38-pixel cells (0 zoom in, 1 zoom out, 2 real size, 3 best
# fit, 4 save, 5 wizard, 6 info, 7 unused, 8 add image, 9 unused, 10 print; cells 0-3 and 9 are
# shown at half width) and the floating selection panel's 16-pixel cells (delete, feather,
# inpaint, more).


def edit_view_icons_png():
    c = Canvas(11 * 38, 38)
    # Zoom in / out: a magnifier filling the cell (it is squeezed to half width when loaded).
    for cell, plus in ((0, True), (1, False)):
        ox = cell * 38
        c.ring(ox + 16, 16, 11, 8, rgb(MARK))
        c.polyline([(ox + 24, 24), (ox + 33, 33)], 4, rgb(MARK))
        c.rounded_rect(ox + 10, 14.5, ox + 22, 17.5, 0, rgb(ACCENT))
        if plus:
            c.rounded_rect(ox + 14.5, 10, ox + 17.5, 22, 0, rgb(ACCENT))
    # Real size: "1:1".
    ox = 2 * 38
    c.rounded_rect(ox + 6, 8, ox + 12, 30, 0, rgb(MARK))
    c.rounded_rect(ox + 16, 12, ox + 22, 17, 0, rgb(MARK))
    c.rounded_rect(ox + 16, 21, ox + 22, 26, 0, rgb(MARK))
    c.rounded_rect(ox + 26, 8, ox + 32, 30, 0, rgb(MARK))
    # Best fit: a frame with corner arrows.
    ox = 3 * 38
    c.framed_rect(ox + 11, 11, ox + 27, 27, 2, rgb(MARK), rgb(CONTROL), 2)
    for (x, y, dx, dy) in ((3, 3, 1, 1), (35, 3, -1, 1), (3, 35, 1, -1), (35, 35, -1, -1)):
        c.polygon([(ox + x, y), (ox + x + 9 * dx, y), (ox + x, y + 9 * dy)], rgb(ACCENT))
    # Save: a floppy disk.
    ox = 4 * 38
    c.framed_rect(ox + 8, 8, ox + 30, 30, 3, rgb(MARK), rgb(CONTROL), 2)
    c.rounded_rect(ox + 13, 10, ox + 25, 16, 0, rgb(MARK))
    c.rounded_rect(ox + 12, 21, ox + 26, 30, 1, rgb(ACCENT))
    # Wizard: a wand with a star.
    ox = 5 * 38
    c.polyline([(ox + 9, 30), (ox + 24, 15)], 3, rgb(MARK))
    star = []
    for k in range(10):
        r = 7 if k % 2 == 0 else 3
        a = math.pi / 2 + k * math.pi / 5
        star.append((ox + 27 + r * math.cos(a), 11 - r * math.sin(a)))
    c.polygon(star, rgb(ACCENT))
    # Info: an "i" in a ring.
    ox = 6 * 38
    c.ring(ox + 19, 19, 12, 9.5, rgb(MARK))
    c.disc(ox + 19, 12.5, 2, rgb(ACCENT))
    c.rounded_rect(ox + 17.5, 16, ox + 20.5, 27, 0, rgb(ACCENT))
    # Cell 7 unused: a faint frame.
    ox = 7 * 38
    c.framed_rect(ox + 10, 10, ox + 28, 28, 2, rgb(MARK_DISABLED), rgb(CONTROL))
    # Add image: a picture with a plus.
    ox = 8 * 38
    c.framed_rect(ox + 6, 9, ox + 28, 29, 2, rgb(MARK), rgb(CONTROL), 2)
    c.polygon([(ox + 9, 26), (ox + 15, 18), (ox + 20, 23), (ox + 25, 26)], rgb(MARK_DISABLED))
    c.disc(ox + 30, 10, 6, rgb(ACCENT))
    c.rounded_rect(ox + 29, 6, ox + 31, 14, 0, rgb(MARK))
    c.rounded_rect(ox + 26, 9, ox + 34, 11, 0, rgb(MARK))
    # Cell 9 unused: a faint frame.
    ox = 9 * 38
    c.framed_rect(ox + 10, 10, ox + 28, 28, 2, rgb(MARK_DISABLED), rgb(CONTROL))
    # Print: a printer with a sheet.
    ox = 10 * 38
    c.rounded_rect(ox + 12, 6, ox + 26, 16, 0, rgb(MARK))
    c.framed_rect(ox + 6, 14, ox + 32, 28, 3, rgb(MARK), rgb(CONTROL), 2)
    c.rounded_rect(ox + 12, 24, ox + 26, 33, 0, rgb(MARK))
    c.disc(ox + 28, 18, 1.5, rgb(ACCENT))
    return c


def selection_panel_icons_png():
    c = Canvas(4 * 16, 16)
    # Delete: a cross.
    c.polyline([(3, 3), (13, 13)], 2.2, rgb(MARK))
    c.polyline([(13, 3), (3, 13)], 2.2, rgb(MARK))
    # Feather: a soft disc.
    for k, alpha in ((6.5, 70), (5, 140), (3.5, 255)):
        c.disc(16 + 8, 8, k, rgb(MARK, alpha))
    # Inpaint: a brush stroke.
    c.polyline([(32 + 3, 13), (32 + 12, 4)], 3, rgb(ACCENT))
    c.disc(32 + 4, 12, 2.5, rgb(MARK))
    # More: three dots.
    for x in (4, 8, 12):
        c.disc(48 + x, 8, 1.5, rgb(MARK))
    return c


IMAGES += [
    ("skin", "editview.png", edit_view_icons_png, False),
    ("skin", "selection.png", selection_panel_icons_png, False),
]


# ----------------------------------------------------------------------------------------------
# Main window: the help button's picture, a question mark in a round badge, 16 x 16.


def help_png():
    c = Canvas(16, 16)
    c.disc(8, 8, 7.5, rgb(ACCENT))
    c.polyline([(5.6, 6.2), (6.2, 4.4), (8, 3.8), (9.8, 4.4), (10.4, 6.0), (9.6, 7.4), (8, 8.4), (8, 10)],
               1.8, rgb(MARK))
    c.disc(8, 12.4, 1.1, rgb(MARK))
    return c


IMAGES += [
    ("skin", "help.png", help_png, False),
]


# ----------------------------------------------------------------------------------------------
# Editor page's adjust panel: the film-strip frame behind its buttons (a nine-part image with
# 80 x 68 corners), the 80 x 56 cells of its large buttons (0 transform, 1 exposure, 2 colour,
# 3 enhancement, 4 masking) and the main-menu button's picture.


def film_png():
    c = Canvas(180, 160)
    c.rounded_rect(0, 0, 180, 160, 0, rgb(TITLE_BAND))
    c.rounded_rect(10, 0, 170, 160, 0, rgb(SURFACE))
    c.rounded_rect(10, 0, 11, 160, 0, rgb(SURFACE_EDGE))
    c.rounded_rect(169, 0, 170, 160, 0, rgb(SURFACE_EDGE))
    # Sprocket holes down both edges, spaced so that the tiled middle keeps the rhythm.
    for y in range(2, 160, 12):
        c.rounded_rect(2, y, 8, y + 7, 1.5, rgb(CONTROL_EDGE))
        c.rounded_rect(172, y, 178, y + 7, 1.5, rgb(CONTROL_EDGE))
    return c


def adjust_png():
    c = Canvas(5 * 80, 80)
    # Transform: a frame turned by an arrow.
    ox = 0
    c.framed_rect(ox + 20, 24, ox + 56, 60, 2, rgb(MARK), rgb(CONTROL), 2)
    c.polyline([(ox + 30, 16), (ox + 52, 16), (ox + 64, 28)], 3, rgb(ACCENT))
    c.polygon([(ox + 58, 30), (ox + 70, 30), (ox + 66, 20)], rgb(ACCENT))
    # Exposure: a sun.
    ox = 80
    c.disc(ox + 40, 40, 12, rgb(ACCENT))
    for k in range(8):
        a = k * math.pi / 4
        c.polyline([(ox + 40 + 17 * math.cos(a), 40 + 17 * math.sin(a)),
                    (ox + 40 + 25 * math.cos(a), 40 + 25 * math.sin(a))], 3, rgb(MARK))
    # Colour: three overlapping discs.
    ox = 160
    c.disc(ox + 32, 32, 14, rgb(0xD9534F, 220))
    c.disc(ox + 48, 32, 14, rgb(0x5CB85C, 220))
    c.disc(ox + 40, 46, 14, rgb(ACCENT, 220))
    # Enhancement: a star of sharpening.
    ox = 240
    star = []
    for k in range(10):
        r = 24 if k % 2 == 0 else 10
        a = math.pi / 2 + k * math.pi / 5
        star.append((ox + 40 + r * math.cos(a), 42 - r * math.sin(a)))
    c.polygon(star, rgb(MARK))
    # Masking: a figure cut out of a sheet.
    ox = 320
    c.framed_rect(ox + 16, 16, ox + 64, 64, 2, rgb(MARK), rgb(CONTROL), 2)
    c.disc(ox + 40, 32, 8, rgb(ACCENT))
    c.polygon([(ox + 24, 62), (ox + 40, 40), (ox + 56, 62)], rgb(ACCENT))
    # The cells are 80 wide but only 56 high, so that the button's name fits below its picture.
    cells = Canvas(5 * 80, 56)
    cells.paste(c, 0, -12)
    return cells


def menu_button_png():
    c = Canvas(24, 24)
    for y in (6, 11, 16):
        c.rounded_rect(3, y, 21, y + 2.5, 1, rgb(MARK))
    return c


IMAGES += [
    ("skin", "film.png", film_png, False),
    ("skin", "adjust.png", adjust_png, False),
    ("skin", "menu.png", menu_button_png, False),
]


# ----------------------------------------------------------------------------------------------
# About box: a dark card, 560 x 310, with the program's mark (an aperture of six blades in a ring)
# on the left and a band at the foot where the version line is drawn, right-aligned at x 529 and
# top 279, in light grey.


def about_png():
    c = Canvas(560, 310)
    c.rounded_rect(0, 0, 560, 310, 10, rgb(0x1E2329))
    c.rounded_rect(0, 268, 560, 310, 0, rgb(0x15191D))
    c.rounded_rect(0, 266, 560, 268, 0, rgb(ACCENT))
    c.ring(140, 132, 84, 74, rgb(ACCENT))
    for k in range(6):
        a = k * math.pi / 3
        b = a + math.pi / 3
        c.polygon([(140 + 70 * math.cos(a), 132 + 70 * math.sin(a)),
                   (140 + 70 * math.cos(b), 132 + 70 * math.sin(b)),
                   (140 + 26 * math.cos(b + 0.6), 132 + 26 * math.sin(b + 0.6))],
                  rgb(0x3A4654 if k % 2 else 0x4C5B6B))
    c.disc(140, 132, 18, rgb(0x0E1114))
    # The program's name and its line below are drawn by the about box, from the text table.
    return c


IMAGES += [
    ("skin", "about.png", about_png, False),
]


# ----------------------------------------------------------------------------------------------
# JPEG writing: baseline, 8-bit, three components without subsampling, integer DCT with fixed
# cosines (no floating point, so every machine writes the same bytes), fixed-length Huffman codes.

# round(2048 * C(u) * cos(k * pi / 16)) for k = 0..8 with C(u) = 1; the u = 0 row uses 1448
# (2048 / sqrt 2).
_COS_2048 = (2048, 2009, 1892, 1703, 1448, 1138, 784, 400, 0)


def _cos_scaled(m):
    m %= 32
    if m <= 8:
        return _COS_2048[m]
    if m <= 16:
        return -_COS_2048[16 - m]
    if m <= 24:
        return -_COS_2048[m - 16]
    return _COS_2048[32 - m]


# T[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16), times 4096.
_DCT = [[1448 if u == 0 else _cos_scaled((2 * x + 1) * u) for x in range(8)] for u in range(8)]
_ZIGZAG = sorted(((u, v) for u in range(8) for v in range(8)),
                 key=lambda p: (p[0] + p[1], p[1] if (p[0] + p[1]) % 2 == 0 else p[0]))
_QUANT_LUMA = [[2 + 2 * (u + v) for u in range(8)] for v in range(8)]
_QUANT_CHROMA = [[3 + 3 * (u + v) for u in range(8)] for v in range(8)]
# Every DC category gets a 4-bit code and every AC symbol (run, size) an 8-bit code: no symbol
# statistics, so the tables are the same for every picture.
_DC_SYMBOLS = list(range(12))
_AC_SYMBOLS = [0x00, 0xF0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]


def _canonical_codes(symbols, length):
    return {s: (i, length) for i, s in enumerate(symbols)}


_DC_CODES = _canonical_codes(_DC_SYMBOLS, 4)
_AC_CODES = _canonical_codes(_AC_SYMBOLS, 8)


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, length):
        self.acc = (self.acc << length) | (value & ((1 << length) - 1))
        self.count += length
        while self.count >= 8:
            self.count -= 8
            byte = (self.acc >> self.count) & 255
            self.out.append(byte)
            if byte == 255:
                self.out.append(0)
        self.acc &= (1 << self.count) - 1

    def flush(self):
        if self.count:
            self.put((1 << (8 - self.count)) - 1, 8 - self.count)


def _magnitude(value):
    size = abs(value).bit_length()
    bits = value if value >= 0 else value + (1 << size) - 1
    return size, bits


def _encode_block(writer, block, quant, previous_dc):
    rows = [[sum(map(operator.mul, _DCT[u], row)) for u in range(8)] for row in block]
    columns = list(zip(*rows))
    coefficients = {}
    for v in range(8):
        tv = _DCT[v]
        for u in range(8):
            s = sum(map(operator.mul, tv, columns[u]))  # scaled by 4096 * 4096
            q = quant[v][u] << 24
            coefficients[(v, u)] = (s + q // 2) // q if s >= 0 else -((-s + q // 2) // q)
    dc = coefficients[(0, 0)]
    size, bits = _magnitude(dc - previous_dc)
    code, length = _DC_CODES[size]
    writer.put(code, length)
    if size:
        writer.put(bits, size)
    run = 0
    for v, u in _ZIGZAG[1:]:
        value = coefficients[(v, u)]
        if value == 0:
            run += 1
            continue
        while run > 15:
            writer.put(*_AC_CODES[0xF0])
            run -= 16
        size, bits = _magnitude(value)
        writer.put(*_AC_CODES[(run << 4) | size])
        writer.put(bits, size)
        run = 0
    if run:
        writer.put(*_AC_CODES[0x00])
    return dc


def jpeg_bytes(canvas):
    width, height = canvas.width, canvas.height
    planes = ([], [], [])
    for y in range(height):
        lines = ([], [], [])
        for x in range(width):
            r, g, b, a = canvas.pixels[y * width + x]
            # Composed over black; the pictures are opaque.
            R, G, B = (int(round(c * a * 255)) for c in (r, g, b))
            Y = (77 * R + 150 * G + 29 * B + 128) >> 8
            Cb = ((-43 * R - 85 * G + 128 * B + 128) >> 8) + 128
            Cr = ((128 * R - 107 * G - 21 * B + 128) >> 8) + 128
            for line, value in zip(lines, (Y, Cb, Cr)):
                line.append(min(255, max(0, value)) - 128)
        for plane, line in zip(planes, lines):
            plane.append(line)
    writer = _BitWriter()
    previous = [0, 0, 0]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            for index, plane in enumerate(planes):
                # Edge blocks repeat the last row and column.
                block = [[plane[min(by + y, height - 1)][min(bx + x, width - 1)] for x in range(8)]
                         for y in range(8)]
                quant = _QUANT_LUMA if index == 0 else _QUANT_CHROMA
                previous[index] = _encode_block(writer, block, quant, previous[index])
    writer.flush()

    def segment(marker, body):
        return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body

    def quant_table(index, table):
        return bytes((index,)) + bytes(table[v][u] for v, u in _ZIGZAG)

    def huffman_table(kind_index, symbols, length):
        counts = [0] * 16
        counts[length - 1] = len(symbols)
        return bytes((kind_index,)) + bytes(counts) + bytes(symbols)

    out = b"\xff\xd8"
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xDB, quant_table(0, _QUANT_LUMA) + quant_table(1, _QUANT_CHROMA))
    out += segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) + bytes((1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1)))
    out += segment(0xC4, huffman_table(0x00, _DC_SYMBOLS, 4) + huffman_table(0x10, _AC_SYMBOLS, 8))
    out += segment(0xDA, bytes((3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0)))
    return out + bytes(writer.out) + b"\xff\xd9"


# ----------------------------------------------------------------------------------------------
# Photo-fix wizard: the fix icons of "wizard.png" (50-px cells: 0 click a point, 1 choose from
# previews, 2 widen the tonal range, 3 automatic colour, 4 free rotation, 5 barrel correction,
# 6 perspective crop, 7 purple fringes, 8 noise reduction, 9 print dots, 10 sharpen details,
# 11 local contrast, 12 haze, 13 red eye, 14 change a shape, 15 erase a spot, 16 smooth skin) and
# the card pictures: small scenes drawn from code, each showing the problem on its left part and
# the fixed photo on its right. The picture demo's two pictures explain the perspective crop and the
# inside and outside strokes of the cut-out.

def _mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def _hex(value):
    return ((value >> 16 & 255) / 255, (value >> 8 & 255) / 255, (value & 255) / 255)


def shaded(width, height, colour_at):
    """A picture whose every pixel is colour_at(x, y) at the pixel's centre, opaque."""
    c = Canvas(width, height)
    c.pixels = [[min(1.0, max(0.0, ch)) for ch in colour_at(x + 0.5, y + 0.5)] + [1.0]
                for y in range(height) for x in range(width)]
    return c


def landscape_at(u, v):
    """A sunny landscape on the unit square: sky, sun, far hills, a meadow and a lake."""
    sun = (u - 0.72) ** 2 + (v - 0.22) ** 2
    far = 0.50 + 0.07 * math.sin(u * 7.0 + 0.6) + 0.03 * math.sin(u * 17.0)
    near = 0.66 + 0.05 * math.sin(u * 4.0 + 2.0)
    if v < far:
        if sun < 0.0064:
            return _hex(0xFFF4C8)
        glow = max(0.0, 1.0 - sun / 0.05) * 0.35
        return _mix(_mix(_hex(0x2F6DB5), _hex(0xBFDDF2), v / far), _hex(0xFFF1C0), glow)
    if v < near:
        return _mix(_hex(0x4F7A5A), _hex(0x35603F), (v - far) / (near - far))
    if 0.08 < u < 0.45 and v > 0.80 and v < 0.93:
        return _mix(_hex(0x5C9BD1), _hex(0x2D6AA3), (v - 0.80) / 0.13)
    return _mix(_hex(0x7FB24A), _hex(0x4E8A2C), (v - near) / (1 - near))


def scene(width, height, colour_at, treat=None):
    """colour_at on the unit square scaled to the picture; treat(u, v, colour) changes a part."""
    def at(x, y):
        u, v = x / width, y / height
        colour = colour_at(u, v)
        return treat(u, v, colour) if treat else colour
    return shaded(width, height, at)


def add_tree(c, x, y, size):
    c.rounded_rect(x - size * 0.08, y - size * 0.5, x + size * 0.08, y, 1, rgb(0x5A3B22))
    c.disc(x, y - size * 0.7, size * 0.35, rgb(0x2F6B2A))
    c.disc(x - size * 0.18, y - size * 0.55, size * 0.25, rgb(0x3B7F33))


def divider(c, x):
    c.rounded_rect(x - 0.5, 0, x + 0.5, c.height, 0, rgb(0xFFFFFF, 200))


def exposure_jpg():
    w, h = 150, 90

    def treat(u, v, colour):
        # Left of the diagonal the photo is under-exposed and flat.
        if u < 0.5 + (v - 0.5) * 0.2:
            return tuple(0.08 + 0.30 * ch for ch in colour)
        return colour
    c = scene(w, h, landscape_at, treat)
    add_tree(c, 118, 64, 30)
    divider(c, 75)
    return c


def colour_jpg():
    w, h = 150, 90

    def treat(u, v, colour):
        r, g, b = colour
        if u < 1 / 3:
            return (r * 0.70, g * 0.85, min(1.0, b * 1.15 + 0.12))     # too cold
        if u > 2 / 3:
            return (min(1.0, r * 1.10 + 0.15), g * 0.95, b * 0.60)     # too warm
        return colour
    c = scene(w, h, landscape_at, treat)
    divider(c, 50)
    divider(c, 100)
    return c


def city_at(u, v):
    sky = _mix(_hex(0x6D8FB8), _hex(0xE3C9A4), v)
    blocks = ((0.02, 0.45), (0.14, 0.30), (0.28, 0.52), (0.40, 0.22), (0.55, 0.40), (0.70, 0.28), (0.84, 0.48))
    for left, top in blocks:
        if left <= u < left + 0.13 and v >= top:
            lit = int(u * 60) % 3 == 1 and int(v * 50) % 3 == 1
            return _hex(0xF2D37A) if lit else _hex(0x2C3440)
    return sky


def contrasty_jpg():
    w, h = 120, 90

    def treat(u, v, colour):
        if u < 0.5:  # haze: low contrast, lifted toward a milky grey
            return _mix(colour, (0.78, 0.78, 0.76), 0.6)
        return colour
    c = scene(w, h, city_at, treat)
    divider(c, 60)
    return c


class _Noise:
    """A fixed 31-bit linear congruential sequence: the grain is the same on every run."""
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state / 0x7FFFFFFF


def noise_jpg():
    w, h = 86, 90
    grain = _Noise(20240613)

    def at(x, y):
        d = math.hypot(x - 43, y - 42)
        colour = _mix(_hex(0xF0A03C), _hex(0xB2421E), min(1.0, d / 26)) if d < 26 else \
            _mix(_hex(0x28324A), _hex(0x4A5A78), y / h)
        if x < 43:  # high-ISO grain on the left half
            n = (grain.next() - 0.5) * 0.55
            colour = tuple(min(1.0, max(0.0, ch + n + (grain.next() - 0.5) * 0.2)) for ch in colour)
        return colour
    c = shaded(w, h, at)
    divider(c, 43)
    return c


def facade_at(u, v):
    if v > 0.90:
        return _hex(0x6B6B6B)
    if not (0.08 < u < 0.92 and v > 0.06):
        return _mix(_hex(0x7FA8D8), _hex(0xD8E8F5), v)
    col, row = (u - 0.08) / 0.84 * 6, (v - 0.06) / 0.84 * 5
    if 0.2 < col % 1 < 0.8 and 0.2 < row % 1 < 0.75:
        return _hex(0x3E6E9E)
    return _hex(0xD9C7A6)


def lens_error_jpg():
    w, h = 150, 110

    def at(x, y):
        u, v = x / w, y / h
        if u < 0.5:
            # Barrel distortion: the picture bulges away from its centre.
            nx, ny = (u - 0.25) / 0.25, (v - 0.5) / 0.5
            r2 = nx * nx + ny * ny
            k = 1 + 0.22 * r2
            su, sv = 0.25 + nx * 0.25 * k, 0.5 + ny * 0.5 * k
            if not (0 <= su < 0.5 and 0 <= sv < 1):
                return _hex(0x202020)
            colour = facade_at(su * 2, sv)
            # Purple fringes where the bright sky meets the wall.
            if abs(su * 2 - 0.08) < 0.02 or abs(su * 2 - 0.92) < 0.02:
                colour = _mix(colour, _hex(0x9B30D0), 0.7)
            return colour
        return facade_at((u - 0.5) * 2, v)
    c = shaded(w, h, at)
    divider(c, 75)
    return c


def portrait_jpg():
    w, h = 150, 110
    c = shaded(w, h, lambda x, y: _mix(_hex(0x8FA9C4), _hex(0x4B6584), y / h))
    for ox, spots in ((0, True), (75, False)):
        cx = ox + 37.5
        c.polygon([(cx - 32, 110), (cx - 26, 90), (cx + 26, 90), (cx + 32, 110)], rgb(0x3A5F8F))
        c.rounded_rect(cx - 7, 72, cx + 7, 92, 3, rgb(0xE0B08C))
        c.disc(cx, 40, 28, rgb(0x4A2E1C))                 # hair
        c.fill(lambda px, py, cx=cx: ((px - cx) / 19) ** 2 + ((py - 50) / 25) ** 2 <= 1, rgb(0xF1C5A2),
               (cx - 20, 24, cx + 20, 76))                 # face
        for ex in (cx - 8, cx + 8):
            c.disc(ex, 46, 3.4, rgb(0xFFFFFF))
            c.disc(ex, 46, 1.9, rgb(0xD0202A) if spots else rgb(0x3A2A1A))
        c.polyline([(cx - 6, 63), (cx, 66), (cx + 6, 63)], 1.6, rgb(0xB0463C))
        if spots:
            for sx, sy in ((cx - 11, 56), (cx + 12, 58), (cx + 6, 36), (cx - 4, 69)):
                c.disc(sx, sy, 1.5, rgb(0x8A4A30))
    divider(c, 75)
    return c


def vivid_colour_jpg():
    w, h = 80, 60
    c = shaded(w, h, lambda x, y: _mix(_hex(0x9FD3F2), _hex(0x3FA34D), 1.0 if y > 26 else y / 26))
    flowers = ((10, 38, 0xFF2D55), (24, 46, 0xFFCC00), (38, 36, 0xFF6B00), (52, 48, 0xC400FF),
               (66, 38, 0xFF2D55), (16, 54, 0x00B7FF), (46, 55, 0xFFCC00), (72, 54, 0xFF6B00))
    for x, y, colour in flowers:
        for k in range(5):
            a = k * 2 * math.pi / 5
            c.disc(x + 3.2 * math.cos(a), y + 3.2 * math.sin(a), 2.6, rgb(colour))
        c.disc(x, y, 1.6, rgb(0xFFF6B0))
    return c


def inpaint_jpg():
    w, h = 80, 60

    def at(x, y):
        if y < 26:
            return _mix(_hex(0x4C8ED8), _hex(0xBFE0F7), y / 26)
        if y < 38:
            return _mix(_hex(0x1D6FA8), _hex(0x3D95C4), (y - 26) / 12)
        return _mix(_hex(0xEBD49A), _hex(0xD4B877), (y - 38) / 22)
    c = shaded(w, h, at)
    # The unwanted passer-by, marked with a dashed outline.
    c.disc(52, 27, 3.2, rgb(0x2B2B2B))
    c.rounded_rect(49, 31, 55, 45, 2, rgb(0xD0402A))
    c.rounded_rect(49.5, 45, 51.5, 53, 0, rgb(0x2B2B2B))
    c.rounded_rect(52.5, 45, 54.5, 53, 0, rgb(0x2B2B2B))
    for k in range(0, 40, 4):
        t = k / 40
        pts = [(44 + 16 * min(1, t * 4), 21), (60, 21 + 36 * min(1, max(0, t * 4 - 1))),
               (60 - 16 * min(1, max(0, t * 4 - 2)), 57), (44, 57 - 36 * min(1, max(0, t * 4 - 3)))]
        x, y = pts[min(3, int(t * 4))]
        c.rounded_rect(x - 0.8, y - 0.8, x + 0.8, y + 0.8, 0, rgb(0xFFFFFF))
    return c


def instant_filter_png():
    c = Canvas(80, 60)
    frames = ((4, 10, lambda r, g, b: (0.30 * r + 0.59 * g + 0.11 * b,) * 3),
              (22, 4, lambda r, g, b: (min(1, 0.39 * r + 0.77 * g + 0.19 * b), 0.35 * r + 0.69 * g + 0.17 * b,
                                       0.27 * r + 0.53 * g + 0.13 * b)),
              (40, 12, None))
    for x0, y0, look in frames:
        c.rounded_rect(x0 + 2, y0 + 2, x0 + 38, y0 + 46, 2, rgb(0x000000, 90))
        c.rounded_rect(x0, y0, x0 + 36, y0 + 44, 2, rgb(0xF4F1EA))
        for y in range(y0 + 3, y0 + 33):
            for x in range(x0 + 3, x0 + 33):
                colour = landscape_at((x - x0 - 3) / 30, (y - y0 - 3) / 30)
                c.pixels[y * c.width + x] = [min(1.0, ch) for ch in (look(*colour) if look else colour)] + [1.0]
    return c


def free_crop_demo_jpg():
    w, h = 400, 250
    c = shaded(w, h, lambda x, y: _mix(_hex(0xCFC6B8), _hex(0xA99F90), y / h))
    # A picture on the wall, photographed at an angle.
    quad = ((28, 52), (168, 30), (176, 214), (20, 188))

    steps = 600
    # The grid is far denser than the pixels: only the last point mapped to a pixel shows, so the
    # landscape is worked out for that one alone.
    tops = [_mix(quad[0], quad[1], i / steps) for i in range(steps + 1)]
    bottoms = [_mix(quad[3], quad[2], i / steps) for i in range(steps + 1)]
    last = {}
    for j in range(steps + 1):
        t = j / steps
        for i in range(steps + 1):
            (tx, ty), (bx, by) = tops[i], bottoms[i]
            x, y = tx + (bx - tx) * t, ty + (by - ty) * t
            last[int(y) * w + int(x)] = (i, j)
    for index, (i, j) in last.items():
        c.pixels[index] = list(landscape_at(i / steps, j / steps)) + [1.0]
    c.polyline(list(quad), 2, rgb(ACCENT), closed=True)
    for x, y in quad:
        c.rounded_rect(x - 4, y - 4, x + 4, y + 4, 1, rgb(0xFFFFFF))
        c.rounded_rect(x - 3, y - 3, x + 3, y + 3, 1, rgb(ACCENT))
    # The arrow to the result.
    c.polyline([(192, 125), (220, 125)], 5, rgb(0x3A3A3A))
    c.polygon([(218, 114), (234, 125), (218, 136)], rgb(0x3A3A3A))
    # The straightened picture.
    for y in range(40, 212):
        for x in range(248, 384):
            c.pixels[y * w + x] = list(landscape_at((x - 248) / 136, (y - 40) / 172)) + [1.0]
    c.polyline([(248, 40), (384, 40), (384, 212), (248, 212)], 2, rgb(0xFFFFFF), closed=True)
    return c


def stroke_demo_jpg():
    w, h = 400, 250

    def at(x, y):
        if x < 200:
            stripe = int((x + y) / 14) % 2
            return _hex(0x6E8C6A) if stripe else _hex(0x7C9A77)
        square = (int(x / 12) + int(y / 12)) % 2
        return _hex(0xD8D8D8) if square else _hex(0xFFFFFF)
    c = shaded(w, h, at)
    for ox in (0, 200):
        c.disc(ox + 100, 135, 58, rgb(0xC8282E))
        c.disc(ox + 82, 112, 16, rgb(0xE86A6E, 160))
        c.rounded_rect(ox + 97, 60, ox + 103, 84, 2, rgb(0x5A3B22))
        c.polygon([(ox + 104, 70), (ox + 136, 58), (ox + 112, 82)], rgb(0x3E8E2F))
    # Inside stroke (keep) in green, outside stroke (drop) in red.
    c.polyline([(70, 150), (90, 120), (112, 140), (126, 118), (120, 170)], 7, rgb(0x2ECC40))
    outside = [(100 + 78 * math.cos(k * math.pi / 12), 132 + 80 * math.sin(k * math.pi / 12)) for k in range(25)]
    c.polyline(outside, 7, rgb(0xFF3B30))
    return c


def wizard_png():
    cell = 50
    c = Canvas(17 * cell, cell)
    mark, accent = rgb(MARK), rgb(ACCENT)

    def eyedropper(ox):
        c.polyline([(ox + 14, 36), (ox + 30, 20)], 5, mark)
        c.rounded_rect(ox + 28, 10, ox + 40, 22, 4, mark)
        c.disc(ox + 11, 39, 3, accent)

    # 0 click a point: a target with the pointer's dropper.
    ox = 0
    c.ring(ox + 25, 25, 16, 13, mark)
    c.disc(ox + 25, 25, 4, accent)
    for a, b in (((25, 3), (25, 11)), ((25, 39), (25, 47)), ((3, 25), (11, 25)), ((39, 25), (47, 25))):
        c.polyline([(ox + a[0], a[1]), (ox + b[0], b[1])], 2.5, mark)
    # 1 choose from previews: a grid of four thumbnails, one picked.
    ox = 50
    for i, (x, y) in enumerate(((8, 8), (27, 8), (8, 27), (27, 27))):
        c.framed_rect(ox + x, y, ox + x + 15, y + 15, 2, accent if i == 3 else rgb(MARK), rgb(CONTROL), 2)
    # 2 widen the tonal range: a histogram stretched by two arrows.
    ox = 100
    for i, height in enumerate((6, 12, 20, 26, 20, 12, 6)):
        c.rounded_rect(ox + 12 + i * 4, 38 - height, ox + 15 + i * 4, 38, 0, mark)
    c.polyline([(ox + 4, 43), (ox + 46, 43)], 2.5, accent)
    c.polygon([(ox + 2, 43), (ox + 9, 39), (ox + 9, 47)], accent)
    c.polygon([(ox + 48, 43), (ox + 41, 39), (ox + 41, 47)], accent)
    # 3 automatic colour: three discs and a letter-like spark.
    ox = 150
    c.disc(ox + 19, 20, 10, rgb(0xD9534F, 220))
    c.disc(ox + 31, 20, 10, rgb(0x5CB85C, 220))
    c.disc(ox + 25, 31, 10, rgb(ACCENT, 220))
    c.polygon([(ox + 40, 34), (ox + 43, 41), (ox + 50, 44), (ox + 43, 47), (ox + 40, 50), (ox + 37, 47),
               (ox + 30, 44), (ox + 37, 41)], mark)
    # 4 free rotation: a tilted frame and a curved arrow.
    ox = 200
    tilt = [(ox + 14, 18), (ox + 34, 12), (ox + 40, 32), (ox + 20, 38)]
    c.polyline(tilt, 2.5, mark, closed=True)
    arc = [(ox + 25 + 20 * math.cos(a / 10), 25 - 20 * math.sin(a / 10)) for a in range(2, 15)]
    c.polyline(arc, 2.5, accent)
    c.polygon([(arc[-1][0] - 5, arc[-1][1] - 2), (arc[-1][0] + 4, arc[-1][1] - 4), (arc[-1][0], arc[-1][1] + 5)],
              accent)
    # 5 barrel correction: a bulging grid.
    ox = 250
    for k in (-1, 0, 1):
        c.polyline([(ox + 25 + k * 12 - 4 * abs(k) * math.sin(t / 8 * math.pi) * (1 if k > 0 else -1) * -1,
                     8 + t * 34 / 8) for t in range(9)], 2, mark)
        c.polyline([(8 + t * 34 / 8 + ox, 25 + k * 12 + 4 * abs(k) * math.sin(t / 8 * math.pi) * (1 if k > 0 else -1))
                    for t in range(9)], 2, accent if k == 0 else mark)
    # 6 perspective crop: a trapezoid with corner handles.
    ox = 300
    quad = [(ox + 14, 12), (ox + 36, 12), (ox + 44, 38), (ox + 6, 38)]
    c.polyline(quad, 2.5, mark, closed=True)
    for x, y in quad:
        c.rounded_rect(x - 3, y - 3, x + 3, y + 3, 1, accent)
    # 7 purple fringes: a dark branch with a purple edge.
    ox = 350
    c.rounded_rect(ox + 6, 8, ox + 44, 42, 3, rgb(0xBFDDF2))
    c.polyline([(ox + 8, 38), (ox + 26, 24), (ox + 42, 14)], 7, rgb(0xA040E0))
    c.polyline([(ox + 8, 38), (ox + 26, 24), (ox + 42, 14)], 4, rgb(0x202020))
    # 8 noise reduction: speckles turning smooth.
    ox = 400
    speck = _Noise(7)
    for y in range(10, 40, 3):
        for x in range(6, 22, 3):
            c.disc(ox + x + speck.next() * 2, y + speck.next() * 2, 0.9, mark)
    c.rounded_rect(ox + 28, 10, ox + 44, 40, 3, mark)
    c.polygon([(ox + 22, 21), (ox + 27, 25), (ox + 22, 29)], accent)
    # 9 print dots: a halftone pattern.
    ox = 450
    for j in range(5):
        for i in range(5):
            c.disc(ox + 9 + i * 8, 9 + j * 8, 1 + (i + j) * 0.45, mark)
    # 10 sharpen details: a crisp triangle edge.
    ox = 500
    c.polygon([(ox + 25, 7), (ox + 45, 43), (ox + 5, 43)], mark)
    c.polygon([(ox + 25, 17), (ox + 37, 38), (ox + 13, 38)], rgb(CONTROL))
    c.polyline([(ox + 25, 17), (ox + 37, 38), (ox + 13, 38)], 1.5, accent, closed=True)
    # 11 local contrast: a disc half dark, half light.
    ox = 550
    c.disc(ox + 25, 25, 17, mark)
    c.fill(lambda px, py: (px - ox - 25) ** 2 + (py - 25) ** 2 <= 17 * 17 and px < ox + 25, rgb(0x202124),
           (ox + 7, 7, ox + 25, 43))
    c.ring(ox + 25, 25, 19, 17, accent)
    # 12 haze: a sun behind cloud bands.
    ox = 600
    c.disc(ox + 30, 18, 9, rgb(0xF2C14E))
    for y, x0, x1 in ((26, 6, 40), (33, 12, 46), (40, 4, 36)):
        c.rounded_rect(ox + x0, y, ox + x1, y + 4, 2, mark)
    # 13 red eye: an eye with a red pupil.
    ox = 650
    c.fill(lambda px, py: ((px - ox - 25) / 20) ** 2 + ((py - 25) / 11) ** 2 <= 1, mark, (ox + 4, 13, ox + 46, 37))
    c.disc(ox + 25, 25, 8, rgb(0x5A8FD0))
    c.disc(ox + 25, 25, 4.5, rgb(0xE0202A))
    # 14 change a shape: a waist pushed in by two arrows.
    ox = 700
    c.polyline([(ox + 18, 6), (ox + 22, 25), (ox + 18, 44)], 2.5, mark)
    c.polyline([(ox + 32, 6), (ox + 28, 25), (ox + 32, 44)], 2.5, mark)
    c.polygon([(ox + 4, 20), (ox + 14, 25), (ox + 4, 30)], accent)
    c.polygon([(ox + 46, 20), (ox + 36, 25), (ox + 46, 30)], accent)
    # 15 erase a spot: a spot under a healing plaster.
    ox = 750
    c.polygon([(ox + 8, 30), (ox + 30, 8), (ox + 42, 20), (ox + 20, 42)], mark)
    c.polygon([(ox + 18, 25), (ox + 25, 18), (ox + 32, 25), (ox + 25, 32)], rgb(0xD8B08C))
    for x, y in ((23, 23), (27, 27), (23, 27), (27, 23)):
        c.disc(ox + x, y, 0.9, rgb(0x8A6A50))
    c.disc(ox + 41, 40, 3, accent)
    # 16 smooth skin: a face with sparkles.
    ox = 800
    c.disc(ox + 22, 27, 15, rgb(0xF1C5A2))
    c.disc(ox + 17, 24, 1.8, rgb(0x3A2A1A))
    c.disc(ox + 27, 24, 1.8, rgb(0x3A2A1A))
    c.polyline([(ox + 17, 33), (ox + 22, 36), (ox + 27, 33)], 1.5, rgb(0xB0463C))
    for x, y, r in ((41, 11, 5), (44, 27, 3.5)):
        c.polygon([(ox + x, y - r), (ox + x + r / 3, y - r / 3), (ox + x + r, y), (ox + x + r / 3, y + r / 3),
                   (ox + x, y + r), (ox + x - r / 3, y + r / 3), (ox + x - r, y), (ox + x - r / 3, y - r / 3)],
                  accent)
    return c


IMAGES += [
    ("skin", "wizard.png", wizard_png, False),
    ("skin", "EXPOSURE.jpg", exposure_jpg, False),
    ("skin", "COLOR.jpg", colour_jpg, False),
    ("skin", "CONTRASTY.jpg", contrasty_jpg, False),
    ("skin", "noise.jpg", noise_jpg, False),
    ("skin", "LENSERROR.jpg", lens_error_jpg, False),
    ("skin", "PORTRAIT.jpg", portrait_jpg, False),
    ("skin", "VIVIDCOLOR.jpg", vivid_colour_jpg, False),
    ("skin", "inpaint.jpg", inpaint_jpg, False),
    ("skin", "instantfilter.png", instant_filter_png, False),
    ("skin", "freecropdemo.jpg", free_crop_demo_jpg, False),
    ("skin", "strokedemo.jpg", stroke_demo_jpg, False),
]


# ----------------------------------------------------------------------------------------------
# Filter dialogs: the view buttons' strip, 16 x 16 cells: 0 before, 1 after, 2 above and below,
# 3 side by side, 4 live preview, 5 blend, 6 restricted to a mask, 7 no mask.

def view_mode_png():
    c = Canvas(128, 16)
    mark = rgb(MARK)
    dim = rgb(MARK_DISABLED)
    c.framed_rect(2, 3, 14, 13, 0, mark, dim)                      # before: a dim picture
    c.framed_rect(16 + 2, 3, 16 + 14, 13, 0, mark, rgb(ACCENT))     # after: the adjusted one
    c.framed_rect(32 + 3, 1, 32 + 13, 8, 0, mark, dim)              # above and below
    c.framed_rect(32 + 3, 8, 32 + 13, 15, 0, mark, rgb(ACCENT))
    c.framed_rect(48 + 1, 3, 48 + 8, 13, 0, mark, dim)              # side by side
    c.framed_rect(48 + 8, 3, 48 + 15, 13, 0, mark, rgb(ACCENT))
    c.polygon([(64 + 1, 8), (64 + 5, 4), (64 + 11, 4), (64 + 15, 8), (64 + 11, 12), (64 + 5, 12)], mark)
    c.disc(64 + 8, 8, 2.5, rgb(SURFACE))                            # preview: an eye
    c.disc(80 + 6, 8, 4.5, mark)                                    # blend: two discs
    c.disc(80 + 10, 8, 4.5, rgb(ACCENT, 200))
    c.framed_rect(96 + 2, 2, 96 + 14, 14, 0, mark, rgb(SURFACE))    # mask on
    c.disc(96 + 8, 8, 4, mark)
    c.framed_rect(112 + 2, 2, 112 + 14, 14, 0, mark, rgb(SURFACE))  # no mask
    c.polyline([(112 + 4, 12), (112 + 12, 4)], 1.5, mark)
    return c


IMAGES += [
    ("basic", "viewmode.png", view_mode_png, False),
]


def rgb_blend_png():
    c = Canvas(16, 16)
    mark = rgb(MARK)
    c.framed_rect(6, 0, 10, 16, 0, rgb(SURFACE_EDGE), mark)         # the divider's grip
    c.polygon([(3, 0), (13, 0), (8, 5)], mark)                      # pointers above and below
    c.polygon([(3, 16), (13, 16), (8, 11)], mark)
    return c


# Curves dialog tools: 24-pixel cells (0 8-bit, 1 16-bit, 2 polyline, 3 spline, 4 picker, whose
# top-left 7 x 8 corner shows the sampled colour, 5 automatic curve, 6 adaptive curve).
def curve_tools_png():
    c = Canvas(7 * 24, 24)
    mark = rgb(MARK)
    accent = rgb(ACCENT)
    c.polyline([(3, 20), (3, 15), (8, 15), (8, 10), (13, 10), (13, 5), (20, 5)], 1.6, mark)  # coarse steps
    c.polyline([(24 + 3, 20), (24 + 20, 4)], 1.6, mark)                                        # fine ramp
    c.polyline([(24 + 3, 18), (24 + 6, 17), (24 + 9, 15), (24 + 12, 12), (24 + 15, 9), (24 + 18, 6)], 1.0, accent)
    c.polyline([(48 + 3, 20), (48 + 10, 9), (48 + 14, 15), (48 + 21, 4)], 1.6, mark)         # polyline
    for x, y in ((48 + 10, 9), (48 + 14, 15)):
        c.disc(x, y, 1.8, accent)
    pts = [(72 + 3 + t, 20 - 16 * (3 * (t / 18) ** 2 - 2 * (t / 18) ** 3)) for t in range(0, 19, 2)]
    c.polyline(pts, 1.6, mark)                                                                   # spline
    c.polyline([(96 + 9, 16), (96 + 19, 6)], 3.0, mark)                                          # picker
    c.disc(96 + 19, 6, 3, mark)
    c.polyline([(96 + 9, 16), (96 + 6, 20)], 1.4, mark)
    c.polyline([(120 + 3, 20), (120 + 8, 20), (120 + 16, 5), (120 + 21, 5)], 1.6, mark)          # automatic
    c.disc(120 + 8, 20, 1.8, accent)
    c.disc(120 + 16, 5, 1.8, accent)
    c.polyline([(144 + 3, 20), (144 + 7, 17), (144 + 10, 10), (144 + 14, 8), (144 + 17, 5), (144 + 21, 4)], 1.6, mark)
    for x in (7, 11, 15, 19):                                                                     # adaptive
        c.rounded_rect(144 + x - 1, 21, 144 + x + 1, 23, 0, accent)
    return c


IMAGES += [
    ("skin", "rgbblend.png", rgb_blend_png, False),
    ("skin", "curvetool.png", curve_tools_png, False),
]


def big_check_png():
    c = Canvas(64, 64)
    c.disc(32, 32, 28, rgb(ACCENT, 220))
    c.polyline([(17, 33), (28, 45), (48, 20)], 6, rgb(SURFACE))
    return c


IMAGES += [
    ("skin", "bigcheck.png", big_check_png, False),
]

# ----------------------------------------------------------------------------------------------
# Editing tools: the tool strip (24-pixel cells in tool-icon order), the "no tool" button, the
# ratio lock icons (16-pixel cells: locked, unlocked), the on-canvas OK button and the crop
# cursors 149 (new frame) and 188 (rotate), 32 x 32 in black, white and clear.

def tool_strip_png():
    cells = 17
    c = Canvas(24 * cells, 24)
    ink = rgb(MARK)
    for i in range(cells):
        ox = 24 * i
        if i in (0, 1, 2, 4):  # polygon, rectangle, ellipse, free-hand selections
            if i == 0:
                c.polyline([(ox + 4, 18), (ox + 8, 5), (ox + 19, 8), (ox + 15, 19)], 1.5, ink, closed=True)
            elif i == 1:
                c.polyline([(ox + 4, 5), (ox + 20, 5), (ox + 20, 19), (ox + 4, 19)], 1.5, ink, closed=True)
            elif i == 2:
                c.ring(ox + 12, 12, 8, 6.5, ink)
            else:
                c.polyline([(ox + 4, 14), (ox + 7, 6), (ox + 13, 5), (ox + 19, 10), (ox + 14, 19), (ox + 8, 17)], 1.5, ink, closed=True)
        elif i == 3:  # colour range
            c.disc(ox + 9, 10, 5, rgb(0xE04040))
            c.disc(ox + 15, 10, 5, rgb(0x40C040, 200))
            c.disc(ox + 12, 15, 5, rgb(0x4060E0, 200))
        elif i in (6, 7, 9):  # clone, free paint, repair brushes
            c.polyline([(ox + 5, 19), (ox + 17, 6)], 3, ink)
            c.disc(ox + 6, 18, 3, rgb(ACCENT))
            if i == 6:
                c.ring(ox + 17, 17, 4, 3, ink)
            if i == 9:
                c.polyline([(ox + 14, 16), (ox + 20, 16)], 1.5, ink)
        elif i == 8:  # mesh warp
            for k in (6, 12, 18):
                c.polyline([(ox + k, 4), (ox + k + 2, 12), (ox + k, 20)], 1, ink)
                c.polyline([(ox + 4, k), (ox + 12, k + 2), (ox + 20, k)], 1, ink)
        elif i == 10:  # red eye
            c.ring(ox + 12, 12, 8, 6.5, ink)
            c.disc(ox + 12, 12, 4, rgb(0xE03030))
        elif i == 12:  # crop
            c.polyline([(ox + 7, 3), (ox + 7, 17), (ox + 21, 17)], 2, ink)
            c.polyline([(ox + 3, 7), (ox + 17, 7), (ox + 17, 21)], 2, ink)
        elif i == 13:  # perspective crop
            c.polyline([(ox + 6, 5), (ox + 18, 3), (ox + 21, 20), (ox + 3, 18)], 1.5, ink, closed=True)
            c.disc(ox + 6, 5, 2, rgb(ACCENT))
            c.disc(ox + 21, 20, 2, rgb(ACCENT))
        elif i == 14:  # move
            c.polyline([(ox + 12, 3), (ox + 12, 21)], 1.5, ink)
            c.polyline([(ox + 3, 12), (ox + 21, 12)], 1.5, ink)
            c.polygon([(ox + 12, 2), (ox + 9, 6), (ox + 15, 6)], ink)
            c.polygon([(ox + 12, 22), (ox + 9, 18), (ox + 15, 18)], ink)
        elif i == 15:  # free transform
            c.polyline([(ox + 5, 8), (ox + 17, 4), (ox + 20, 16), (ox + 8, 20)], 1.5, ink, closed=True)
            for (px, py) in ((5, 8), (17, 4), (20, 16), (8, 20)):
                c.fill(lambda x, y: True, ink, box=(ox + px - 1, py - 1, ox + px + 2, py + 2))
        elif i == 16:  # text
            c.polyline([(ox + 5, 5), (ox + 19, 5)], 2.5, ink)
            c.polyline([(ox + 12, 5), (ox + 12, 20)], 2.5, ink)
        # cells 5 and 11 stay empty: no tool uses them
    return c


def no_tool_png():
    c = Canvas(24, 24)
    c.ring(12, 12, 9, 7, rgb(MARK))
    c.polyline([(6, 6), (18, 18)], 2, rgb(MARK))
    return c


def lock_png():
    c = Canvas(32, 16)
    for i, locked in enumerate((True, False)):
        ox = 16 * i
        c.rounded_rect(ox + 3, 7, ox + 13, 15, 1.5, rgb(MARK))
        if locked:
            c.ring(ox + 8, 7, 4, 2.5, rgb(MARK))
        else:
            c.ring(ox + 11, 5, 4, 2.5, rgb(MARK))
    return c


def ok_button_png():
    c = Canvas(24, 24)
    c.disc(12, 12, 11, rgb(ACCENT, 235))
    c.polyline([(6, 12), (10, 17), (18, 7)], 2.5, rgb(SURFACE))
    return c


def cursor_frame_png():
    c = Canvas(32, 32)
    black, white = rgb(0x000000), rgb(0xFFFFFF)
    for (a, b) in (((15, 2), (15, 28)), ((2, 15), (28, 15))):
        c.polyline([a, b], 3, white)
    for (a, b) in (((15, 3), (15, 27)), ((3, 15), (27, 15))):
        c.polyline([a, b], 1, black)
    c.polyline([(20, 20), (28, 20), (28, 28)], 1, black)
    return c


def cursor_rotate_png():
    c = Canvas(32, 32)
    black, white = rgb(0x000000), rgb(0xFFFFFF)
    c.ring(15, 15, 10, 6, white)
    c.ring(15, 15, 9, 7, black)
    c.polygon([(25, 13), (20, 19), (30, 19)], black)
    return c


IMAGES += [
    ("skin", "toolbar.png", tool_strip_png, False),
    ("skin", "no.png", no_tool_png, False),
    ("skin", "lock.png", lock_png, False),
    ("skin", "ok.png", ok_button_png, False),
    ("basic", "cursor149.png", cursor_frame_png, False),
    ("basic", "cursor188.png", cursor_rotate_png, False),
]


# ----------------------------------------------------------------------------------------------
# Album thumbnails: the folder picture (200 x 200) on which a folder's montage places up to four
# 64-pixel photos in the cells from (130, 57) stepping by (-24, +16).


def folder_thumb_png():
    c = Canvas(200, 200)
    back, front, edge = rgb(0xC9962E), rgb(0xF2C65A), rgb(0x9A6F1C)
    c.rounded_rect(14, 30, 86, 56, 6, back)
    c.rounded_rect(14, 44, 190, 184, 8, back)
    c.framed_rect(10, 56, 194, 188, 8, edge, front, 2)
    return c


# Lens blur apertures and starlight rays: coverage masks in 128-pixel cells, read through their
# green channel as the algorithms' shape planes. Apertures: 0 circle, 1..8 regular polygons of 3
# to 9 sides (1 triangle .. 7 nonagon), 8 five-point star, 9 six-point star, 10 heart, 11 ring.
# Rays: 0 four rays, 1 six, 2 eight, 3 a cross with a halo, 4 four long and four short rays,
# 5 twelve thin rays.

def regular_polygon(cx, cy, radius, sides, start=-math.pi / 2):
    return [(cx + radius * math.cos(start + 2 * math.pi * k / sides),
             cy + radius * math.sin(start + 2 * math.pi * k / sides)) for k in range(sides)]


def star_polygon(cx, cy, outer, inner, points):
    result = []
    for k in range(2 * points):
        r = outer if k % 2 == 0 else inner
        a = -math.pi / 2 + math.pi * k / points
        result.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return result


def aperture_png():
    c = Canvas(12 * 128, 128)
    white = (1.0, 1.0, 1.0, 1.0)
    for cell in range(12):
        cx, cy = cell * 128 + 64, 64
        if cell == 0:
            c.disc(cx, cy, 58, white)
        elif cell <= 7:
            c.polygon(regular_polygon(cx, cy, 60, cell + 2), white)
        elif cell == 8:
            c.polygon(star_polygon(cx, cy, 60, 26, 5), white)
        elif cell == 9:
            c.polygon(star_polygon(cx, cy, 60, 34, 6), white)
        elif cell == 10:
            heart = [(cx + 3.6 * 16 * math.sin(t) ** 3,
                      cy - 3.6 * (13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t)) - 6)
                     for t in [2 * math.pi * k / 90 for k in range(90)]]
            c.polygon(heart, white)
        else:
            c.ring(cx, cy, 58, 30, white)
    return c


def starlight_png():
    c = Canvas(6 * 128, 128)
    # (ray count, relative lengths cycling, ray half-width in pixels, halo radius)
    shapes = [(4, [1.0], 1.6, 0), (6, [1.0], 1.4, 0), (8, [1.0], 1.3, 0),
              (4, [1.0], 1.2, 10), (8, [1.0, 0.55], 1.4, 0), (12, [1.0, 0.7, 0.45], 0.9, 0)]
    for cell, (rays, lengths, half, halo) in enumerate(shapes):
        ox = cell * 128
        for y in range(128):
            for x in range(128):
                dx, dy = x + 0.5 - 64, y + 0.5 - 64
                d = math.hypot(dx, dy)
                value = 0.0
                for k in range(rays):
                    a = 2 * math.pi * k / rays - math.pi / 2
                    along = dx * math.cos(a) + dy * math.sin(a)
                    across = abs(-dx * math.sin(a) + dy * math.cos(a))
                    length = 62 * lengths[k % len(lengths)]
                    if along < 0 or along > length:
                        continue
                    width = half * (1 - along / length) + 0.4
                    if across < width + 1:
                        fade = (1 - along / length) ** 1.5
                        value = max(value, fade * max(0.0, min(1.0, width + 1 - across)))
                if halo:
                    value = max(value, max(0.0, 1 - d / halo) ** 2)
                if d < 3:
                    value = 1.0
                c.pixels[y * c.width + ox + x] = [1.0, 1.0, 1.0, value]
    return c


IMAGES += [
    ("skin", "folderthumb.png", folder_thumb_png, False),
    ("skin", "aperture.png", aperture_png, True),
    ("skin", "starlight.png", starlight_png, True),
]


# Variations: 120-pixel cells, 0 the exposure picture (a dark to light ramp of squares under a
# sun), 1 the colour picture (red, green and blue discs overlapping).
def visual_png():
    c = Canvas(2 * 120, 120)
    for k in range(5):
        v = 0.15 + 0.2 * k
        c.rounded_rect(8 + 21 * k, 70, 8 + 21 * k + 19, 110, 3, (v, v, v, 1.0))
    c.disc(60, 36, 18, rgb(ACCENT))
    for a in range(8):
        t = 2 * math.pi * a / 8
        c.polyline([(60 + 24 * math.cos(t), 36 + 24 * math.sin(t)), (60 + 31 * math.cos(t), 36 + 31 * math.sin(t))],
                   3, rgb(ACCENT))
    for (dx, dy, colour) in ((0, -16, (0.9, 0.2, 0.2, 0.8)), (-16, 12, (0.2, 0.8, 0.3, 0.8)),
                             (16, 12, (0.25, 0.35, 0.95, 0.8))):
        c.disc(180 + dx, 62 + dy, 30, colour)
    return c


IMAGES += [
    ("skin", "visual.png", visual_png, False),
]


# Free transform modes, 24-px cells: 0 keep the ratio, 1 free width and height, 2 (spare), 3 free
# corners.
def free_transform_modes_png():
    c = Canvas(96, 24)
    mark, accent = rgb(MARK), rgb(ACCENT)
    c.polyline([(4, 6), (20, 6), (20, 18), (4, 18)], 1.4, mark, closed=True)                      # ratio
    c.polyline([(9, 15), (17, 9)], 1.6, accent)
    c.polygon([(17, 9), (13, 9.5), (16.5, 13)], accent)
    c.polyline([(24 + 3, 8), (24 + 21, 8), (24 + 21, 16), (24 + 3, 16)], 1.4, mark, closed=True)  # shape
    c.polyline([(24 + 7, 12), (24 + 17, 12)], 1.6, accent)
    c.polyline([(48 + 6, 6), (48 + 18, 6), (48 + 18, 18), (48 + 6, 18)], 1.0, rgb(MARK_DISABLED), closed=True)
    c.polyline([(72 + 3, 5), (72 + 20, 8), (72 + 17, 19), (72 + 6, 17)], 1.4, mark, closed=True)  # corners
    for x, y in ((3, 5), (20, 8), (17, 19), (6, 17)):
        c.disc(72 + x, y, 2.0, accent)
    return c


IMAGES += [
    ("skin", "freetrans.png", free_transform_modes_png, False),
]


# Descreen dialog: the pattern-size strip, 60-pixel cells (0 small, 1 medium, 2 big halftone dots).
def descreen_png():
    c = Canvas(3 * 60, 60)
    for cell, (step, radius) in enumerate(((6, 1.4), (10, 2.6), (15, 4.2))):
        x0 = cell * 60
        c.rounded_rect(x0 + 4, 4, x0 + 56, 56, 4, rgb(MARK))
        for row in range(0, 52 // step + 1):
            for column in range(0, 52 // step + 1):
                x = x0 + 6 + column * step + (step // 2 if row % 2 else 0)
                y = 6 + row * step
                if x + radius < x0 + 56 and y + radius < 56:
                    c.disc(x, y, radius, rgb(SURFACE))
    return c


# Deblur dialog: the test picture that shows what the blur kernel does, black marks on white.
def blur_test_png():
    c = Canvas(96, 96)
    c.rounded_rect(0, 0, 96, 96, 0, rgb(0xFFFFFF))
    ink = rgb(0x101010)
    c.disc(20, 20, 1.5, ink)                                        # points of three sizes
    c.disc(40, 20, 3, ink)
    c.disc(64, 20, 6, ink)
    c.polyline([(8, 40), (88, 40)], 1.0, ink)                       # thin lines in three directions
    c.polyline([(8, 48), (40, 88)], 1.0, ink)
    c.polyline([(48, 48), (48, 88)], 2.0, ink)
    for i in range(5):                                              # bars getting closer
        x = 58 + i * (3 + i)
        c.rounded_rect(x, 50, x + 2, 88, 0, ink)
    return c


IMAGES += [
    ("skin", "descreen.png", descreen_png, False),
    ("skin", "blurtest.png", blur_test_png, False),
]



# Geometry dialogs. Straightening and lens strip, 24-pixel cells: 0 turn left, 1 turn right,
# 2 lines bowed inward, 3 lines bowed outward (drawn left and right of the dialogs' slider).
def turn_arrow(c, ox, clockwise, colour):
    import math
    pts = []
    for k in range(0, 15):
        a = math.radians(200 + k * 16) if clockwise else math.radians(340 - k * 16)
        pts.append((ox + 12 + 7 * math.cos(a), 13 + 7 * math.sin(a)))
    c.polyline(pts, 1.8, colour)
    tip = pts[-1]
    dx = 3 if clockwise else -3
    c.polygon([(tip[0] - 3, tip[1] - 3 + dx * 0), (tip[0] + 3, tip[1] - 3), (tip[0], tip[1] + 3)], colour)


def rotate_and_barrel_png():
    c = Canvas(96, 24)
    mark = rgb(MARK)
    turn_arrow(c, 0, False, mark)
    turn_arrow(c, 24, True, mark)
    for ox, bow in ((48, -3), (72, 3)):
        left = [(ox + 5 - bow * (1 - ((y - 12) / 7.0) ** 2), y) for y in range(5, 20)]
        right = [(ox + 19 + bow * (1 - ((y - 12) / 7.0) ** 2), y) for y in range(5, 20)]
        c.polyline(left, 1.5, mark)
        c.polyline(right, 1.5, mark)
        c.polyline([(ox + 5, 5), (ox + 19, 5)], 1.5, mark)
        c.polyline([(ox + 5, 19), (ox + 19, 19)], 1.5, mark)
    return c


# Canvas size anchor arrows, 16-pixel cells: 0 left, 1 up, 2 right, 3 down.
def anchor_arrow_png():
    c = Canvas(64, 16)
    mark = rgb(MARK)
    c.polygon([(2, 8), (9, 2), (9, 14)], mark)
    c.polyline([(8, 8), (14, 8)], 2, mark)
    c.polygon([(16 + 8, 2), (16 + 2, 9), (16 + 14, 9)], mark)
    c.polyline([(16 + 8, 8), (16 + 8, 14)], 2, mark)
    c.polygon([(32 + 14, 8), (32 + 7, 2), (32 + 7, 14)], mark)
    c.polyline([(32 + 2, 8), (32 + 8, 8)], 2, mark)
    c.polygon([(48 + 8, 14), (48 + 2, 7), (48 + 14, 7)], mark)
    c.polyline([(48 + 8, 2), (48 + 8, 8)], 2, mark)
    return c


# Content-aware resize handle: a bracket on the bottom-right corner of its 24-pixel square.
def corner_png():
    c = Canvas(24, 24)
    c.polyline([(22, 4), (22, 22), (4, 22)], 4, rgb(MARK))
    c.polyline([(22, 22), (12, 12)], 2, rgb(ACCENT))
    return c


IMAGES += [
    ("skin", "rotateandbarrel.png", rotate_and_barrel_png, False),
    ("skin", "Arrow.png", anchor_arrow_png, False),
    ("skin", "corner.png", corner_png, False),
]


# Mesh warp panel, 24-pixel cells: 0 undo/redo of the last stroke (two opposed arrows), 1 reset to
# the last undo step (a turning arrow around a dot).
def undo_reset_png():
    import math
    c = Canvas(48, 24)
    mark, accent = rgb(MARK), rgb(ACCENT)
    top = [(6 + 12 * k / 10.0, 10 - 4 * math.sin(math.pi * k / 10.0)) for k in range(11)]
    c.polyline(top, 1.6, mark)
    c.polygon([(18, 6), (21, 11), (15, 11)], mark)
    bottom = [(18 - 12 * k / 10.0, 14 + 4 * math.sin(math.pi * k / 10.0)) for k in range(11)]
    c.polyline(bottom, 1.6, accent)
    c.polygon([(6, 18), (3, 13), (9, 13)], accent)
    ring = [(24 + 12 + 7 * math.cos(math.radians(a)), 12 + 7 * math.sin(math.radians(a))) for a in range(-60, 240, 15)]
    c.polyline(ring, 1.6, mark)
    tip = ring[-1]
    c.polygon([(tip[0] - 4, tip[1] - 1), (tip[0] + 3, tip[1] - 3), (tip[0] + 1, tip[1] + 4)], mark)
    c.disc(24 + 12, 12, 2.0, accent)
    return c


# Selection cursors: a cross-hair with its hot spot at (7, 7), and beside it a mark of the mode
# (none for new, plus for add, minus for subtract); the polygon's show a small outline, the closing
# cursor a ring on it.
def selection_cursor(mark, polygon, closing=False):
    c = Canvas(32, 32)
    black, white = rgb(0x000000), rgb(0xFFFFFF)
    for (a, b) in (((7, 0), (7, 14)), ((0, 7), (14, 7))):
        c.polyline([a, b], 3, white)
    for (a, b) in (((7, 1), (7, 13)), ((1, 7), (13, 7))):
        c.polyline([a, b], 1, black)
    if polygon:
        outline = [(14, 14), (26, 16), (20, 27), (14, 14)]
        c.polyline(outline, 3, white)
        c.polyline(outline, 1, black)
    else:
        c.polyline([(14, 14), (26, 14), (26, 26), (14, 26), (14, 14)], 3, white)
        c.polyline([(14, 14), (26, 14), (26, 26), (14, 26), (14, 14)], 1, black)
    if closing:
        c.ring(14, 14, 4, 2, black)
    if mark:
        c.polyline([(22, 4), (30, 4)], 3, white)
        c.polyline([(23, 4), (29, 4)], 1, black)
        if mark == "+":
            c.polyline([(26, 0), (26, 8)], 3, white)
            c.polyline([(26, 1), (26, 7)], 1, black)
    return c


# Batch printing, 16-pixel cells: 0 add photo, 1 remove, 2 add copy, 3 add copy to all, 4 save
# size, 5 preset, 6 typed size, 7 delete preset, 8 next page, 9 previous page, 10 full-page copy.
def batch_print_png():
    c = Canvas(11 * 16, 16)
    mark, accent = rgb(MARK), rgb(ACCENT)

    def plus(ox, cx, cy, r, colour):
        c.polyline([(ox + cx - r, cy), (ox + cx + r, cy)], 1.6, colour)
        c.polyline([(ox + cx, cy - r), (ox + cx, cy + r)], 1.6, colour)

    def sheet(ox, x0, y0, x1, y1):
        c.polyline([(ox + x0, y0), (ox + x1, y0), (ox + x1, y1), (ox + x0, y1)], 1.2, mark, closed=True)

    sheet(0, 2, 4, 11, 13)                                   # 0 photo with a plus
    plus(0, 12, 4, 3, accent)
    c.polyline([(16 + 3, 8), (16 + 13, 8)], 2.0, accent)     # 1 minus
    sheet(32, 3, 3, 10, 13)                                  # 2 one copy
    plus(32, 12, 11, 3, accent)
    sheet(48, 2, 2, 8, 10)                                   # 3 copies for all
    sheet(48, 5, 5, 11, 13)
    plus(48, 13, 12, 2.5, accent)
    c.rounded_rect(64 + 2, 2, 64 + 14, 14, 1, mark)          # 4 save
    c.rounded_rect(64 + 5, 3, 64 + 11, 7, 0, rgb(SURFACE))
    sheet(80, 4, 2, 12, 14)                                  # 5 preset
    c.polyline([(80 + 6, 6), (80 + 10, 6)], 1.0, mark)
    c.polyline([(96 + 2, 12), (96 + 14, 12)], 1.4, mark)     # 6 typed size: a ruler
    for k in range(4):
        c.polyline([(96 + 3 + 3 * k, 12), (96 + 3 + 3 * k, 8)], 1.0, mark)
    c.polyline([(112 + 4, 4), (112 + 12, 12)], 2.0, accent)  # 7 delete
    c.polyline([(112 + 12, 4), (112 + 4, 12)], 2.0, accent)
    c.polygon([(128 + 5, 3), (128 + 12, 8), (128 + 5, 13)], mark)   # 8 next
    c.polygon([(144 + 11, 3), (144 + 4, 8), (144 + 11, 13)], mark)  # 9 previous
    sheet(160, 2, 1, 14, 15)                                 # 10 full page
    c.rounded_rect(160 + 4, 3, 160 + 12, 13, 0, accent)
    return c


def mask_tool_png():
    """The cut-out palette: five view modes, five tools, undo and redo (24-px cells)."""
    cells = 12
    c = Canvas(24 * cells, 24)
    ink = rgb(MARK)
    for i in range(cells):
        ox = 24 * i
        if i == 0:  # the untouched picture
            c.rounded_rect(ox + 4, 5, ox + 20, 19, 1.5, rgb(0x6FA8DC))
            c.polygon([(ox + 5, 18), (ox + 11, 10), (ox + 16, 18)], rgb(0x3C7A3C))
        elif i in (1, 2, 3, 4):  # cut-out on checks, on black and white, the mask, on a colour
            for cy in range(2):
                for cx in range(2):
                    shade = {1: (0xA0A0A0, 0xF0F0F0), 2: (0x000000, 0xFFFFFF), 3: (0x000000, 0x000000),
                             4: (0x000000, 0x000000)}[i][(cx + cy) % 2]
                    c.fill(lambda x, y: True, rgb(shade), box=(ox + 4 + 8 * cx, 4 + 8 * cy, ox + 12 + 8 * cx, 12 + 8 * cy))
            c.disc(ox + 12, 12, 5, rgb(0xFFFFFF) if i == 3 else rgb(0xE0A040))
        elif i == 5:  # area tool
            c.polyline([(ox + 4, 18), (ox + 8, 5), (ox + 19, 8), (ox + 15, 19)], 1.5, ink, closed=True)
        elif i in (6, 7, 10, 11):  # brushes: mask, re-matte, spill, feather
            c.polyline([(ox + 5, 19), (ox + 17, 6)], 3, ink)
            dot = {6: 0xFFFFFF, 7: 0x40C040, 10: 0xC040C0, 11: 0x80C0FF}[i]
            c.disc(ox + 6, 18, 3, rgb(dot))
        elif i in (8, 9):  # undo, redo
            c.ring(ox + 12, 13, 7, 5, ink)
            tip = (ox + 5, 9) if i == 8 else (ox + 19, 9)
            c.polygon([tip, (tip[0] + (4 if i == 8 else -4), tip[1] - 4), (tip[0] + (4 if i == 8 else -4), tip[1] + 4)], ink)
    return c


def picker_png():
    """The key-colour picker button: a pipette."""
    c = Canvas(24, 24)
    c.polyline([(5, 19), (15, 9)], 2.5, rgb(MARK))
    c.disc(17, 7, 4, rgb(MARK))
    c.disc(5, 19, 2, rgb(0x40C040))
    return c


# The save dialog: its five item icons in 48-px cells (project, JPEG, PNG, save over the opened
# file, other formats) and the arrow that points from the items at the preset list.
def save_items_png():
    c = Canvas(48 * 5, 48)

    def sheet(ox, colour):
        c.framed_rect(ox + 10, 6, ox + 38, 42, 3, rgb(MARK), rgb(colour), 2)

    # Project: stacked layers.
    for i, colour in enumerate((0x5C606A, 0x7A7C82, ACCENT)):
        d = 6 * i
        c.framed_rect(4 + d, 18 - d, 32 + d, 42 - d, 2, rgb(MARK), rgb(colour), 1.5)
    # JPEG: a photo with a mountain and a sun.
    sheet(48, 0x3C3F46)
    c.polygon([(48 + 12, 40), (48 + 22, 24), (48 + 30, 34), (48 + 36, 28), (48 + 36, 40)], rgb(ACCENT))
    c.disc(48 + 30, 15, 4, rgb(0xF2C14E))
    # PNG: a chequered sheet (transparency).
    sheet(96, 0x3C3F46)
    for row in range(4):
        for col in range(3):
            if (row + col) % 2 == 0:
                c.rounded_rect(96 + 12 + 8 * col, 8 + 8 * row + 2, 96 + 20 + 8 * col, 16 + 8 * row + 2, 0, rgb(0x9AA0A6))
    # Save over the opened file: a sheet and a circular arrow.
    sheet(144, 0x3C3F46)
    c.ring(144 + 24, 24, 10, 7, rgb(ACCENT))
    c.polygon([(144 + 30, 12), (144 + 38, 16), (144 + 30, 22)], rgb(ACCENT))
    # Other formats: three small sheets.
    for i in range(3):
        ox = 192 + 4 + 13 * i
        c.framed_rect(ox, 14 + 4 * (i % 2), ox + 12, 34 + 4 * (i % 2), 1.5, rgb(MARK), rgb(0x5C606A), 1.5)
    return c


def include_arrow_png():
    c = Canvas(24, 48)
    c.polygon([(2, 6), (22, 24), (2, 42), (8, 24)], rgb(MARK))
    return c


IMAGES += [
    ("skin", "undoreset.png", undo_reset_png, False),
    ("basic", "cursor145.png", lambda: selection_cursor(None, True), False),
    ("basic", "cursor146.png", lambda: selection_cursor("+", True), False),
    ("basic", "cursor147.png", lambda: selection_cursor("-", True), False),
    ("basic", "cursor148.png", lambda: selection_cursor(None, True, True), False),
    ("basic", "cursor193.png", lambda: selection_cursor(None, False), False),
    ("basic", "cursor194.png", lambda: selection_cursor("+", False), False),
    ("basic", "cursor195.png", lambda: selection_cursor("-", False), False),
    ("skin", "batchprint.png", batch_print_png, False),
    ("skin", "masktool.png", mask_tool_png, False),
    ("skin", "picker.png", picker_png, False),
    ("skin", "save.png", save_items_png, False),
    ("skin", "include.png", include_arrow_png, False),
]


def render_all():
    files = {}
    for folder, name, draw, mask in IMAGES:
        canvas = draw()
        if name.endswith(".jpg"):
            files[os.path.join(folder, name)] = jpeg_bytes(canvas)
        else:
            files[os.path.join(folder, name)] = png_bytes(canvas.width, canvas.height, canvas.rgba_bytes(mask))
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare with the files in data/ instead of writing")
    parser.add_argument("--out", help="folder that receives basic/ and skin/ (default: the project's data/)")
    args = parser.parse_args()
    root = args.out or os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data")
    files = render_all()
    if args.check:
        stale = []
        for relative, content in sorted(files.items()):
            path = os.path.join(root, relative)
            try:
                with open(path, "rb") as f:
                    if f.read() != content:
                        stale.append(relative)
            except OSError:
                stale.append(relative)
        if stale:
            print("skin images differ from the generator: " + ", ".join(stale), file=sys.stderr)
            return 1
        print("skin images match the generator (%d files)" % len(files))
        return 0
    for relative, content in sorted(files.items()):
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    print("wrote %d skin images into %s" % (len(files), os.path.normpath(root)))
    return 0


# Stereo photo panel: swap the views, side by side, red/cyan anaglyph; 24-pixel cells.
def stereo_panel_png():
    c = Canvas(72, 24)
    mark = rgb(MARK)
    c.polyline([(4, 8), (20, 8)], 2, mark)                          # swap: arrows both ways
    c.polygon([(16, 4), (21, 8), (16, 12)], mark)
    c.polyline([(4, 16), (20, 16)], 2, mark)
    c.polygon([(8, 12), (3, 16), (8, 20)], mark)
    c.framed_rect(24 + 2, 6, 24 + 11, 18, 0, mark, rgb(SURFACE))    # two views side by side
    c.framed_rect(24 + 13, 6, 24 + 22, 18, 0, mark, rgb(ACCENT))
    c.disc(48 + 9, 12, 6.5, rgb(0xD03030))                          # red and cyan overlapping
    c.disc(48 + 15, 12, 6.5, rgb(0x30C0D0, 200))
    return c


def text_tool_png():
    """The text tool's panel cells: underline, italic, bold, three alignments, line spacing,
    smoothing on and off, and the commit mark."""
    c = Canvas(24 * 10, 24)
    ink = rgb(MARK)
    # 0 underline: a U over a bar
    c.polyline([(8, 5), (8, 13), (12, 16), (16, 13), (16, 5)], 2, ink)
    c.polyline([(6, 20), (18, 20)], 1.5, ink)
    # 1 italic: a slanted stroke with serifs
    c.polyline([(24 + 14, 5), (24 + 10, 19)], 2, ink)
    c.polyline([(24 + 11, 5), (24 + 17, 5)], 1.5, ink)
    c.polyline([(24 + 7, 19), (24 + 13, 19)], 1.5, ink)
    # 2 bold: a heavy B
    c.polyline([(48 + 8, 4), (48 + 8, 20)], 3, ink)
    c.ring(48 + 12, 8, 4.5, 2, ink)
    c.ring(48 + 12, 16, 4.5, 2, ink)
    # 3-5 alignment: four lines each, ragged on the free side
    for k, align in enumerate(("left", "centre", "right")):
        ox = 24 * (3 + k)
        for row, length in enumerate((14, 9, 14, 7)):
            y = 6 + row * 4
            if align == "left":
                x0 = 5
            elif align == "centre":
                x0 = 12 - length / 2
            else:
                x0 = 19 - length
            c.polyline([(ox + x0, y), (ox + x0 + length, y)], 1.5, ink)
    # 6 line spacing: lines with a double arrow beside them
    ox = 24 * 6
    for y in (6, 12, 18):
        c.polyline([(ox + 10, y), (ox + 20, y)], 1.5, ink)
    c.polyline([(ox + 5, 5), (ox + 5, 19)], 1.5, ink)
    c.polygon([(ox + 5, 3), (ox + 2, 7), (ox + 8, 7)], ink)
    c.polygon([(ox + 5, 21), (ox + 2, 17), (ox + 8, 17)], ink)
    # 7 smoothing on: a soft disc; 8 off: a stepped square edge
    c.disc(24 * 7 + 12, 12, 7, rgb(MARK, 230))
    ox = 24 * 8
    for i in range(4):
        c.fill(lambda x, y: True, ink, box=(ox + 5 + 3 * i, 17 - 3 * i, ox + 8 + 3 * i, 20))
    # 9 commit: a 16 x 16 tick on the accent colour
    ox = 24 * 9
    c.disc(ox + 8, 8, 7.5, rgb(ACCENT, 235))
    c.polyline([(ox + 4, 8), (ox + 7, 11), (ox + 12, 5)], 2, rgb(SURFACE))
    return c


IMAGES += [
    ("skin", "3dmerge.png", stereo_panel_png, False),
    ("skin", "texttool.png", text_tool_png, False),
]


# Instant-filter gallery: the picture of a scheme whose thumbnail is not made (yet), a framed photo
# with a magic wand over it, 200 pixels square like the folder picture.
def unknown_thumb_png():
    c = Canvas(200, 200)
    c.framed_rect(14, 34, 186, 170, 8, rgb(0x4A4D55), rgb(0x2B2D33), 3)
    c.polygon([(28, 156), (78, 92), (112, 132), (136, 108), (172, 156)], rgb(0x5E7FA8))
    c.disc(140, 66, 14, rgb(0xE8C35A))
    c.polyline([(60, 150), (128, 82)], 7, rgb(MARK))
    c.polyline([(128, 82), (140, 70)], 7, rgb(ACCENT))
    for dx, dy in ((0, -18), (14, -12), (18, 2), (-12, -12)):
        c.disc(140 + dx, 70 + dy, 2.5, rgb(ACCENT))
    return c


# The inside/outside cut-out tools (24-pixel cells): 0 polygon, 1 seed, 2 stroke, 3 unused,
# 4 create (scissors), 5 show a region, 6 help; and the hue-spread handle of the chroma-key page.
def inout_tool_png():
    c = Canvas(24 * 7, 24)
    ink = rgb(MARK)
    c.polyline([(4, 18), (7, 5), (19, 8), (15, 19)], 1.5, ink, closed=True)
    ox = 24
    c.polyline([(ox + 12, 5), (ox + 12, 19)], 2, ink)
    c.polyline([(ox + 5, 12), (ox + 19, 12)], 2, ink)
    ox = 48
    c.polyline([(ox + 4, 17), (ox + 8, 9), (ox + 13, 15), (ox + 19, 6)], 2.5, ink)
    ox = 96
    c.ring(ox + 7, 17, 3.5, 2, ink)
    c.ring(ox + 17, 17, 3.5, 2, ink)
    c.polyline([(ox + 9, 14), (ox + 16, 4)], 1.5, ink)
    c.polyline([(ox + 15, 14), (ox + 8, 4)], 1.5, ink)
    ox = 120
    c.ring(ox + 12, 12, 8, 6.5, ink)
    c.disc(ox + 12, 12, 3.5, ink)
    ox = 144
    c.polyline([(ox + 8, 8), (ox + 9, 5), (ox + 12, 4), (ox + 15, 5), (ox + 16, 8), (ox + 15, 10),
                (ox + 12, 12), (ox + 12, 15)], 2, ink)
    c.disc(ox + 12, 19, 1.5, ink)
    return c


def chrome_handle_png():
    c = Canvas(13, 14)
    c.polygon([(6.5, 0), (12.5, 13), (0.5, 13)], rgb(MARK))
    c.polyline([(6.5, 2), (6.5, 12)], 1, rgb(0x000000))
    return c



# After cutting out: the action tiles' pictures in 80-px cells (change the background, blur the
# background, delete the background, separate, duplicate). Each shows the same subject, a figure,
# and what becomes of what lies around it.
def after_matting_png():
    cell = 80
    c = Canvas(cell * 5, cell)
    figure = rgb(MARK)
    sky, hill, sun = rgb(0x4F86C6), rgb(0x3E8E5A), rgb(0xF2C14E)

    def person(ox, oy, scale=1.0, colour=figure):
        c.disc(ox, oy - 14 * scale, 7 * scale, colour)
        c.polygon([(ox - 13 * scale, oy + 22 * scale), (ox - 10 * scale, oy - 2 * scale),
                   (ox, oy - 6 * scale), (ox + 10 * scale, oy - 2 * scale), (ox + 13 * scale, oy + 22 * scale)],
                  colour)

    def landscape(ox, x0, y0, x1, y1, sky_colour, hill_colour):
        c.rounded_rect(ox + x0, y0, ox + x1, y1, 3, sky_colour)
        c.polygon([(ox + x0, y1), (ox + x0, y1 - 14), (ox + x0 + 18, y1 - 26), (ox + x0 + 34, y1 - 12),
                   (ox + x1 - 14, y1 - 22), (ox + x1, y1 - 10), (ox + x1, y1)], hill_colour)

    # 0 change: the figure steps from a grey backdrop onto a landscape.
    c.rounded_rect(6, 10, 36, 52, 3, rgb(0x5C606A))
    landscape(0, 30, 22, 76, 72, sky, hill)
    c.disc(64, 32, 5, sun)
    person(52, 46, 0.9)
    c.polyline([(14, 62), (28, 62)], 3, rgb(ACCENT))
    c.polygon([(27, 56), (35, 62), (27, 68)], rgb(ACCENT))
    # 1 blur: a landscape of soft discs behind a sharp figure.
    ox = cell
    c.rounded_rect(ox + 6, 8, ox + 74, 72, 4, rgb(0x3A5F8A))
    for cx, cy, r, colour in ((22, 24, 11, 0x6FA0D8), (54, 20, 9, 0xF2C14E), (56, 52, 12, 0x4FA06A),
                              (20, 54, 10, 0x5A7FB0)):
        for k in range(4):
            c.disc(ox + cx, cy, r + 2 * (3 - k), rgb(colour, 60))
    person(ox + 40, 44)
    # 2 delete: the figure on a chequer (transparency) inside a dashed outline.
    ox = 2 * cell
    for row in range(8):
        for col in range(8):
            shade = 0x9AA0A6 if (row + col) % 2 == 0 else 0x5C606A
            c.rounded_rect(ox + 8 + 8 * col, 8 + 8 * row, ox + 16 + 8 * col, 16 + 8 * row, 0, rgb(shade))
    person(ox + 40, 44)
    # 3 separate: two sheets pulled apart, the figure on the front one.
    ox = 3 * cell
    c.framed_rect(ox + 6, 20, ox + 48, 70, 3, rgb(MARK), rgb(0x5C606A), 1.5)
    c.framed_rect(ox + 30, 8, ox + 74, 58, 3, rgb(MARK), rgb(0x3C3F46, 230), 1.5)
    person(ox + 52, 36, 0.75)
    c.polyline([(ox + 14, 12), (ox + 24, 12)], 2.5, rgb(ACCENT))
    c.polygon([(ox + 22, 7), (ox + 29, 12), (ox + 22, 17)], rgb(ACCENT))
    # 4 duplicate: two figures, one behind the other, and a plus.
    ox = 4 * cell
    person(ox + 32, 42, 1.0, rgb(0x7A7C82))
    person(ox + 46, 48, 1.0)
    c.disc(ox + 66, 16, 9, rgb(ACCENT))
    c.polyline([(ox + 61, 16), (ox + 71, 16)], 2.5, rgb(MARK))
    c.polyline([(ox + 66, 11), (ox + 66, 21)], 2.5, rgb(MARK))
    return c


IMAGES += [
    ("skin", "unknownthumb.png", unknown_thumb_png, False),
    ("skin", "inouttool.png", inout_tool_png, False),
    ("skin", "chromehandle.png", chrome_handle_png, False),
    ("skin", "aftermat.png", after_matting_png, False),
]


# The folder tree's icons, 16-px cells: 0 fixed drive, 1 CD, 2 (spare), 3 removable drive, 4 folder,
# 5 folder holding photos, 6 collapsed and 7 expanded node glyphs.
def folder_tree_png():
    c = Canvas(16 * 8, 16)
    ink, dark, folder = rgb(MARK), rgb(0x5C606A), rgb(0xE0B050)
    # 0 a drive: a flat box with a light.
    c.framed_rect(1.5, 5.5, 14.5, 11.5, 1.5, ink, dark, 1)
    c.disc(12, 8.5, 1, rgb(ACCENT))
    # 1 a disc.
    c.ring(16 + 8, 8, 6.5, 5.2, ink)
    c.disc(16 + 8, 8, 1.6, ink)
    # 3 a stick.
    ox = 48
    c.framed_rect(ox + 4.5, 1.5, ox + 11.5, 14.5, 1.5, ink, dark, 1)
    c.rounded_rect(ox + 6, 2.5, ox + 10, 5, 0.5, ink)
    for ox, photos in ((64, False), (80, True)):
        c.rounded_rect(ox + 1, 3, ox + 7, 6, 1, folder)
        c.rounded_rect(ox + 1, 4.5, ox + 15, 13.5, 1.5, folder)
        if photos:
            c.rounded_rect(ox + 8, 7, ox + 15, 13, 0.5, rgb(0xFFFFFF))
            c.polygon([(ox + 9, 12), (ox + 11.5, 9), (ox + 14, 12)], rgb(0x3E8E5A))
    c.polygon([(96 + 5, 4), (96 + 11, 8), (96 + 5, 12)], ink)
    c.polygon([(112 + 4, 5), (112 + 12, 5), (112 + 8, 11)], ink)
    return c


def nav_arrow_png(direction):
    """16 x 16 arrow of the folder page's buttons: "left", "right" or "up"."""
    c = Canvas(16, 16)
    ink = rgb(MARK)
    if direction == "up":
        c.polygon([(8, 2.5), (13.5, 8.5), (10, 8.5), (10, 13.5), (6, 13.5), (6, 8.5), (2.5, 8.5)], ink)
        return c
    points = [(2.5, 8), (8.5, 2.5), (8.5, 6), (13.5, 6), (13.5, 10), (8.5, 10), (8.5, 13.5)]
    if direction == "right":
        points = [(16 - x, y) for x, y in points]
    c.polygon(points, ink)
    return c


def new_folder_png():
    c = Canvas(16, 16)
    folder = rgb(0xE0B050)
    c.rounded_rect(1, 4, 6, 7, 1, folder)
    c.rounded_rect(1, 5.5, 13, 14, 1.5, folder)
    c.disc(12.5, 4.5, 3.5, rgb(ACCENT))
    c.polyline([(10.5, 4.5), (14.5, 4.5)], 1.3, rgb(0xFFFFFF))
    c.polyline([(12.5, 2.5), (12.5, 6.5)], 1.3, rgb(0xFFFFFF))
    return c


def favourite_png():
    c = Canvas(16, 16)
    star = [(8 + (6.5 if k % 2 == 0 else 2.8) * math.sin(math.pi * k / 5),
             8.5 - (6.5 if k % 2 == 0 else 2.8) * math.cos(math.pi * k / 5)) for k in range(10)]
    c.polygon(star, rgb(0xF2C14E))
    return c


def exif_group_icons_png():
    """The photo properties' group icons, 16-px cells: file, general, camera, GPS."""
    c = Canvas(64, 16)
    # 0 file: a sheet with a folded corner.
    c.polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], rgb(MARK))
    c.polygon([(10, 1), (13, 4), (10, 4)], rgb(0x7A7C82))
    # 1 general: a tag.
    c.polygon([(17, 2), (25, 2), (31, 8), (25, 14), (17, 14)], rgb(ACCENT))
    c.disc(20.5, 8, 1.5, rgb(MARK))
    # 2 camera: a body and its lens.
    c.rounded_rect(33, 4, 47, 14, 2, rgb(MARK))
    c.rounded_rect(36, 2, 41, 5, 1, rgb(MARK))
    c.ring(40, 9, 3.5, 2, rgb(0x2B2C30))
    # 3 GPS: a map pin.
    c.disc(56, 6, 5, rgb(0xE05A47))
    c.polygon([(51.5, 8), (60.5, 8), (56, 15)], rgb(0xE05A47))
    c.disc(56, 6, 2, rgb(MARK))
    return c


def tag_arrows_png():
    """The tag editor's arrows, 16-px cells: left, up (add the typed tag), right (take a defined tag)."""
    c = Canvas(48, 16)
    c.polygon([(13, 3), (3, 8), (13, 13)], rgb(MARK))
    c.polygon([(19, 13), (24, 3), (29, 13)], rgb(MARK))
    c.polygon([(35, 3), (45, 8), (35, 13)], rgb(MARK))
    return c


IMAGES += [
    ("skin", "foldertree.png", folder_tree_png, False),
    ("skin", "prev.png", lambda: nav_arrow_png("left"), False),
    ("skin", "next.png", lambda: nav_arrow_png("right"), False),
    ("skin", "up.png", lambda: nav_arrow_png("up"), False),
    ("skin", "newfolder.png", new_folder_png, False),
    ("skin", "fav.png", favourite_png, False),
    ("skin", "exiftag.png", exif_group_icons_png, False),
    ("skin", "arrow.png", tag_arrows_png, False),
]


# ----------------------------------------------------------------------------------------------
# The album's thumbnail list and preview: the file-type icons (20-pixel cells, cell n - 1 for image
# type n: JPEG, BMP, GIF, PNG, TIFF, TGA, PCX, camera RAW), the EXIF badge on thumbnails with
# exposure data, the camera in the corner of the empty list, and the preview's previous and next
# cursors (ids 201 and 202, 32 x 32).

def image_type_icons_png():
    c = Canvas(20 * 8, 14)
    colours = [0x3D8BFD, 0x8E6BD8, 0x2FB47C, 0x18A5B8, 0xD8943A, 0xC0566A, 0x7A8A9A, 0xE05A47]
    for i, colour in enumerate(colours):
        ox = 20 * i
        c.rounded_rect(ox + 2, 1, ox + 18, 13, 2, rgb(colour))
        # A small mark per type so that they differ beyond colour.
        if i == 0:
            c.polygon([(ox + 5, 11), (ox + 9, 5), (ox + 12, 9), (ox + 14, 7), (ox + 16, 11)], rgb(MARK))
        elif i == 7:
            c.ring(ox + 10, 7, 4, 2.2, rgb(MARK))
        else:
            for k in range(i):
                c.disc(ox + 5 + 2 * k, 10, 0.9, rgb(MARK))
            c.polyline([(ox + 5, 4), (ox + 15, 4)], 1.5, rgb(MARK))
    return c


def exif_badge_png():
    c = Canvas(28, 14)
    c.framed_rect(0, 0, 28, 14, 3, rgb(0xE6E6E6), rgb(0x2B2D33))
    # E, X, I, F as strokes.
    ink = rgb(MARK)
    c.polyline([(8, 3.5), (4, 3.5), (4, 10.5), (8, 10.5)], 1.4, ink)
    c.polyline([(4, 7), (7, 7)], 1.4, ink)
    c.polyline([(10, 3.5), (14, 10.5)], 1.4, ink)
    c.polyline([(14, 3.5), (10, 10.5)], 1.4, ink)
    c.polyline([(17, 3.5), (17, 10.5)], 1.4, ink)
    c.polyline([(24, 3.5), (20.5, 3.5), (20.5, 10.5)], 1.4, ink)
    c.polyline([(20.5, 7), (23.5, 7)], 1.4, ink)
    return c


def album_camera_png():
    c = Canvas(160, 120)
    body = rgb(0x3A3C42)
    c.rounded_rect(10, 34, 150, 112, 10, body)
    c.rounded_rect(52, 18, 108, 40, 6, body)
    c.ring(80, 73, 30, 24, rgb(0x55585F))
    c.disc(80, 73, 17, rgb(0x2B2D33))
    c.disc(72, 66, 5, rgb(0x4A4D55))
    c.rounded_rect(122, 44, 140, 54, 3, rgb(0x55585F))
    return c


def preview_cursor(pointing_left):
    c = Canvas(32, 32)
    black, white = rgb(0x000000), rgb(0xFFFFFF)
    if pointing_left:
        head = [(4, 16), (16, 5), (16, 11), (28, 11), (28, 21), (16, 21), (16, 27)]
    else:
        head = [(28, 16), (16, 5), (16, 11), (4, 11), (4, 21), (16, 21), (16, 27)]
    c.polyline(head + [head[0]], 3, white)
    c.polygon(head, black)
    return c


IMAGES += [
    ("skin", "imgtype.png", image_type_icons_png, False),
    ("skin", "exif.png", exif_badge_png, False),
    ("skin", "camera.png", album_camera_png, False),
    ("basic", "cursor201.png", lambda: preview_cursor(True), False),
    ("basic", "cursor202.png", lambda: preview_cursor(False), False),
]


# ----------------------------------------------------------------------------------------------
# The album page's toolbar: 32-pixel cells (0 menu, 1 view, 2 edit, 3 batch, 4 batch print, 5 big
# thumbnails, 6 thumbnails, 7 rows, 8 sort by name, 9 by date, 10 by change time, 11 multi-photo,
# 12 cut out by colour, 13 cut out by outline) and the notice line's envelope.

def album_tools_png():
    c = Canvas(32 * 14, 32)
    ink, accent = rgb(MARK), rgb(ACCENT)
    for i in range(14):
        ox = 32 * i
        if i == 0:
            for y in (9, 16, 23):
                c.polyline([(ox + 7, y), (ox + 25, y)], 2.4, ink)
        elif i == 1:
            c.ring(ox + 16, 16, 9, 2.2, ink)
            c.disc(ox + 16, 16, 4, accent)
        elif i == 2:
            c.polyline([(ox + 8, 24), (ox + 22, 10)], 3, ink)
            c.polygon([(ox + 6, 26), (ox + 7, 21), (ox + 11, 25)], accent)
        elif i == 3:
            for k in range(3):
                c.framed_rect(ox + 5 + 4 * k, 5 + 4 * k, ox + 19 + 4 * k, 17 + 4 * k, 1, ink, rgb(0x2B2D33))
        elif i == 4:
            c.framed_rect(ox + 6, 12, ox + 26, 24, 1.5, ink, rgb(0x2B2D33))
            c.rounded_rect(ox + 10, 5, ox + 22, 12, 1, ink)
            c.rounded_rect(ox + 10, 20, ox + 22, 28, 1, accent)
        elif i in (5, 6, 7):
            n = {5: 1, 6: 2, 7: 4}[i]
            step = 24 // n
            for r in range(n):
                for k in range(n if i != 7 else 1):
                    x0 = ox + 4 + k * step
                    y0 = 4 + r * step
                    x1 = x0 + step - 2 if i != 7 else ox + 28
                    c.rounded_rect(x0, y0, x1, y0 + step - 2, 1, ink)
        elif i in (8, 9, 10):
            c.polyline([(ox + 8, 6), (ox + 8, 26)], 2, ink)
            c.polygon([(ox + 4, 21), (ox + 12, 21), (ox + 8, 27)], ink)
            if i == 8:
                c.polyline([(ox + 15, 24), (ox + 19, 8), (ox + 23, 24)], 2, accent)
                c.polyline([(ox + 16.5, 18), (ox + 21.5, 18)], 2, accent)
            elif i == 9:
                c.framed_rect(ox + 14, 9, ox + 28, 24, 1.5, accent, rgb(0x2B2D33))
                c.polyline([(ox + 14, 13), (ox + 28, 13)], 1.5, accent)
            else:
                c.ring(ox + 21, 16, 7, 1.8, accent)
                c.polyline([(ox + 21, 11), (ox + 21, 16), (ox + 24, 18)], 1.6, accent)
        elif i == 11:
            for k in range(3):
                c.disc(ox + 10 + 6 * k, 16, 5, ink if k != 1 else accent)
        elif i == 12:
            c.rounded_rect(ox + 5, 5, ox + 27, 27, 2, rgb(0x2E6BD8))
            c.disc(ox + 16, 16, 6, ink)
        else:
            c.polyline([(ox + 8, 24), (ox + 6, 12), (ox + 16, 6), (ox + 26, 12), (ox + 24, 24), (ox + 8, 24)],
                       2, ink)
            c.disc(ox + 16, 16, 3, accent)
    return c


def album_message_png():
    c = Canvas(32, 32)
    c.framed_rect(4, 8, 28, 25, 1.5, rgb(MARK), rgb(0x2B2D33))
    c.polyline([(5, 9), (16, 18), (27, 9)], 1.8, rgb(MARK))
    c.disc(25, 9, 4, rgb(ACCENT))
    return c


IMAGES += [
    ("skin", "albumtools.png", album_tools_png, False),
    ("skin", "message.png", album_message_png, False),
]


if __name__ == "__main__":
    sys.exit(main())
