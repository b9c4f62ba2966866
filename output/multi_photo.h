// The album's multi-photo commands over the photos selected in its photo list: multi-shot noise
// reduction (several aligned shots averaged into one less noisy picture), HDR merge (two or three
// exposures handed to the HDR dialog) and 3D photo (two views handed to the 3D photo dialog).
//
// All three collect the selection the same way: folders are skipped, a camera RAW file ends the
// command, and every photo is checked against the first on its 100-pixel thumbnail, so that a
// wrong selection is refused before any full decode. Noise reduction and HDR then align every photo
// to a reference photo. Every failure is told to the user through the host and ends the command;
// nothing is written to disk here.
//
// Threads: UI thread. Heavy steps (decoding, stacking) go through the host's Work, which keeps the
// window painting; the host's alignment runs its own modal loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "algorithms/filters/photo_align.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/multi_photo_item.h"

class COVDoc;

// Command ids of the album's multi-photo menu.
constexpr int kMultiNoiseReductionCommand = cmd::kMultiNoiseReduction;
constexpr int kMultiHdrCommand = cmd::kMultiHdr;
constexpr int kMulti3DCommand = cmd::kMulti3D;

// What the commands need of the program: message boxes, the busy indicator, the alignment's
// progress, and an editor page for the result.
class MultiPhotoHost {
public:
    virtual ~MultiPhotoHost() = default;
    // A message box with the icon and buttons of ui/message_box.h; the id of the button pressed.
    virtual int Tell(const std::u16string& text, int icon, int buttons) = 0;
    // The busy indicator with the wait cursor; a percent of 0..100 is shown on it while it is up.
    virtual void ShowBusy() = 0;
    virtual void SetBusyPercent(int percent) = 0;
    virtual void HideBusy() = 0;
    // Runs work to its end while the window keeps painting.
    virtual void Work(const std::function<void()>& work) = 0;
    // Runs the alignment over params (the reference and the moving photo, Bgra8) with the text on
    // its progress; false when the run failed or was cancelled.
    virtual bool Align(CShakeMap* shake, ShakeMapParams* params, const std::u16string& progressText) = 0;
    // Opens a copy of the document in a new editor page under the path, which only proposes a name
    // (it is not saved), with the metadata of recordSource, the photo the result was made on.
    virtual void OpenResult(const std::u16string& path, const COVDoc* doc, const std::filesystem::path& recordSource) = 0;
};

// The program's host: message boxes over the main window, its busy indicator, the progress dialog
// for the alignment, and a copy of the result in a new editor page (the main window's OpenCopy), or
// the sink when one is given.
class ProgramMultiPhotoHost : public MultiPhotoHost {
public:
    using ResultSink =
        std::function<void(const std::u16string& path, const COVDoc* doc, const std::filesystem::path& recordSource)>;
    explicit ProgramMultiPhotoHost(ResultSink sink = {}) : sink_(std::move(sink)) {}

    int Tell(const std::u16string& text, int icon, int buttons) override;
    void ShowBusy() override;
    void SetBusyPercent(int percent) override;
    void HideBusy() override;
    void Work(const std::function<void()>& work) override;
    bool Align(CShakeMap* shake, ShakeMapParams* params, const std::u16string& progressText) override;
    void OpenResult(const std::u16string& path, const COVDoc* doc, const std::filesystem::path& recordSource) override;

private:
    ResultSink sink_;
};

enum class MultiPhotoJob { kNoiseReduction, kHdr, kStereo };

struct CollectedPhoto {
    std::filesystem::path path;
    int brightness = 0;  // mean (6 G + 3 R + B) / 10 over the 100-pixel thumbnail, 0..255
};

// The photos of the selection in list order, checked against the first: the thumbnails must have
// one height and look like one scene (IsSameScene) for noise reduction and 3D, one width and height
// for HDR; the user decides on each that does not ("photonotsame"). False when the command ends:
// no photo at all (nothing said), a RAW file ("cannotmergeraw"), a thumbnail that cannot be made
// ("unexpect"), or No to the question.
bool CollectMultiPhotos(const std::vector<MultiPhotoItem>& selection, MultiPhotoJob job, MultiPhotoHost& host,
                        std::vector<CollectedPhoto>* photos);

// The HDR reference by mean brightness: the darker of two (the second when they are equal), the
// middle one of three. 0 for any other count.
size_t ChooseHdrReference(const std::vector<int>& brightness);

// One matrix per photo mapping the reference's points into it; the reference gets the identity.
// The blocks' first values are the alignment's parameters. False after telling the user when a
// photo cannot be decoded ("ErrOpeninbat") or aligned ("unexpect").
bool AlignMultiPhotos(const std::vector<CollectedPhoto>& photos, size_t reference, const int32_t parameters[4],
                      MultiPhotoHost& host, std::vector<AlignmentMatrix>* matrices);

// Averages the photos through their matrices under the busy indicator and opens the result, named
// after the first photo, under that photo's merged path, with the metadata of the photo the others
// were aligned to (the middle one). A photo of another size than the first
// decoded one is left out. False after telling the user when a photo cannot be decoded
// ("unexpect"), fewer than two photos could be added ("Cannotalign"), or the result cannot be made.
bool StackAlignedPhotos(const std::vector<CollectedPhoto>& photos, const std::vector<AlignmentMatrix>& matrices,
                        MultiPhotoHost& host);

// The commands. Each tells the user why it ends; true when a result was opened (noise reduction,
// HDR) or the dialog ran (3D).
bool MultiShotNoiseReduction(const std::vector<MultiPhotoItem>& selection, MultiPhotoHost& host);
bool MergeHdr(const std::vector<MultiPhotoItem>& selection, MultiPhotoHost& host);
bool Make3DPhoto(const std::vector<MultiPhotoItem>& selection, MultiPhotoHost& host);

// The album's entry (AppServices::multiPhotoCommand): runs command 2001, 2002 or 2003 over the
// selection with the program's host. False for another id or when the command ended without a result.
bool RunMultiPhotoCommand(int command, const std::vector<MultiPhotoItem>& selection);

// "folder/name(merged)ext": where a merge of the photo would be saved, the text of "merge" between
// the parentheses.
std::u16string MergedPhotoPath(const std::filesystem::path& photo);
