#include "output/jpeg_save_dialog.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/contracts/services.h"
#include "core/text16.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/parallel_rows.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "formats/image_metadata.h"
#include "output/save_dialog.h"
#include "output/save_writers.h"
#include "ui/busy_ring.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kJpegLargestTargetKB = 999999;  // six digits
constexpr const char16_t* kExifKeys[] = {u"exifnone", u"exiflimit", u"exifAll"};
constexpr const char16_t* kResizeKeys[] = {u"imagesizenone", u"imagesizewidth", u"imagesizeheight", u"imagesizelong",
                                           u"imagesizetotal"};
constexpr const char16_t* kPolicyKeys[] = {u"polycynochange", u"polycyshrink", u"polycyquality"};

void JpegSaveTell(const char16_t* text)
{
    ShowMessageBox(text, kMessageIconInfo, kMessageButtonsOk);
}

// The most digits the size fields hold.
constexpr size_t kJpegNumberDigits = 6;

// A whole number from 1 to 999999 written out in digits (spaces around it allowed); 0 for anything
// else, "1x5" and "abc" among it: a leading part of a text is not the number the user meant.
uint32_t TypedWholeNumber(std::u16string_view text)
{
    while (!text.empty() && text.front() == u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
        text.remove_suffix(1);
    if (text.empty() || text.size() > kJpegNumberDigits)
        return 0;
    uint32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + static_cast<uint32_t>(c - u'0');
    }
    return value;
}

void SetButtonText(CDialogSprite* dialog, int id, const std::u16string& text)
{
    if (auto* button = dynamic_cast<CSButton*>(dialog->GetControl(id))) {
        button->SetText(text.c_str());
        button->dirty = 1;
    }
}

std::u16string DefaultPresetName()
{
    std::u16string name = DialogText(u"jpgpresetdefault");
    if (name.size() > 30)
        name = name.substr(0, 29) + u"..";
    return name;
}

}  // namespace

bool MakeJpegQuickPicture(const COVDoc* doc, int step, PixelBuffer* out8)
{
    if (!doc || !out8 || doc->width <= 0 || doc->height <= 0 || step < 1)
        return false;
    const int width = std::max(1, doc->width / step), height = std::max(1, doc->height / step);
    const int across = std::min(step, doc->width), down = std::min(step, doc->height);
    std::lock_guard<std::recursive_mutex> guard(doc->lock);
    // The usual photo, one plain layer that covers the page, is read where it lies: over opaque
    // black it is its own composite. Anything else is composited row by row into a page-sized
    // block of which only the sampled rows are written.
    const COVLayer* plain = doc->layers.size() == 1 ? doc->layers[0].get() : nullptr;
    if (plain && !(plain->visible && plain->opacity == 255 && plain->blendMode == kBlendNormal && plain->x == 0 &&
                   plain->y == 0 && !plain->mask.data && plain->pixels.data && plain->pixels.width == doc->width &&
                   plain->pixels.height == doc->height))
        plain = nullptr;
    ScopedPixelBuffer rows16;
    {
        // Freed, the block is taken again by the composite of the picture that is encoded; it
        // starts no spare of its own.
        NoLayerSparesScope noSpare;
        if ((!plain && !AllocBgra16Buffer(rows16, doc->width, doc->height)) || !AllocBgra8Buffer(out8, width, height))
            return false;
    }
    ParallelRows(height, 4, [&](int64_t first, int64_t end) {
        std::vector<Bgra16Pixel> means(static_cast<size_t>(width));
        for (int64_t y = first; y < end; ++y) {
            const int row = static_cast<int>(std::min<int64_t>(y * down, doc->height - 1));
            if (!plain)
                doc->CompositeRows(rows16, 0xFFFF000000000000ull, row, row + 1);
            const Bgra16Pixel* in = plain ? Bgra16Row(&plain->pixels, row) : Bgra16Row(rows16, row);
            for (int x = 0; x < width; ++x, in += across) {
                uint64_t b = 0, g = 0, r = 0;
                for (int k = 0; k < across; ++k) {
                    const uint64_t a = plain ? in[k].a : 65535;
                    b += in[k].b * a / 65535, g += in[k].g * a / 65535, r += in[k].r * a / 65535;
                }
                means[static_cast<size_t>(x)] = Bgra16Pixel{static_cast<uint16_t>(b / across),
                                                            static_cast<uint16_t>(g / across),
                                                            static_cast<uint16_t>(r / across), 0xFFFF};
            }
            ConvertBgra16RunToBgra8(means.data(), out8->data + y * width * 4, width);
        }
    });
    return true;
}

CJpgSaveDlg::CJpgSaveDlg(COVDoc* doc, ImageMetadata* record)
    : jpegDocument(doc), metadata(record), block(DefaultJpegOptimizeParams())
{
    recordHistory = 0;
    // The layer is never changed here: no copy to restore it from is made.
    keepsSavedCopy = false;
}

CJpgSaveDlg::~CJpgSaveDlg()
{
    // The picture's thread writes this dialog's buffers until it ends.
    JoinPictureThread();
    ClosePopupIfOpen(window, &menu);
}

bool CJpgSaveDlg::OnInitDialog()
{
    presetName = DefaultPresetName();
    if (!jpegDocument || !CFilterDialog::OnInitDialog())
        return false;
    if (!SetFilterSlider(this, kJpegQualitySlider, 0, 100, 90) || !SetFilterSlider(this, kJpegBlurSlider, 0, 100, 0))
        return false;
    if (!BindValue(kJpegFullChromaBox, &fullChroma, kBindInt) || !BindValue(kJpegAdaptiveBox, &adaptiveTable, kBindInt) ||
        !BindValue(kJpegOptimiseBox, &optimiseMore, kBindInt) ||
        !BindValue(kJpegResizeEdit, &resizeValue, kBindUnsigned) ||
        !BindValue(kJpegTargetEdit, &targetKB, kBindUnsigned))
        return false;
    for (int id : {kJpegPresetButton, kJpegExifButton, kJpegResizeButton, kJpegPolicyButton})
        if (auto* button = dynamic_cast<CSButton*>(GetControl(id)))
            button->arrow = 1;
    for (const ControlDescriptor& d : descriptors)
        if (d.controlId == kJpegInfoRect)
            infoRect = RECT{d.rect.left, d.rect.top, d.rect.right, height - 40};
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, kJpegMenuId, &menuRect, 201))
        return false;
    // A file that cannot be read is said so once; the dialog still saves JPEGs, without presets.
    if (!presets.Load())
        TellJpegPresetsUnreadable();
    for (int id : {kViewPreviewItem, kViewBlendItem, kViewMaskItem})
        viewPanel.EnableItem(id, false);
    // The views show a quick picture at about the size they fit it to; the picture that is encoded
    // (the composite dithered, with the first preview's DCT and symbol counts behind the dither) is
    // made meanwhile, and the views, the chroma decision and the preview follow it.
    const int viewWidth = std::max(1, beforeView.Width()), viewHeight = std::max(1, beforeView.Height());
    const int step = std::max(1, std::min(jpegDocument->width / viewWidth, jpegDocument->height / viewHeight));
    if (!MakeJpegQuickPicture(jpegDocument, step, quick))
        return false;
    beforeView.SetImage(quick, DialogText(u"viewBefore"));
    afterView.SetImage(quick, DialogText(u"viewAfter"));
    EnableControl(this, kJpegDeletePresetButton, false);
    for (int id : {1, kApplyButtonId, kJpegFitSizeButton, kJpegFullChromaBox, kJpegAutoChromaButton})
        EnableControl(this, id, false);
    if (!UpdateData(false))
        return false;
    UpdateControls();
    tickInterval = kJpegTypingTickFrames;
    refreshPending = 1;
    const int quality = FilterSliderField(this, kJpegQualitySlider);
    try {
        pictureThread = std::thread([this, quality] {
            const bool made = PrepareImages(quality);
            pictureEnded.store(made ? 1 : 2);
            PostSpriteMessage(this, SM_JPEG_PICTURE_MADE, made ? 1 : 0, 0);
        });
    } catch (const std::exception&) {
        pictureEnded.store(PrepareImages(quality) ? 1 : 2);
        TakePicture(pictureEnded.load() == 1);
    }
    return true;
}

void CJpgSaveDlg::JoinPictureThread()
{
    if (pictureThread.joinable())
        pictureThread.join();
}

void CJpgSaveDlg::TakePicture(bool made)
{
    if (pictureTaken)
        return;
    pictureTaken = 1;
    JoinPictureThread();
    if (!made) {
        JpegSaveTell(DialogText(u"algorithmerror"));
        EndDialog(2);
        return;
    }
    // The views let go of the quick picture under their locks before it is freed. Until the first
    // preview arrives the after view shows the picture itself: no copy of it.
    beforeView.SetImage(before, DialogText(u"viewBefore"));
    afterView.SetImage(before, DialogText(u"viewAfter"));
    FreePixelBuffer(quick);
    pictureReady = 1;
    UpdateData(true);
    fullChroma = madeFullChroma;
    UpdateData(false);
    EnableControl(this, kJpegFullChromaBox, true);
    EnableControl(this, kJpegAutoChromaButton, true);
    dirty = 1;
    if (refreshPending && !Closing()) {
        refreshPending = 0;
        Recompute();
    }
}

void CJpgSaveDlg::Refresh()
{
    if (!pictureReady) {
        refreshPending = 1;
        return;
    }
    Recompute();
}

bool CJpgSaveDlg::PrepareImages(int quality)
{
    auto seed = std::make_unique<JpegPictureSeed>();
    std::string ignored;
    if (!CompositeToBgra8ForJpeg(jpegDocument, quality, before, seed.get(), &ignored))
        return false;
    madeFullChroma = (seed->decided ? seed->fullChroma : NeedsFullChroma(before)) ? 1 : 0;
    if (seed->raw.values)
        firstSeed = std::move(seed);
    sourceSize = static_cast<uint64_t>(before->width) * static_cast<uint64_t>(before->height) * 3;
    const std::u16string path(jpegDocument->path, std::find(jpegDocument->path, jpegDocument->path + kDocPathLength, u'\0'));
    // A file at a name the document only proposes is not its source.
    if (!path.empty() && !jpegDocument->pathIsProposal) {
        hasSourceFile = 1;
        std::error_code ec;
        const uintmax_t size = fs::file_size(PathFromUtf16(path), ec);
        if (!ec)
            sourceSize = size;
    }
    return true;
}

JpegOptimizeParams CJpgSaveDlg::FillBlock(const std::u16string& path) const
{
    JpegOptimizeParams b = DefaultJpegOptimizeParams();
    b.chromaMode = fullChroma ? kJpegChromaFull : kJpegChromaSubsampled;
    b.metadataPolicy = static_cast<uint8_t>(exifPolicy);
    b.adaptiveTable = adaptiveTable ? 1 : 0;
    b.shrinkCoefficients = optimiseMore ? 1 : 0;
    auto* self = const_cast<CJpgSaveDlg*>(this);
    b.quality = FilterSliderField(self, kJpegQualitySlider);
    b.smoothing = FilterSliderField(self, kJpegBlurSlider);
    b.resizeMode = static_cast<uint8_t>(resizeMode);
    b.resizeValue = static_cast<int32_t>(std::min<uint32_t>(resizeValue, INT32_MAX));
    b.targetMode = static_cast<uint8_t>(sizePolicy);
    b.targetKB = JpegImageTargetKB(targetKB, metadata ? metadata->EstimateSize(exifPolicy) : 0);
    const size_t n = std::min(path.size(), static_cast<size_t>(kJpegOutputPathUnits - 1));
    std::memcpy(b.outputPath, path.data(), n * sizeof(char16_t));
    return b;
}

bool CJpgSaveDlg::Compute()
{
    if (!pictureReady || !TakeControls() || !before->data)
        return false;
    PreparePreviewRun(FillBlock(u""));
    return StartRun(&optimiser, before, runImage, &block, kJpegPreviewJob);
}

void CJpgSaveDlg::PreparePreviewRun(const JpegOptimizeParams& settings)
{
    block = settings;
    // The encoder refuses quality 0; the slider's 0 means its lowest quality.
    block.quality = std::max(block.quality, 1);
    block.outputFlags = kJpegOutputWriteFile | kJpegOutputMemoryOnly;
    block.source = before;
    block.thirdImage = before;
    block.working = runImage;
    optimiser.finishFile = nullptr;
    // The first preview encodes the picture's DCT made with it; a run for other settings leaves
    // the seed unused.
    if (firstSeed) {
        optimiser.SeedRawCoefficients(before, std::move(firstSeed->raw));
        optimiser.SeedSymbolCounts(std::move(firstSeed->counts));
        firstSeed.reset();
    }
}

bool CJpgSaveDlg::RunFirstPreviewHere(int quality)
{
    if (!PrepareImages(quality))
        return false;
    pictureReady = 1;
    JpegOptimizeParams settings = DefaultJpegOptimizeParams();
    settings.quality = quality;
    settings.chromaMode = madeFullChroma ? kJpegChromaFull : kJpegChromaSubsampled;
    PreparePreviewRun(settings);
    optimiser.params = &block;
    if (optimiser.Run() != 1 || !runImage->data)
        return false;
    lastEncodedSize = optimiser.encodedSize;
    lastQuality = optimiser.foundQuality;
    std::swap(*after.get(), *runImage.get());
    hasResult = 1;
    return true;
}

void CJpgSaveDlg::OnComputeDone(int job, int64_t result)
{
    hasResult = 1;
    for (int id : {1, 2, kJpegFitSizeButton, kApplyButtonId})
        EnableControl(this, id, true);
    if (result != 0 && runImage->data && runImage->width > 0) {
        lastEncodedSize = optimiser.encodedSize;
        lastQuality = optimiser.foundQuality;
        // The thread decoded into its own image; the view's picture changes only here, under the
        // view's lock.
        std::lock_guard<std::recursive_mutex> guard(afterView.lock);
        std::swap(*after.get(), *runImage.get());
    }
    afterView.SetImage(after->data ? after.get() : before.get(), DialogText(u"viewAfter"));
    afterView.dirty = 1;
    const bool save = job == kJpegSaveStayJob || job == kJpegSaveCloseJob;
    if (result != 0 && save) {
        if (metadataFailed)
            JpegSaveTell(DialogText(u"errormeta"));
        if (job == kJpegSaveCloseJob) {
            CAlgorithmDialog::OnComputeDone(job, result);
            CFilterDialog::OnOK();
            return;
        }
    }
    dirty = 1;
    if (result == 0 && save && !Closing()) {
        // Told here with the system's reason; the base then goes on as after a finished run.
        TellFileNotSaved(optimiser.LastError());
        result = 1;
    }
    CAlgorithmDialog::OnComputeDone(job, result);
}

bool CJpgSaveDlg::CheckTypedNumbers()
{
    struct Field {
        int id;
        uint32_t kept;
        const char16_t* refusal;
    };
    const Field fields[] = {{kJpegTargetEdit, targetKB, u"jpgsizeNotNumber"},
                            {kJpegResizeEdit, resizeValue, u"jpgpixelsNotNumber"}};
    for (const Field& field : fields) {
        auto* edit = dynamic_cast<CDialogControl*>(GetControl(field.id));
        if (!edit)
            continue;
        char16_t text[32] = {};
        edit->GetText(text, 32, 0);
        if (TypedWholeNumber(text) != 0)
            continue;
        // The last good value comes back into the field, and the user learns why.
        const std::u16string kept = FormatText(u"%d", {field.kept});
        edit->SetText(kept.c_str());
        edit->dirty = 1;
        editChanged = 0;
        typedIn = nullptr;
        JpegSaveTell(FormatText(DialogText(field.refusal), {field.kept}).c_str());
        return false;
    }
    return true;
}

bool CJpgSaveDlg::TakeControls()
{
    return CheckTypedNumbers() && UpdateData(true);
}

void CJpgSaveDlg::TakeTypedValue()
{
    if (!CheckTypedNumbers())
        return;
    editChanged = 0;
    typedIn = nullptr;
    ResetPresetName();
    UpdateControls();
    Refresh();
}

void CJpgSaveDlg::UpdateControls()
{
    SetButtonText(this, kJpegExifButton, DialogText(kExifKeys[std::clamp(exifPolicy, 0, 2)]));
    SetButtonText(this, kJpegResizeButton, DialogText(kResizeKeys[std::clamp(resizeMode, 0, 4)]));
    SetButtonText(this, kJpegPolicyButton, DialogText(kPolicyKeys[std::clamp(sizePolicy, 0, 2)]));
    SetButtonText(this, kJpegPresetButton, presetName);
    EnableControl(this, kJpegTargetEdit, sizePolicy != 0);
}

void CJpgSaveDlg::ResetPresetName()
{
    presetName = DefaultPresetName();
    EnableControl(this, kJpegDeletePresetButton, false);
}

void CJpgSaveDlg::ShowMenu(int button)
{
    if (!window)
        return;
    if (PopupIsOpen(window, &menu))
        return;
    menu.ReleaseBuffers(false);
    switch (button) {
    case kJpegPresetButton:
        if (presets.presets.empty())
            return;
        for (size_t i = 0; i < presets.presets.size(); ++i)
            menu.AddItem(nullptr, 400 + static_cast<int>(i), presets.presets[i].Name().c_str(), nullptr, nullptr, nullptr,
                         nullptr);
        break;
    case kJpegExifButton:
        for (int id : {502, 501, 500})
            menu.AddItem(nullptr, id, DialogText(kExifKeys[id - 500]), nullptr, nullptr, nullptr, nullptr);
        break;
    case kJpegResizeButton:
        for (int id = 200; id <= 204; ++id)
            menu.AddItem(nullptr, id, DialogText(kResizeKeys[id - 200]), nullptr, nullptr, nullptr, nullptr);
        break;
    case kJpegPolicyButton:
        for (int id = 300; id <= 302; ++id)
            menu.AddItem(nullptr, id, DialogText(kPolicyKeys[id - 300]), nullptr, nullptr, nullptr, nullptr);
        break;
    default:
        return;
    }
    TrackPopupBelow(this, &menu, GetControl(button));
}

void CJpgSaveDlg::ChooseField(int* field, int value)
{
    if (*field == value)
        return;
    *field = value;
    ResetPresetName();
    UpdateControls();
    Refresh();
}

void CJpgSaveDlg::PickPreset(int index)
{
    if (index < 0 || index >= static_cast<int>(presets.presets.size()))
        return;
    const JpegPreset& preset = presets.presets[static_cast<size_t>(index)];
    const JpegOptimizeParams& b = preset.block;
    // Full chroma, the adaptive table, extra optimisation and the pre-blur stay as they are.
    exifPolicy = std::clamp<int>(b.metadataPolicy, 0, 2);
    sizePolicy = std::clamp<int>(b.targetMode, 0, 2);
    resizeValue = static_cast<uint32_t>(std::max(b.resizeValue, 0));
    resizeMode = std::clamp<int>(b.resizeMode, 0, 4);
    targetKB = static_cast<uint32_t>(std::max(b.targetKB, 0));
    if (CSliderSprite* slider = DialogSlider(this, kJpegQualitySlider)) {
        slider->SetValue(std::clamp(b.quality, 0, 100), true);
        slider->UpdateValueText();
    }
    presetName = preset.Name();
    UpdateControls();
    UpdateData(false);
    EnableControl(this, kJpegDeletePresetButton, true);
    Refresh();
}

void CJpgSaveDlg::SavePreset()
{
    if (!hasResult)
        return;
    // The presets of a file that could not be read are not in the list: writing it would lose them.
    if (presets.unreadable) {
        TellJpegPresetsUnreadable();
        return;
    }
    JpegPreset record;
    record.block = StoredJpegBlock(block);
    std::memset(record.block.outputPath, 0, sizeof record.block.outputPath);
    record.block.outputFlags = 0;
    record.block.adaptiveTable = 0;
    record.block.smoothing = 0;
    for (const JpegPreset& stored : presets.presets)
        if (SameJpegBlock(stored.block, record.block)) {
            JpegSaveTell(FormatText(DialogText(u"samesavepreset"), {stored.Name()}).substr(0, 256).c_str());
            return;
        }
    char16_t name[kJpegPresetNameLength + 2] = {};
    const auto& prompt = Services().jpegTextPrompt;
    const bool answered = prompt ? prompt(name, static_cast<int>(kJpegPresetNameLength), u"dlgPreset", u"Give a name")
                                 : AskString(name, static_cast<int>(kJpegPresetNameLength), DialogText(u"dlgPreset"),
                                             DialogText(u"Give a name"));
    if (!answered || name[0] == 0)
        return;
    record.SetName(name);
    auto lower = [](std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return s;
    };
    bool replaced = false;
    for (JpegPreset& stored : presets.presets)
        if (lower(stored.Name()) == lower(record.Name())) {
            stored.block = record.block;
            replaced = true;
            break;
        }
    if (!replaced)
        presets.Add(record);
    // A preset that cannot be stored stays in the list while the dialog is open; the user is told.
    if (!presets.MakePath() || !presets.Save())
        TellJpegPresetsNotSaved(presets);
}

void CJpgSaveDlg::DeletePreset()
{
    for (auto it = presets.presets.begin(); it != presets.presets.end(); ++it)
        if (it->Name() == presetName) {
            presets.presets.erase(it);
            if (!presets.MakePath() || !presets.Save())
                TellJpegPresetsNotSaved(presets);
            ResetPresetName();
            UpdateControls();
            return;
        }
}

void CJpgSaveDlg::AdjustToFileSize()
{
    if (!pictureReady)
        return;
    char16_t text[8] = {};
    std::u16string proposal;
    for (char c : std::to_string(hasResult ? (lastEncodedSize + 512) >> 10 : 200))
        proposal += static_cast<char16_t>(c);
    proposal.resize(std::min<size_t>(proposal.size(), 6));
    std::copy(proposal.begin(), proposal.end(), text);
    const auto& prompt = Services().jpegTextPrompt;
    // The prompt keeps asking, with the range message, until it gets a whole number of KB: "12,5"
    // or "0" is told there rather than read as 12 or dropped without a word. A prompt the services
    // give back is checked here the same way, keeping the last good size.
    int32_t k = 0;
    bool answered = false;
    if (prompt) {
        answered = prompt(text, 6, u"inputsize", u"inKB");
        k = static_cast<int32_t>(TypedWholeNumber(text));
    } else {
        k = static_cast<int32_t>(TypedWholeNumber(text));
        answered = AskNumber(&k, 1, kJpegLargestTargetKB, 6, DialogText(u"inputsize"), DialogText(u"inKB"));
    }
    if (!answered || !TakeControls())
        return;
    if (k <= 0) {
        JpegSaveTell(FormatText(DialogText(u"jpgsizeNotNumber"), {targetKB}).c_str());
        return;
    }
    int64_t f = static_cast<int64_t>(k) << 10;
    if (metadata)
        f = std::max<int64_t>(1024, f - metadata->EstimateSize(exifPolicy));
    if (((f + 512) >> 10) == 0)
        return;
    JpegOptimizeParams search = FillBlock(u"");
    search.quality = 100;
    search.targetMode = kJpegTargetSearchQuality;
    search.targetKB = static_cast<int32_t>(std::min<int64_t>((f + 512) >> 10, INT32_MAX));
    search.outputFlags = kJpegOutputMemoryOnly;
    ScopedPixelBuffer result;
    search.source = before;
    search.thirdImage = before;
    search.working = result;
    CJpegOptimize finder;
    finder.params = &search;
    int ok;
    {
        ScopedBusyRing busy;
        CSprite* receiver = AlgorithmNotifySprite.exchange(nullptr);
        ok = RunWhileRingTurns([&finder] { return finder.Run() == 1; }) ? 1 : 0;
        AlgorithmNotifySprite.store(receiver);
    }
    if (ok != 1)
        return;
    if (CSliderSprite* slider = DialogSlider(this, kJpegQualitySlider)) {
        slider->SetValue(finder.foundQuality > 0 ? finder.foundQuality : 99, true);
        slider->UpdateValueText();
    }
    Refresh();
}

std::u16string CJpgSaveDlg::MakeDefaultFileName() const
{
    const std::u16string source(jpegDocument->path, std::find(jpegDocument->path, jpegDocument->path + kDocPathLength, u'\0'));
    std::u16string name = source.empty() ? std::u16string(DialogText(u"untitle")) : ::MakeDefaultFileName("SaveJPG", source);
    const int64_t beforePixels = static_cast<int64_t>(before->width) * before->height;
    const int64_t afterPixels = static_cast<int64_t>(after->width) * after->height;
    if (after->data && afterPixels != beforePixels)
        name += FormatText(u"-%dx%d", {after->width, after->height});
    if (sizePolicy != 0) {
        const uint64_t extra = metadata ? metadata->EstimateSize(exifPolicy) : 512;
        name += FormatText(u"-%dK", {static_cast<long long>((lastEncodedSize + extra) >> 10)});
    }
    return WithSourceExtension(name, source, DialogText(u"jpgfilter"));
}

void CJpgSaveDlg::SaveJpeg(bool close)
{
    if (!pictureReady || Closing() || !TakeControls() || !SettleRuns())
        return;
    // A file of one picture: a page of several layers is saved so only once the user agreed. A
    // copy counts as no save of the page, so it asks nothing.
    if (close && !AgreesToMergeLayers(jpegDocument))
        return;
    fs::path path;
    if (!AskSavePath(DialogText(u"jpgfilter"), MakeDefaultFileName(), true, &path))
        return;
    savePath = PathToUtf16(path);
    if (savePath.size() >= static_cast<size_t>(kJpegOutputPathUnits)) {
        JpegSaveTell(DialogText(u"unexpect"));
        return;
    }
    for (int id : {1, 2, kJpegFitSizeButton, kApplyButtonId})
        EnableControl(this, id, false);
    block = FillBlock(savePath);
    block.quality = std::max(block.quality, 1);
    block.outputFlags = kJpegOutputWriteFile;
    block.source = before;
    block.thirdImage = before;
    block.working = runImage;
    metadataFailed = 0;
    const ImageMetadata* record = metadata;
    const int policy = exifPolicy;
    // The metadata goes into the encoded bytes before the one write; a record that cannot be
    // added leaves the picture saved without it, and the user is told.
    optimiser.finishFile = [this, record, policy](std::vector<uint8_t>* file) {
        if (!AddMetadataToBytes(record, policy, file))
            metadataFailed = 1;
        return true;
    };
    RememberSaveFolder(path, "SaveJPG");
    if (!StartRun(&optimiser, before, runImage, &block, close ? kJpegSaveCloseJob : kJpegSaveStayJob)) {
        for (int id : {1, 2, kJpegFitSizeButton, kApplyButtonId})
            EnableControl(this, id, true);
        JpegSaveTell(DialogText(u"algorithmerror"));
    }
}

void CJpgSaveDlg::OnOK()
{
    SaveJpeg(true);
}

void CJpgSaveDlg::Apply()
{
    SaveJpeg(false);
}

int64_t CJpgSaveDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CFilterDialog::OnSpriteMessage(message);
    const int64_t w = message->wparam;
    switch (message->message) {
    case SM_BUTTON_CLICK:
        switch (w) {
        case kJpegPresetButton:
        case kJpegExifButton:
        case kJpegResizeButton:
        case kJpegPolicyButton: ShowMenu(static_cast<int>(w)); return 0;
        case kJpegStorePresetButton: SavePreset(); return 0;
        case kJpegDeletePresetButton: DeletePreset(); return 0;
        case kJpegFitSizeButton: AdjustToFileSize(); return 0;
        case 1087: JpegSaveTell(DialogText(u"highHQCTip")); return 0;
        case 1089: JpegSaveTell(DialogText(u"adpQTableTip")); return 0;
        case 1092: JpegSaveTell(DialogText(u"optMoreTip")); return 0;
        case 1098: JpegSaveTell(DialogText(u"policyTip")); return 0;
        case kJpegAutoChromaButton:
            if (pictureReady && TakeControls()) {
                fullChroma = NeedsFullChroma(before) ? 1 : 0;
                UpdateData(false);
            }
            return 0;
        default: break;
        }
        break;
    case SM_MENU_CHOICE:
        if (w >= 200 && w <= 204) {
            ChooseField(&resizeMode, static_cast<int>(w - 200));
            return 0;
        }
        if (w >= 300 && w <= 302) {
            ChooseField(&sizePolicy, static_cast<int>(w - 300));
            return 0;
        }
        if (w >= 500 && w <= 502) {
            ChooseField(&exifPolicy, static_cast<int>(w - 500));
            return 0;
        }
        if (w >= 400 && w < 400 + static_cast<int64_t>(presets.presets.size())) {
            PickPreset(static_cast<int>(w - 400));
            return 0;
        }
        break;
    case SM_SLIDER_CHANGED:
    case SM_CHECK_CHANGED:
        if (TakeControls())
            Refresh();
        return 0;
    case SM_TEXT_CHANGED:
        editChanged = 1;
        typedIn = message->sender;
        break;
    case SM_FOCUS_CHANGED:
        if (w != 0 && editChanged)
            TakeTypedValue();
        break;
    case SM_JPEG_PICTURE_MADE:
        TakePicture(w != 0);
        return 0;
    case SM_DIALOG_TICK:
        // A report the window could not take is made up for here.
        if (!pictureTaken && pictureEnded.load() != 0)
            TakePicture(pictureEnded.load() == 1);
        // The edits tell only themselves when the focus leaves them: the dialog looks on its tick.
        if (editChanged && window && window->focus.load() != typedIn)
            TakeTypedValue();
        return 0;
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

bool CJpgSaveDlg::Draw(DWORD now)
{
    // The sizes are drawn over a frame the base has just drawn: an idle dialog draws nothing. A new
    // preview or another choice marks the dialog for drawing (OnComputeDone).
    if (!CFilterDialog::Draw(now))
        return false;
    if (!hasResult || !visible.load() || !backBuffer.data || infoRect.right <= infoRect.left)
        return true;
    const uint64_t estimate = metadata ? metadata->EstimateSize(exifPolicy) : 0;
    const double z = static_cast<double>(lastEncodedSize + estimate);
    const double raw = static_cast<double>(before->width) * before->height * 3;
    std::u16string first = hasSourceFile
                               ? FormatText(DialogText(u"orgfileinfo"),
                                            {sourceSize / 1024.0, std::max(1.0, raw / std::max<double>(1, sourceSize))})
                               : FormatText(DialogText(u"orgimageinfo"), {raw / 1024.0});
    std::u16string second = FormatText(DialogText(u"curfileinfo"), {z / 1024.0, std::max(1.0, raw / std::max(1.0, z))});
    const int quality = lastQuality > 0 ? lastQuality : block.quality;
    std::u16string third = FormatText(DialogText(u"actquality"), {quality});
    const int w = infoRect.right - infoRect.left;
    // The bars take what the longer of the two sizes beside them leaves, up to two thirds of the room.
    int textRoom = 0;
    for (const std::u16string* text : {&first, &second}) {
        ScopedPixelBuffer measured;
        if (Resources.painter.RenderText(*text, measured.get()))
            textRoom = std::max(textRoom, measured->width + 6);  // the gap of 5, and a limit is exclusive
    }
    const int barRoom = std::max(1, std::min(w * 2 / 3, w - textRoom));
    const double biggest = std::max<double>(std::max<double>(1, sourceSize), z);
    const int bar1 = std::max(1, static_cast<int>(barRoom * sourceSize / biggest));
    const int bar2 = std::max(1, static_cast<int>(barRoom * z / biggest));
    const RECT r1{infoRect.left, infoRect.top, infoRect.left + bar1, infoRect.top + 19};
    const RECT r2{infoRect.left, infoRect.top + 24, infoRect.left + bar2, infoRect.top + 43};
    FillRectBlend(&backBuffer, &r1, 0x505050, 255);
    FillRectBlend(&backBuffer, &r2, 0x80C080, 255);
    const RECT t1{r1.right + 5, r1.top, infoRect.right, r1.bottom};
    const RECT t2{r2.right + 5, r2.top, infoRect.right, r2.bottom};
    const RECT t3{infoRect.left, infoRect.top + 48, infoRect.right, infoRect.top + 66};
    Resources.painter.DrawTextAligned(&backBuffer, first, 0, &t1, 0x808080, 0, 1);
    Resources.painter.DrawTextAligned(&backBuffer, second, 0, &t2, 0xDCDCDC, 0, 1);
    Resources.painter.DrawTextAligned(&backBuffer, third, 0, &t3, 0x808080, 0, 0);
    if (after->data && static_cast<int64_t>(after->width) * after->height != static_cast<int64_t>(before->width) * before->height) {
        const RECT t4{infoRect.left, infoRect.top + 68, infoRect.right, infoRect.top + 86};
        Resources.painter.DrawTextAligned(&backBuffer, FormatText(DialogText(u"imagesizechanged"), {after->width, after->height}),
                                          0, &t4, 0x808080, 0, 0);
    }
    return true;
}

int RunJpegSaveDialog(COVDoc* doc, ImageMetadata* record)
{
    CJpgSaveDlg dialog(doc, record);
    RECT centred{0, 0, 0, 0};
    if (!dialog.Create(kJpegSaveTemplateId, &centred))
        return 0;
    return dialog.DoModal();
}
