#!/usr/bin/env python3
"""Writes data/basic/mpoApp2.dat, the two APP2 segments of a two-image stereo MPO file.

The first segment holds the MP index: version "0100", two images, and two 16-byte MP entries
starting 58 bytes into the segment, whose size and offset fields (62, 78, 82) the writer patches.
It must hold no 0xFF after its marker, since the writer splits the file at the first one. The
second segment holds the second image's MP attributes (version and individual number 2).
All TIFF values are little-endian; offsets count from the byte-order mark, 8 bytes in.
"""
import pathlib
import struct
import sys

DISPARITY = 0x020002           # multi-frame image, disparity type
REPRESENTATIVE = 0x20000000    # the first image is the one a plain viewer shows


def entry(tag, kind, count, value):
    return struct.pack('<HHI', tag, kind, count) + value


def segment(body):
    data = b'MPF\0' + b'II*\0' + struct.pack('<I', 8) + body
    return b'\xff\xe2' + struct.pack('>H', len(data) + 2) + data


def index_segment():
    entries_offset = 8 + 2 + 3 * 12 + 4  # from the byte-order mark: header, count, entries, next
    ifd = struct.pack('<H', 3)
    ifd += entry(0xB000, 7, 4, b'0100')
    ifd += entry(0xB001, 4, 1, struct.pack('<I', 2))
    ifd += entry(0xB002, 7, 32, struct.pack('<I', entries_offset))
    ifd += struct.pack('<I', 0)
    ifd += struct.pack('<IIIHH', REPRESENTATIVE | DISPARITY, 0, 0, 0, 0)
    ifd += struct.pack('<IIIHH', DISPARITY, 0, 0, 0, 0)
    seg = segment(ifd)
    assert len(seg) == 90 and b'\xff' not in seg[1:], seg
    return seg


def attribute_segment():
    ifd = struct.pack('<H', 2)
    ifd += entry(0xB000, 7, 4, b'0100')
    ifd += entry(0xB101, 4, 1, struct.pack('<I', 2))
    ifd += struct.pack('<I', 0)
    return segment(ifd)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = root / 'data' / 'basic' / 'mpoApp2.dat'
    data = index_segment() + attribute_segment()
    assert len(data) <= 512
    out.write_bytes(data)
    print(f'{out}: {len(data)} bytes')


if __name__ == '__main__':
    sys.exit(main())
