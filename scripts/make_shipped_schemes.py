#!/usr/bin/env python3
"""Writes the schemes the program ships into data/Schemes, byte for byte the same every run.

A scheme file is nothing but records, little-endian: uint32 L (the bytes after it), uint16 step id,
uint32 S (the parameter bytes), then S bytes. The blocks below are those the adjustment dialogs
record for the same settings.

    scripts/make_shipped_schemes.py            write the files
    scripts/make_shipped_schemes.py --check    fail when data/Schemes differs
"""

import os
import struct
import sys


def record(step_id, block=b""):
    return struct.pack("<IHI", 6 + len(block), step_id, len(block)) + block


def brightness_contrast(brightness, contrast):
    return record(18, struct.pack("<HHii", 12, 0, brightness, contrast))


AUTO_LEVELS = record(13, b"\x00")
AUTO_CONTRAST = record(14, b"\x00")
WHITE_BALANCE = record(15, bytes(8))

SCHEMES = {
    "Brighter.ovscm": brightness_contrast(25, 0),
    "More contrast.ovscm": brightness_contrast(0, 30),
    "Auto fix.ovscm": AUTO_LEVELS + WHITE_BALANCE + AUTO_CONTRAST,
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data", "Schemes")
    check = "--check" in sys.argv[1:]
    differ = []
    for name, data in sorted(SCHEMES.items()):
        path = os.path.join(folder, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        differ.append(name)
            except OSError:
                differ.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if differ:
        print("differs from the script: " + ", ".join(differ), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
