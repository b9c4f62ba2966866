// The process-wide application data: the program's and the user's folders, the album's favourite,
// root and indexed folders (config.dat), and the start-up steps that fill them.
//
// Threads: read and changed on the UI thread; the photo scan reads the indexed folders while it
// runs, and the album changes them only while the scan is stopped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/contracts/config_file.h"

struct ApplicationData {
    ConfigContents config;                     // favourites, root folder, indexed folders
    // config.dat as this program last read or wrote it: what it changed since is what a save
    // brings into the file as another program may have left it meanwhile.
    ConfigContents configAsRead;
    std::filesystem::path dataFolder;          // the user's data folder of the program
    std::filesystem::path configPath;          // dataFolder / "config.dat"
    std::filesystem::path programFolder;       // the executable's folder
    std::string lastError;                     // why the last step below failed
    // Where a damaged config.dat found at start was moved, byte for byte, before the start went on
    // with the default folders; empty when there was none. The main window tells it once it shows.
    std::filesystem::path keptDamagedConfig;
    // Set when config.dat was there at start but could not be read (no right to read it, a folder
    // of that name): the run goes on with the default folders and never writes over the file.
    bool configLeftUnread = false;
    // Why it could not be read: the main window tells it once it shows (then sets unreadConfigTold),
    // and every save refused for it says it again.
    std::string unreadConfigReason;
    bool unreadConfigTold = false;
};

// The one instance, built empty before main.
ApplicationData& AppData();

// Message of a failed SaveConfigFile, for the caller's message box.
constexpr const char* kConfigWriteFailedText =
    "Can not write application data. The changes to this program settings may loss.";

// The user's pictures folder: XDG_PICTURES_DIR from the environment or user-dirs.dirs, else
// ~/Pictures; empty without a home folder.
std::filesystem::path UserPicturesFolder();

// Makes the data and settings folders, moves a settings file the reader refuses aside (see
// ui/settings_store.h), reads config.dat (writing a first one when there is none), opens this
// instance's temporary folder, purges old temporary files and records Program "Path". Every folder
// it makes has mode 0700, and none of the program's folders keeps group or world write. False with
// AppData().lastError when the data or settings folder cannot be made or belongs to another user,
// the data folder's path does not fit its 1024-unit field, a damaged config.dat cannot be moved
// aside or the temporary folder cannot be made.
bool InitApplicationData();
// Reads config.dat into AppData(). Without a file: the root becomes the pictures folder and a first
// file is written. A file that cannot be read whole (short, or listing more than 256 favourites) is
// moved beside under a name of its own (keptDamagedConfig; an earlier kept file is never replaced)
// and the start goes on as without a file: the user cannot mend it from the program, and its bytes
// stay for whoever can. An empty file is only replaced. A file that is there but cannot be read is
// left where and as it is (configLeftUnread), and the start goes on with the default folders: the
// user can mend what stops the reading, and the next start reads it again. False (lastError says
// why) when a damaged file cannot be moved: it then stays as it was.
bool LoadConfigFile();
// Writes AppData() to config.dat through a temporary and a rename. Another program may run on the
// same folders: under a lock beside the file, the file is read again and what this program changed
// since it last read or wrote it (favourites and indexed folders added or removed, the root) is
// brought into what it holds now; AppData() then holds the result, the other's changes included.
// False with lastError (the old file whole) when the contents are refused, the file cannot be
// written, or it could not be read at start (configLeftUnread).
bool SaveConfigFile();
// The file's contents after this program's changes from `asRead` to `ours` are brought into
// `onDisk`: each list keeps the other's entries and order, without what this program removed and
// with what it added; the root is this program's when it changed it. When the file is as this
// program last saw it, the result is `ours` exactly.
ConfigContents MergeConfigChanges(const ConfigContents& asRead, const ConfigContents& ours,
                                  const ConfigContents& onDisk);
// Empties the lists (program exit).
void FreeApplicationData();
