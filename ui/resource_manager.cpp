#include "ui/resource_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/own_files.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "platform/custom_cursor.h"
#include "ui/grab_cursor.h"

namespace fs = std::filesystem;

ResourceManager Resources;

ResourceManager::ResourceManager() = default;

void ResourceManager::ShowMessage(const std::u16string& message) const
{
    if (messageSink_)
        messageSink_(message);
    else
        std::fprintf(stderr, "Dorvantis Pro: %s\n", Utf16ToUtf8(message).c_str());
}

uint32_t ResourceManager::Ticks() const
{
    if (tickSource_)
        return tickSource_();
    // A 32-bit millisecond tick count that wraps like the classic one.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool ResourceManager::ReadResourceFile()
{
    std::ifstream in(programFolder / "basic" / "resource.txt", std::ios::binary);
    if (!in)
        return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    resourceText = DecodeUtf16Le(bytes.data(), bytes.size());
    return true;
}

bool ResourceManager::LoadTextTable()
{
    textTable.SetErrorReporter([this](const std::u16string& message) { ShowMessage(message); });
    const bool parsed = textTable.ParseText(resourceText);
    textTable.SetErrorReporter(nullptr);
    if (!parsed)
        return false;
    // The two texts of failures that can happen before anything else works; the table's own
    // wording wins where it has one.
    textTable.Sort();
    if (!textTable.HasKey(u"errmem"))
        textTable.Add(u"errmem", u"Not enough memory.");
    if (!textTable.HasKey(u"errinit"))
        textTable.Add(u"errinit", u"Can not init application.");
    textTable.Sort();
    return true;
}

fs::path ResourceManager::ResolveLogPath(std::u16string_view name, const fs::path& dataFolder)
{
    if (name.empty() || name.find(u'/') != std::u16string_view::npos || name.find(u'\\') != std::u16string_view::npos ||
        name == u"." || name == u".." || name.find(u'\0') != std::u16string_view::npos)
        return {};
    return dataFolder / PathFromUtf16(name);
}

bool ResourceManager::Init(const fs::path& folder)
{
    const bool started = InitSteps(folder);
    if (!started && !lastError_.empty())
        std::fprintf(stderr, "Dorvantis Pro: %s\n", lastError_.c_str());
    return started;
}

bool ResourceManager::InitSteps(const fs::path& folder)
{
    lastError_.clear();
    programFolder = folder.empty() ? ExecutableFolder() : folder;
    if (programFolder.empty()) {
        lastError_ = "the program folder cannot be found";
        return false;
    }
    textTable.Clear();
    if (!ReadResourceFile()) {
        lastError_ = "cannot read " + (programFolder / "basic" / "resource.txt").string();
        return false;
    }
    if (!LoadTextTable()) {
        lastError_ = "the text table basic/resource.txt cannot be loaded: " + Utf16ToUtf8(textTable.LastError());
        return false;
    }

    logEnabled = 0;
    logPath.clear();
    if (const char16_t* name = textTable.HasKey(u"logpath") ? textTable.LookUp(u"logpath") : nullptr) {
        const fs::path data = dataFolder_.empty() ? UserDataFolder() : dataFolder_;
        std::string error;
        logPath = ResolveLogPath(name, data);
        if (logPath.empty()) {
            std::fprintf(stderr, "Dorvantis Pro: the log name must be a plain file name; logging is off\n");
        } else if (!(dataFolder_.empty() ? EnsureOwnFolder(data, &error) : EnsureFolder(data, false, &error))) {
            std::fprintf(stderr, "Dorvantis Pro: %s; logging is off\n", error.c_str());
            logPath.clear();
        } else {
            // Each run starts a fresh log.
            std::error_code ignored;
            fs::remove(logPath, ignored);
            logEnabled = 1;
        }
    }

    if (!painter.LoadBasicImages(programFolder)) {
        lastError_ = painter.LastError();
        return false;
    }
    WriteLogLine(this, "Image resource loaded.");
    if (!CreateCustomCursor()) {
        lastError_ = "the grab cursor cannot be created";
        return false;
    }
    WriteLogLine(this, "Resource loaded.");
    return true;
}

bool ResourceManager::CreateCustomCursor()
{
    uint8_t andMask[128];
    uint8_t xorMask[128];
    BuildGrabCursorMasks(andMask, xorMask);
    cursorCreated = RegisterMonochromeCursor(IDC_GRAB, andMask, xorMask, kGrabCursorHotX, kGrabCursorHotY);
    return cursorCreated;
}

std::string FormatLogLine(uint32_t ticks, const char* text)
{
    char prefix[16];
    const int length = std::snprintf(prefix, sizeof prefix, "%08u ", ticks);
    std::string line(prefix, length);
    std::string body = text ? text : "";
    const size_t room = kLogLineLimit - line.size() - 2;
    if (body.size() > room)
        body.resize(room);
    line += body;
    line += "\r\n";
    return line;
}

void WriteLogLine(ResourceManager* manager, const char* text)
{
    if (!manager || !manager->logEnabled || manager->logPath.empty())
        return;
    // In the user's own data folder, never through a link planted there.
    const int fd = OpenOwnFileForAppend(manager->logPath);
    if (fd < 0)
        return;
    const std::string line = FormatLogLine(manager->Ticks(), text);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}
