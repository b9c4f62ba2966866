// The font families installed on the system, for the text tool's font menu: the families fontconfig
// knows, as the Qt font database lists them. Generic names the database adds on its own ("Sans
// Serif", "Serif", "Monospace"), which are no family of their own, and private families are left
// out; everything else is reported once, by its plain name (a family installed from two foundries
// is one family to the user), with what the caller needs to decide on it.
//
// Threads: UI thread (needs the GUI application object).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// GDI character sets the callers keep with a face.
constexpr int32_t kCharsetDefault = 0;
constexpr int32_t kCharsetSymbol = 2;

struct FontFamilyInfo {
    std::u16string name;
    bool scalable = true;              // false: a bitmap-only family
    int32_t charset = kCharsetDefault;  // kCharsetSymbol when the family covers only symbols
};

// The families in the database's order; empty when there is no GUI application.
std::vector<FontFamilyInfo> SystemFontFamilies();
