// The resource manager: the program folder, the text table, the skin painter, the grab cursor and
// the optional log. One global instance, `Resources`, initialised once when the render window is
// created.
//
// Threads: Init and every change of the table run on the UI thread before other threads read them.
// WriteLogLine takes no lock; the toolkit calls it from the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "ui/skin_painter.h"
#include "ui/text_table.h"

class ResourceManager {
public:
    // Shows a failure to the user (the system message box once the platform installs one; standard
    // error until then).
    using MessageSink = std::function<void(const std::u16string& message)>;
    // Milliseconds of the tick count written at the start of each log line.
    using TickSource = std::function<uint32_t()>;

    ResourceManager();

    // Start-up: program folder (the executable's folder when `programFolder` is empty), the text
    // table from basic/resource.txt, the log, the basic skin images and the grab cursor. False on
    // the first failure; the caller then shows the text of "errinit".
    bool Init(const std::filesystem::path& programFolder = {});

    // Reads basic/resource.txt whole into resourceText; false when it cannot be read.
    bool ReadResourceFile();
    // Parses resourceText, adds "errmem" and "errinit" and sorts; false on a parse failure (the
    // message sink has then shown the offending line).
    bool LoadTextTable();

    // Creates the grab cursor (IDC_GRAB) for the run; false when the system refuses.
    bool CreateCustomCursor();
    // Why the last Init failed (for standard error; the user sees the text of "errinit").
    const std::string& LastError() const { return lastError_; }

    // Resolves the text of "logpath" to a file in the user's data folder: only a plain file name
    // is accepted (no folder part, not "." or ".."). Empty when it names anything else.
    static std::filesystem::path ResolveLogPath(std::u16string_view name, const std::filesystem::path& dataFolder);

    void SetMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }
    void SetTickSource(TickSource ticks) { tickSource_ = std::move(ticks); }
    // Where the log lives; the user's data folder by default (tests point it elsewhere).
    void SetDataFolder(const std::filesystem::path& folder) { dataFolder_ = folder; }
    void ShowMessage(const std::u16string& message) const;
    uint32_t Ticks() const;

    // Text of a key; null when absent (see LookUpText).
    const char16_t* Text(std::u16string_view key) const { return textTable.LookUp(key); }

    int logEnabled = 0;
    std::filesystem::path programFolder;  // holds basic/, skin/, Schemes/
    std::filesystem::path logPath;        // set while logEnabled
    TextTable textTable;
    SkinPainter painter;
    std::u16string resourceText;
    bool cursorCreated = false;

private:
    bool InitSteps(const std::filesystem::path& programFolder);

    MessageSink messageSink_;
    TickSource tickSource_;
    std::filesystem::path dataFolder_;
    std::string lastError_;
};

extern ResourceManager Resources;

// Appends "%08u %s\r\n" (tick count, text) to the log when logging is on; at most 2048 bytes per
// line, the text cut to fit. A log that cannot be opened or created is skipped for that line.
void WriteLogLine(ResourceManager* manager, const char* text);

// The log line for a tick count and a text, as WriteLogLine writes it.
std::string FormatLogLine(uint32_t ticks, const char* text);

constexpr size_t kLogLineLimit = 2048;
