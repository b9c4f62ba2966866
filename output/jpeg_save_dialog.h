// The JPEG save dialog: a before and an after view of the document as it will look as a JPEG,
// re-encoded on the algorithm thread after every change, with the quality, full chroma, adaptive
// table, extra optimisation, pre-blur, a resize rule, a file-size rule and the metadata to keep;
// named presets in "jpgsave.set"; OK saves and closes, "save a copy" saves and stays.
//
// The dialog never changes the document. The encoded file and its metadata are written together
// through one temporary beside the target.
//
// Threads: UI thread; previews and saves run on the algorithm thread. The dialog opens at once
// with a quick picture (sampled rows of the composite, not dithered) while the picture that is
// encoded is made on a thread of its own; the controls that need it wait for it. The file-size
// search runs on a thread of its own while the busy ring turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dialogs/algorithm_dialog.h"
#include "formats/jpeg_optimizer.h"
#include "output/jpeg_save_presets.h"
#include "output/save_writers.h"
#include "ui/menu.h"

class ImageMetadata;

constexpr int kJpegSaveTemplateId = 154;
constexpr int kJpegQualitySlider = 1084;
constexpr int kJpegBlurSlider = 1093;
constexpr int kJpegPresetButton = 1052;
constexpr int kJpegStorePresetButton = 1082;
constexpr int kJpegDeletePresetButton = 1083;
constexpr int kJpegFitSizeButton = 1085;
constexpr int kJpegFullChromaBox = 1086;
constexpr int kJpegAutoChromaButton = 1088;
constexpr int kJpegExifButton = 1090;
constexpr int kJpegAdaptiveBox = 1091;
constexpr int kJpegOptimiseBox = 1094;
constexpr int kJpegResizeButton = 1095;
constexpr int kJpegResizeEdit = 1001;
constexpr int kJpegTargetEdit = 1096;
constexpr int kJpegPolicyButton = 1097;
constexpr int kJpegInfoRect = 1099;
constexpr int kJpegMenuId = 9990;
// Jobs: previews are 1, saves 100 (stay) and 101 (close).
constexpr int kJpegPreviewJob = 1;
constexpr int kJpegSaveStayJob = 100;
constexpr int kJpegSaveCloseJob = 101;
// Frames between the dialog's looks at whether the focus has left a typed-in edit.
constexpr int kJpegTypingTickFrames = 3;
// Posted by the thread that makes the picture: wparam 1 made, 0 failed.
constexpr int32_t SM_JPEG_PICTURE_MADE = 11161;

class COVDoc;
// A stand-in for the document's 8-bit picture while it is made: every step-th row of the
// composite, each pixel the mean of step pixels along its row, without the dither. False when a
// buffer cannot be had or the document is empty.
bool MakeJpegQuickPicture(const COVDoc* doc, int step, PixelBuffer* out8);

class CJpgSaveDlg : public CFilterDialog {
public:
    CJpgSaveDlg(COVDoc* doc, ImageMetadata* record);
    ~CJpgSaveDlg() override;

    bool OnInitDialog() override;
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Draw(DWORD now) override;
    void OnOK() override;
    void Apply() override;
    COVDoc* GetDocument() override { return jpegDocument; }

    // quality: the slider's, for the first preview's symbol counts. Runs on the picture's thread:
    // it writes only the picture, the seed and the source's size, which the dialog reads once the
    // thread has told it (TakePicture).
    bool PrepareImages(int quality);
    // What opening the dialog and its first preview do, on the calling thread and without a
    // window: the picture, the chroma decision and the preview run at quality with the dialog's
    // other settings at their defaults. For measuring that path; false when a step fails.
    bool RunFirstPreviewHere(int quality);
    // The picture that is encoded is whole (the quick picture is shown until then).
    bool PictureReady() const { return pictureReady != 0; }
    // What the views show until the picture is whole (empty after).
    const PixelBuffer* QuickPicture() const { return quick.get(); }
    // Whether the sizes compare with the document's own file: not for a name it only proposes.
    bool HasSourceFile() const { return hasSourceFile != 0; }
    // The block from the controls: output path empty unless given.
    JpegOptimizeParams FillBlock(const std::u16string& path) const;
    void UpdateControls();
    void ShowMenu(int button);
    void PickPreset(int index);
    void SavePreset();
    void DeletePreset();
    void AdjustToFileSize();
    void SaveJpeg(bool close);
    std::u16string MakeDefaultFileName() const;
    // Sets a menu field; a different value recomputes and returns the preset name to the default.
    void ChooseField(int* field, int value);
    void ResetPresetName();
    // A typed value takes effect once the focus has left its edit: the preset name returns to the
    // default and the preview is computed again.
    void TakeTypedValue();
    // The size fields hold whole numbers of 1 to 999999: a field that holds anything else (letters,
    // "1x5", nothing) takes its last good value back and the user is told. False then.
    bool CheckTypedNumbers();
    // CheckTypedNumbers, then the controls into the members (UpdateData).
    bool TakeControls();

    // Texts (preset name, file size) are asked through the services' jpegTextPrompt, else the
    // program's string prompt.

    // The picture as it goes into the encoder and the decoded preview of the last run (Bgra8).
    const PixelBuffer* Before() const { return before.get(); }
    const PixelBuffer* After() const { return after.get(); }
    // The block of the last preview run.
    const JpegOptimizeParams& Params() const { return block; }
    // The bytes of the last preview's encoding.
    uint32_t LastEncodedSize() const { return lastEncodedSize; }
    bool FullChroma() const { return fullChroma != 0; }
    bool AdaptiveTable() const { return adaptiveTable != 0; }
    int ResizeMode() const { return resizeMode; }
    int SizePolicy() const { return sizePolicy; }
    uint32_t TargetKB() const { return targetKB; }
    const std::u16string& PresetName() const { return presetName; }
    const JpegPresetStore& Presets() const { return presets; }
    // The menu behind the preset, resize and size-policy buttons.
    CSMenu& Menu() { return menu; }

private:
    // The picture's thread has ended (made: its result): the views, the chroma box and the
    // buttons take the picture, and a preview asked for meanwhile starts.
    void TakePicture(bool made);
    // Recompute once the picture is whole; until then the run is only remembered.
    void Refresh();
    // The preview run's block from the settings, with the first preview's seed handed over.
    void PreparePreviewRun(const JpegOptimizeParams& settings);
    void JoinPictureThread();

    COVDoc* jpegDocument;
    ImageMetadata* metadata;
    JpegPresetStore presets;
    CJpegOptimize optimiser;
    JpegOptimizeParams block;
    ScopedPixelBuffer before;
    ScopedPixelBuffer after;
    ScopedPixelBuffer runImage;  // what the thread decodes into; swapped into `after` when done
    // What the first preview's encoding takes from the making of `before`, until it starts.
    std::unique_ptr<JpegPictureSeed> firstSeed;
    int32_t fullChroma = 0;
    int32_t adaptiveTable = 0;
    int32_t optimiseMore = 0;
    uint32_t resizeValue = 1024;
    uint32_t targetKB = 200;
    std::u16string presetName;
    int exifPolicy = 2;
    int resizeMode = 0;
    int sizePolicy = 0;
    RECT infoRect{0, 0, 0, 0};
    CSMenu menu;
    uint64_t sourceSize = 0;
    int hasSourceFile = 0;
    int editChanged = 0;
    CSprite* typedIn = nullptr;  // the edit typed in since the last preview (compared, never used)
    int hasResult = 0;
    uint32_t lastEncodedSize = 0;
    int lastQuality = 0;
    std::u16string savePath;
    // Set when the last save's metadata could not be written.
    int metadataFailed = 0;
    ScopedPixelBuffer quick;
    std::thread pictureThread;
    // Set by the picture's thread as it ends (1 made, 2 failed); taken on the UI thread.
    std::atomic<int> pictureEnded{0};
    int pictureReady = 0;
    int pictureTaken = 0;
    int refreshPending = 0;
    // The chroma decision of the picture's thread, taken with the picture.
    int madeFullChroma = 0;
};

// 1 when a JPEG was saved and the dialog closed.
int RunJpegSaveDialog(COVDoc* doc, ImageMetadata* record);
