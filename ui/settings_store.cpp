#include "ui/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "core/own_files.h"
#include "core/program_folders.h"
#include "core/scoped_fd.h"
#include "core/text16.h"

namespace {

constexpr std::string_view kDwordTag = "dword:";
constexpr std::string_view kStringTag = "string:";

bool MustEscape(unsigned char c, bool inName)
{
    return c < 0x20 || c == 0x7F || c == '\\' || (inName && (c == '[' || c == ']' || c == '='));
}

std::string Escape(std::string_view text, bool inName)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Runs of plain bytes go over whole: a value may be megabytes long.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!MustEscape(c, inName))
            continue;
        out.append(text.data() + plain, i - plain);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the escapes the writer makes are accepted, so that what is read writes back the same.
bool Unescape(std::string_view text, bool inName, std::string* out)
{
    out->clear();
    out->reserve(text.size());
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            if (MustEscape(c, inName))
                return false;
            continue;
        }
        out->append(text.data() + plain, i - plain);
        if (text.size() - i < 4 || text[i + 1] != 'x')
            return false;
        const int high = HexDigit(text[i + 2]);
        const int low = HexDigit(text[i + 3]);
        if (high < 0 || low < 0)
            return false;
        const unsigned char value = static_cast<unsigned char>(high * 16 + low);
        if (!MustEscape(value, inName))
            return false;
        *out += static_cast<char>(value);
        i += 3;
        plain = i + 1;
    }
    out->append(text.data() + plain, text.size() - plain);
    return true;
}

bool ParseDword(std::string_view text, uint32_t* value)
{
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// Far more than any settings file the program writes; a larger one is damaged, and the writer
// never makes one.
constexpr uint64_t kMaxSettingsBytes = uint64_t{16} << 20;

// The machine-wide file's text, or nothing when it is missing, unreadable, too large or not a
// regular file. Opened without blocking: a pipe or a device in the file's place would otherwise stop
// the start before any window shows. Such a file reads as a damaged one: none of its values are
// taken.
std::string ReadSystemFile(const std::filesystem::path& path)
{
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMaxSettingsBytes)
        return {};
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // shrunk meanwhile: what was read is the file
        have += static_cast<size_t>(got);
    }
    text.resize(have);
    return text;
}

std::mutex g_noticeLock;
std::vector<SettingsNotice> g_notices;
std::function<void()> g_noticeHandler;
// Reasons a file was left as it is that were recorded in this run: each is told once.
std::set<std::string> g_leftTold;

void RecordNotice(SettingsNotice notice)
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(g_noticeLock);
        if (notice.keptAs.empty() && !g_leftTold.insert(notice.file.string() + "\n" + notice.why).second)
            return;
        g_notices.push_back(std::move(notice));
        handler = g_noticeHandler;
    }
    if (handler)
        handler();
}

// Holds the writers' lock of a settings file for its lifetime.
class WriterLock {
public:
    explicit WriterLock(const std::filesystem::path& file)
    {
        const std::filesystem::path lockPath = file.string() + ".lock";
        fd_ = OpenOwnLockFile(lockPath, &error_);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = "cannot lock " + lockPath.string() + ": " + std::strerror(errno);
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~WriterLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

} // namespace

SettingsMap ParseSettings(std::string_view text)
{
    SettingsMap settings;
    std::map<std::string, SettingValue>* section = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::string name;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = Unescape(line.substr(1, line.size() - 2), true, &name) ? &settings[name] : nullptr;
            continue;
        }
        const size_t equals = line.find('=');
        if (!section || equals == std::string_view::npos || equals == 0 ||
            !Unescape(line.substr(0, equals), true, &name))
            continue;
        const std::string_view rest = line.substr(equals + 1);
        if (rest.substr(0, kDwordTag.size()) == kDwordTag) {
            uint32_t number = 0;
            if (ParseDword(rest.substr(kDwordTag.size()), &number))
                (*section)[name] = number;
        } else if (rest.substr(0, kStringTag.size()) == kStringTag) {
            std::string value;
            if (Unescape(rest.substr(kStringTag.size()), false, &value))
                (*section)[name] = value;
        }
    }
    return settings;
}

std::string SerializeSettings(const SettingsMap& settings)
{
    std::string out;
    for (const auto& [sectionName, values] : settings) {
        out += '[' + Escape(sectionName, true) + "]\n";
        for (const auto& [name, value] : values) {
            if (name.empty())
                continue;
            out += Escape(name, true) + '=';
            if (const uint32_t* number = std::get_if<uint32_t>(&value))
                out += std::string(kDwordTag) + std::to_string(*number);
            else
                out += std::string(kStringTag) + Escape(std::get<std::string>(value), false);
            out += '\n';
        }
    }
    return out;
}

SettingsStore::SettingsStore(std::filesystem::path userFile, std::filesystem::path systemFile)
    : userFile_(std::move(userFile)), systemFile_(std::move(systemFile))
{
}

bool SettingsStore::ReadUserFile(SettingsMap* settings, bool* usable)
{
    if (settings)
        *settings = SettingsMap{};
    *usable = true;
    std::vector<uint8_t> bytes;
    std::string why;
    OwnFileRefusal refusal = OwnFileRefusal::kNone;
    const OwnFileRead read = ReadOwnFile(userFile_, kMaxSettingsBytes, &bytes, &why, &refusal);
    if (read == OwnFileRead::kRead && settings)
        *settings = ParseSettings(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (read != OwnFileRead::kRefused)
        return true;
    // A file of the user's that cannot be taken (too large, no right to read it) cannot be mended
    // from the program: it goes aside whole, for whoever can, and the settings start afresh.
    // Anything else at the name (a link, a pipe, another user's file, a folder not the user's own)
    // is not the program's to move: it stays, and nothing is written over it.
    if (refusal == OwnFileRefusal::kUnreadable || refusal == OwnFileRefusal::kTooLarge) {
        std::string error;
        const std::filesystem::path kept = KeepAside(userFile_, &error);
        if (!kept.empty()) {
            RecordNotice({userFile_, kept, why});
            return true;
        }
        why += "; it cannot be moved aside: " + error;
    }
    RecordNotice({userFile_, {}, why});
    *usable = false;
    error_ = why + "; the settings are not written";
    return false;
}

bool SettingsStore::KeepRefusedFileAside()
{
    if (!MakeOwnFolder(userFile_.parent_path(), &error_))
        return false;
    WriterLock lock(userFile_);
    if (!lock.Held()) {
        error_ = lock.Error();
        return false;
    }
    bool usable = true;
    return ReadUserFile(nullptr, &usable);
}

bool SettingsStore::WriteValue(std::string_view section, std::string_view name, SettingValue value)
{
    if (name.empty()) {
        error_ = "a setting needs a name";
        return false;
    }
    if (!MakeOwnFolder(userFile_.parent_path(), &error_))
        return false;
    WriterLock lock(userFile_);
    if (!lock.Held()) {
        error_ = lock.Error();
        return false;
    }
    SettingsMap settings;
    bool usable = true;
    if (!ReadUserFile(&settings, &usable))
        return false;
    settings[std::string(section)][std::string(name)] = std::move(value);
    const std::string text = SerializeSettings(settings);
    // The reader would refuse the file at the next read and the start would set it aside.
    if (text.size() > kMaxSettingsBytes) {
        error_ = userFile_.string() + " would grow past the " + std::to_string(kMaxSettingsBytes) +
                 " bytes the program reads; the setting is not written";
        return false;
    }
    return WriteOwnFile(userFile_, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &error_);
}

bool SettingsStore::WriteDword(std::string_view section, std::string_view name, uint32_t value)
{
    return WriteValue(section, name, value);
}

bool SettingsStore::WriteString(std::string_view section, std::string_view name, std::u16string_view value)
{
    return WriteValue(section, name, Utf16ToUtf8(value));
}

std::optional<SettingValue> SettingsStore::ReadValue(std::string_view section, std::string_view name,
                                                     bool fromUser) const
{
    SettingsMap settings;
    if (fromUser) {
        // Values only from a regular file of the user's in a folder of the user's own.
        std::vector<uint8_t> bytes;
        std::string why;
        if (ReadOwnFile(userFile_, kMaxSettingsBytes, &bytes, &why) == OwnFileRead::kRead)
            settings = ParseSettings(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
        settings = ParseSettings(ReadSystemFile(systemFile_));
    }
    const auto sectionIt = settings.find(std::string(section));
    if (sectionIt == settings.end())
        return std::nullopt;
    const auto valueIt = sectionIt->second.find(std::string(name));
    if (valueIt == sectionIt->second.end())
        return std::nullopt;
    return valueIt->second;
}

std::optional<uint32_t> SettingsStore::ReadDword(std::string_view section, std::string_view name, bool fromUser) const
{
    const auto value = ReadValue(section, name, fromUser);
    if (!value || !std::holds_alternative<uint32_t>(*value))
        return std::nullopt;
    return std::get<uint32_t>(*value);
}

std::optional<std::u16string> SettingsStore::ReadString(std::string_view section, std::string_view name,
                                                        bool fromUser) const
{
    const auto value = ReadValue(section, name, fromUser);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    return Utf8ToUtf16(std::get<std::string>(*value));
}

SettingsStore UserSettings()
{
    return SettingsStore(UserConfigFolder() / "settings", SystemConfigFolder() / "settings");
}

std::vector<SettingsNotice> TakeSettingsNotices()
{
    std::lock_guard<std::mutex> guard(g_noticeLock);
    std::vector<SettingsNotice> taken;
    taken.swap(g_notices);
    return taken;
}

void SetSettingsNoticeHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(g_noticeLock);
    g_noticeHandler = std::move(handler);
}

bool WriteSettingDword(std::string_view subkey, std::string_view name, uint32_t value)
{
    return UserSettings().WriteDword(subkey, name, value);
}

bool WriteSettingString(std::string_view subkey, std::string_view name, std::u16string_view value)
{
    return UserSettings().WriteString(subkey, name, value);
}

uint32_t ReadSettingDword(std::string_view subkey, std::string_view name, uint32_t fallback, bool fromUser)
{
    return UserSettings().ReadDword(subkey, name, fromUser).value_or(fallback);
}

void CopyTextTruncated(char16_t* out, size_t capacity, std::u16string_view text)
{
    if (!out || capacity == 0)
        return;
    if (text.size() < capacity) {
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
        return;
    }
    // Too long: as much as fits before "..", then the terminator.
    const size_t kept = capacity >= 3 ? capacity - 3 : 0;
    std::copy_n(text.begin(), kept, out);
    size_t at = kept;
    for (size_t dot = 0; dot < 2 && at + 1 < capacity; ++dot)
        out[at++] = u'.';
    out[at] = 0;
}

bool ReadSettingString(std::string_view subkey, std::string_view name, const char16_t* fallback, char16_t* out,
                       size_t capacity, bool fromUser)
{
    if (fallback)
        CopyTextTruncated(out, capacity, fallback);
    const auto value = UserSettings().ReadString(subkey, name, fromUser);
    if (!value)
        return false;
    CopyTextTruncated(out, capacity, *value);
    return true;
}
