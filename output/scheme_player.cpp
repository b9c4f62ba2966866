#include "output/scheme_player.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/resample/geometry_steps.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "output/step_table.h"

int SchemeStepWeight(uint16_t stepId)
{
    const StepEntry* entry = FindReplayableStep(stepId);
    return entry ? entry->weight : 0;
}

bool CheckSchemeStep(const SchemeStep& step, std::string* why)
{
    const StepEntry* entry = FindReplayableStep(step.stepId);
    if (!entry)
        return RefuseStep(why, "unknown step");
    StepArgs args;
    return entry->read(step.Bytes(), step.paramSize, &args, why);
}

// ---- The player ------------------------------------------------------------------------------

bool CAutomationScheme::Fail(std::string why)
{
    failure_ = std::move(why);
    return false;
}

bool CAutomationScheme::AbortRequested() const
{
    // Only a run on the algorithm thread was started there; a run on another thread must not take
    // a cancel meant for whatever the algorithm thread is doing. The count catches a cancel that a
    // tiled step already consumed.
    return AlgorithmThread.OnAlgorithmThread() &&
           (AlgorithmThread.IsCancelled() || AlgorithmThread.cancelRequests.load() != cancelsAtStart_);
}

bool CAutomationScheme::RunNestedStep(const std::filesystem::path& file, int32_t strength, StepRun& run)
{
    int depth = 0;
    for (const CAutomationScheme* player = outer; player; player = player->outer)
        ++depth;
    if (depth >= kSchemeMaxNesting)
        return Fail("schemes nested too deeply");
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return Fail("nested scheme is not a file");
    // A scheme that names itself, directly or through others, would never end.
    for (const CAutomationScheme* player = this; player; player = player->outer) {
        const SchemeData* running = player->scheme_;
        if (running && !running->path.empty() && std::filesystem::equivalent(running->path, file, error))
            return Fail("nested scheme is already running");
    }
    SchemeData nested;
    if (!nested.Load(file))
        return Fail("nested scheme cannot be read");
    CAutomationScheme player;
    player.outer = this;
    // The gallery records the amount the user chose; other nested steps play at full strength.
    player.strength = strength;
    player.skipImageSize = skipImageSize;
    player.cancelsAtStart_ = cancelsAtStart_;
    if (!RunStepAlgorithm(player, &nested, run))
        return Fail("nested scheme: " + player.Failure());
    aborted = player.aborted;
    return true;
}

bool CAutomationScheme::RunStep(const SchemeStep& step, PixelBuffer* work, PixelBuffer* result)
{
    const StepEntry* entry = FindReplayableStep(step.stepId);
    if (!entry)
        return Fail("unknown step");
    StepRun run;
    run.source = work;
    run.destination = result;
    run.parent = this;
    run.progressLow = ownProgress_;
    run.progressHigh = stepEnd_;
    run.nesting = nesting + 1;
    run.skipImageSize = skipImageSize;
    StepArgs args;
    if (!entry->read(step.Bytes(), step.paramSize, &args, &failure_))
        return false;
    if (entry->run(args, run))
        return true;
    // A nested step has already said why through Fail.
    if (failure_.empty())
        failure_ = std::move(run.failure);
    return false;
}

int CAutomationScheme::Run()
{
    scheme_ = static_cast<const SchemeData*>(params);
    failedStep = -1;
    failure_.clear();
    aborted = false;
    ownProgress_ = 0;
    if (!outer)
        cancelsAtStart_ = AlgorithmThread.cancelRequests.load();
    PixelBuffer* work = destination;
    // The source is read again for the blend: it cannot be the working image.
    if (!source || !work || work == source) {
        Fail("the image cannot be copied");
        return 0;
    }
    if (takeSource && !outer && strength >= 100 && source->data) {
        FreePixelBuffer(work);
        std::swap(*work, *source);
    } else if (!CopyBgra16Buffer(work, source)) {
        Fail("the image cannot be copied");
        return 0;
    }
    if (!scheme_ || scheme_->isFolder)
        return 1;

    int64_t total = 1;
    for (const auto& step : scheme_->steps)
        total += SchemeStepWeight(step->stepId);
    int64_t done = 0;
    ScopedPixelBuffer result;
    for (size_t i = 0; i < scheme_->steps.size(); ++i) {
        const SchemeStep& step = *scheme_->steps[i];
        FreePixelBuffer(result);
        const int weight = SchemeStepWeight(step.stepId);
        stepEnd_ = static_cast<int32_t>((done + weight) * 100 / total);
        const bool ok = RunStep(step, work, result);
        done += weight;
        ownProgress_ = static_cast<int32_t>(done * 100 / total);
        SetProgress(ownProgress_);
        if (!ok) {
            failedStep = static_cast<int32_t>(i);
            if (failure_.empty())
                failure_ = "the step's algorithm failed";
            failure_ = "step " + std::to_string(i + 1) + " (id " + std::to_string(step.stepId) + "): " + failure_;
            return 0;
        }
        // The result becomes the working image; the swap hands the old pixels to `result`, which
        // frees them with the next step.
        if (result->data)
            std::swap(*work, *result.get());
        if (aborted || AbortRequested()) {
            aborted = true;
            return 1;
        }
    }

    const int s = std::clamp<int32_t>(strength, 0, 100);
    if (s < 100 && work->width == source->width && work->height == source->height && work->data) {
        const Bgra16Pixel* from = Bgra16Pixels(source);
        Bgra16Pixel* to = Bgra16Pixels(work);
        const int64_t count = static_cast<int64_t>(work->width) * work->height;
        for (int64_t i = 0; i < count; ++i) {
            to[i].b = static_cast<uint16_t>((from[i].b * (100 - s) + s * to[i].b) / 100);
            to[i].g = static_cast<uint16_t>((from[i].g * (100 - s) + s * to[i].g) / 100);
            to[i].r = static_cast<uint16_t>((from[i].r * (100 - s) + s * to[i].r) / 100);
        }
    }
    return 1;
}

// ---- Entry points for other callers ----------------------------------------------------------

bool RunScheme(const SchemeData& scheme, const PixelBuffer* source, PixelBuffer* destination, int strength,
               bool skipImageSize, std::string* error)
{
    CAutomationScheme player;
    player.strength = strength;
    player.skipImageSize = skipImageSize;
    player.source = const_cast<PixelBuffer*>(source);
    player.destination = destination;
    player.params = const_cast<SchemeData*>(&scheme);
    player.ResetProgress(0);
    if (player.Run())
        return true;
    if (error)
        *error = player.Failure();
    return false;
}

bool RunSchemeOnDocument(const SchemeData& scheme, COVDoc* doc, int strength, std::string* error)
{
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data) {
        if (error)
            *error = "no layer to change";
        return false;
    }
    ScopedPixelBuffer result;
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        if (!RunScheme(scheme, &layer->pixels, result, strength, false, error))
            return false;
    }
    const bool sameSize = result->width == layer->pixels.width && result->height == layer->pixels.height;
    std::lock_guard<std::recursive_mutex> documentGuard(doc->lock);
    if (!sameSize) {
        // A new size suits only the document's one layer covering the whole canvas.
        if (doc->LayerCount() != 1 || layer->x != 0 || layer->y != 0 || layer->pixels.width != doc->width ||
            layer->pixels.height != doc->height) {
            if (error)
                *error = "a step changes the size of a layer among others";
            return false;
        }
        FreePixelBuffer(&doc->selection);
        doc->masks.clear();
        doc->width = result->width;
        doc->height = result->height;
    }
    std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
    if (!sameSize)
        FreePixelBuffer(&layer->mask);
    std::swap(layer->pixels, *result.get());
    doc->dirty = 1;
    return true;
}
