// Translations: text tables of the same format as "resource.txt" in the program's basic/Localize
// folder. The chosen one is laid over the program's table once at start, before any window shows a
// text; a later choice is only stored and takes effect at the next start.
//
// Threads: UI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TextTable;

// Names and stored choices are at most this many units with their terminator.
constexpr size_t kLanguageNameCapacity = 256;

struct LanguageEntry {
    std::filesystem::path path;
    std::u16string name;  // the file name without ".txt"
};

struct LanguageList {
    std::vector<LanguageEntry> entries;  // sorted by file name, so that menu positions are stable
    std::u16string current;              // empty: no translation
};

// The program's list.
LanguageList& Languages();

// The translations in a folder: every regular "*.txt" file whose name is longer than the ".txt",
// sorted by file name. Names that would not fit kLanguageNameCapacity are left out (a stored
// choice could never match them). A missing folder gives an empty list.
std::vector<LanguageEntry> ListLanguages(const std::filesystem::path& folder);

// Parses the translation and replaces the texts of the keys table shares with it; keys only the
// translation has are ignored. False, with table unchanged, when the file cannot be read or parsed.
bool ApplyLanguageFile(const LanguageEntry& entry, TextTable& table);

// Reads Program "Language" (the user's value, else the machine-wide one), lists the folder into
// list and overlays the entry whose name equals the choice regardless of letter case. A choice
// without a file is cleared for this run (the setting stays). False only when the chosen file
// could not be applied (the table then keeps its texts).
bool LoadLanguage(LanguageList& list, const std::filesystem::path& folder, TextTable& table);
// The same for the program: basic/Localize of the program folder over the program's text table.
bool LoadLanguage();

// Stores the choice (empty: the built-in texts) for the next start and tells the user: "restartTosee"
// when the stored value reads back equal, otherwise "unexpect".
void StoreLanguageChoice(const std::u16string& name);
// The same check without the message: true when the value was written and reads back equal.
bool WriteLanguageChoice(LanguageList& list, const std::u16string& name);
