#include "app/contracts/application_data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/contracts/temp_files.h"
#include "core/own_files.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "ui/settings_store.h"

namespace {

// The data folder keeps room for "config.dat" within the 1024-unit path field.
constexpr size_t kMaxDataFolderUnits = kFolderPathUnits - 2;

// The value of XDG_PICTURES_DIR in user-dirs.dirs: "$HOME/..." or an absolute path, quoted.
std::filesystem::path PicturesFromUserDirs(const std::filesystem::path& home)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config = configHome && configHome[0] == '/' ? std::filesystem::path(configHome)
                                                                             : home / ".config";
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        const std::string key = "XDG_PICTURES_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            return home.string() + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return {};
}

// The list on disk with this program's removals and additions since it read `asRead`.
template <typename Record>
std::vector<Record> MergeList(const std::vector<Record>& asRead, const std::vector<Record>& ours,
                              const std::vector<Record>& onDisk)
{
    const auto holds = [](const std::vector<Record>& list, const Record& record) {
        return std::find(list.begin(), list.end(), record) != list.end();
    };
    std::vector<Record> merged;
    for (const Record& record : onDisk)
        if (!(holds(asRead, record) && !holds(ours, record)) && !holds(merged, record))
            merged.push_back(record);
    for (const Record& record : ours)
        if (!holds(asRead, record) && !holds(merged, record))
            merged.push_back(record);
    return merged;
}

// An exclusive hold on the folder that holds config.dat, for as long as it lives: the other
// program's save waits for this one's read and write. The folder itself is locked, so nothing is
// left beside the file; a folder that cannot be opened, or is not the user's own (whose owner could
// hold its lock for ever), gives no lock: its save is refused anyway.
class ConfigLock {
public:
    explicit ConfigLock(const std::filesystem::path& config)
    {
        const std::filesystem::path folder = config.has_parent_path() ? config.parent_path() : ".";
        std::string error;
        fd_ = OpenOwnFolder(folder, &error);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~ConfigLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

ConfigContents MergeConfigChanges(const ConfigContents& asRead, const ConfigContents& ours,
                                  const ConfigContents& onDisk)
{
    if (onDisk.favourites == asRead.favourites && onDisk.root == asRead.root &&
        onDisk.indexedFolders == asRead.indexedFolders)
        return ours;
    ConfigContents merged;
    merged.favourites = onDisk.favourites == asRead.favourites
                            ? ours.favourites
                            : MergeList(asRead.favourites, ours.favourites, onDisk.favourites);
    merged.root = ours.root != asRead.root ? ours.root : onDisk.root;
    merged.indexedFolders = onDisk.indexedFolders == asRead.indexedFolders
                                ? ours.indexedFolders
                                : MergeList(asRead.indexedFolders, ours.indexedFolders, onDisk.indexedFolders);
    return merged;
}

ApplicationData& AppData()
{
    static ApplicationData data;
    return data;
}

std::filesystem::path UserPicturesFolder()
{
    const char* variable = std::getenv("XDG_PICTURES_DIR");
    if (variable && variable[0] == '/')
        return variable;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    std::filesystem::path fromFile = PicturesFromUserDirs(home);
    return fromFile.empty() ? std::filesystem::path(home) / "Pictures" : fromFile;
}

bool LoadConfigFile()
{
    ApplicationData& data = AppData();
    bool missing = false;
    ConfigContents contents;
    std::string why;
    const ConfigParse parsed = ReadConfigFile(data.configPath, &contents, &missing, &why);
    data.configLeftUnread = parsed == ConfigParse::Unreadable;
    data.unreadConfigTold = false;
    data.unreadConfigReason = data.configLeftUnread ? why : std::string();
    if (data.configLeftUnread) {
        contents = ConfigContents{};
    }
    std::error_code ec;
    const bool damaged = parsed == ConfigParse::Damaged || parsed == ConfigParse::Refused;
    if (damaged && std::filesystem::file_size(data.configPath, ec) > 0 && !ec) {
        const std::filesystem::path kept = KeepAside(data.configPath, &data.lastError);
        if (kept.empty()) {
            data.lastError = "config.dat is damaged and cannot be moved aside: " + data.lastError;
            return false;
        }
        data.keptDamagedConfig = kept;
        contents = ConfigContents{};
        missing = true;
    }
    if (missing || parsed == ConfigParse::Damaged || data.configLeftUnread) {
        std::u16string pictures = PathToUtf16(UserPicturesFolder());
        contents.root = pictures.size() <= kMaxRootFolderUnits ? pictures : std::u16string();
    }
    data.config = std::move(contents);
    data.configAsRead = parsed == ConfigParse::Ok && !missing ? data.config : ConfigContents{};
    if (missing)
        SaveConfigFile();  // a failure is reported through lastError; the start goes on
    return true;
}

bool SaveConfigFile()
{
    ApplicationData& data = AppData();
    std::string error;
    if (data.configLeftUnread) {
        data.lastError = std::string(kConfigWriteFailedText) + " (" + data.configPath.string() +
                         " could not be read when the program started: " + data.unreadConfigReason +
                         "; it is left as it is until the program starts again)";
        return false;
    }
    // Another program on the same folders may have written the file since this one read it: what
    // it added must not be lost, so the file is read again under the lock and only this program's
    // own changes go into it. (A second start runs beside the first rather than handing over.)
    ConfigLock lock(data.configPath);
    ConfigContents onDisk;
    bool missing = false;
    ConfigContents merged = data.config;
    if (ReadConfigFile(data.configPath, &onDisk, &missing) == ConfigParse::Ok && !missing)
        merged = MergeConfigChanges(data.configAsRead, data.config, onDisk);
    if (!WriteConfigFile(data.configPath, merged, &error)) {
        data.lastError = std::string(kConfigWriteFailedText) + " (" + error + ")";
        return false;
    }
    data.config = merged;
    data.configAsRead = std::move(merged);
    return true;
}

bool InitApplicationData()
{
    ApplicationData& data = AppData();
    data.dataFolder = UserDataFolder();
    if (data.dataFolder.empty()) {
        data.lastError = "no data folder: neither XDG_DATA_HOME nor a home folder is known";
        return false;
    }
    if (PathToUtf16(data.dataFolder).size() > kMaxDataFolderUnits) {
        data.lastError = "the data folder's path is too long: " + data.dataFolder.string();
        return false;
    }
    // Refused when another user owns it: config.dat, the photo database and the settings written
    // there could be that user's links to this user's files. The settings folder too: its values
    // decide what the program does, and another user could change them.
    if (!EnsureOwnFolder(data.dataFolder, &data.lastError))
        return false;
    if (!EnsureOwnFolder(UserConfigFolder(), &data.lastError))
        return false;
    // A settings file the reader refuses is moved aside now, not replaced by the first write below;
    // either that or its being left as it is waits to be told (TakeSettingsNotices).
    UserSettings().KeepRefusedFileAside();
    data.configPath = data.dataFolder / "config.dat";
    if (!LoadConfigFile())
        return false;
    std::string error;
    if (!InitTempFiles(&error)) {
        data.lastError = error;
        return false;
    }
    PurgeOldTempFiles();
    data.programFolder = ExecutableFolder();
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        WriteSettingString("Program", "Path", PathToUtf16(executable));
    return true;
}

void FreeApplicationData()
{
    ApplicationData& data = AppData();
    data.config = ConfigContents{};
    data.configAsRead = ConfigContents{};
    data.keptDamagedConfig.clear();
    data.configLeftUnread = false;
    data.unreadConfigReason.clear();
    data.unreadConfigTold = false;
}
