// The dispatcher of the editor's commands and the handlers that need no dialog of their own.
#include "app/editor_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/res_enhance.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/tone/auto_level.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_steps.h"
#include "algorithms/tone/white_balance.h"
#include "app/contracts/edit_page_face.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/help_page.h"
#include "app/language_overlay.h"
#include "core/geometry.h"
#include "core/morphology.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace {

const char16_t* EditorCommandText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

// A prompt's answer as a whole number: digits after an optional minus sign; anything else is 0.
// Four characters at most, so no overflow.
int ParseAnswer(const char16_t* answer)
{
    int sign = 1;
    const char16_t* p = answer;
    if (*p == u'-') {
        sign = -1;
        ++p;
    }
    if (*p < u'0' || *p > u'9')
        return 0;
    int value = 0;
    for (; *p >= u'0' && *p <= u'9' && value < 100000; ++p)
        value = value * 10 + (*p - u'0');
    return sign * value;
}

bool PlaneIsEmpty(const PixelBuffer* plane)
{
    if (!plane->data)
        return true;
    const size_t count = static_cast<size_t>(plane->width) * static_cast<size_t>(plane->height);
    return std::all_of(plane->data, plane->data + count, [](uint8_t v) { return v == 0; });
}

bool CopyPlane(PixelBuffer* dst, const PixelBuffer* src)
{
    if (!src->data || !AllocPlane8Buffer(dst, src->width, src->height))
        return false;
    std::memcpy(dst->data, src->data, static_cast<size_t>(src->width) * static_cast<size_t>(src->height));
    return true;
}

// Mixes a filtered layer back into its original outside the selection: the result is kept where
// the selection is 255, the original where it is 0 or where the layer lies outside the document.
void RestrictToSelection(const COVDoc* doc, const COVLayer* layer, const PixelBuffer* original, PixelBuffer* result)
{
    const PixelBuffer& sel = doc->selection;
    if (!sel.data || result->width != original->width || result->height != original->height)
        return;
    for (int y = 0; y < result->height; ++y) {
        Bgra16Pixel* out = Bgra16Row(result, y);
        const Bgra16Pixel* in = Bgra16Row(original, y);
        const int dy = layer->y + y;
        for (int x = 0; x < result->width; ++x) {
            const int dx = layer->x + x;
            const int s = (dx >= 0 && dy >= 0 && dx < sel.width && dy < sel.height)
                              ? sel.data[static_cast<size_t>(dy) * sel.width + dx]
                              : 0;
            if (s == 255)
                continue;
            auto mix = [s](uint16_t r, uint16_t o) {
                return static_cast<uint16_t>((static_cast<uint32_t>(r) * s + static_cast<uint32_t>(o) * (255 - s) + 127) / 255);
            };
            out[x] = {mix(out[x].b, in[x].b), mix(out[x].g, in[x].g), mix(out[x].r, in[x].r), mix(out[x].a, in[x].a)};
        }
    }
}

}  // namespace

// ---- Dispatcher ------------------------------------------------------------------------------

bool CEditorCommands::Dispatch(int id)
{
    switch (id) {
    case cmd::kRotateRight: case cmd::kRotateLeft: case cmd::kMirror: case cmd::kFlip:
        RotateOrFlip(id);
        return true;
    case cmd::kRotateFree: case cmd::kLensDistortion:
        if (!Services().IsEditorCommandRegistered(id))
            return false;
        if (!CheckSingleLayerGeometry())
            return true;
        return RunRegisteredEditorCommand(id);
    case cmd::kAutoLevels: case cmd::kAutoContrast: case cmd::kAutoLevelsLinear: case cmd::kAutoContrastLinear:
        AutoLevelsCommand(id);
        return true;
    case cmd::kAutoWhiteBalance:
        AutoWhiteBalanceCommand();
        return true;
    case cmd::kQuickSharpen:
        QuickSharpen();
        return true;
    case cmd::kQuickTextureSharpen:
        QuickTextureSharpen();
        return true;
    case cmd::kQuickEdgeSharpen:
        QuickEdgeSharpen();
        return true;
    case cmd::kQuickBlur:
        QuickBlur();
        return true;
    case cmd::kSmartErase:
        SmartErase();
        return true;
    case cmd::kNothing:
        return true;
    case cmd::kUndo: case cmd::kRedo: case cmd::kApplyOnOthers: {
        const int button = id - cmd::kUndo + 1;
        if (historyButton) {
            historyButton(button);
            return true;
        }
        // Without a history panel undo and redo still step the history; the robot needs the panel.
        if (button == 3 || !history)
            return false;
        const int delta = button == 1 ? -1 : 1;
        if (page && history == &page->History()) {
            page->StepHistory(delta);
            return true;
        }
        const int target = history->CurrentIndex() + delta;
        if (target < 0 || target >= history->Count())
            return true;
        GoToHistoryStep(history, target, true);
        Changed();
        return true;
    }
    case cmd::kDefaultLanguage:
        if (storeLanguage)
            storeLanguage(u"");
        return static_cast<bool>(storeLanguage);
    default:
        break;
    }
    if (id >= cmd::kFirstLanguage && id <= cmd::kLastLanguage) {
        const auto& languages = Services().menuSources.languages;
        if (!storeLanguage || !languages)
            return false;
        const std::vector<std::u16string> names = languages();
        const size_t index = static_cast<size_t>(id - cmd::kFirstLanguage);
        if (index >= names.size())
            return false;
        storeLanguage(names[index]);
        return true;
    }
    // The view's own commands; several come back to the selection handlers.
    const bool viewCommand = (id >= cmd::kSelectAll && id <= cmd::kViewCommandsLast) || id == cmd::kWizard ||
                             id == cmd::kPhotoProperties || id == cmd::kSave || id == cmd::kPrint;
    if (viewCommand && forwardToView) {
        forwardToView(id);
        return true;
    }
    if (RunRegisteredEditorCommand(id))
        return true;
    // No view: the selection commands the page can do itself.
    switch (id) {
    case cmd::kSelectAll: case cmd::kSelectInverse: case cmd::kSelectNone:
        SelectionCommand(id);
        return true;
    case cmd::kFeather:
        FeatherSelection();
        return true;
    case cmd::kExpand:
        ExpandSelection();
        return true;
    case cmd::kShrink:
        ShrinkSelection();
        return true;
    case cmd::kEdge:
        SelectionEdge();
        return true;
    case cmd::kHelp:
        ShowHelp();
        return true;
    case cmd::kClosePage:
        if (!closePage)
            return false;
        closePage();
        return true;
    default:
        return false;
    }
}

bool DispatchEditorCommand(EditPageFace* page, int command)
{
    if (!page)
        return false;
    CEditorCommands commands;
    commands.SetPage(page);
    commands.SetDocument(&page->Document());
    commands.SetHistory(&page->History());
    commands.changed = [page] { page->RefreshView(); };
    commands.storeLanguage = StoreLanguageChoice;
    return commands.Dispatch(command);
}

// ---- Shared helpers --------------------------------------------------------------------------

bool CEditorCommands::Record(int kind, int layerIndex, const char16_t* label, bool replayable, uint16_t stepId,
                             const void* params, int32_t paramSize)
{
    if (!history)
        return false;
    if (AddHistoryStep(history, kind, layerIndex, label, replayable, stepId, params, paramSize))
        return true;
    // The document changed but no step holds it: no saved state matches it any more, so closing
    // the page must ask, and the user learns that it cannot be undone.
    if (page)
        page->savedStepIndex = -1;
    history->KeepUnrecordedChange();
    return false;
}

void CEditorCommands::Changed()
{
    if (doc)
        doc->dirty = 1;
    if (changed)
        changed();
}

int CEditorCommands::Message(const char16_t* key, int icon, int buttons, int defaultButton)
{
    const char16_t* text = EditorCommandText(key);
    if (showMessage)
        return showMessage(text, icon, buttons);
    return ShowMessageBox(text, icon, buttons, defaultButton);
}

void CEditorCommands::BusyOn()
{
    if (CRenderWindow* window = CurrentRenderWindow.created.load()) {
        RECT whole{0, 0, 0, 0};
        window->ShowBusy(&whole);
    }
}

void CEditorCommands::BusyOff()
{
    if (CRenderWindow* window = CurrentRenderWindow.created.load())
        window->HideBusy();
}

void CEditorCommands::TellFilterFailed(const char16_t* labelKey, uint64_t refusedBefore, bool otherwiseUnexpected)
{
    if (PixelBlocksRefused() != refusedBefore) {
        const std::u16string text = FormatText(EditorCommandText(u"filternomemory"), {EditorCommandText(labelKey)});
        if (showMessage)
            showMessage(text.c_str(), kMessageIconError, kMessageButtonsOk);
        else
            ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
        return;
    }
    if (otherwiseUnexpected)
        Message(u"unexpect", kMessageIconError, kMessageButtonsOk);
}

bool CEditorCommands::RunBehindBusyRing(const std::function<bool()>& work)
{
    CRenderWindow* window = CurrentRenderWindow.created.load();
    if (!window)
        return work();
    BusyOn();
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool result = false;
    std::thread worker;
    try {
        worker = std::thread([&] {
            const bool ok = work();
            std::lock_guard<std::mutex> guard(lock);
            result = ok;
            done = true;
            ended.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread when memory runs short: the work runs here, the ring standing still.
        result = work();
        BusyOff();
        return result;
    }
    constexpr auto kPresentEvery = std::chrono::milliseconds(30);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            if (ended.wait_for(guard, kPresentEvery, [&] { return done; }))
                break;
        }
        if (window->host().IsWindow())
            window->host().PresentNow();
    }
    worker.join();
    BusyOff();
    return result;
}

void CEditorCommands::SaveLastArea()
{
    if (!doc || !doc->selection.data)
        return;
    const char16_t* name = EditorCommandText(u"Lastarea");
    if (storeDocMask) {
        storeDocMask(name);
        return;
    }
    // No masks panel: keep the copy in the document's masks, replacing the previous one.
    auto mask = std::make_unique<DocMask>();
    if (!CopyPlane(&mask->mask, &doc->selection))
        return;
    std::u16string shortName(name);
    shortName.resize(std::min<size_t>(shortName.size(), kLayerNameLength - 1));
    std::copy(shortName.begin(), shortName.end(), mask->name);
    mask->canvasWidth = doc->width;
    mask->canvasHeight = doc->height;
    for (auto& existing : doc->masks) {
        if (std::u16string(existing->name) == shortName) {
            FreePixelBuffer(&existing->preview);
            std::swap(existing->mask, mask->mask);
            existing->canvasWidth = doc->width;
            existing->canvasHeight = doc->height;
            FreePixelBuffer(&mask->mask);
            return;
        }
    }
    doc->masks.push_back(std::move(mask));
}

bool CEditorCommands::ReplaceLayerPixels(COVLayer* layer, PixelBuffer* result)
{
    if (!result->data)
        return false;
    std::lock_guard<std::recursive_mutex> guard(layer->lock);
    std::swap(layer->pixels, *result);
    FreePixelBuffer(result);
    return true;
}

// ---- Turns and flips -------------------------------------------------------------------------

void CEditorCommands::RotateOrFlip(int command)
{
    if (!doc || !doc->GetCurrentLayer())
        return;
    const StepEntry* step = nullptr;
    bool (*image)(PixelBuffer*) = nullptr;
    bool (*mask)(PixelBuffer*) = nullptr;
    bool (*document)(COVDoc*) = nullptr;
    switch (command) {
    case cmd::kRotateRight:
        step = &kRotateRightStep, image = RotateImage90CW, mask = RotateMask90CW, document = RotateDocument90CW;
        break;
    case cmd::kRotateLeft:
        step = &kRotateLeftStep, image = RotateImage90CCW, mask = RotateMask90CCW, document = RotateDocument90CCW;
        break;
    case cmd::kMirror:
        step = &kMirrorStep, image = MirrorImage, mask = MirrorMask, document = MirrorDocument;
        break;
    case cmd::kFlip:
        step = &kFlipStep, image = FlipImage, mask = FlipMask, document = FlipDocument;
        break;
    default:
        return;
    }
    BusyOn();
    bool done = false;
    int kind = kStepLayer;
    const uint64_t refusedBefore = PixelBlocksRefused();
    if (doc->currentLayer != 0) {
        COVLayer* layer = doc->GetCurrentLayer();
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        done = image(&layer->pixels);
        // A layer mask turns with its pixels; when it cannot, the pixels turn back.
        if (done && layer->mask.data && !mask(&layer->mask)) {
            for (int back = 0; back < (command == cmd::kRotateRight || command == cmd::kRotateLeft ? 3 : 1); ++back)
                image(&layer->pixels);
            done = false;
        }
    } else {
        kind = kStepDocument;
        // The document operations make every buffer they need before the first pixel moves, so a
        // failure leaves the document as it was and no copy of it is needed.
        done = document(doc);
    }
    if (done) {
        Changed();
        Record(kind, -1, EditorCommandText(step->labelKey), true, step->id, nullptr, 0);
    }
    BusyOff();
    // The picture is as it was; the user learns why the command did nothing.
    if (!done)
        Message(PixelBlocksRefused() != refusedBefore ? u"turnnomemory" : u"unexpect", kMessageIconError,
                kMessageButtonsOk);
}

bool CEditorCommands::CheckSingleLayerGeometry()
{
    if (!doc)
        return false;
    if (doc->LayerCount() >= 2) {
        Message(u"freecropnolayer", kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (doc->selection.data || !doc->masks.empty())
        return Message(u"freecropwarning", kMessageIconWarning, kMessageButtonsYesNo, kMessageNoId) == kMessageYesId;
    return true;
}

// ---- Automatic fixes -------------------------------------------------------------------------

void CEditorCommands::AutoLevelsCommand(int command)
{
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return;
    ScopedPixelBuffer result;
    CAutoLevel levels;
    uint8_t linear = 0;
    const StepEntryOf<uint8_t>* step = &kAutoLevelsStep;
    if (command == cmd::kAutoLevelsLinear || command == cmd::kAutoContrastLinear)
        linear = 1;
    if (command == cmd::kAutoContrast || command == cmd::kAutoContrastLinear)
        step = &kAutoContrastStep;
    const uint64_t refusedBefore = PixelBlocksRefused();
    const bool ok = RunBehindBusyRing([&] {
        switch (command) {
        case cmd::kAutoLevels:
            return levels.AutoLevels(&layer->pixels, result, 2.0);
        case cmd::kAutoLevelsLinear:
            return levels.AutoLevelsLinear(&layer->pixels, result, 2.0);
        case cmd::kAutoContrast:
            return levels.AutoContrast(&layer->pixels, result, 2);
        case cmd::kAutoContrastLinear:
            return levels.AutoContrastLinear(&layer->pixels, result);
        default:
            return false;
        }
    });
    if (!ok || !ReplaceLayerPixels(layer, result)) {
        TellFilterFailed(step->labelKey, refusedBefore, true);
        return;
    }
    Changed();
    const StepBytes bytes = step->Write(linear);
    Record(kStepLayer, doc->currentLayer, EditorCommandText(step->labelKey), true, step->id, bytes.data(),
           static_cast<int32_t>(bytes.size()));
}

void CEditorCommands::AutoWhiteBalanceCommand()
{
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return;
    ScopedPixelBuffer result;
    GreyPointParams block{};
    CWhiteBalance balance;
    balance.source = &layer->pixels;
    balance.destination = result;
    balance.params = &block;
    const uint64_t refusedBefore = PixelBlocksRefused();
    if (!RunBehindBusyRing([&] { return balance.Run() != 0; }) || !ReplaceLayerPixels(layer, result)) {
        TellFilterFailed(kAutoWhiteBalanceStep.labelKey, refusedBefore, true);
        return;
    }
    Changed();
    Record(kStepLayer, doc->currentLayer, EditorCommandText(kAutoWhiteBalanceStep.labelKey), true,
           kAutoWhiteBalanceStep.id, nullptr, 0);
}

// ---- Quick presets ---------------------------------------------------------------------------

StepBytes MakeQuickSharpenStep(int command, std::vector<uint16_t>* table)
{
    static const CurvePoint kStandard[] = {{0, 0}, {8000, 16000}, {32767, 16000}, {65535, 0}};
    static const CurvePoint kTexture[] = {{0, 0}, {500, 2000}, {2000, 0}, {65535, 0}};
    table->assign(kToneLutSize, 0);
    BuildCurveTable(command == cmd::kQuickTextureSharpen ? kTexture : kStandard, 4, true, table->data());
    SharpenParams block{};
    block.size = sizeof(SharpenParams);
    block.sigma = 0.8;
    block.amount = 30;
    block.gainTable = table->data();
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(table->data(), points);
    return kSharpenStep.Write({block, points});
}

bool CEditorCommands::RunPreset(CAlgorithm& algorithm, void* params, const char16_t* labelKey, const StepEntry& step,
                                const StepBytes& stepBytes)
{
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return false;
    const char16_t* label = EditorCommandText(labelKey);
    ScopedPixelBuffer result;
    bool kept = false;
    const uint64_t refusedBefore = PixelBlocksRefused();
    const EditorAlgorithmRunner& runner = runAlgorithm ? runAlgorithm : Services().algorithmRunner;
    if (runner) {
        kept = runner(algorithm, &layer->pixels, result, params, label) && result->data &&
               result->width == layer->pixels.width && result->height == layer->pixels.height;
    } else {
        algorithm.source = &layer->pixels;
        algorithm.destination = result;
        algorithm.params = params;
        algorithm.ResetProgress(0);
        kept = RunBehindBusyRing([&] { return algorithm.Run() != 0; }) && result->data &&
               result->width == layer->pixels.width && result->height == layer->pixels.height;
    }
    if (!kept || !result->data) {
        // The progress dialog's run ends the same way when the user stops it, which asks nothing.
        TellFilterFailed(labelKey, refusedBefore, !runner);
        return false;
    }
    RestrictToSelection(doc, layer, &layer->pixels, result);
    ReplaceLayerPixels(layer, result);
    Changed();
    Record(kStepLayer, -1, label, !doc->selection.data, step.id, stepBytes.data(), static_cast<int32_t>(stepBytes.size()));
    return true;
}

void CEditorCommands::QuickSharpen()
{
    std::vector<uint16_t> table;
    const StepBytes bytes = MakeQuickSharpenStep(cmd::kQuickSharpen, &table);
    SharpenParams block{};
    block.size = sizeof(SharpenParams);
    block.sigma = 0.8;
    block.amount = 30;
    block.gainTable = table.data();
    CSharpen sharpen;
    RunPreset(sharpen, &block, u"hisSharpen", kSharpenStep, bytes);
}

void CEditorCommands::QuickTextureSharpen()
{
    std::vector<uint16_t> table;
    const StepBytes bytes = MakeQuickSharpenStep(cmd::kQuickTextureSharpen, &table);
    SharpenParams block{};
    block.size = sizeof(SharpenParams);
    block.sigma = 0.8;
    block.amount = 30;
    block.gainTable = table.data();
    CSharpen sharpen;
    RunPreset(sharpen, &block, u"hisSharpenTexture", kSharpenStep, bytes);
}

void CEditorCommands::QuickEdgeSharpen()
{
    double strength = 1.6;
    CResEnhance enhance;
    RunPreset(enhance, &strength, kEdgeShrinkStep.labelKey, kEdgeShrinkStep, kEdgeShrinkStep.Write(strength));
}

void CEditorCommands::QuickBlur()
{
    double sigma = 0.8;
    CGaussBlur blur;
    RunPreset(blur, &sigma, u"menuBlur", kGaussBlurStep, kGaussBlurStep.Write(sigma));
}

void CEditorCommands::SmartErase()
{
    if (!doc)
        return;
    if (!doc->selection.data) {
        Message(u"smartEraseNeedSelection", kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    if (inpaintSelection)
        inpaintSelection();
    else
        RunRegisteredEditorCommand(cmd::kSmartErase);
}

// ---- Selection -------------------------------------------------------------------------------

void CEditorCommands::SelectionCommand(int command)
{
    if (!doc)
        return;
    PixelBuffer& sel = doc->selection;
    switch (command) {
    case cmd::kSelectAll: {
        if (doc->width < 1 || doc->height < 1)
            return;
        // Built aside, so a failed allocation keeps the old selection.
        ScopedPixelBuffer plane;
        if (!AllocPlane8Buffer(plane, doc->width, doc->height))
            return;
        std::memset(plane->data, 255, static_cast<size_t>(doc->width) * static_cast<size_t>(doc->height));
        SaveLastArea();
        std::swap(sel, *plane.get());
        break;
    }
    case cmd::kSelectInverse: {
        if (!sel.data)
            return;
        SaveLastArea();
        const size_t count = static_cast<size_t>(sel.width) * static_cast<size_t>(sel.height);
        for (size_t i = 0; i < count; ++i)
            sel.data[i] = static_cast<uint8_t>(255 - sel.data[i]);
        break;
    }
    case cmd::kSelectNone:
        if (!sel.data)
            return;
        SaveLastArea();
        FreePixelBuffer(&sel);
        break;
    default:
        return;
    }
    Changed();
}

bool CEditorCommands::AskRadius(const char16_t* titleKey, const char16_t* promptKey, int limit, int* radius)
{
    if (!doc || !doc->selection.data)
        return false;
    if (!askString) {
        // The prompt stays open with the range message until it gets a number it names.
        return AskNumber(radius, 1, limit, 4, EditorCommandText(titleKey), EditorCommandText(promptKey));
    }
    char16_t answer[5] = {};
    if (!askString(answer, 4, EditorCommandText(titleKey), EditorCommandText(promptKey)))
        return false;
    // Answers below 1 (empty, text, negative) do nothing.
    const int value = ParseAnswer(answer);
    if (value < 1)
        return false;
    *radius = std::min(value, limit);
    return true;
}

void CEditorCommands::FeatherSelection()
{
    int radius = 0;
    if (!AskRadius(u"selfeather", u"radiusinpixel", 256, &radius))
        return;
    BusyOn();
    ScopedPixelBuffer blurred;
    CGaussBlur blur;
    if (blur.BlurMask(&doc->selection, blurred, radius * 0.5) && blurred->data) {
        SaveLastArea();
        std::swap(doc->selection, *blurred.get());
        Changed();
    }
    BusyOff();
}

void CEditorCommands::ExpandSelection()
{
    int radius = 0;
    if (!AskRadius(u"menuSelExpand", u"radiusinpixel32", 32, &radius))
        return;
    BusyOn();
    ScopedPixelBuffer grown;
    CChannelOP op;
    if (op.GrowPlane8(&doc->selection, grown, radius) && grown->data) {
        SaveLastArea();
        std::swap(doc->selection, *grown.get());
        Changed();
    }
    BusyOff();
}

void CEditorCommands::ShrinkSelection()
{
    int radius = 0;
    if (!AskRadius(u"menuSelShrink", u"radiusinpixel32", 32, &radius))
        return;
    BusyOn();
    ScopedPixelBuffer shrunk;
    CChannelOP op;
    if (op.ShrinkPlane8(&doc->selection, shrunk, radius, true)) {
        SaveLastArea();
        if (!PlaneIsEmpty(shrunk))
            std::swap(doc->selection, *shrunk.get());
        else
            FreePixelBuffer(&doc->selection);
        Changed();
    }
    BusyOff();
}

void CEditorCommands::SelectionEdge()
{
    int width = 0;
    if (!AskRadius(u"menuSelEdge", u"radiusinpixel32", 32, &width))
        return;
    BusyOn();
    ScopedPixelBuffer band;
    CChannelOP op;
    if (op.PlaneBorderBand(&doc->selection, band, width)) {
        SaveLastArea();
        if (!PlaneIsEmpty(band))
            std::swap(doc->selection, *band.get());
        else
            FreePixelBuffer(&doc->selection);
        Changed();
    }
    BusyOff();
}
