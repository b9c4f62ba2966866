// Dialog templates: the layout source of every sprite dialog. Each dialog names its id, caption
// (usually a text-table key), size and controls (class, id, caption, rectangle) in dialog units;
// the toolkit lays them out with fixed base units of 6 x 13 pixels, as a template in the program's
// own 8-point dialog font is laid out at 96 DPI.
//
// The templates live in a UTF-8 text resource, basic/dialogs.txt:
//
//   # comment lines and blank lines, kept with the dialog that follows them
//   DIALOG 132 "title" 292 94
//   FONT 8 400 0 "MS Shell Dlg"                 (optional: points, weight, italic, face)
//   CONTROL "Button" 1 "OK" 119 73 50 14        (class, id, caption, x, y, width, height)
//   END
//
// Strings are quoted, a quote inside one is doubled; fields are separated by one space and every
// line ends with a line feed. Numbers are plain decimals. The reader accepts only this canonical
// form, so that writing a parsed resource back gives the same bytes.
//
// Threads: the parser and the layout are pure functions. The program's loaded set is read and
// replaced on the UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_types.h"

struct DialogItemTemplate {
    std::string className;
    int32_t id = 0;
    std::u16string caption;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
    std::vector<std::string> leadingComments;  // lines before the DIALOG line, without line feeds
    int32_t id = 0;
    std::u16string caption;
    int32_t cx = 0, cy = 0;
    bool hasFont = false;  // without a FONT line: 8 points, weight 400, "Tahoma"
    int32_t points = 8;
    int32_t weight = 400;
    int32_t italic = 0;
    std::u16string face = u"Tahoma";
    std::vector<DialogItemTemplate> items;
};

struct DialogTemplateSet {
    std::vector<DialogTemplate> dialogs;
    std::vector<std::string> trailingComments;

    // The dialog with that id; null when there is none.
    const DialogTemplate* Find(int32_t id) const;
};

// Limits of the resource: anything beyond them is refused, never cut.
constexpr size_t kMaxDialogTemplates = 4096;
constexpr size_t kMaxTemplateItems = 256;
constexpr size_t kMaxTemplateCaption = 1024;   // UTF-16 units
constexpr size_t kMaxTemplateClassName = 64;
constexpr size_t kMaxTemplateLine = 8192;      // bytes
constexpr int32_t kMaxTemplateDialogUnits = 32767;

// Parses a whole resource. False, with a message naming the line in *error and *out untouched, on
// the first malformed line, a duplicate dialog id or a value outside the limits.
bool ParseDialogTemplates(std::string_view text, DialogTemplateSet* out, std::string* error);
// The canonical text of a set: ParseDialogTemplates of it gives the same set back.
std::string WriteDialogTemplates(const DialogTemplateSet& set);

// Base units of the layout in pixels.
constexpr int kDialogBaseUnitX = 6;
constexpr int kDialogBaseUnitY = 13;

// A dialog laid out in pixels: the client size and each item's rectangle in client coordinates.
struct DialogLayout {
    int clientWidth = 0;
    int clientHeight = 0;
    std::vector<RECT> items;
};
// Dialog units to pixels: round(units x base / 4) horizontally and round(units x base / 8)
// vertically, round(v) being (int)(v + 0.5).
DialogLayout DialogTemplateLayout(const DialogTemplate& dialog);

// The program's templates, read from basic/dialogs.txt of the resource manager's program folder on
// first use. Null when the file cannot be read or parsed (DialogTemplatesError() says why).
const DialogTemplateSet* DialogTemplates();
const std::string& DialogTemplatesError();
// Replaces the program's templates (tests, and a reload after the program folder changed). A null
// set makes the next DialogTemplates() read the file again.
void SetDialogTemplates(std::unique_ptr<DialogTemplateSet> set);
// Reads and parses a resource file; false with a message in *error.
bool LoadDialogTemplateFile(const std::filesystem::path& path, DialogTemplateSet* out, std::string* error);
