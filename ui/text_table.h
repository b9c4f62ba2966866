// The text table: every user-visible text of the program, looked up by key.
//
// Loaded once at start-up from "resource.txt" (UTF-16LE) in the program's basic folder; a
// translation may later be parsed into a table of its own and overlaid. Keys compare code unit by
// code unit as unsigned 16-bit values, without case folding.
//
// Threads: loading, adding and sorting happen on the UI thread before other threads read the table
// or while they only read it. LookUpText takes no lock; the only thing it writes is an entry's
// `used` mark, which is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TextEntry {
    std::u16string key;
    std::u16string text;
    std::atomic<bool> used{false};
};

class TextTable {
public:
    // Receives the complete message of a parse failure ("Error in parse string resource:'...'").
    using ErrorReporter = std::function<void(const std::u16string& message)>;

    // Parses a whole table held in memory (UTF-16 code units, no byte-order handling: a leading
    // byte-order mark is simply part of the ignored text before the marker). Adds one entry per pair
    // line, its value's escapes expanded. False when the text is empty, has no "[StringTab]" marker
    // or holds a malformed line; entries added before the malformed line stay. The table is not
    // sorted here.
    bool ParseText(std::u16string_view text);

    // Reads a UTF-16LE file whole and parses it; false when the file cannot be read or the parse
    // fails.
    bool ParseFile(const std::filesystem::path& path);

    // Appends an entry without sorting; lookups rely on a later Sort().
    void Add(std::u16string_view key, std::u16string_view text);

    // Sorts by key (unsigned code units, shorter first on a common prefix). Stable, so of two
    // entries with the same key the earlier one is found first by the binary search's first hit
    // only by chance: a lookup returns either.
    void Sort();

    // Text of the key, marking the entry used; null when the key is absent, except "errinit",
    // which then gives "Error init string".
    const char16_t* LookUp(std::u16string_view key) const;

    // The same search without marking.
    bool HasKey(std::u16string_view key) const;

    size_t Size() const { return entries_.size(); }
    const TextEntry& EntryAt(size_t index) const { return *entries_[index]; }
    void Clear() { entries_.clear(); }
    // Replaces the text of one entry (a translation laid over the table); the key stays.
    void SetText(size_t index, std::u16string_view text) { entries_[index]->text.assign(text); }

    // The message of the last parse failure, empty when the last parse succeeded.
    const std::u16string& LastError() const { return lastError_; }
    // Called with the failure message when a parse fails on a malformed line; none by default.
    void SetErrorReporter(ErrorReporter reporter) { reporter_ = std::move(reporter); }

private:
    const TextEntry* Find(std::u16string_view key) const;
    bool Fail(std::u16string message);

    std::vector<std::unique_ptr<TextEntry>> entries_;
    std::u16string lastError_;
    ErrorReporter reporter_;
};

// The design's free lookup: null table or absent key as TextTable::LookUp.
const char16_t* LookUpText(const TextTable* table, std::u16string_view key);

// The table's own escapes, applied to every value as it is parsed: "\n" is a line feed, "\r" a
// carriage return and "\\" one backslash; any other backslash stays as written. Texts are drawn as
// they are held, so only the table's own texts know escapes: a path, a file name or a received
// text put into a message shows its backslashes as written.
std::u16string ExpandTextTableEscapes(std::u16string_view value);

// Decodes UTF-16LE bytes into code units; an odd last byte is dropped.
std::u16string DecodeUtf16Le(const uint8_t* bytes, size_t count);

// Limits of the table format.
constexpr size_t kTextTableLineLimit = 1023;   // code units per line; the rest is the next line
constexpr size_t kTextTableFieldLimit = 1022;  // longer keys and values keep 1021 units and ".."
