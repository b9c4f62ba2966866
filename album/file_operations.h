// The album's own file operations, done the way desktop file managers do them: copy, move, rename,
// delete and move to the trash (the freedesktop.org trash: an info file is made first, with
// O_EXCL, then the item is moved in, so the trash never holds an item it cannot put back).
//
// Nothing is ever put onto itself: a copy into the item's own folder becomes "name (2).ext" (the
// next free number), a move into its own folder does nothing, and a folder is never copied or
// moved into itself. An existing item of the same name is replaced only after the responder
// answers yes; replacing a file writes the new one beside it and renames it over the old one. A
// new copy is written without a name and named only when whole, by a call that never replaces; the
// copies of one operation reach the disk together at its end (one sync of each file system written
// to, as a copy followed by sync does), and its target folder is read once, not once per file. A
// move between file systems copies file by file, each copy's data synced as it is written, and
// deletes the sources only once the folders naming the copies are synced too, for many files at
// once (and before a stop ends it), so that each file is whole on one side whatever happens.
// Folders are copied and moved with their contents; symbolic links are copied as links; devices,
// pipes and sockets are refused (reading a pipe would block).
//
// Threads: the user-interface thread (the responder may show message boxes).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class ReplaceAnswer { Yes, No, Cancel };

// Questions and errors of an operation. The program's responder shows message boxes
// (album/album_prompts.h); tests answer from a script.
class FileOperationResponder {
public:
    virtual ~FileOperationResponder() = default;
    // `target` exists already: replace it with `source`?
    virtual ReplaceAnswer AskReplace(const std::filesystem::path& source, const std::filesystem::path& target) = 0;
    // `item` could not be handled; the operation goes on with the next one. message is the text key
    // of what went wrong (see data/basic/resource.txt) and detail the system's words.
    virtual void ReportError(const std::filesystem::path& item, const char16_t* messageKey,
                             const std::string& detail) = 0;
    // A copy or move asks before each item it takes on (those inside folders too), with the count
    // of the given items done and their total, and once more when all are done. False cancels
    // what has not begun: every file stays either where it was or whole where it went.
    virtual bool Proceed(int done, int total) { return true; }
};

struct FileOperationResult {
    int done = 0;      // items copied, moved, deleted or trashed
    int skipped = 0;   // not replaced, or nothing to do (a move onto itself)
    int failed = 0;    // reported to the responder
    bool cancelled = false;
    std::vector<std::filesystem::path> made;  // the new items (copies, moved items, trash entries)
};

// True while one of the operations below runs (on the user-interface thread). A listing that
// follows the folder's changes waits for its end: a copy of thousands of files would otherwise be
// listed again once for every file.
bool FileOperationRunning();
// Called on the user-interface thread whenever the last running operation ends; returns a token
// for RemoveFileOperationEndListener.
int AddFileOperationEndListener(std::function<void()> listener);
void RemoveFileOperationEndListener(int token);

// Copies or moves each item into the folder. A missing responder answers no and reports nothing.
FileOperationResult CopyFiles(const std::vector<std::filesystem::path>& items, const std::filesystem::path& folder,
                              FileOperationResponder* responder);
FileOperationResult MoveFiles(const std::vector<std::filesystem::path>& items, const std::filesystem::path& folder,
                              FileOperationResponder* responder);
// Renames an item without ever replacing another: false, with the responder told, when the new
// name exists or the rename fails.
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, FileOperationResponder* responder);
// Deletes each item for good (folders with their contents).
FileOperationResult DeleteFiles(const std::vector<std::filesystem::path>& items, FileOperationResponder* responder);

// The mount points of a mount table in the format of /proc/self/mountinfo.
struct MountTable {
    std::vector<std::filesystem::path> points;
};
// The table's mount points, unescaped; lines that do not read as mount lines are left out.
MountTable ParseMountTable(std::string_view mountinfo);
// This process's mount table; empty when /proc/self/mountinfo cannot be read.
MountTable SystemMountTable();

// Moves each item to the trash of its file system, found where the item's folder really lies
// (links followed; an item that is itself a link is trashed as the link): the user's trash
// ($XDG_DATA_HOME/Trash) for items on its device and mount, else the top folder's
// ".Trash/<uid>" (when it is a sticky folder, not a link) or ".Trash-<uid>". The top is the
// deeper of the mount table's mount point and the highest folder of the item's device. A name
// too long for its info file's name is shortened in the trash; the info file keeps the real
// one. An item that no trash can take is reported and left in place.
FileOperationResult TrashFiles(const std::vector<std::filesystem::path>& items, FileOperationResponder* responder);
// The same over a given mount table (the first reads the system's).
FileOperationResult TrashFiles(const std::vector<std::filesystem::path>& items, FileOperationResponder* responder,
                               const MountTable& mounts);

// "name (n).ext" for the first n from 2 on that names nothing in the folder.
std::filesystem::path UniqueCopyName(const std::filesystem::path& folder, const std::filesystem::path& name);
