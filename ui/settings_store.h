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
// other's values and a crash never leaves half a file. Reads read the file as it is now. A file
// that is not a regular one (a pipe, a device) reads as a damaged file, without blocking, and is
// not written through.
//
// Threads: any thread; writers in this and other processes are serialised by the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
    // file cannot be written; the file then stays as it was.
    bool WriteDword(std::string_view section, std::string_view name, uint32_t value);
    bool WriteString(std::string_view section, std::string_view name, std::u16string_view value);

    // The value from the user's file (fromUser) or the machine-wide one; nothing when the file,
    // the value or a value of that type is missing.
    std::optional<uint32_t> ReadDword(std::string_view section, std::string_view name, bool fromUser = true) const;
    std::optional<std::u16string> ReadString(std::string_view section, std::string_view name,
                                             bool fromUser = true) const;

    const std::filesystem::path& UserFile() const { return userFile_; }
    const std::string& Error() const { return error_; }

private:
    bool WriteValue(std::string_view section, std::string_view name, SettingValue value);
    std::optional<SettingValue> ReadValue(std::string_view section, std::string_view name, bool fromUser) const;

    std::filesystem::path userFile_;
    std::filesystem::path systemFile_;
    std::string error_;
};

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
