#!/usr/bin/env python3
"""Reads what the roads need from the dialog templates and from screenshots.

  road_screen.py dialog-size DIALOG_ID           -> "W H": the dialog's pixels with its title bar
  road_screen.py control DIALOG_ID CONTROL_ID    -> "X Y W H" of the control inside the dialog
  road_screen.py curve-ends SCREENSHOT           -> "X0 Y0 X1 Y1": a curve box's two end markers
  road_screen.py find-row SCREENSHOT IMAGE X Y0 Y1 FUZZ PIXELS
                                                 -> "Y": the first row from Y0 towards Y1 where IMAGE
                                                    lies at column X with at most PIXELS pixels
                                                    differing by more than FUZZ percent; nothing when none

The templates are read from data/basic/dialogs.txt with the program's own layout rule: x and widths
times 6 / 4, y and heights times 13 / 8, rounded half up; controls sit 30 pixels lower than their
template row, below the 25-pixel title bar. Screenshots are read through ImageMagick as PPM, so no
imaging module is needed.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = os.path.join(HERE, "..", "..", "data", "basic", "dialogs.txt")
TITLE_BAR = 25
CONTROL_OFFSET = 30


def round_units(units, base, divisor):
    return int(units * base / divisor + 0.5)


def read_templates():
    dialogs = {}
    current = None
    with open(TEMPLATES, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("DIALOG "):
                head, _, rest = line.partition('"')
                caption, _, size = rest.partition('"')
                cx, cy = (int(v) for v in size.split())
                current = {"size": (cx, cy), "controls": {}}
                dialogs[int(head.split()[1])] = current
            elif line.startswith("CONTROL ") and current is not None:
                # CONTROL "Class" ID "Caption" X Y CX CY: the caption may hold spaces.
                parts = line.split('"')
                ident = int(parts[2].split()[0])
                x, y, cx, cy = (int(v) for v in parts[-1].split())
                current["controls"].setdefault(ident, (x, y, cx, cy))
            elif line == "END":
                current = None
    return dialogs


def dialog_size(ident):
    cx, cy = read_templates()[ident]["size"]
    return round_units(cx, 6, 4), round_units(cy, 13, 8) + TITLE_BAR


def control(dialog, ident):
    x, y, cx, cy = read_templates()[dialog]["controls"][ident]
    left, top = round_units(x, 6, 4), round_units(y, 13, 8) + CONTROL_OFFSET
    return left, top, round_units(cx, 6, 4), round_units(cy, 13, 8)


def read_ppm(path):
    data = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def curve_ends(path):
    """The curve box draws its two end points as the only solid 8 x 8 squares of grey 128."""
    w, h, px = read_ppm(path)

    def grey128(x, y):
        i = 3 * (y * w + x)
        return px[i] == px[i + 1] == px[i + 2] == 128

    found = []
    for y in range(h - 8):
        row = 3 * y * w
        for x in range(w - 8):
            if px[row + 3 * x] != 128 or not grey128(x, y):
                continue
            if all(grey128(x + i, y + j) for j in range(8) for i in range(8)):
                found.append((x + 4, y + 4))
    found.sort(key=lambda p: (-p[1], p[0]))
    if len(found) >= 2:
        return found[0] + found[-1]
    return None


def find_row(screenshot, image, x, y0, y1, fuzz, pixels):
    """Where a reference image (a title bar) lies in a column of the screen: a message box whose
    text takes more lines grows and stays centred, so its title bar is higher than the template
    puts it. A pixel differs when the root mean square of its channel differences passes FUZZ %,
    as ImageMagick's compare -fuzz counts it."""
    sw, sh, spx = read_ppm(screenshot)
    iw, ih, ipx = read_ppm(image)
    limit = (fuzz / 100.0 * 255) ** 2 * 3
    step = 1 if y1 >= y0 else -1
    for y in range(y0, y1 + step, step):
        if y < 0 or y + ih > sh or x < 0 or x + iw > sw:
            continue
        differing = 0
        for j in range(ih):
            srow = 3 * ((y + j) * sw + x)
            irow = 3 * j * iw
            for i in range(0, 3 * iw, 3):
                d0 = spx[srow + i] - ipx[irow + i]
                d1 = spx[srow + i + 1] - ipx[irow + i + 1]
                d2 = spx[srow + i + 2] - ipx[irow + i + 2]
                if d0 * d0 + d1 * d1 + d2 * d2 > limit:
                    differing += 1
            if differing > pixels:
                break
        if differing <= pixels:
            return y
    return None


def main(argv):
    command = argv[1]
    if command == "dialog-size":
        print(*dialog_size(int(argv[2])))
    elif command == "control":
        print(*control(int(argv[2]), int(argv[3])))
    elif command == "find-row":
        row = find_row(argv[2], argv[3], *(int(v) for v in argv[4:9]))
        if row is not None:
            print(row)
    elif command == "curve-ends":
        ends = curve_ends(argv[2])
        if ends:
            print(*ends)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
