#!/usr/bin/env python3
"""Fails on a path converted to or from text anywhere but the one lossless pair in core/text16.

A file name on Linux is bytes. The program carries paths through UTF-16 with PathToUtf16 and
PathFromUtf16 (or PathBytesToUtf16 / PathBytesFromUtf16 for raw bytes), which keep a byte that is
not UTF-8 as an escaped unit. Every other road loses such a name or ends the program:
std::filesystem::path throws when it converts UTF-16 holding an escaped byte, and the text
conversions turn the byte into U+FFFD, a file that is not there. This scans the program's sources
(every folder but tests/, whose names are plain ASCII) for those roads:

  member      path.u16string(), .u32string(), .wstring() and their generic_ forms
  from-text   a std::filesystem::path (or fs::path) made from UTF-16, UTF-32 or wide text: a u"",
              U"" or L"" literal, a std::u16string, a QString's toStdU16String(), a name declared
              in the same file with such a type, or Utf16ToUtf8(...); a path declared from those;
              path / u"..." and path / Utf16ToUtf8(...); a native() + Utf16ToUtf8(...) name
  to-text     Utf8ToUtf16(...) of a path's bytes: .string(), .native(), .c_str(), a path
              component (.filename(), .stem(), .extension(), .parent_path()) or the command
              line's argv / args / arg
  qt          QString::fromStdString / fromUtf8 / fromLocal8Bit of a path's bytes, QFile's
              encodeName / decodeName, and toLocalFile() turned into bytes (toStdString, toUtf8,
              toLocal8Bit)

Text that is no path (a message, a key) still goes through the text conversions; the checker
only looks at what is a path by its form, so a conversion hidden behind a plain variable of a
type declared elsewhere passes unseen. Before the tree, every rule is run on a table of planted
conversions and of the helper's own forms, so a rule that stops matching fails the check too.

    scripts/path_conversions.py [ROOT]      exit 1 with each place found
"""

import os
import re
import sys

# The helper itself converts, by design.
EXEMPT = {os.path.join("core", "text16.cpp")}
SKIPPED_FOLDERS = {"tests", "data", "scripts", "cmake", "tools-cache"}

PATH_TYPE = r"(?:\bstd::filesystem::|\bfs::|\bfilesystem::)path"
WIDE_TYPE = r"(?:std::)?(?:u16string_view|u16string|u32string|wstring|QString)\b"
WIDE_LITERAL = r"(?:\bu|\bU|\bL)[\"']"
PATH_BYTES = r"\.(?:string|native|c_str|filename|stem|extension|parent_path|generic_string)\s*\(\s*\)|\bargv\b|\bargs?\b"
HELPER = re.compile(r"\bPath(?:Bytes)?(?:From|To)Utf16\s*\(")

MEMBER = re.compile(r"\.\s*(?:generic_)?(?:u16string|u32string|wstring)\s*\(\s*\)")
# A path built from something: "fs::path(", "fs::path{", "fs::path name(", "fs::path name{",
# "fs::path name =".
PATH_BUILT = re.compile(PATH_TYPE + r"\s*(?:&\s*)?(?:\w+\s*)?(?P<open>[({=])")
WIDE_DECLARED = re.compile(WIDE_TYPE + r"\s*(?:const\s*)?[&*]?\s*(?P<name>\w+)\s*(?=[=;,)({\[])")
CHAR16_DECLARED = re.compile(r"\bchar16_t\s*(?:const\s*)?\*\s*(?P<name>\w+)|\bchar16_t\s+(?P<array>\w+)\s*\[")
SLASH_WIDE = re.compile(r"(?<![/*])/=?\s*(?:" + WIDE_LITERAL + r"|Utf16ToUtf8\s*\()")
NATIVE_PLUS = re.compile(r"\.native\s*\(\s*\)\s*\+\s*Utf16ToUtf8\s*\(")
TO_TEXT = re.compile(r"\bUtf8ToUtf16\s*\(")
QT_FROM = re.compile(r"\bQString::(?:fromStdString|fromUtf8|fromLocal8Bit)\s*\(")
QT_NAME = re.compile(r"\bQFile::(?:encodeName|decodeName)\s*\(")
QT_LOCAL_BYTES = re.compile(r"\btoLocalFile\s*\(\s*\)\s*\.\s*(?:toStdString|toUtf8|toLocal8Bit)\s*\(")


def blank_comments(text):
    """The text with comments replaced by blanks (line breaks kept), strings left as they are."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            # A string or character literal, escapes included (raw strings are not used here).
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def argument(text, open_at):
    """The text between the bracket at open_at and its partner (or the statement's end)."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    depth = 0
    for j in range(open_at, len(text)):
        c = text[j]
        if c in pairs:
            depth += 1
        elif c in ")}]":
            depth -= 1
            if depth == 0:
                return text[open_at + 1:j]
        elif c == ";" and depth <= 1:
            return text[open_at + 1:j]
    return text[open_at + 1:]


def statement_rest(text, at):
    end = text.find(";", at)
    return text[at:] if end < 0 else text[at:end]


def wide_names(text):
    names = set()
    for match in WIDE_DECLARED.finditer(text):
        names.add(match.group("name"))
    for match in CHAR16_DECLARED.finditer(text):
        names.add(match.group("name") or match.group("array"))
    # Type and keyword words that the declaration pattern can take for a name.
    return names - {"const", "operator", "return", "std", "QString"}


def top_level(arg):
    """The argument with the arguments of the calls in it left out: what a call returns is its own
    business, only what the path is made of directly counts. Parentheses that only group stay."""
    out = []
    depth = 0
    for i, c in enumerate(arg):
        if depth:
            depth += {"(": 1, ")": -1}.get(c, 0)
            continue
        if c == "(" and re.search(r"[\w>]\s*$", "".join(out[-40:])):
            depth = 1
            out.append("()")
            continue
        out.append(c)
    return "".join(out)


def from_wide(arg, names):
    """Whether a path's argument is UTF-16/32 or wide text that did not go through the helper."""
    direct = top_level(arg)
    if re.search(WIDE_LITERAL, direct) or re.search(r"(?:std::)?(?:u16string|u16string_view|u32string|wstring)\b", direct):
        return True
    if re.search(r"\btoStdU16String\s*\(|\bUtf16ToUtf8\s*\(", direct):
        return True
    # A plain name of a wide type declared in the file; names are not scoped, so only a path made
    # of nothing but that name counts.
    return direct.strip() in names


# A parameter list, as in a function's declaration: "const Type& name", "Type name, ...".
PARAMETERS = re.compile(r"^\s*(?:const\s+)?[\w:<>]+(?:\s*<[^()]*>)?\s*[&*]*\s+\w+\s*(?:,|=|$)|^\s*const\b")


def scan_text(text, names=None):
    """[(offset, rule, excerpt)] of the direct conversions in one file's text."""
    text = blank_comments(text)
    if names is None:
        names = wide_names(text)
    found = []

    def add(at, rule):
        line_end = text.find("\n", at)
        found.append((at, rule, text[at:line_end if line_end >= 0 else len(text)].strip()))

    for match in MEMBER.finditer(text):
        add(match.start(), "member")
    for match in PATH_BUILT.finditer(text):
        opener = match.group("open")
        if opener == "=":
            arg = statement_rest(text, match.end())
        else:
            arg = argument(text, match.end() - 1)
            if PARAMETERS.match(arg):
                continue
        if from_wide(arg, names):
            add(match.start(), "from-text")
    for pattern in (SLASH_WIDE, NATIVE_PLUS):
        for match in pattern.finditer(text):
            add(match.start(), "from-text")
    for match in TO_TEXT.finditer(text):
        if re.search(PATH_BYTES, argument(text, match.end() - 1)):
            add(match.start(), "to-text")
    for match in QT_FROM.finditer(text):
        if re.search(PATH_BYTES, argument(text, match.end() - 1)):
            add(match.start(), "qt")
    for pattern in (QT_NAME, QT_LOCAL_BYTES):
        for match in pattern.finditer(text):
            add(match.start(), "qt")
    return sorted(set(found))


# Planted conversions each rule must find, and forms that must pass.
PLANTED = [
    ("member", "const std::u16string text = path.u16string();"),
    ("member", "std::wstring w = folder.filename().generic_wstring();"),
    ("from-text", "const std::filesystem::path p(std::u16string(doc->path));"),
    ("from-text", "*chosen = std::filesystem::path(file.toStdU16String());"),
    ("from-text", "return fs::path(u\"/tmp/x.jpg\");"),
    ("from-text", "std::u16string name = Ask(); fs::path where = name;"),
    ("from-text", "const char16_t* field = block.outputPath; fs::path out{field};"),
    ("from-text", "fs::path target = folder / u\"out.jpg\";"),
    ("from-text", "fs::path made(Utf16ToUtf8(text));"),
    ("from-text", "const fs::path target = folder / (name.native() + Utf16ToUtf8(extension));"),
    ("to-text", "command.fileToOpen = Utf8ToUtf16(args[1]);"),
    ("to-text", "label = Utf8ToUtf16(entry.path().filename().string());"),
    ("to-text", "shown = Utf8ToUtf16(\n    target.native());"),
    ("qt", "files.emplace_back(url.toLocalFile().toStdString());"),
    ("qt", "return QString::fromUtf8(path.c_str());"),
    ("qt", "const QByteArray bytes = QFile::encodeName(name);"),
]
CLEAN = [
    "const std::u16string text = PathToUtf16(path);",
    "*chosen = PathFromUtf16(file.toStdU16String());",
    "const fs::path where = PathFromUtf16(name);",
    "fs::path target = folder / \"out.jpg\";",
    "ShowMessage(Utf8ToUtf16(error.message()));",
    "volume.name = storage.name().toStdU16String();",
    "const double half = width / 2; // fs::path(u\"in a comment\")",
    "const std::string text = \"fs::path(u\\\"in a string\\\")\";",
    "std::u16string label = PathToUtf16(entry.path().filename());",
    "const QUrl url(QString::fromUtf8(address.data(), size));",
]


def self_test():
    failures = []
    for rule, code in PLANTED:
        rules = [found[1] for found in scan_text(code)]
        if rule not in rules:
            failures.append("the %s rule misses: %s" % (rule, code))
    for code in CLEAN:
        found = scan_text(code)
        if found:
            failures.append("a helper form is taken for a direct conversion (%s): %s" % (found[0][1], code))
    return failures


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [s for s in subfolders
                             if s not in SKIPPED_FOLDERS and not s.startswith((".", "build"))]
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.normpath(os.path.join(relative, name))
                if path not in EXEMPT:
                    yield path


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = self_test()
    scanned = 0
    for path in source_files(root):
        scanned += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for offset, rule, excerpt in scan_text(text):
            line = text.count("\n", 0, offset) + 1
            problems.append("%s:%d: %s: %s" % (path, line, rule, excerpt))
    if scanned == 0:
        problems.append("no source file found under " + root)
    for problem in problems:
        print(problem)
    if problems:
        print("Paths go to and from text only through PathToUtf16 / PathFromUtf16 (core/text16.h).")
        return 1
    print("%d source files: every path goes through the lossless conversions" % scanned)
    return 0


if __name__ == "__main__":
    sys.exit(main())
