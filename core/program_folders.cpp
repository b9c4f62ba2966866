#include "core/program_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return fs::path(home);
    return fs::temp_directory_path();
}

// The XDG rule: only an absolute path in the variable counts.
fs::path BaseFolder(const char* variable, const char* defaultBelowHome)
{
    const char* value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute())
        return fs::path(value);
    return HomeFolder() / defaultBelowHome;
}

}  // namespace

fs::path ExecutableFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return exe.parent_path();
}

fs::path UserDataFolder()
{
    return BaseFolder("XDG_DATA_HOME", ".local/share") / kUserFolderName;
}

fs::path UserConfigFolder()
{
    return BaseFolder("XDG_CONFIG_HOME", ".config") / kUserFolderName;
}

fs::path SystemConfigFolder()
{
    return fs::path("/etc/xdg") / kUserFolderName;
}

fs::path UserCacheFolder()
{
    return BaseFolder("XDG_CACHE_HOME", ".cache") / kUserFolderName;
}

fs::path UserTempFolder()
{
    return UserCacheFolder() / "tmp";
}

bool EnsureFolder(const fs::path& folder, bool privateMode, std::string* error)
{
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        *error = "cannot create " + folder.string() + ": " + code.message();
        return false;
    }
    if (!privateMode)
        return true;
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = folder.string() + " is not a folder";
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = folder.string() + " belongs to another user";
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
        *error = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool UserSettingsFile(const fs::path& folder, const char* name, fs::path* path, std::string* error)
{
    const fs::path base = folder.empty() ? UserDataFolder() : folder;
    if (base.empty()) {
        *error = "the user's data folder cannot be found";
        return false;
    }
    if (!EnsureFolder(base, false, error))
        return false;
    *path = base / name;
    return true;
}
