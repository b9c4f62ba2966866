#!/usr/bin/env python3
"""Fails on a path converted to or from text anywhere but the one lossless pair in core/text16.

A file name on Linux is bytes. The program carries paths through UTF-16 with PathToUtf16 and
PathFromUtf16 (or PathBytesToUtf16 / PathBytesFromUtf16 for raw bytes), which keep a byte that is
not UTF-8 as an escaped unit. Every other road loses such a name or ends the program:
std::filesystem::path throws when it converts UTF-16 holding an escaped byte, and the text
conversions turn the byte into U+FFFD, a file that is not there. This scans the program's sources
(every folder but tests/, whose names are plain ASCII) for those roads:

  member      path.u16string(), .u32string(), .wstring() and their generic_ forms
  from-text   text put where a path is made: UTF-16, UTF-32 or wide text (a u"", U"" or L""
              literal, a std::u16string, a QString's toStdU16String() or toStdWString(), a name
              declared in the file with such a type or declared auto from such text, the
              .data() or .c_str() of such a name, or Utf16ToUtf8(...)) or a QString's UTF-8
              (toStdString(), toUtf8(), toLocal8Bit()), in any of
                - a std::filesystem::path (or fs::path) made from it, or declared from it;
                - a path name assigned or appended to from it: p = ..., p += ..., p /= ...,
                  p.assign(...), p.append(...), p.concat(...), where p is declared a path in the
                  file or in its own header (a pointer too: *p = ...);
                - path / ... and ....replace_filename(...) / .replace_extension(...);
                - an argument of a std::filesystem function (exists, remove, rename, ...) or of
                  a file stream's constructor or open(), which make a path of it;
              a native() + Utf16ToUtf8(...) name; and u8path(...), which reads bytes as text
  to-text     Utf8ToUtf16(...) of a path's bytes: .string(), .native(), .c_str(), a path
              component (.filename(), .stem(), .extension(), .parent_path()) or the command
              line's argv / args / arg
  c-call      Utf16ToUtf8(...) or a QString's UTF-8 given to a C file call (fopen, open, remove,
              rename, unlink, stat, ...)
  qt          QString::fromStdString / fromUtf8 / fromLocal8Bit of a path's bytes, QFile's
              encodeName / decodeName, toLocalFile() turned into bytes (toStdString, toUtf8,
              toLocal8Bit), and the toolkit's file classes (QFile, QSaveFile, QFileInfo, QDir,
              ...) given a name, by construction, a static call or setFileName: the toolkit
              reads a name as UTF-8 and does not reach a file whose name is not

Text that is no path (a message, a key) still goes through the text conversions; the checker
only looks at what is a path by its form. What it cannot tell by form, and so passes unseen:
  - a name whose type is declared in another file than the one scanned and its own header: a
    wide member of another record handed to a path (fs::path(doc->name)), an assignment to a path
    member declared elsewhere (record.file = text), a QString that came from a path in another
    file and reaches a toolkit call there as a plain variable;
  - a name declared with one type in one function and another elsewhere in the same file: such
    a name counts as a path (or as text) all through the file;
  - std::filesystem's functions called unqualified (after a using-directive, or found through
    the argument's type), and a path made by a function of the program from text it was given.
Before the tree, every rule is run on a table of planted conversions and of the helper's own
forms, so a rule that stops matching fails the check too. A few places convert on purpose; they
are listed in ALLOWED with the reason.

    scripts/path_conversions.py [ROOT]      exit 1 with each place found
"""

import os
import re
import sys

# The helper itself converts, by design.
EXEMPT = {os.path.join("core", "text16.cpp")}
SKIPPED_FOLDERS = {"tests", "data", "scripts", "cmake", "tools-cache"}
# Places that convert on purpose: (file, rule, the excerpt's text).
ALLOWED = {
    # The save dialog asks whether the toolkit itself sees the chosen file (and so asked about
    # replacing it already); that question is about the toolkit's view of the name by design.
    (os.path.join("platform", "file_dialog_qt.cpp"), "qt",
     "QFileInfo::exists(ToQt(target)))"),
}

# Every pattern starts with a fixed word where it can, for the regular expression engine's quick
# search (a leading \b or look-behind makes it try every position: several times slower); that a
# match begins a word is checked by matches() instead.
PATH_TYPE = r"(?:std::filesystem::|fs::|filesystem::)path"
WIDE_TYPES = {"u16string", "u16string_view", "u32string", "wstring", "QString"}
WIDE_LITERAL = r"[uUL][\"']"
PATH_BYTES = r"\.(?:string|native|c_str|filename|stem|extension|parent_path|generic_string)\s*\(\s*\)|\bargv\b|\bargs?\b"

MEMBER = re.compile(r"\.\s*(?:generic_)?(?:u16string|u32string|wstring)\s*\(\s*\)")
# A path built from something: "fs::path(", "fs::path{", "fs::path name(", "fs::path name{",
# "fs::path name =".
PATH_BUILT = re.compile(PATH_TYPE + r"\s*(?:&\s*)?(?:\w+\s*)?(?P<open>[({=])")
PATH_DECLARED = re.compile(PATH_TYPE + r"\s*(?:const\s*)?[&*]*\s*(?P<name>\w+)\s*(?=[=;,)({\[])")
WIDE_DECLARED = re.compile(r"(?:u16string_view|u16string|u32string|wstring|QString)\b\s*(?:const\s*)?[&*]?\s*"
                           r"(?P<name>\w+)\s*(?=[=;,)({\[])")
# A name whose type its initialiser gives: "auto name =", "const auto& name(", "auto* name{".
AUTO_DECLARED = re.compile(r"auto\b\s*(?:const\s*)?[&*]*\s*(?P<name>\w+)\s*(?P<open>[=({])")
# What a wide string's own characters are reached through: the same UTF-16 as the string.
WIDE_BUFFER = re.compile(r"\s*(?:\.|->)\s*(?:data|c_str)\s*\(\s*\)$")
CHAR16_DECLARED = re.compile(r"char16_t\s*(?:const\s*)?\*\s*(?P<name>\w+)|char16_t\s+(?P<array>\w+)\s*\[")
# After a path's name: "=", "+=", "/=" (not "=="), ".assign(", ".append(", ".concat(".
ASSIGNING = r"\s*(?:(?P<op>[+/]?=)(?!=)|(?:\.|->)\s*(?:assign|append|concat)\s*(?P<open>\())"
# Members only a path has.
PATH_METHOD = re.compile(r"(?:\.|->)\s*(?:replace_filename|replace_extension)\s*\(")
NATIVE_PLUS = re.compile(r"\.native\s*\(\s*\)\s*\+\s*Utf16ToUtf8\s*\(")
U8PATH = re.compile(r"u8path\s*\(")
FS_CALL = re.compile(r"(?:std::filesystem::|fs::|filesystem::)(?!path\b|u8path\b)(?P<name>\w+)\s*\(")
STREAM_BUILT = re.compile(r"[io]?fstream\s*(?:\w+\s*)?[({]")
STREAM_DECLARED = re.compile(r"[io]?fstream\s+(?P<name>\w+)")
C_CALL = re.compile(r"(?:fopen|freopen|open|openat|creat|remove|rename|renameat|unlink|unlinkat|stat|lstat|"
                    r"access|mkdir|rmdir|opendir|realpath|truncate|chmod|utimensat|link|symlink|readlink)\s*\(")
TO_TEXT = re.compile(r"Utf8ToUtf16\s*\(")
QT_FROM = re.compile(r"QString::(?:fromStdString|fromUtf8|fromLocal8Bit)\s*\(")
QT_NAME = re.compile(r"QFile::(?:encodeName|decodeName)\s*\(")
QT_LOCAL_BYTES = re.compile(r"toLocalFile\s*\(\s*\)\s*\.\s*(?:toStdString|toUtf8|toLocal8Bit)\s*\(")
# A toolkit file object made with an argument, or one of its static calls.
QT_FILE = re.compile(r"Q(?:File|SaveFile|FileInfo|Dir|DirIterator|TemporaryFile|LockFile|ImageReader|ImageWriter)\b"
                     r"(?:\s*(?:\w+\s*)?(?P<open>[({])|::\w+\s*(?P<call>\())")
QT_SET_NAME = re.compile(r"(?:\.|->)\s*setFileName\s*\(")
# Text made UTF-16, UTF-32 or wide, or a QString's UTF-8.
WIDE_DIRECT = re.compile(WIDE_LITERAL + r"|u16string|u32string|wstring|(?:toStdU16String|toStdU32String|toStdWString"
                         r"|Utf16ToUtf8)\s*\(")
QT_BYTES = re.compile(r"(?:toStdString|toUtf8|toLocal8Bit)\s*\(")
TEXT_TO_BYTES = re.compile(r"Utf16ToUtf8\s*\(")
# Words a declaration's pattern can take for a type.
NOT_TYPES = {"return", "else", "case", "throw", "delete", "new", "goto", "co_return", "co_yield", "sizeof",
             "typename", "using", "operator", "not", "and", "or", "const"}

COMMENT_OR_LITERAL = re.compile(r"//[^\n]*|/\*[\s\S]*?(?:\*/|\Z)|\"(?:\\[\s\S]|[^\"\\\n])*[\"\n]?"
                                r"|'(?:\\[\s\S]|[^'\\\n])*['\n]?|(?m:^[ \t]*#[ \t]*include\b[^\n]*)")


def matches(pattern, text, also=""):
    """The pattern's matches that begin a word: not right after a letter, a digit, "_" or one of
    `also`."""
    for match in pattern.finditer(text):
        at = match.start()
        if at == 0:
            yield match
            continue
        c = text[at - 1]
        if not (c.isalnum() or c == "_" or c in also):
            yield match


def blank_comments(text):
    """The text with comments, #include lines and what string and character literals hold replaced
    by blanks (line breaks kept): a literal keeps its quotes and its u / U / L prefix, so that its
    kind still shows, but a path or a slash written inside it is no code."""
    def blank(match):
        token = match.group(0)
        if token[0] in "\"'":
            closed = len(token) > 1 and token[-1] == token[0]
            inside = token[1:-1] if closed else token[1:]
            return token[0] + re.sub(r"[^\n]", " ", inside) + (token[0] if closed else "")
        return re.sub(r"[^\n]", " ", token)
    return COMMENT_OR_LITERAL.sub(blank, text)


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


def operand(text, at):
    """The expression that starts at `at`: up to the statement's end, a comma outside brackets, or
    the bracket that closes around it."""
    depth = 0
    for j in range(at, len(text)):
        c = text[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return text[at:j]
            depth -= 1
        elif c == ";" or (c == "," and depth == 0):
            return text[at:j]
    return text[at:]


def arguments(arg):
    """A call's argument list split at its top-level commas."""
    parts, depth, begin = [], 0, 0
    for i, c in enumerate(arg):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth = max(0, depth - 1)
        elif c == "," and depth == 0:
            parts.append(arg[begin:i])
            begin = i + 1
    parts.append(arg[begin:])
    return parts


def statement_rest(text, at):
    end = text.find(";", at)
    return text[at:] if end < 0 else text[at:end]


def auto_initialiser(text, match):
    """What a name declared auto (AUTO_DECLARED's match) is made from."""
    if match.group("open") == "=":
        return statement_rest(text, match.end())
    return argument(text, match.end() - 1)


def wide_text(init, wide):
    """Whether an initialiser is wide text or a QString's UTF-8 directly, or names a wide name."""
    direct = top_level(init)
    return bool(WIDE_DIRECT.search(direct) or QT_BYTES.search(direct)) or init.strip() in wide


def declared_names(text):
    """(wide names, path names, stream names) declared in a text."""
    wide = {m.group("name") for m in matches(WIDE_DECLARED, text)}
    for match in matches(CHAR16_DECLARED, text):
        wide.add(match.group("name") or match.group("array"))
    paths = {m.group("name") for m in matches(PATH_DECLARED, text, ":")}
    streams = {m.group("name") for m in matches(STREAM_DECLARED, text)}
    # Names declared auto from wide text, or from a name already known to be wide (until no more
    # are found: one may be copied from another).
    autos = [(m.group("name"), auto_initialiser(text, m)) for m in matches(AUTO_DECLARED, text)]
    while True:
        more = {name for name, init in autos if name not in wide and wide_text(init, wide)}
        if not more:
            break
        wide |= more
    # Type and keyword words that the declaration patterns can take for a name.
    words = {"const", "operator", "return", "std", "QString", "path"}
    return wide - words, paths - words, streams - words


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


# What stands before a declared name: its type (with const, & and * after it), or the bracket
# of a structured binding.
TYPE_BEFORE = re.compile(r"(?:(?P<type>[\w:<>]+)\s*(?:const\s*)?(?P<marks>[&*]*)\s*|(?P<binding>auto\s*[&*]*\s*\[[^\]]*))$")


class Scan:
    """One file's code (comments and literals blanked) and the names it declares."""

    def __init__(self, code, header_code=""):
        self.code = code
        self.wide, self.paths, self.streams = declared_names(code + "\n" + header_code if header_code else code)

    def wide_name(self, name, at):
        """Whether a plain name is of a wide type where it is used at `at`: by its nearest
        declaration before that place, or by any in the file when none comes before (a member)."""
        if name not in self.wide:
            return False
        wide = None
        for use in re.finditer(re.escape(name) + r"\b(?=\s*[=;,)({\[\]:])", self.code[:at]):
            if use.start() and (self.code[use.start() - 1].isalnum() or self.code[use.start() - 1] in "_.>:"):
                continue
            before = TYPE_BEFORE.search(self.code, max(0, use.start() - 80), use.start())
            if not before:
                continue
            if before.group("binding"):
                wide = False
                continue
            kind = before.group("type")
            kind = kind[5:] if kind.startswith("std::") else kind
            if kind in NOT_TYPES or kind[:1].isdigit():
                continue
            if kind == "auto":
                declared = AUTO_DECLARED.match(self.code, before.start("type"))
                if declared and declared.group("name") == name:
                    wide = self.text(auto_initialiser(self.code, declared), declared.start())
                    continue
            wide = kind in WIDE_TYPES or (kind == "char16_t" and (
                "*" in before.group("marks") or self.code[use.end():use.end() + 2].lstrip().startswith("[")))
        return True if wide is None else wide

    def text(self, arg, at):
        """Whether what a path is made of (`arg`, used at `at`) is UTF-16/32 or wide text that did
        not go through the helper, or a QString's UTF-8."""
        plain = arg.strip()
        if "(" not in arg and plain not in self.wide and "\"" not in arg and "'" not in arg:
            return False
        direct = top_level(arg)
        if WIDE_DIRECT.search(direct) or QT_BYTES.search(direct):
            return True
        # A plain name of a wide type, or its characters; only a path made of nothing but that
        # counts.
        return direct.strip() == plain and self.wide_name(WIDE_BUFFER.sub("", plain), at)


# A parameter list, as in a function's declaration: "const Type& name", "Type name, ...".
PARAMETERS = re.compile(r"^\s*(?:const\s+)?[\w:<>]+(?:\s*<[^()]*>)?\s*[&*]*\s+\w+\s*(?:,|=|$)|^\s*const\b")


def c_call_start(code, at):
    """Whether a C file call's name at `at` is the C library's: bare, ::name or std::name, not a
    member or another namespace's."""
    if at == 0:
        return True
    c = code[at - 1]
    if c.isalnum() or c in "_.>":
        return False
    if c != ":":
        return True
    before = code[max(0, at - 7):at]
    return before.endswith("std::") or (before.endswith("::") and not re.search(r"[\w:]::$", before))


def scan_text(text, header=""):
    """[(offset, rule, excerpt)] of the direct conversions in one file's text; `header` is its own
    header's, whose declarations count too."""
    code = blank_comments(text)
    scan = Scan(code, blank_comments(header) if header else "")
    found = []

    def add(at, rule):
        line_end = text.find("\n", at)
        found.append((at, rule, text[at:line_end if line_end >= 0 else len(text)].strip()))

    for match in MEMBER.finditer(code):
        add(match.start(), "member")
    for match in matches(PATH_BUILT, code, ":"):
        if match.group("open") == "=":
            arg = statement_rest(code, match.end())
        else:
            arg = argument(code, match.end() - 1)
            if PARAMETERS.match(arg):
                continue
        if scan.text(arg, match.start()):
            add(match.start(), "from-text")
    if scan.paths:
        names = "|".join(re.escape(n) for n in sorted(scan.paths, key=len, reverse=True))
        for match in matches(re.compile(r"(?:" + names + r")" + ASSIGNING), code, ":.>"):
            if match.group("open"):
                arg = argument(code, match.end() - 1)
            else:
                arg = operand(code, match.end())
            if scan.text(arg, match.start()):
                add(match.start(), "from-text")
    # path / text and path /= text (not a comment, which is blank by now).
    at = code.find("/")
    while at >= 0:
        after = at + 1 + (code[at + 1:at + 2] == "=")
        if code[at - 1:at] not in ("/", "*") and code[at + 1:at + 2] not in ("/", "*") and \
                scan.text(operand(code, after), at):
            add(at, "from-text")
        at = code.find("/", at + 1)
    for match in PATH_METHOD.finditer(code):
        if scan.text(argument(code, match.end() - 1), match.start()):
            add(match.start(), "from-text")
    for match in matches(FS_CALL, code, ":"):
        if any(scan.text(a, match.start()) for a in arguments(argument(code, match.end() - 1))):
            add(match.start(), "from-text")
    for match in matches(STREAM_BUILT, code):
        if scan.text(arguments(argument(code, match.end() - 1))[0], match.start()):
            add(match.start(), "from-text")
    if scan.streams:
        names = "|".join(re.escape(n) for n in sorted(scan.streams, key=len, reverse=True))
        for match in matches(re.compile(r"(?:" + names + r")\s*(?:\.|->)\s*open\s*\("), code, ":.>"):
            if scan.text(arguments(argument(code, match.end() - 1))[0], match.start()):
                add(match.start(), "from-text")
    for match in NATIVE_PLUS.finditer(code):
        add(match.start(), "from-text")
    for match in matches(U8PATH, code):
        add(match.start(), "from-text")
    for match in C_CALL.finditer(code):
        if not c_call_start(code, match.start()):
            continue
        direct = top_level(argument(code, match.end() - 1))
        if TEXT_TO_BYTES.search(direct) or QT_BYTES.search(direct):
            add(match.start(), "c-call")
    for match in matches(TO_TEXT, code):
        if re.search(PATH_BYTES, argument(code, match.end() - 1)):
            add(match.start(), "to-text")
    for match in matches(QT_FROM, code):
        if re.search(PATH_BYTES, argument(code, match.end() - 1)):
            add(match.start(), "qt")
    for pattern in (QT_NAME, QT_LOCAL_BYTES):
        for match in matches(pattern, code):
            add(match.start(), "qt")
    for match in matches(QT_FILE, code):
        arg = argument(code, match.end() - 1).strip()
        # No name: a default object, a device (&buffer, this) or a declaration's parameters.
        if arg and not arg.startswith(("&", "this")) and not PARAMETERS.match(arg):
            add(match.start(), "qt")
    for match in QT_SET_NAME.finditer(code):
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
    ("from-text", "return std::filesystem::path(qs.toStdWString());"),
    ("from-text", "const auto wide = qs.toStdU16String(); std::filesystem::path p = wide;"),
    ("from-text", "auto name = Utf16ToUtf8(text); const auto& copy(name); fs::path where{copy};"),
    ("from-text", "const std::u16string text = Ask(); return std::filesystem::path(text.data());"),
    ("from-text", "const char16_t* field = Ask(); std::u16string* text = &own; fs::exists(text->c_str());"),
    # Assigned and appended to.
    ("from-text", "std::filesystem::path p; p = qs.toStdU16String();"),
    ("from-text", "void Ask(std::filesystem::path* chosen) { *chosen = dialog.selected().toStdU16String(); }"),
    ("from-text", "fs::path folder = Home(); folder += u\".jpg\";"),
    ("from-text", "fs::path p = Home(); p /= qs.toStdU16String();"),
    ("from-text", "fs::path p = Home();\np /= name;\nstd::u16string name;"),
    ("from-text", "fs::path p = Home(); p.assign(qs.toStdU16String());"),
    ("from-text", "fs::path p = Home(); p.append(Utf16ToUtf8(name));"),
    ("from-text", "target.replace_filename(qs.toStdU16String());"),
    ("from-text", "target.replace_extension(u\".png\");"),
    ("from-text", "return folder / qs.toStdU16String();"),
    # Text where a function makes a path of it.
    ("from-text", "if (std::filesystem::exists(qs.toStdU16String())) return;"),
    ("from-text", "fs::remove(qs.toStdU16String(), error);"),
    ("from-text", "std::filesystem::rename(p, qs.toStdU16String());"),
    ("from-text", "std::ifstream in(qs.toStdU16String(), std::ios::binary);"),
    ("from-text", "std::ofstream out; out.open(Utf16ToUtf8(name));"),
    # A QString's UTF-8 made a path.
    ("from-text", "const fs::path p(qs.toStdString());"),
    ("from-text", "return std::filesystem::u8path(bytes);"),
    ("from-text", "return std::filesystem::path(qs.toUtf8().toStdString());"),
    ("from-text", "fs::exists(qs.toLocal8Bit().constData());"),
    ("c-call", "FILE* f = fopen(Utf16ToUtf8(name).c_str(), \"rb\");"),
    ("c-call", "::rename(from.c_str(), qs.toUtf8().constData());"),
    ("to-text", "command.fileToOpen = Utf8ToUtf16(args[1]);"),
    ("to-text", "label = Utf8ToUtf16(entry.path().filename().string());"),
    ("to-text", "shown = Utf8ToUtf16(\n    target.native());"),
    ("qt", "files.emplace_back(url.toLocalFile().toStdString());"),
    ("qt", "return QString::fromUtf8(path.c_str());"),
    ("qt", "const QByteArray bytes = QFile::encodeName(name);"),
    ("qt", "QFile q(qs); q.remove();"),
    ("qt", "QFile::remove(QString::fromStdU16String(PathToUtf16(path)));"),
    ("qt", "if (QFileInfo(ToQt(path)).exists()) return;"),
    ("qt", "QSaveFile out; out.setFileName(name);"),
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
    # The same shapes through the helper, and text that is no path.
    "std::filesystem::path p; p = PathFromUtf16(qs.toStdU16String());",
    "fs::path p = Home(); p /= PathFromUtf16(name); p += \".jpg\";",
    "fs::path p = Home(); p.replace_filename(PathFromUtf16(qs.toStdU16String()));",
    "std::u16string text; text = qs.toStdU16String(); text.append(u\"...\");",
    "if (fs::exists(PathFromUtf16(name), error)) fs::remove(folder / \"x\", error);",
    "std::ifstream in(PathFromUtf16(name), std::ios::binary);",
    "const int rows = total / (name.size() + 1); const double share = width / 2.0;",
    "std::string bytes = Utf16ToUtf8(text); std::remove(s.begin(), s.end(), u'x');",
    "QImageReader reader(&buffer); QDir dir; QString s = QDir::separator();",
    "void Save(const QString& name, QFile::Permissions mode);",
    "const auto wide = qs.toStdU16String(); const fs::path p = PathFromUtf16(wide);",
    "const auto where = PathFromUtf16(qs.toStdU16String()); fs::path p = where; p /= where;",
    "const std::string bytes = p.string(); const fs::path q(bytes.data());",
    "auto autosave = Count(); const auto count = name.size(); fs::path p = folder / std::to_string(count);",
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
        header = ""
        if path.endswith(".cpp") and os.path.exists(os.path.join(root, path[:-4] + ".h")):
            with open(os.path.join(root, path[:-4] + ".h"), encoding="utf-8", errors="replace") as f:
                header = f.read()
        seen = set()
        for offset, rule, excerpt in scan_text(text, header):
            line = text.count("\n", 0, offset) + 1
            if (path, rule, excerpt) in ALLOWED or (line, rule) in seen:
                continue
            seen.add((line, rule))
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
