// The program's settings: typed values (32-bit numbers and texts) in named sections, kept per user
// in a text file under $XDG_CONFIG_HOME and read-only machine-wide under /etc/xdg.
//
// The file holds one "[section]" line per section and one "name=dword:N" or "name=string:TEXT"
// line per value, sections and names sorted, texts in UTF-8 with "\xHH" for a backslash, control
// characters and, in names, '[', ']' and '='. A file the store wrote reads back to the same bytes.
// Lines it does not understand are skipped (and dropped by the next write).
//
// Every write takes an exclusive lock (flock on "<file>.lock"), reads the file again, changes the
// one value and renames a complete new file over the old one, so two running instances keep each
// other's values and a crash never leaves half a file. Reads read the file as it is now.
//
// The user's file lives in the program's own settings folder and is read and written as
// core/own_files.h says: never through a link, and only in a folder of the user's that no one else
// may write. What the reader refuses is never written over. A file of the user's that it cannot
// take (larger than 16 MiB, or one the user may not read) is moved aside whole as
// "settings.damaged" and the settings start afresh; anything else at the name (a link, a pipe or
// device, another user's file) stays as it is, reads as no values, and no setting is written in its
// place. Either is recorded once as a notice for the user (TakeSettingsNotices). A write that would
// make the file larger than the reader takes is refused. The machine-wide file is only read; a pipe
// or device there reads as no values, without blocking.
//
// Threads: any thread; writers in this and other processes are serialised by the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One value: a number and a text are different values; a read of the wrong type finds nothing.
using SettingValue = std::variant<uint32_t, std::string>;
// section -> name -> value; texts are UTF-8.
using SettingsMap = std::map<std::string, std::map<std::string, SettingValue>>;

// Reads the file format above; bad lines are skipped.
SettingsMap ParseSettings(std::string_view text);
std::string SerializeSettings(const SettingsMap& settings);

class SettingsStore {
public:
    SettingsStore(std::filesystem::path userFile, std::filesystem::path systemFile);

    // Sets one value in the user's file. False (with Error()) when the folder, the lock or the
    // file cannot be written, or the file is refused and left as it is; the file then stays as it
    // was.
    bool WriteDword(std::string_view section, std::string_view name, uint32_t value);
    bool WriteString(std::string_view section, std::string_view name, std::u16string_view value);

    // The value from the user's file (fromUser) or the machine-wide one; nothing when the file,
    // the value or a value of that type is missing.
    std::optional<uint32_t> ReadDword(std::string_view section, std::string_view name, bool fromUser = true) const;
    std::optional<std::u16string> ReadString(std::string_view section, std::string_view name,
                                             bool fromUser = true) const;

    // What a start does before anything else with the user's file: makes the settings folder (a
    // folder of another user's is refused) and moves a file the reader refuses aside, as a write
    // would. False (with Error()) when the folder is refused or the file is left as it is.
    bool KeepRefusedFileAside();

    const std::filesystem::path& UserFile() const { return userFile_; }
    const std::string& Error() const { return error_; }

private:
    // The user's file under the writers' lock (into *settings when not null); false (with Error(),
    // *usable false) when it is refused and left as it is; a file moved aside reads as an empty one.
    bool ReadUserFile(SettingsMap* settings, bool* usable);
    bool WriteValue(std::string_view section, std::string_view name, SettingValue value);
    std::optional<SettingValue> ReadValue(std::string_view section, std::string_view name, bool fromUser) const;

    std::filesystem::path userFile_;
    std::filesystem::path systemFile_;
    std::string error_;
};

// What became of a user's settings file that the reader refuses, to be told to the user once.
struct SettingsNotice {
    std::filesystem::path file;
    std::filesystem::path keptAs;  // where it was moved, byte for byte; empty: it was left as it is
    std::string why;               // the reader's reason, with the file's path
};
// The notices recorded since the last call, oldest first; a file left as it is for the same reason
// is recorded once a run.
std::vector<SettingsNotice> TakeSettingsNotices();
// Called after each new notice, on the thread whose read or write recorded it; empty for none.
void SetSettingsNoticeHandler(std::function<void()> handler);

// The store of this user: UserConfigFolder()/settings and SystemConfigFolder()/settings, taken
// from the environment at each call.
SettingsStore UserSettings();

// Settings in the program's terms. The writers return false on failure (callers may ignore it).
bool WriteSettingDword(std::string_view subkey, std::string_view name, uint32_t value);
bool WriteSettingString(std::string_view subkey, std::string_view name, std::u16string_view value);
// The stored number, or fallback when it is missing.
uint32_t ReadSettingDword(std::string_view subkey, std::string_view name, uint32_t fallback, bool fromUser = true);
// Copies fallback (when given) into out first, so out holds it when nothing is read; then the
// stored text. A text that does not fit capacity units with its terminator keeps its first
// capacity - 3 units followed by "..". True when a value was read.
bool ReadSettingString(std::string_view subkey, std::string_view name, const char16_t* fallback, char16_t* out,
                       size_t capacity, bool fromUser = true);
// Copies text into out (capacity units, terminator included), cut as above.
void CopyTextTruncated(char16_t* out, size_t capacity, std::u16string_view text);
