#include "app/contracts/application_data.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/contracts/temp_files.h"
#include "core/program_folders.h"
#include "core/safe_file.h"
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

// Tries for a name beside a damaged file before giving up.
constexpr int kKeptNameTries = 100;

// Moves file to "<name>.damaged" (or "<name>.damaged-N" beside earlier ones) and returns where;
// empty with *error when no name is free or the move fails.
std::filesystem::path KeepDamagedFile(const std::filesystem::path& file, std::string* error)
{
    for (int n = 1; n <= kKeptNameTries; ++n) {
        std::filesystem::path kept = file;
        kept += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        const int failed = RenameNoReplace(file, kept);
        if (failed == 0)
            return kept;
        if (failed != EEXIST) {
            *error = std::strerror(failed);
            return {};
        }
    }
    *error = "every name for the kept copy is taken";
    return {};
}

} // namespace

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
    if (data.configLeftUnread) {
        data.unreadConfigReason = why;
        contents = ConfigContents{};
    }
    std::error_code ec;
    const bool damaged = parsed == ConfigParse::Damaged || parsed == ConfigParse::Refused;
    if (damaged && std::filesystem::file_size(data.configPath, ec) > 0 && !ec) {
        const std::filesystem::path kept = KeepDamagedFile(data.configPath, &data.lastError);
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
    if (missing)
        SaveConfigFile();  // a failure is reported through lastError; the start goes on
    return true;
}

bool SaveConfigFile()
{
    ApplicationData& data = AppData();
    std::string error;
    if (data.configLeftUnread) {
        data.lastError = std::string(kConfigWriteFailedText) +
                         " (config.dat could not be read when the program started, so it is left as it is)";
        return false;
    }
    if (!WriteConfigFile(data.configPath, data.config, &error)) {
        data.lastError = std::string(kConfigWriteFailedText) + " (" + error + ")";
        return false;
    }
    return true;
}

bool InitApplicationData()
{
    ApplicationData& data = AppData();
    data.dataFolder = UserDataFolder();
    if (data.dataFolder.empty()) {
        data.lastError = "no data folder: neither XDG_DATA_HOME nor HOME is set";
        return false;
    }
    if (PathToUtf16(data.dataFolder).size() > kMaxDataFolderUnits) {
        data.lastError = "the data folder's path is too long: " + data.dataFolder.string();
        return false;
    }
    if (!EnsureFolder(data.dataFolder, false, &data.lastError))
        return false;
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
    data.keptDamagedConfig.clear();
    data.configLeftUnread = false;
    data.unreadConfigReason.clear();
}
