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
    std::filesystem::path dataFolder;          // the user's data folder of the program
    std::filesystem::path configPath;          // dataFolder / "config.dat"
    std::filesystem::path programFolder;       // the executable's folder
    std::string lastError;                     // why the last step below failed
};

// The one instance, built empty before main.
ApplicationData& AppData();

// Message of a failed SaveConfigFile, for the caller's message box.
constexpr const char* kConfigWriteFailedText =
    "Can not write application data. The changes to this program settings may loss.";

// The user's pictures folder: XDG_PICTURES_DIR from the environment or user-dirs.dirs, else
// ~/Pictures; empty without a home folder.
std::filesystem::path UserPicturesFolder();

// Makes the data folder, reads config.dat (writing a first one when there is none), opens this
// instance's temporary folder, purges old temporary files and records Program "Path". False with
// AppData().lastError when the data folder cannot be made, its path does not fit its 1024-unit
// field, config.dat is refused (more than 256 favourites) or the temporary folder cannot be made.
bool InitApplicationData();
// Reads config.dat into AppData(). Without a file: the root becomes the pictures folder and a first
// file is written. A damaged file gives no favourites and the pictures folder as root. False only
// for a refused file.
bool LoadConfigFile();
// Writes AppData() to config.dat through a temporary and a rename. False with lastError (the old
// file whole) when the contents are refused or the file cannot be written.
bool SaveConfigFile();
// Empties the lists (program exit).
void FreeApplicationData();
