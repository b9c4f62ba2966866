// Where the program finds its own files and keeps the user's.
//
// The program folder is the executable's folder: it holds basic/, skin/ and Schemes/ and may be
// read-only. Everything the program writes goes to the user's folders, which follow the XDG base
// directories: data under $XDG_DATA_HOME, settings under $XDG_CONFIG_HOME, machine-wide read-only
// settings under /etc/xdg, and a private temporary folder (mode 0700) under $XDG_CACHE_HOME that
// survives a crash for recovery. A variable that is unset, empty or not absolute counts as unset
// (the XDG rule), and the default below $HOME is used; without $HOME, below the home the password
// database gives the user (never a shared folder). No home at all: the folders are empty paths.
//
// Threads: pure queries of the environment and the file system; callable from any thread.
#pragma once

#include <filesystem>
#include <string>

// Name of the program's own folder inside each of the user's base folders.
inline constexpr const char* kUserFolderName = "Orvelle";

// Folder of the running executable; empty when it cannot be found.
std::filesystem::path ExecutableFolder();

// The user's base folders with the program's folder name appended (not created here).
std::filesystem::path UserDataFolder();
std::filesystem::path UserConfigFolder();
std::filesystem::path SystemConfigFolder();
std::filesystem::path UserCacheFolder();
// The private temporary folder inside the cache folder.
std::filesystem::path UserTempFolder();

// Creates the folder with its parents when missing. With privateMode the folders it makes get mode
// 0700 whatever the umask, and the folder itself must end up with mode 0700 and belong to this user
// (an existing folder is tightened to 0700; one owned by someone else, or a link, is refused).
// False with a message in *error on failure.
bool EnsureFolder(const std::filesystem::path& folder, bool privateMode, std::string* error);

// For one of the program's own folders of this user (data, settings, cache, the place names, the
// user's schemes): an absolute path, made as MakeOwnFolder (core/own_files.h) makes it, so a real
// folder of this user that no one else may write; one that another user owns is refused, since
// that user could change or replace whatever the program keeps there.
bool EnsureOwnFolder(const std::filesystem::path& folder, std::string* error);

// The path of the settings file `name` in the user's data folder (`folder` instead when not
// empty), with the folder created. False with a message in *error when there is no such folder.
bool UserSettingsFile(const std::filesystem::path& folder, const char* name, std::filesystem::path* path,
                      std::string* error);
