#!/usr/bin/env python3
"""Checks that every text key the program looks up is in the shipped text table.

A key missing from data/basic/resource.txt reaches the screen as the raw key (or not at all), so
this scans the sources of app/ and ui/ for the keys they hand to the text lookup:

  - a literal first argument of the lookup helpers (Text, TextOf, TextOr, TextOrKey, TextOrEmpty,
    LookUp, Tell, ShowText, Message);
  - the step name of every history Record(...) call;
  - menu rows: Row(command, u"key") and .Tip(u"key");
  - key-shaped literals in constant tables (`kName[] = { ... };`): button, card and blend-mode rows
    (file names, formats and addresses are not key-shaped and are skipped);
  - dialog template captions in data/basic/dialogs.txt that are key-shaped (after a "#C" or "#R"
    prefix), the form in which a caption is a key.

Keys the program adds to the table itself (table.Add(u"key", ...)) and keys it asks for only after
HasKey(u"key") count as present. Each kind of
place must yield keys, so a renamed helper makes the check fail instead of passing empty.

    scripts/text_keys_used.py [--root DIR] [--list]
"""

import argparse
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import text_table  # noqa: E402

LITERAL = r'u"((?:[^"\\]|\\.)*)"'
CALL = re.compile(r'\b(?:Text|TextOf|TextOr|TextOrKey|TextOrEmpty|LookUp|Tell|ShowText|Message)\(\s*' + LITERAL)
RECORD = re.compile(r'\bRecord\((?:[^;()"]|\([^()]*\))*?' + LITERAL)
MENU_ROW = re.compile(r'\bRow\([^,()]+,\s*' + LITERAL)
MENU_TIP = re.compile(r'\.Tip\(\s*' + LITERAL)
TABLE_START = re.compile(r'\bk\w+\[\w*\]\s*=\s*\{')
TABLE_END = re.compile(r'\};\s*(//.*)?$')
BUILT_IN = re.compile(r'\b(?:table|textTable)\.Add\(\s*' + LITERAL)
# Keys the code asks for only after checking that the table has them.
OPTIONAL = re.compile(r'\bHasKey\(\s*' + LITERAL)
KEY_SHAPED = re.compile(r'^[A-Za-z][A-Za-z0-9_ ]*$')
TEMPLATE_CAPTION = re.compile(r'^(?:DIALOG \d+|CONTROL "\w+" -?\d+) "((?:[^"\\]|\\.)*)"')
# Captions the code always replaces before the dialog shows (the string prompt's title).
PLACEHOLDER_CAPTIONS = {"Title"}


def scan_sources(root):
    """{kind: {key: first place}} of the keys the C++ sources look up, and the built-in keys."""
    kinds = {"call": {}, "history": {}, "menu": {}, "table": {}}
    built_in = set()
    files = []
    for folder in ("app", "ui"):
        for pattern in ("*.cpp", "*.h"):
            files += glob.glob(os.path.join(root, folder, pattern))
    for path in sorted(files):
        in_table = False
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                place = "%s:%d" % (os.path.relpath(path, root), number)
                for kind, pattern in (("call", CALL), ("history", RECORD), ("menu", MENU_ROW), ("menu", MENU_TIP)):
                    for match in pattern.finditer(line):
                        kinds[kind].setdefault(match.group(1), place)
                for match in list(BUILT_IN.finditer(line)) + list(OPTIONAL.finditer(line)):
                    built_in.add(match.group(1))
                if TABLE_START.search(line):
                    in_table = True
                if in_table:
                    for match in re.finditer(LITERAL, line):
                        if KEY_SHAPED.match(match.group(1)):
                            kinds["table"].setdefault(match.group(1), place)
                    if TABLE_END.search(line):
                        in_table = False
    return kinds, built_in


def scan_templates(root):
    keys = {}
    path = os.path.join(root, "data", "basic", "dialogs.txt")
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            match = TEMPLATE_CAPTION.match(line)
            if not match:
                continue
            caption = match.group(1)
            if caption.startswith(("#C", "#R")):
                caption = caption[2:]
            if KEY_SHAPED.match(caption) and " " not in caption.strip() and caption not in PLACEHOLDER_CAPTIONS:
                keys.setdefault(caption, "data/basic/dialogs.txt:%d" % number)
    return keys


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
    parser.add_argument("--list", action="store_true", help="print every key found and where")
    args = parser.parse_args()
    table_path = os.path.join(args.root, "data", "basic", "resource.txt")
    try:
        shipped = {key for _, key, _ in text_table.pairs(text_table.read_lines(table_path))}
    except (OSError, ValueError) as error:
        print("%s: %s" % (table_path, error), file=sys.stderr)
        return 1
    kinds, built_in = scan_sources(args.root)
    kinds["template"] = scan_templates(args.root)
    problems = ["no %s keys found: has the way the code looks them up changed?" % kind
                for kind, keys in kinds.items() if not keys]
    used = {}
    for keys in kinds.values():
        for key, place in keys.items():
            used.setdefault(key, place)
    if args.list:
        for key in sorted(used):
            print('"%s" %s' % (key, used[key]))
    for key in sorted(used):
        if key not in shipped and key not in built_in:
            problems.append('"%s" (%s) is not in %s' % (key, used[key], os.path.normpath(table_path)))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print("%d text keys used, all in the table (%s)" %
          (len(used), ", ".join("%d %s" % (len(keys), kind) for kind, keys in kinds.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
