#!/usr/bin/env python3
"""Adds a folder to the search scope in config.dat, as the search scope dialog stores it.

    road_scope.py CONFIG_DAT FOLDER

The file's layout (little-endian): u8 version, u16 n favourites, n x 2624-byte records, u16 len,
len UTF-16 units of the root folder, u16 m, m x 2048-byte indexed-folder records (1024 units, zero
filled). The folder is kept with a trailing '/', as the dialog keeps it."""
import struct
import sys


def main(argv):
    path, folder = argv[1], argv[2].rstrip("/") + "/"
    data = open(path, "rb").read()
    at = 1
    (favourites,) = struct.unpack_from("<H", data, at)
    at += 2 + favourites * 2624
    (root_units,) = struct.unpack_from("<H", data, at)
    at += 2 + root_units * 2
    (indexed,) = struct.unpack_from("<H", data, at)
    records = [data[at + 2 + i * 2048:at + 2 + (i + 1) * 2048] for i in range(indexed)]
    record = folder.encode("utf-16-le")
    if len(record) >= 2048:
        sys.exit("the folder's path is too long for config.dat")
    records.append(record + b"\0" * (2048 - len(record)))
    out = data[:at] + struct.pack("<H", len(records)) + b"".join(records)
    open(path, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv)
