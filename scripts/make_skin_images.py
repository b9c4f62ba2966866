#!/usr/bin/env python3
"""Draws the program's skin images into data/basic (and data/skin).

The images are drawn from code so that they can be changed in one place and rebuilt exactly:
running the script twice gives byte-identical files (no timestamps, fixed compression).

    scripts/make_skin_images.py            write the images into data/
    scripts/make_skin_images.py --check    redraw into memory and fail when data/ differs
    scripts/make_skin_images.py --out DIR  write into DIR/basic and DIR/skin instead

Cell widths and cell counts must match ui/skin_constants.h; the toolkit checks them at start-up
and the tests compare both.

Two kinds of picture are drawn:
  - coloured images with straight alpha (frames, buttons, check boxes, handles);
  - coverage masks (digits, menu marks): B = G = R = A = coverage, the form of rendered text, so
    that the toolkit paints them in any colour through their red channel.
"""

import argparse
import math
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

    def fill(self, inside, colour, box=None):
        """Blends colour where inside(x, y) holds, with supersampled coverage per pixel."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        n = SUPERSAMPLE
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                            hits += 1
                if hits:
                    self.blend(x, y, colour, hits / (n * n))

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        def inside(px, py):
            if not (x0 <= px < x1 and y0 <= py < y1):
                return False
            cx = min(max(px, x0 + radius), x1 - radius)
            cy = min(max(py, y0 + radius), y1 - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius
        self.fill(inside, colour, (x0, y0, x1, y1))

    def framed_rect(self, x0, y0, x1, y1, radius, border, fill, width=1):
        self.rounded_rect(x0, y0, x1, y1, radius, border)
        self.rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(0, radius - width), fill)

    def polyline(self, points, thickness, colour, closed=False):
        segments = list(zip(points, points[1:]))
        if closed:
            segments.append((points[-1], points[0]))
        half = thickness / 2

        def inside(px, py):
            for (ax, ay), (bx, by) in segments:
                dx, dy = bx - ax, by - ay
                length2 = dx * dx + dy * dy
                t = 0 if length2 == 0 else max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / length2))
                qx, qy = ax + t * dx - px, ay + t * dy - py
                if qx * qx + qy * qy <= half * half:
                    return True
            return False
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1))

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
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def disc(self, cx, cy, radius, colour):
        self.fill(lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius, colour,
                  (cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1))

    def ring(self, cx, cy, outer, inner, colour):
        def inside(px, py):
            d = (px - cx) ** 2 + (py - cy) ** 2
            return inner * inner <= d <= outer * outer
        self.fill(inside, colour, (cx - outer - 1, cy - outer - 1, cx + outer + 1, cy + outer + 1))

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
    for i, width in enumerate((34, 22, 46)):
        x = 32 + sum((34, 22, 46)[:i]) + 6 * i
        c.rounded_rect(x, 10, x + width, 15, 2, rgb(0x8A8D94))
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
    for y, width in ((100, 260), (136, 200), (160, 220)):
        c.rounded_rect(270, y, 270 + width, y + (18 if y == 100 else 8), 4, rgb(MARK if y == 100 else 0x3A4654))
    return c


IMAGES += [
    ("skin", "about.png", about_png, False),
]


def render_all():
    files = {}
    for folder, name, draw, mask in IMAGES:
        canvas = draw()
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


if __name__ == "__main__":
    sys.exit(main())
