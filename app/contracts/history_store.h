// The undo history of one editor page: the ordered list of its steps and the temporary history file
// holding every step's data.
//
// A step stores the document's state after an edit, not the edit: the whole document (kind 255),
// one layer (12), one rectangle of a layer (13), the attributes of all layers (32) or one layer
// added to the state before (14: a paste stores its new layer, not the whole document). Going to a
// step replays the nearest earlier whole-document state and every later partial state up to it.
// The file has no header: it is the concatenation of the steps' data blocks, each found through
// its step's offset and size. Pixel steps are packed (app/step_data.h): compressed, and the chunks an
// edit left as they were point at their copies in the steps before. They keep every pixel exactly,
// unlike a project file's packed colour words: an undo, a redo or a jump gives back the very
// picture of its step. Adding a step after an undo cuts the redo branch, writes over its bytes and
// shortens the file to the new step's end.
//
// Step offsets are 32-bit. A step whose data would end beyond that limit starts a fresh history
// file holding one whole-document step; the older steps are dropped and the owner is told
// (onRestarted), since its saved state no longer matches any step.
//
// A photo-sized layer or document step is written by a thread of its own from a copy of what it
// stores, taken when it is added: the edit shows at once and the user may go on working. A step
// too large to copy cheaply (a layer above directStepLayerBytes, or half the memory still free) is
// packed straight from the document on the row workers while the caller waits instead: a copy of
// an enlarged photo would fault in as many fresh pages as it holds and double its memory. The step
// is in the list (and current) from then on, but it reaches the recovery hook only once its data is
// in the file; anything that extends the list or goes to that step first waits for that write
// (FinishPendingStep), so a step is always recorded before the next one starts. Going back to an
// earlier step (an undo) does not wait: those steps are in the file already, and the step being
// written stays last in the list, to be recorded once written. A background write
// that fails drops its step again and tells the owner (onStepLost).
//
// A change that stays on screen without its step (one lost in the background, or one its caller
// kept after AddHistoryStep failed, KeepUnrecordedChange) makes the next step a whole-document
// step: the first step recorded after it holds that change too, so that an undo back to it, a redo
// or a crash recovery gives the picture the user saw.
//
// Threads: the UI thread, except that a background write calls onStepWritten on its own thread.
// Writing a step holds the document lock (or, in the background, only its copy's); replaying holds
// the frame lock given by the owner (when there is one), then the document lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/contracts/step_data.h"
#include "core/algorithm.h"

class COVDoc;
class COVLayer;

constexpr size_t kHistoryStepBytes = 1120;
constexpr int kStepLabelUnits = 32;
constexpr int kStepLabelKeptUnits = 30;  // longer labels keep 29 units and ".."
constexpr size_t kStepParamBytes = 1024;
constexpr size_t kLayerAttributeRecordBytes = 80;

constexpr uint8_t kStepLayer = 12;
constexpr uint8_t kStepLayerRect = 13;
constexpr uint8_t kStepAttributes = 32;
// The layer at the step's layer index was inserted into the state of the step before; its data is
// the current layer index (16 bits), the layer's type flags (32 bits) and its record.
constexpr uint8_t kStepLayerAdded = 14;
constexpr uint8_t kStepDocument = 255;

// How a step's data is stored: as written, or packed (app/step_data.h). Packed steps hold image
// blocks with exact pixels (ExactPixels in core/block_stream.h); the history of an earlier build,
// read at a crash recovery, may hold packed steps whose pixels are packed words.
constexpr uint8_t kStepDataRaw = 0;
constexpr uint8_t kStepDataPacked = 1;
constexpr uint8_t kStepDataExact = 2;

// The stored layout of a step; only its offsets are used (records are written field by field).
struct HistoryStepLayout {
    char16_t label[kStepLabelUnits];
    uint32_t dataOffset;
    uint32_t dataSize;
    uint8_t kind;
    uint8_t layerIndex;
    uint8_t encoding;
    uint8_t padding1;
    int32_t layerId;
    uint8_t replayable;
    uint8_t padding2;
    uint16_t stepId;
    uint8_t params[kStepParamBytes];
    int32_t paramSize;
    uint64_t separateParams;  // a pointer in memory; always 0 when stored
};

// Rectangle of a kind-13 step in the layer's pixels: columns [left, right), rows [top, bottom).
struct StepRect {
    int32_t left, top, right, bottom;
};

struct HistoryStep {
    char16_t label[kStepLabelUnits] = {};
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
    uint8_t kind = 0;
    uint8_t layerIndex = 0;
    uint8_t encoding = kStepDataRaw;
    int32_t layerId = -1;
    uint8_t replayable = 0;
    uint16_t stepId = 0;
    uint8_t params[kStepParamBytes] = {};
    int32_t paramSize = 0;
    // The parameters when they exceed the inline area; empty for steps read back from a file,
    // whose large parameters are lost (the step still replays its data).
    std::vector<uint8_t> separateParams;

    // The step's parameter block, or null when it has none or it was lost.
    const uint8_t* Parameters() const;
    // The rectangle of a kind-13 step (its first 16 parameter bytes).
    StepRect Rect() const;
};

// The 1120-byte record of a step; the pointer slot is written as 0.
void EncodeHistoryStep(const HistoryStep& step, uint8_t* out);
// A step from its record; the pointer slot is ignored and a label is always terminated.
HistoryStep DecodeHistoryStep(const uint8_t* in);

class HistoryStore {
public:
    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Makes the history file (an empty temporary named "his...") and binds the document. False when
    // no file can be made.
    bool CreateHistoryFile(COVDoc* doc);
    // Binds a stored history file and its steps (crash recovery): current index -1, cost 0.
    void Adopt(const std::filesystem::path& path, COVDoc* doc, std::vector<HistoryStep> steps);

    // Records the document's state after an edit. layerIndex -1 is the current layer. For kind 13,
    // params is a StepRect (in the layer's pixels, clipped to it) and stepId the tool; otherwise
    // params is the operation's block when replayable, ignored when not. Kind 12 becomes 255 on a
    // one-layer document or after three images' worth of partial data; kind 14 (layerIndex: the
    // layer just inserted) after three images' worth; the first step, and the first after a change
    // no step holds, is always 255. True when the step was written whole and appended; false
    // (Error() says why) leaves the earlier steps and the current index as they were, except that a
    // redo branch is already cut once the write began. A caller that keeps its change on screen
    // after a false calls KeepUnrecordedChange.
    bool AddHistoryStep(int kind, int layerIndex, const char16_t* label, bool replayable, uint16_t stepId,
                        const void* params, int32_t paramSize);
    // Waits for a step being written in the background and records it, or drops it when its write
    // failed (onStepLost; Error() says why). True when nothing was pending or the step is recorded.
    bool FinishPendingStep();
    // Gives up a step still being written, and a step packed ahead, for a page that closes: its
    // writer stops at its next chunk and is waited for, the step leaves the list (as one whose
    // write failed, the owner not told) and the file ends where the last recorded step does.
    void AbandonPendingStep();
    // The caller keeps on screen a change whose step AddHistoryStep could not add: the owner is told
    // (onStepLost), as for a step lost in the background, and the next step is stored whole.
    void KeepUnrecordedChange();
    bool StepPending() const { return pending_ != nullptr; }
    // The steps whose data is in the file: every step but one still being written.
    int RecordedCount() const { return Count() - (pending_ ? 1 : 0); }

    // Makes step index the document's state. With skipIfCurrent and index current: true at once.
    // False for an index outside the list or a step that fails to replay (the document then shows
    // the last step applied, which is current).
    bool GoToHistoryStep(int index, bool skipIfCurrent);
    // Applies one step's data to the document and makes it current. False when the file cannot be
    // read, the data does not match the document or the kind is unknown; nothing is changed then.
    bool ReadHistoryStep(int index);
    // Empties the list; the current index becomes -1.
    void ClearHistorySteps();
    // The same, and releases the list's storage.
    void ReleaseHistorySteps();

    const std::vector<HistoryStep>& Steps() const { return steps_; }
    int Count() const { return static_cast<int>(steps_.size()); }
    int CurrentIndex() const { return current_; }
    bool CanUndo() const { return current_ > 0; }
    bool CanRedo() const { return current_ >= 0 && current_ < Count() - 1; }
    const std::filesystem::path& Path() const { return path_; }
    COVDoc* Document() const { return doc_; }
    double PartialCost() const { return cost_; }
    const std::string& Error() const { return error_; }

    // The owner's hooks; each may be empty.
    std::function<void()> onChanged;            // the list or the current index changed (history panel)
    std::function<void()> onStepsCut;           // a redo branch was cut, before its bytes are overwritten
    std::function<void()> onMoved;              // the document shows another step (undo, redo, jump)
    // A step's data is in the file at this index (recovery file): from the second step on as each
    // is appended, and any step, the first too, written in the background once it lands.
    std::function<void(int)> onStepRecorded;
    std::function<void()> onRestarted;          // a fresh history file replaced the old steps
    std::function<void(bool)> onBusy;           // the caller waits for a background write (true) or no more (false)
    std::function<void()> onStepWritten;        // a background write ended (called on its thread)
    std::function<void()> onStepLost;           // a change stays on screen that no step holds
    std::function<std::filesystem::path()> makeFileName;  // a new history file; default "his" temporary
    // Called on a background write's thread before it writes (tests hold the write there); its
    // argument turns true when the step is given up.
    std::function<void(const std::atomic<bool>& givenUp)> beforeBackgroundWrite;
    std::recursive_mutex* frameLock = nullptr;  // held while a step is replayed

    // Bytes the step offsets can address; tests lower it to reach the roll-over.
    uint64_t dataLimit = UINT32_MAX;
    // Starts packing the whole-document step that AddHistoryStep will record once a run has made
    // this one-layer document's layer a width x height result: the run tells the observer returned
    // of the result's finished rows, and its idle threads pack them. Null (nothing started) unless
    // that step would be written while the caller waits (a layer too large to copy), the layer is a
    // plain one without a mask, and the step would go at the end of the file (no redo branch, no
    // step still being written). A step the document no longer matches is written as usual.
    std::shared_ptr<ResultRowsObserver> PrepareStepAhead(int width, int height);
    // Gives up the step packed ahead (the run failed or was cancelled): the file is as before.
    void DropStepAhead();
    // Steps recorded from a step packed ahead (tests).
    int StepsPackedAhead() const { return packedAhead_; }

    // Layer and document steps of at least this many pixels are written in the background. A new
    // store takes the process-wide default (tests lower it to have a small photo's steps land late).
    static std::atomic<int64_t> defaultBackgroundStepPixels;
    int64_t backgroundStepPixels = defaultBackgroundStepPixels.load();
    // ...unless one of their layers holds more pixel bytes than this: those are written at once
    // from the document. By default the largest block the pixel store keeps a warm spare of.
    int64_t directStepLayerBytes;

private:
    bool Fail(std::string message);
    void CutAfterCurrent();
    bool FillRecord(HistoryStep* step, int kind, int layerIndex, const char16_t* label, bool replayable,
                    uint16_t stepId, const void* params, int32_t paramSize);
    // Writes the data of *step at offset into the file at path; sets its size and layer id. Packed
    // chunks may point at `known` chunks of the same file.
    bool WriteStepData(const std::filesystem::path& path, uint64_t offset, HistoryStep* step, double* cost,
                       std::vector<StepChunk> known);
    // The same from any document (the live one or a copy), on any thread; false with *error.
    // With a gate, a layer's pixels are packed ahead through it; quick: packed as PackedStepWriter's
    // quick packing does.
    static bool WriteStepDataFrom(COVDoc* source, const std::filesystem::path& path, uint64_t offset,
                                  HistoryStep* step, double* cost, std::vector<StepChunk> known, std::string* error,
                                  StepPackGate* gate = nullptr, bool quick = false,
                                  const std::atomic<bool>* givenUp = nullptr);
    // Starts writing step in the background from a copy of what it stores; false (nothing started)
    // when the step is small, too large to copy, could come near the offset limit, or no copy can
    // be made.
    bool StartBackgroundWrite(const HistoryStep& step, uint64_t offset, double cost, std::vector<StepChunk>* known);
    // Whether a step of this many pixels at offset cannot need the roll-over to a fresh file.
    bool FarFromLimit(uint64_t offset, int64_t pixels) const;
    // Whether a step is packed from the document while the caller waits instead of from a copy.
    bool WrittenWhileCallerWaits(int64_t largestLayerBytes, int64_t bytes) const;
    // The layers a layer or document step of the live document stores (none for other kinds);
    // the caller holds the document's lock.
    std::vector<COVLayer*> StepLayers(int kind, int layerIndex) const;
    // Whether a step whose largest layer holds this many bytes is packed quickly: that layer is too
    // large to copy, and the user waits for all of its packing.
    bool PacksQuickly(int64_t largestLayerBytes) const;
    // The same for the step of the document's layer layerIndex (kind kStepDocument: all its layers).
    bool PackedQuickly(int kind, int layerIndex) const;
    // Finishes a step being written when going to step index needs its data (index is that step or
    // beyond); true when nothing needed finishing or it is recorded.
    bool FinishPendingStepBefore(int index);
    // Cuts the history file back to `end` bytes when it is longer.
    void CutFileAt(uint64_t end);
    // The packed chunks of the steps the next step starts from (the current one back to the
    // whole-document step its replay begins at).
    std::vector<StepChunk> ChunksBeforeNextStep() const;
    bool RestartWithDocument(HistoryStep step);
    void Appended();
    // Records *step, a whole-document step at offset, from the step packed ahead when the document
    // is still the one it was packed for; false (the step packed ahead given up) otherwise.
    bool FinishStepAhead(HistoryStep* step, uint64_t offset);

    struct PendingWrite;
    std::unique_ptr<PendingWrite> pending_;
    class StepAhead;
    std::shared_ptr<StepAhead> ahead_;
    int packedAhead_ = 0;
    std::vector<HistoryStep> steps_;
    int current_ = -1;
    std::filesystem::path path_;
    COVDoc* doc_ = nullptr;
    double cost_ = 0;
    std::string error_;
    bool unrecordedChange_ = false;
};

// The program's names for the store's operations.
bool CreateHistoryFile(HistoryStore* store, COVDoc* doc);
bool AddHistoryStep(HistoryStore* store, int kind, int layerIndex, const char16_t* label, bool replayable,
                    uint16_t stepId, const void* params, int32_t paramSize);
bool GoToHistoryStep(HistoryStore* store, int index, bool skipIfCurrent);
void ClearHistorySteps(HistoryStore* store);
void ReleaseHistorySteps(HistoryStore* store);
