// One replayable step as the whole program knows it: the id that undo steps and scheme records
// store, the undo label its dialog records, the stored layout of its parameters with the one writer
// and the one reader of that layout, and the run of its algorithm on an image.
//
// Each step is declared once, beside its algorithm, in its family's file (algorithms/tone/
// tone_steps.h, algorithms/resample/geometry_steps.h, algorithms/filters/effect_steps.h and
// restore_steps.h; the nested scheme beside the scheme player). The dialog that records a step
// writes its bytes through the entry, and whatever replays them (the scheme player, the fuzzers)
// reads them through the same entry, so a writer and a reader can never disagree.
//
// Stored bytes are untrusted: read checks the length, the size word and every value against the
// step's validity ranges before run ever sees them. Slider ranges are the dialogs' business.
//
// Threads: entries are constant; read and run use only their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

class CAlgorithm;

// How a step's parameters are laid out.
enum class StepForm : uint8_t {
    kNone,       // no parameters; whatever is stored is ignored
    kFlag,       // the first byte (0 when none is stored)
    kBlock,      // a block that starts with its size word
    kReal,       // a bare float64, exactly 8 bytes
    kCurves,     // mode byte and one or three compressed curves
    kHsbCurves,  // three compressed curves
    kSharpen,    // sharpen block and one compressed curve
    kImageSize,  // the image-size block
    kPath,       // a scheme file's path
};

using StepBytes = std::vector<uint8_t>;

// Parameters read back from stored bytes, checked and ready to run. Which fields are filled
// depends on the step's form.
struct StepArgs {
    // kBlock, kImageSize: the algorithm's whole block, its size word its own length and zero where
    // the stored block stopped; kFlag: the one byte.
    std::vector<uint8_t> block;
    std::vector<uint16_t> tables;  // kCurves, kHsbCurves, kSharpen: the expanded tables
    int32_t mode = 0;              // kCurves: the channel mode
    double real = 0;               // kReal
    std::filesystem::path path;    // kPath
    int32_t strength = 100;        // kPath: the percentage of the scheme's effect kept
};

// Where a step runs: the working image in, the result out, and the algorithm it runs under.
struct StepRun {
    PixelBuffer* source = nullptr;       // only read
    PixelBuffer* destination = nullptr;  // receives the result (it may change size)
    // Receives the step's progress within [progressLow, progressHigh); null: nobody listens.
    CAlgorithm* parent = nullptr;
    int32_t progressLow = 0;
    int32_t progressHigh = 100;
    int32_t nesting = 0;
    // Image-size steps only copy the image (previews).
    bool skipImageSize = false;
    // Why the run failed, when the step can say.
    std::string failure;
};

struct StepEntry {
    uint16_t id;
    const char16_t* labelKey;  // the undo label its dialog records
    uint16_t weight;           // the step's share of a scheme's progress
    StepForm form;
    uint32_t blockBytes;  // a fixed block's stored length (and size word); 0 where the length varies
    // The stored bytes of the entry's parameter type (see StepEntryOf), little-endian, field by field.
    StepBytes (*write)(const void* params);
    // Stored bytes to parameters a run may use; false with the reason in *why (may be null).
    bool (*read)(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why);
    // Runs the step on run.source into run.destination; false with run.failure when it can say.
    bool (*run)(StepArgs& args, StepRun& run);
};

// An entry with the type its writer takes, so that a dialog cannot hand it another block.
template <typename Params>
struct StepEntryOf : StepEntry {
    StepBytes Write(const Params& params) const { return write(&params); }
};

// The type-erased writer an entry stores, made from the family's typed one.
template <typename Params, StepBytes (*Typed)(const Params&)>
StepBytes WriteStepAs(const void* params)
{
    return Typed(*static_cast<const Params*>(params));
}

// Steps whose parameters are nothing (turns, automatic white balance).
struct NoStepParams {};
StepBytes WriteNoStepParams(const NoStepParams&);

// Reads the stored bytes through the entry and runs them.
bool ReplayStep(const StepEntry& entry, const uint8_t* bytes, size_t size, StepRun& run);

// The entry with `id` among `entries`, or null.
const StepEntry* FindStepEntry(std::span<const StepEntry* const> entries, uint16_t id);

// ---- Shared by the families' readers and runs ---------------------------------------------------

// Records a refusal's reason when the caller wants one; always false.
bool RefuseStep(std::string* why, const char* text);

// The block an algorithm would build from stored bytes: blockBytes long, the stored bytes up to
// the smaller of their length and their size word, zero after them, and the size word blockBytes.
// False for fewer than two bytes or a size word below 2.
bool NormaliseStepBlock(const uint8_t* bytes, size_t size, size_t blockBytes, std::vector<uint8_t>* block,
                        std::string* why);

// Runs a step's algorithm as run.parent's child (progress into its range, one level deeper) on
// run.source into run.destination with `block` as its parameters; true when it reports success.
bool RunStepAlgorithm(CAlgorithm& algorithm, void* block, StepRun& run);

// A block stored as its algorithm lays it out: normalised, then checked whole by Valid.
template <typename Block, bool (*Valid)(const Block&)>
bool ReadCheckedBlockStep(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    if (!NormaliseStepBlock(bytes, size, sizeof(Block), &out->block, why))
        return false;
    Block block;
    std::memcpy(&block, out->block.data(), sizeof block);
    return Valid(block) || RefuseStep(why, "parameter out of range");
}

// Runs Algorithm with the normalised block as its parameters.
template <typename Algorithm>
bool RunBlockStep(StepArgs& args, StepRun& run)
{
    Algorithm algorithm;
    return RunStepAlgorithm(algorithm, args.block.data(), run);
}
