#include "core/program_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/own_files.h"

namespace fs = std::filesystem;

namespace {

// $HOME, or without it the home the password database gives this user. Never a shared folder such
// as the temporary one: another user could make the program's files there first, or links in
// their place.
fs::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return {};
}

// The XDG rule: only an absolute path in the variable counts. Empty when there is no home either.
fs::path BaseFolder(const char* variable, const char* defaultBelowHome)
{
    const char* value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute())
        return fs::path(value);
    const fs::path home = HomeFolder();
    return home.empty() ? fs::path() : home / defaultBelowHome;
}

// Appends the program's folder name to a base folder that may be missing.
fs::path ProgramFolderIn(const fs::path& base)
{
    return base.empty() ? fs::path() : base / kUserFolderName;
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
    return ProgramFolderIn(BaseFolder("XDG_DATA_HOME", ".local/share"));
}

fs::path UserConfigFolder()
{
    return ProgramFolderIn(BaseFolder("XDG_CONFIG_HOME", ".config"));
}

fs::path SystemConfigFolder()
{
    return fs::path("/etc/xdg") / kUserFolderName;
}

fs::path UserCacheFolder()
{
    return ProgramFolderIn(BaseFolder("XDG_CACHE_HOME", ".cache"));
}

fs::path UserTempFolder()
{
    const fs::path cache = UserCacheFolder();
    return cache.empty() ? fs::path() : cache / "tmp";
}

bool EnsureFolder(const fs::path& folder, bool privateMode, std::string* error)
{
    if (!privateMode) {
        std::error_code code;
        fs::create_directories(folder, code);
        if (code) {
            *error = "cannot create " + folder.string() + ": " + code.message();
            return false;
        }
        return true;
    }
    if (!MakeOwnFolder(folder, error))
        return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = folder.string() + " is not a folder";
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        *error = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool EnsureOwnFolder(const fs::path& folder, std::string* error)
{
    if (folder.empty() || !folder.is_absolute()) {
        *error = "no folder of the user's for the program: neither the XDG variable nor a home is known";
        return false;
    }
    return MakeOwnFolder(folder, error);
}

bool UserSettingsFile(const fs::path& folder, const char* name, fs::path* path, std::string* error)
{
    const fs::path base = folder.empty() ? UserDataFolder() : folder;
    if (base.empty()) {
        *error = "the user's data folder cannot be found";
        return false;
    }
    if (!(folder.empty() ? EnsureOwnFolder(base, error) : EnsureFolder(base, false, error)))
        return false;
    *path = base / name;
    return true;
}
