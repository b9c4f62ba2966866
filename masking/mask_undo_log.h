// The undo history of a cut-out page's working image (colours and mask), kept in a private
// temporary file. Small edits are stored as the rectangle they changed; every few edits the whole
// image is stored, so that any state is rebuilt from the nearest whole image and at most seven
// rectangles. A successful run of the page's algorithm resets the history to one whole image.
//
// File layout (no header; blocks at the offsets of the entry list; integers little-endian):
//   kind 0 (full snapshot): one image block of the whole image;
//   kind 1 (rectangle):     int32 left, top, right, bottom, then an image block of that rectangle;
//   kind 2 (keyframe):      16 zero bytes, then an image block of the whole image.
// Image blocks are those of WritePackedImage in their exact form (16 bits a channel, see
// core/project_block.h), so a rebuilt image is the recorded one to the last bit.
// Blocks are only appended; a reset writes again from offset 0 without shortening the file.
// Offsets are 64-bit in memory, so a long session never wraps them.
//
// Threads: UI thread. Rebuilding reads the file into a scratch copy and copies the result into the
// working image under the workspace's image lock, so the view never shows a half-rebuilt image and
// a damaged file leaves the image as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "app/contracts/cutout_pages.h"
#include "core/pixel_buffer.h"
#include "platform/window_types.h"

class BlockStream;
class MaskUndoFile;

constexpr uint8_t kMaskUndoFull = 0;
constexpr uint8_t kMaskUndoRect = 1;
constexpr uint8_t kMaskUndoKeyframe = 2;
constexpr int kMaskUndoReset = 255;
// Rectangle entries allowed after a base before the next change is stored whole.
constexpr unsigned kMaskUndoRectsPerBase = 6;
// Keyframes allowed after a full snapshot before a base asked for is stored as a full snapshot.
constexpr unsigned kMaskUndoKeyframesPerFull = 2;
constexpr int kMaskUndoRectBytes = 16;

struct MaskUndoEntry {
    uint8_t kind = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

class MaskUndoLog {
public:
    MaskUndoLog() = default;
    ~MaskUndoLog();
    MaskUndoLog(const MaskUndoLog&) = delete;
    MaskUndoLog& operator=(const MaskUndoLog&) = delete;

    // Takes a new unique temporary file ("his" prefix), empties the log and remembers the
    // workspace. False when the file cannot be made.
    bool Create(MaskWorkspace* workspace);
    // Records the current working image: kind 1 with the rectangle that changed (right and bottom
    // exclusive), 2 for a base, 255 to reset the log to one full snapshot at offset 0. False, with
    // the list unchanged, when nothing could be written (a failed reset leaves an empty log, since
    // its write may have overwritten the blocks at the start of the file).
    bool Add(int kind, const RECT* rect = nullptr);
    // Steps back or forward; nothing at either end or when the rebuild fails.
    void Undo();
    void Redo();
    // Rebuilds the working image as it was at entry index. False, the image and the current index
    // unchanged, for an index outside the list or a missing, short or inconsistent block.
    bool GoTo(int index);

    int Current() const { return current_; }
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::vector<MaskUndoEntry>& Entries() const { return entries_; }
    const std::filesystem::path& Path() const { return path_; }
    bool CanUndo() const { return current_ > 0; }
    bool CanRedo() const { return current_ >= 0 && current_ < Count() - 1; }

    // Called after every change of the list or of the current entry (the palette's buttons);
    // an empty function for none.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Replay of a foreign file with a given entry list (tools and the fuzzer): the log reads that
    // file and never deletes it.
    void AdoptForReplay(MaskWorkspace* workspace, const std::filesystem::path& path,
                        std::vector<MaskUndoEntry> entries, int current);

private:
    // Writes a rectangle block at the file's position; the bytes written, 0 on failure.
    uint64_t WriteRect(const RECT& rect, MaskUndoFile* file);
    bool RestoreEntry(int fd, int index, PixelBuffer* target);
    static bool ReadRect(BlockStream* file, PixelBuffer* target);
    void RemoveFile();
    void Changed();

    MaskWorkspace* workspace_ = nullptr;
    std::vector<MaskUndoEntry> entries_;
    int current_ = -1;
    std::filesystem::path path_;
    bool ownsFile_ = false;
    unsigned rectsSinceBase_ = 0;
    unsigned keyframesSinceFull_ = 0;
    std::function<void()> onChange_;
};
