#!/usr/bin/env python3
"""Reads and edits the program's text table, data/basic/resource.txt.

The table is UTF-16LE with CR LF line ends: comment lines, the "[StringTab]" marker, then one
"key"="value" pair a line. This script keeps that form so that no editor has to.

    scripts/text_table.py check              parse like the program; fail on malformed lines,
                                             empty values and keys defined twice
    scripts/text_table.py list               print every pair as UTF-8
    scripts/text_table.py get KEY            print one value
    scripts/text_table.py set KEY VALUE      change a value, or append the pair at the end
    scripts/text_table.py --table FILE ...   another table (a translation) instead

Values are written as given: \\n stays a backslash and an n, which the program turns into a line
break where it draws text on several lines.
"""

import argparse
import os
import sys

MARKER = "[StringTab]"
DEFAULT_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data", "basic", "resource.txt")


def read_lines(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-16-le")
    return text.lstrip("\ufeff").split("\r\n")


def write_lines(path, lines):
    text = "\ufeff" + "\r\n".join(lines)
    if not text.endswith("\r\n"):
        text += "\r\n"
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(text.encode("utf-16-le"))
    os.replace(tmp, path)


def parse_pair(line):
    """(key, value) of a pair line, None for lines the program ignores; ValueError when malformed."""
    if len(line) <= 7 or not line.startswith('"'):
        return None
    end = 1
    while end < len(line) and line[end] not in '"=':
        end += 1
    last = line.rfind('"')
    if end >= len(line) or line[end] != '"' or line[end + 1:end + 3] != '="' or last <= end + 3:
        raise ValueError("malformed line: " + line)
    return line[1:end], line[end + 3:last]


def pairs(lines):
    """(index, key, value) of every pair after the marker; raises ValueError like the program."""
    try:
        start = next(i for i, line in enumerate(lines) if MARKER in line)
    except StopIteration:
        raise ValueError("no " + MARKER + " marker")
    out = []
    for index in range(start + 1, len(lines)):
        pair = parse_pair(lines[index])
        if pair:
            out.append((index, pair[0], pair[1]))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--table", default=DEFAULT_TABLE)
    parser.add_argument("command", choices=["check", "list", "get", "set"])
    parser.add_argument("key", nargs="?")
    parser.add_argument("value", nargs="?")
    args = parser.parse_args()
    lines = read_lines(args.table)
    try:
        found = pairs(lines)
    except ValueError as error:
        print("%s: %s" % (args.table, error), file=sys.stderr)
        return 1

    if args.command == "check":
        seen = {}
        problems = []
        for index, key, _ in found:
            if key in seen:
                problems.append('key "%s" defined twice (lines %d and %d)' % (key, seen[key] + 1, index + 1))
            seen[key] = index
        for problem in problems:
            print("%s: %s" % (args.table, problem), file=sys.stderr)
        if not problems:
            print("%s: %d texts" % (os.path.normpath(args.table), len(found)))
        return 1 if problems else 0
    if args.command == "list":
        for _, key, value in found:
            print('"%s"="%s"' % (key, value))
        return 0
    if not args.key:
        parser.error("a key is needed")
    if args.command == "get":
        for _, key, value in found:
            if key == args.key:
                print(value)
                return 0
        return 1
    if args.value is None or args.value == "":
        parser.error("set needs a value that is not empty")
    if any(c in args.key for c in '"=\r\n') or any(c in args.value for c in "\r\n"):
        parser.error("keys hold no quotes, equals signs or line breaks; values no line breaks")
    line = '"%s"="%s"' % (args.key, args.value)
    for index, key, _ in found:
        if key == args.key:
            lines[index] = line
            break
    else:
        while lines and lines[-1] == "":
            lines.pop()
        lines.append(line)
    write_lines(args.table, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
