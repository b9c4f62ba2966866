// The scheme player: runs a scheme's steps, each the image algorithm its step id names, on a copy
// of an image, with progress weighted per step and an optional blend back towards the source.
//
// Every step read from a scheme is untrusted. Each step id is looked up in the one table of
// replayable steps (output/step_table.h); its entry's reader checks the block's length, its size
// word (clamped to what the record holds and to the algorithm's block, the bytes past it zero) and
// its values before anything runs, so that no algorithm ever sees bytes the record did not carry
// or a value its dialog could not produce.
//
// Threads: Run executes on whichever thread calls it (the algorithm thread when posted with
// StartAlgorithm, or the caller's own thread); the steps' algorithms run inside it synchronously
// and tiled ones use the tile workers. A cancel request is looked at only when Run is on the
// algorithm thread. The SchemeData must not change during a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "algorithms/resample/geometry_steps.h"
#include "core/algorithm.h"
#include "core/step_entry.h"
#include "output/scheme_file.h"

class COVDoc;

// Nested schemes (step 36) run at most this many levels below the outermost one.
constexpr int kSchemeMaxNesting = 8;

// The step's share of the progress; 0 for an id the player does not know.
int SchemeStepWeight(uint16_t stepId);
// Reads the step as a run would, without running it: false with the reason in *why when the
// run would refuse its parameters. A nested step is checked for its path only.
bool CheckSchemeStep(const SchemeStep& step, std::string* why);

class CAutomationScheme : public CAlgorithm {
public:
    // params: the SchemeData. Copies the source into the destination and runs every step on it;
    // 0 when the copy fails or a step fails (the destination then holds the steps before it,
    // failedStep and Failure() say which and why). An abort request on the algorithm thread ends
    // the run after the current step with success and no blend.
    int Run() override;

    // Percentage of the steps' effect kept (100 full, 0 the source's colours); the owner sets it.
    int32_t strength = 100;
    // Image-size steps only copy the image (previews).
    bool skipImageSize = false;
    // The caller has no further use for the source: at full strength its pixels become the
    // working image instead of a copy of them (the source is left empty), which saves a whole
    // image of memory.
    bool takeSource = false;

    // After a failed Run: the index of the step that failed (-1: none, or the copy failed).
    int32_t failedStep = -1;
    const std::string& Failure() const { return failure_; }
    // Set by Run: the run stopped early on an abort request.
    bool aborted = false;

    // The player whose nested step runs this one (null at the outermost level).
    const CAutomationScheme* outer = nullptr;

private:
    // The nested scheme step (output/nested_scheme_step.h) runs its file through the player.
    friend bool RunNestedSchemeStep(StepArgs& args, StepRun& run);
    // Runs the step through its entry, reporting into [progress, stepEnd).
    bool RunStep(const SchemeStep& step, PixelBuffer* work, PixelBuffer* result);
    // Plays the scheme in `file` on run.source into run.destination as this player's child,
    // keeping `strength` percent of its effect.
    bool RunNestedStep(const std::filesystem::path& file, int32_t strength, StepRun& run);
    bool AbortRequested() const;
    bool Fail(std::string why);

    const SchemeData* scheme_ = nullptr;
    int32_t ownProgress_ = 0;
    int32_t stepEnd_ = 0;
    uint32_t cancelsAtStart_ = 0;
    std::string failure_;
};

// What later callers need: run a scheme on an image on the calling thread. destination receives
// the result (it may change size); false with a reason in *error when a step fails.
bool RunScheme(const SchemeData& scheme, const PixelBuffer* source, PixelBuffer* destination, int strength,
               bool skipImageSize, std::string* error);
// The same on a document's current layer. A layer that keeps its size gets the result in place;
// when a step changes the size, a one-layer document takes the new image and size (its selection
// and stored masks are dropped), and a layer of a document with several layers is refused before
// anything changes. False (the document unchanged) with *error on failure.
bool RunSchemeOnDocument(const SchemeData& scheme, COVDoc* doc, int strength, std::string* error);
