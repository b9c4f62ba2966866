// The plug-in run: opening the host's picture in a page, and writing the result back before the
// program ends.
#include "app/plugin_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "app/contracts/services.h"
#include "app/cutout_opening.h"
#include "app/edit_page.h"
#include "app/main_window.h"
#include "core/compositing.h"
#include "core/document.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/psd_export.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"

namespace {

void PluginLog(const std::string& line)
{
    WriteLogLine(&Resources, line.c_str());
}

void PluginShowUnexpected()
{
    const char16_t* text = Resources.Text(u"unexpect");
    ShowMessageBox(text ? text : u"unexpect", kMessageIconInfo, kMessageButtonsOk);
}

std::filesystem::path ExchangePath(const COrvelleDlg* window)
{
    return PathFromUtf16(window->commandLinePath);
}

// The host's path as a message shows it: a byte that is no text, or a control code, reads as a
// replacement mark instead of breaking the box's lines.
std::u16string ShownPath(const std::filesystem::path& path)
{
    std::u16string shown = PathToUtf16(path);
    for (char16_t& unit : shown)
        if (IsEscapedPathByte(unit) || IsControlCode(unit))
            unit = u'\uFFFD';
    return shown;
}

std::u16string PluginText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

// A result that could not be handed back is told with the file and why: what lies at its name now
// (put there since the program took the host's picture, by another user, or no file at all), a
// folder that takes no new file (the result is replaced through one beside it), or the system's
// reason. The program stays, so that the user can try again or close.
void ShowResultNotWritten(const std::filesystem::path& path, bool folderNotWritable, const std::string& error)
{
    struct stat info {};
    const bool there = ::lstat(path.c_str(), &info) == 0;
    std::u16string text;
    if (there && info.st_uid != ::geteuid())
        text = FormatText(PluginText(u"pluginresultforeign"), {ShownPath(path)});
    else if (there && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        text = FormatText(PluginText(u"pluginresultnotafile"), {ShownPath(path)});
    else if (folderNotWritable)
        text = FormatText(PluginText(u"foldernotwritable"), {PathToUtf16(path.parent_path())});
    else
        text = FormatText(PluginText(u"pluginresultfailed"), {ShownPath(path), Utf8ToUtf16(error)});
    ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
}

// The most a picture read from the host may hold: one pixel buffer of the working format.
constexpr long long kExchangeMegapixelLimit =
    kMaxPixelBufferBytes / static_cast<long long>(sizeof(Bgra16Pixel)) / 1000000;

// What the user is told when the host's picture cannot be read: the file, and what kept it from
// being read, in the words of the few cases a user can do something about.
void ShowExchangeUnread(const std::filesystem::path& path, const ExchangeReadFailure& failure)
{
    using Kind = ExchangeReadFailure::Kind;
    const std::u16string shown = ShownPath(path);
    const long long width = failure.width;
    const long long height = failure.height;
    std::u16string text;
    switch (failure.kind) {
    case Kind::kNone:
        PluginShowUnexpected();
        return;
    case Kind::kMissing:
        text = FormatText(PluginText(u"pluginmissing"), {shown});
        break;
    case Kind::kNoAccess:
        text = FormatText(PluginText(u"pluginnoaccess"), {shown});
        break;
    case Kind::kCannotRead:
        text = FormatText(PluginText(u"plugincannotread"),
                          {shown, Utf8ToUtf16(std::system_category().message(failure.systemError))});
        break;
    case Kind::kNotAFile:
        text = FormatText(PluginText(u"pluginnotafile"), {shown});
        break;
    case Kind::kNotAPicture:
        text = FormatText(PluginText(u"pluginnotpicture"), {shown});
        break;
    case Kind::kCutShort:
        text = FormatText(PluginText(u"plugincutshort"), {shown, width, height});
        break;
    case Kind::kTooLarge:
        text = FormatText(PluginText(u"plugintoolarge"), {shown, width, height, kExchangeMegapixelLimit});
        break;
    case Kind::kNoMemory:
        text = FormatText(PluginText(u"pluginnomemory"), {width, height, shown});
        break;
    }
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

bool SomethingCutAway(const PixelBuffer* image)
{
    const Bgra16Pixel* pixels = Bgra16Pixels(image);
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; ++i)
        if (pixels[i].a != 0xFFFF)
            return true;
    return false;
}

void EndRun()
{
    if (COrvelleDlg* window = MainWindow())
        window->EndPluginRun();
}

}  // namespace

bool ReadPluginExchangeFile(PixelBuffer* image, ExchangeReadFailure* failure)
{
    if (failure)
        *failure = ExchangeReadFailure{};
    COrvelleDlg* window = MainWindow();
    if (!window || !image)
        return false;
    const std::filesystem::path path = ExchangePath(window);
    ExchangeImage read;
    std::string error;
    if (!ReadExchangeFile(path, &read, &error, failure)) {
        PluginLog("Plug-in mode: " + error);
        window->exchangeFileUnread = true;
        return false;
    }
    // The host learns from a missing file that the user left without a result.
    std::error_code removeError;
    if (std::filesystem::remove(path, removeError))
        window->exchangeFileTaken = true;
    if (read.channels == 3 && (window->pluginMode == kPluginChromaKey || window->pluginMode == kPluginInsideOutside))
        window->psdWriteBack = 1;
    FreePixelBuffer(image);
    std::swap(*image, *read.pixels.get());
    return true;
}

bool WritePluginExchangeFile(const PixelBuffer* image)
{
    COrvelleDlg* window = MainWindow();
    if (!window) {
        PluginShowUnexpected();
        return false;
    }
    std::string error;
    bool folderNotWritable = false;
    WrittenFileIdentity written;
    if (!WriteExchangeFile(ExchangePath(window), image, &error, &folderNotWritable, &written)) {
        PluginLog("Plug-in mode: the result was not written: " + error);
        ShowResultNotWritten(ExchangePath(window), folderNotWritable, error);
        return false;
    }
    window->pluginResultPath = ExchangePath(window);
    window->pluginResultDevice = written.device;
    window->pluginResultInode = written.inode;
    window->EndPluginRun();
    return true;
}

bool WritePluginPsd(const PixelBuffer* image)
{
    COrvelleDlg* window = MainWindow();
    if (!window) {
        PluginShowUnexpected();
        return false;
    }
    std::filesystem::path path = ExchangePath(window);
    path += kPluginPsdSuffix;
    // Beside the host's file, in its perhaps shared folder: a link planted at this name must not
    // lead the picture into another file.
    CPSDLayerSave saver;
    saver.replaceLinkAtName = true;
    if (!saver.Save(path, image)) {
        PluginLog("Plug-in mode: the layered result " + path.string() + " was not written: " + saver.lastError);
        if (saver.lastError.empty())
            PluginShowUnexpected();  // the picture itself was refused
        else
            ShowResultNotWritten(path, saver.folderNotWritable, saver.lastError);
        return false;
    }
    window->pluginResultPath = path;
    window->pluginResultDevice = saver.writtenDevice;
    window->pluginResultInode = saver.writtenInode;
    window->EndPluginRun();
    return true;
}

void OpenPluginLayer()
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return;
    auto layer = std::make_unique<COVLayer>();
    ExchangeReadFailure failure;
    if (!ReadPluginExchangeFile(&layer->pixels, &failure)) {
        ShowExchangeUnread(ExchangePath(window), failure);
        return;
    }
    const char16_t* name = Resources.Text(u"pluginLayer");
    CopyTextTruncated(layer->name, kLayerNameLength, name ? name : u"pluginLayer");
    layer->x = 0;
    layer->y = 0;
    layer->positioned = 0;
    COVDoc doc;
    doc.width = layer->pixels.width;
    doc.height = layer->pixels.height;
    doc.layers.push_back(std::move(layer));
    doc.currentLayer = 0;
    // The page shows its own message when it cannot be opened.
    OpenInEditor(window->commandLinePath, kOpenCopy, &doc, kNoCutout);
}

void OpenPluginMaskPage()
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return;
    ScopedPixelBuffer image;
    ExchangeReadFailure failure;
    if (!ReadPluginExchangeFile(image, &failure)) {
        ShowExchangeUnread(ExchangePath(window), failure);
        return;
    }
    const auto& opener = Services().pluginMaskPageOpener;
    if (!opener || !opener(*image.get(), window->pluginMode - kPluginChromaKey)) {
        PluginLog("Plug-in mode: no cut-out page could be opened");
        PluginShowUnexpected();
    }
}

int FinishPluginCutout(const PixelBuffer* result)
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return 0;
    if (!result || !result->data || !SomethingCutAway(result)) {
        EndRun();
        return 1;
    }
    const bool written = window->psdWriteBack ? WritePluginPsd(result) : WritePluginExchangeFile(result);
    return written ? 1 : 0;
}

bool ApplyPageToHost(EditPageFace* page)
{
    if (!page || page->IsSwappedOut()) {
        PluginShowUnexpected();
        return false;
    }
    // A tool still holding an unfinished edit must not leave it out of the result.
    page->DropActiveTool();
    COVDoc& doc = page->Document();
    ScopedPixelBuffer composite;
    const PixelBuffer* image = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        const COVLayer* base = doc.GetLayer(0);
        // The usual case, the host's picture alone, goes back sample for sample; anything added on
        // top is part of what the user sees and goes back composited.
        if (doc.LayerCount() == 1 && base && base->x == 0 && base->y == 0 && base->pixels.width == doc.width &&
            base->pixels.height == doc.height && base->visible && base->opacity == 255) {
            if (!CopyBgra16Buffer(composite, &base->pixels)) {
                PluginLog("Plug-in mode: no memory for the result");
                PluginShowUnexpected();
                return false;
            }
        } else if (!CompositeLayersWithAlpha(doc, composite)) {
            PluginLog("Plug-in mode: the layers could not be composited");
            PluginShowUnexpected();
            return false;
        }
        image = composite.get();
    }
    return WritePluginExchangeFile(image);
}

int OnPluginMaskDone(CMaskPage* page)
{
    return FinishPluginCutout(page ? page->WorkingImage() : nullptr);
}

void InstallPluginModeHooks(AppServices& services)
{
    services.applyToHost = ApplyPageToHost;
    services.openHostPicture = [](int mode) {
        if (mode == kPluginEditLayer)
            OpenPluginLayer();
        else if (mode == kPluginChromaKey || mode == kPluginInsideOutside)
            OpenPluginMaskPage();
    };
    // An opener put there beforehand (a test's) is kept.
    if (!services.pluginMaskPageOpener)
        services.pluginMaskPageOpener = [](const PixelBuffer& image, int kind) {
            return OpenMaskPage(image, kind, OnPluginMaskDone, nullptr);
        };
}
