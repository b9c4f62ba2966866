#include "masking/cutout_page.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "algorithms/filters/stroke_grow.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/engine_host.h"
#include "masking/mask_common.h"
#include "platform/ui_application.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr uint32_t kPageBlack = 0xFF000000;
constexpr uint32_t kProgressGrey = 0xFFE0E0E0;

bool IsBgra16Image(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0 &&
           static_cast<int64_t>(image->byteCount) == PixelBufferBytes(image->width, image->height, 8);
}

// Mean colour and alpha of the reference pixels within radius of (x, y); alpha 0 for a point
// outside the image.
Bgra16Pixel SampleKeyColour(const PixelBuffer* image, int x, int y, int radius)
{
    if (!IsBgra16Image(image) || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return {0, 0, 0, 0};
    uint64_t sum[4] = {}, n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            if (dx * dx + dy * dy > radius * radius || px < 0 || py < 0 || px >= image->width || py >= image->height)
                continue;
            const Bgra16Pixel p = Bgra16Row(image, py)[px];
            sum[0] += p.b, sum[1] += p.g, sum[2] += p.r, sum[3] += p.a, ++n;
        }
    return {static_cast<uint16_t>(sum[0] / n), static_cast<uint16_t>(sum[1] / n), static_cast<uint16_t>(sum[2] / n),
            static_cast<uint16_t>(sum[3] / n)};
}

}  // namespace

// ---- The page base ---------------------------------------------------------------------------

CCutoutPage::CCutoutPage(const char16_t* title)
    : CMaskPage(title), palette(MaskText(u"pagemaskgeneraltool").c_str())
{
    palette.SetPage(this);
    undoLog.SetOnChange([this] {
        if (IsSpriteAlive(&palette))
            palette.RefreshButtons();
    });
}

CCutoutPage::~CCutoutPage()
{
    StopWork();
    if (window)
        InputRouterFor(window).RemoveHotKeys(this);
    if (IsSpriteAlive(&view))
        view.SetTool(nullptr);
    undoLog.SetOnChange(nullptr);
    CCutoutPage::ReleaseBuffers(true);
}

bool CCutoutPage::Prepare(const PixelBuffer& source16)
{
    return workspace.SetImage(&source16) && undoLog.Create(&workspace);
}

void CCutoutPage::StopWork()
{
    // Only this page's own run is stopped; the object it runs is a member and must outlive it.
    run_.Stop();
}

bool CCutoutPage::OnCreate()
{
    if (!CMaskPage::OnCreate())
        return false;
    const int w = Width();
    const int h = Height();
    view.Wire(&workspace, &undoLog, this, workspace.Width(), workspace.Height());
    const RECT viewRect{0, 0, std::max(1, w - kCutoutColumnWidth), std::max(1, h - 20)};
    if (!view.Create(this, nullptr, kCutoutViewId, &viewRect, 1))
        return false;
    AddChild(&view);

    const RECT frameRect{std::max(0, w - kCutoutColumnWidth), 0, w, std::max(1, h - 50)};
    if (!frames.Create(this, nullptr, kCutoutFramesId, &frameRect, 1))
        return false;
    AddChild(&frames);
    if (frames.AddFrame(&palette, 5, 100) < 0)
        return false;
    palette.autoDelete = 0;

    const std::u16string ok = MaskText(u"maskreturn");
    const RECT okRect{w - 245, h - 35, w - 245 + 154, h - 5};
    if (!doneButton.Create(this, nullptr, kMaskPageDoneId, &okRect, 2, ok.c_str(), u"ok.png", 0))
        return false;
    AddChild(&doneButton);
    const std::u16string cancel = MaskText(u"Cancel");
    const RECT cancelRect{w - 84, h - 35, w - 9, h - 5};
    if (!cancelButton.Create(this, nullptr, kMaskPageCancelId, &cancelRect, 2, cancel.c_str(), nullptr, 0))
        return false;
    AddChild(&cancelButton);
    const RECT statusRect{0, h - 20, std::max(1, w - kCutoutColumnWidth), h};
    if (!status.Create(this, kCutoutStatusId, &statusRect, u""))
        return false;
    AddChild(&status);

    if (!CreateParameterPage())
        return false;
    SetRect(rect.Load().left, rect.Load().top, w, h);
    view.FitToView();
    if (window) {
        InputRouterFor(window).AddHotKey(this, 'Z', false, false, true);
        InputRouterFor(window).AddHotKey(this, 'Y', false, false, true);
    }
    return true;
}

void CCutoutPage::SetRect(int x, int y, int w, int h)
{
    CMaskPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&view))
        view.SetRect(0, 0, std::max(1, w - kCutoutColumnWidth), std::max(1, h - 20));
    if (IsSpriteAlive(&status))
        status.SetRect(0, h - 20, std::max(1, w - kCutoutColumnWidth), 20);
    if (IsSpriteAlive(&frames))
        frames.SetRect(w - kCutoutColumnWidth, 0, kCutoutColumnWidth, std::max(1, h - 50));
    if (IsSpriteAlive(&doneButton))
        doneButton.SetRect(w - 245, h - 35, 154, 30);
    if (IsSpriteAlive(&cancelButton))
        cancelButton.SetRect(w - 84, h - 35, 75, 30);
    dirty = 1;
}

void CCutoutPage::ReleaseBuffers(bool release)
{
    if (release)
        for (CMaskTool* tool : tools)
            if (tool && tool->OptionsPanel() && IsSpriteAlive(tool->OptionsPanel()))
                tool->OptionsPanel()->ReleaseBuffers(true);
    tools.clear();
    CMaskPage::ReleaseBuffers(release);
}

void CCutoutPage::DrawProgress()
{
    if (!backBuffer.data)
        return;
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(backBuffer.data);
    const int x0 = std::max(1, w - 245);
    const int x1 = std::min(w - 2, w - 6);
    const int p = run_.Progress();
    for (int y = std::max(0, h - 47); y <= h - 40 && y < h; ++y)
        for (int x = x0; x <= x1; ++x) {
            uint32_t colour = kPageBlack;
            if (p >= 1 && p <= 100 && x <= w - 245 + p * 240 / 100 && x % 5 != 4)
                colour = kProgressGrey;
            pixels[static_cast<size_t>(y) * w + x] = colour;
        }
    const RECT strip{x0, std::max(0, h - 47), x1 + 1, std::max(0, h - 39)};
    RECT r = strip;
    InvalidateRect(&r, 1);
}

bool CCutoutPage::Draw(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data)
        return false;
    if (dirty.load()) {
        uint32_t* pixels = reinterpret_cast<uint32_t*>(backBuffer.data);
        std::fill(pixels, pixels + static_cast<size_t>(backBuffer.width) * backBuffer.height, kPageBlack);
        if (run_.ProgressChanged())
            DrawProgress();
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return true;
    }
    if (run_.TakeProgressChanged()) {
        DrawProgress();
        return true;
    }
    return false;
}

void CCutoutPage::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (!IsVirtualKeyDown(VK_CONTROL))
        return;
    if (key == 'Z')
        undoLog.Undo();
    else if (key == 'Y')
        undoLog.Redo();
}

bool CCutoutPage::FillRefineArea(PixelBuffer* plane)
{
    if (!AllocPlane8Buffer(plane, workspace.Width(), workspace.Height()))
        return false;
    std::memset(plane->data, 255, static_cast<size_t>(plane->byteCount));
    return true;
}

void CCutoutPage::UncheckToolButtons()
{
    for (CMaskTool* tool : tools) {
        if (!tool || !tool->Button())
            continue;
        if (tool->ButtonKind() == kMaskToolButtonSprite) {
            auto* button = static_cast<CSButton*>(tool->Button());
            button->pressed = 0;
            button->dirty = 1;
        } else if (tool->ButtonKind() == kMaskToolButtonPanelItem) {
            static_cast<CPanelSprite*>(tool->Button())->SetItemChecked(tool->Id(), false);
        }
    }
}

bool CCutoutPage::SetActiveTool(CMaskTool* tool)
{
    if (tool && tool == view.Tool())
        return SetActiveTool(nullptr);
    // The tool knows its view before the view hands it to the render thread as its overlay's drawer.
    if (tool)
        tool->Attach(&workspace, &view);
    if (!view.SetTool(tool))
        return false;
    UncheckToolButtons();
    if (!tool) {
        statusText_.clear();
        status.SetText(u"");
        return true;
    }
    if (!tool->Activate()) {
        SetActiveTool(nullptr);
        return false;
    }
    if (tool->Button()) {
        if (tool->ButtonKind() == kMaskToolButtonSprite) {
            auto* button = static_cast<CSButton*>(tool->Button());
            button->pressed = 1;
            button->dirty = 1;
        } else if (tool->ButtonKind() == kMaskToolButtonPanelItem) {
            static_cast<CPanelSprite*>(tool->Button())->SetItemChecked(tool->Id(), true);
        }
    }
    // A backslash and the character after it become one blank ("\n" in a name reads as a space).
    std::u16string text;
    for (const char16_t* c = tool->Name(); *c; ++c) {
        if (*c == u'\\') {
            text.push_back(u' ');
            if (!c[1])
                break;
            ++c;
        } else {
            text.push_back(*c);
        }
    }
    statusText_ = text;
    status.SetText(statusText_.c_str());
    status.dirty = 1;
    return true;
}

bool CCutoutPage::StartRun(CAlgorithm* algorithm, void* params)
{
    PixelBuffer* reference = const_cast<PixelBuffer*>(workspace.Reference());
    return run_.Start(algorithm, reference, runResult_, params, 0);
}

void CCutoutPage::RequestRun()
{
    // Only the page's own run is cancelled; the restart follows its completion.
    if (run_.Supersede())
        return;
    RunMaskAlgorithm();
}

bool CCutoutPage::TakeRunResult(CMaskParamPage* params)
{
    PixelBuffer* working = workspace.Working();
    const PixelBuffer* result = runResult_;
    if (!IsBgra16Image(result) || result->width != working->width || result->height != working->height)
        return false;
    std::lock_guard<std::mutex> guard(workspace.imageLock);
    std::memcpy(working->data, result->data, static_cast<size_t>(working->byteCount));
    if (params)
        params->ApplyMaskLevel(working);
    return true;
}

void CCutoutPage::OnAlgorithmDone(int, int result)
{
    // A run cancelled for a restart is no failure.
    if (result == 0 && !RestartPending()) {
        ++errorsShown_;
        const std::u16string text = MaskText(u"algorithmerror");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
    }
    if (run_.TakeRestart())
        RequestRun();
    workspace.changed = 1;
    dirty = 1;
}

int64_t CCutoutPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_ALGORITHM) {
        // A report of a run the page no longer waits for (stopped) changes nothing but the strip.
        const RunController::Report report = run_.Read(message->wparam, message->lparam);
        if (report.finished && report.wasInFlight)
            OnAlgorithmDone(report.job, static_cast<int>(report.result));
        run_.MoveProgress(report.percent);
        return 0;
    }
    return CMaskPage::OnSpriteMessage(message);
}

// ---- Chroma key ------------------------------------------------------------------------------

CBlueMaskPage::CBlueMaskPage(const char16_t* title) : CCutoutPage(title)
{
    block = DefaultChromaKeyParams();
    block.keyCount = 0;
    block.toleranceBelow = 2000;
    block.toleranceAbove = 2000;
    block.edgeRadius = 2;
}

CBlueMaskPage::~CBlueMaskPage()
{
    StopWork();
    if (IsSpriteAlive(&view))
        view.SetTool(nullptr);
}

bool CBlueMaskPage::CreateParameterPage()
{
    params = Services().blueParamPageMaker ? Services().blueParamPageMaker(this) : nullptr;
    if (!params)
        return false;
    params->SetOwnerPage(this);
    if (frames.AddFrame(params.get(), 5, 390) < 0)
        return false;
    params->autoDelete = 0;
    return true;
}

void CBlueMaskPage::SetKeyPoint(POINT point)
{
    const Bgra16Pixel colour = SampleKeyColour(workspace.Reference(), point.x, point.y, kKeySampleRadius);
    if (colour.a == 0)
        return;
    samples.clear();
    samples.push_back({point, colour});
    SetActiveTool(nullptr);
    if (params) {
        Bgra16Pixel hsl = colour;
        RgbToHsl16(&hsl.b, 1);
        params->SetKeyColour(colour, hsl);
        params->dirty = 1;
    }
    RequestRun();
}

bool CBlueMaskPage::RunMaskAlgorithm()
{
    if (samples.empty())
        return false;
    const size_t count = std::min<size_t>(samples.size(), kChromaKeyMaxKeys);
    for (size_t i = 0; i < count; ++i)
        block.keyColors[i] = samples[i].colour;
    block.keyCount = static_cast<uint8_t>(count);
    const ChromaKeySettings settings = params ? params->Settings() : ChromaKeySettings{};
    block.toleranceBelow = static_cast<uint16_t>(std::clamp(settings.lowerSpread, 0, 65535));
    block.toleranceAbove = static_cast<uint16_t>(std::clamp(settings.upperSpread, 0, 65535));
    block.reserved2 = 0;
    block.edgeRadius = static_cast<uint8_t>(std::clamp(settings.edgeRefinement, 0, kChromaKeyMaxRadius));
    block.reflectionRemoval = static_cast<uint8_t>(std::clamp(settings.reflectionRemoval, 0, kChromaKeyMaxPercent));
    block.featherRadius = static_cast<uint8_t>(std::clamp(settings.feather, 0, kChromaKeyMaxRadius));
    return StartRun(&chromakey, &block);
}

void CBlueMaskPage::OnAlgorithmDone(int jobCode, int result)
{
    const bool restarting = RestartPending();
    if (result == 1 && !restarting && TakeRunResult(params.get())) {
        if (params) {
            params->OnRunDone(true);
            params->dirty = 1;
        }
        undoLog.Add(kMaskUndoReset);
    }
    CCutoutPage::OnAlgorithmDone(jobCode, result);
    if (result == 1 && !restarting && chromakey.greyKey && warnOnce) {
        warnOnce = 0;
        const std::u16string text = MaskText(u"badchromakeycolor");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
    }
}

int64_t CBlueMaskPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MASK_KEY_POINT) {
        SetKeyPoint({static_cast<int>(message->lparam & 0xFFFF), static_cast<int>((message->lparam >> 16) & 0xFFFF)});
        return 0;
    }
    return CCutoutPage::OnSpriteMessage(message);
}

// ---- Inside/outside --------------------------------------------------------------------------

CInOutMaskPage::CInOutMaskPage(const char16_t* title) : CCutoutPage(title)
{
    flags = flags.load() | kCutoutInOutFlag;
    block.size = sizeof(InOutParams);
    block.reserved1 = 2;
}

CInOutMaskPage::~CInOutMaskPage()
{
    StopWork();
    if (IsSpriteAlive(&view))
        view.SetTool(nullptr);
}

bool CInOutMaskPage::CreateParameterPage()
{
    if (!workspace.AddRegionPlanes())
        return false;
    params = Services().inOutParamPageMaker ? Services().inOutParamPageMaker(this) : nullptr;
    if (!params)
        return false;
    params->SetOwnerPage(this);
    view.SetRegionSwitches(&params->Switches());
    if (frames.AddFrame(params.get(), 5, 360) < 0)
        return false;
    params->autoDelete = 0;
    return true;
}

bool CInOutMaskPage::RunMaskAlgorithm()
{
    PixelBuffer* plane0 = workspace.Plane(0);
    PixelBuffer* plane1 = workspace.Plane(1);
    if (!plane0 || !plane1)
        return false;
    // The matting writes alpha and the undecided pixels' colours into a copy of the working image.
    {
        std::lock_guard<std::mutex> guard(workspace.imageLock);
        if (!CopyBgra16Buffer(runResult_, workspace.Working()))
            return false;
    }
    block.reserved0 = static_cast<uint8_t>(runMode);
    block.surePlane = plane0;
    block.possiblePlane = plane1;
    return StartRun(&matting, &block);
}

void CInOutMaskPage::OnAlgorithmDone(int jobCode, int result)
{
    const bool restarting = RestartPending();
    const bool done = result == 1 && jobCode <= 0 && !restarting && TakeRunResult(params.get());
    if (params) {
        if (done) {
            params->Switches().showInside = 0;
            params->Switches().showOutside = 0;
            params->dirty = 1;
        }
        params->OnRunDone(done);
    }
    if (done) {
        workspace.changed = 1;
        undoLog.Add(kMaskUndoReset);
    }
    CCutoutPage::OnAlgorithmDone(jobCode, result);
}

bool CInOutMaskPage::GrowStrokes()
{
    if (growing_ || workspace.PlaneCount() < 3)
        return false;
    const PixelBuffer* strokes = workspace.Plane(2);
    if (!strokes || !strokes->data)
        return false;
    growing_ = true;
    CRenderWindow* busyWindow = window;
    if (busyWindow) {
        RECT centred{0, 0, 0, 0};
        busyWindow->ShowBusy(&centred);
    }
    // The growing reads copies and writes planes of its own, so the view may go on drawing the
    // workspace's planes; the results are swapped in on this thread.
    ScopedPixelBuffer strokeCopy;
    ScopedPixelBuffer sure;
    ScopedPixelBuffer possible;
    bool copied;
    {
        std::lock_guard<std::recursive_mutex> guard(workspace.lock);
        copied = AllocPlane8Buffer(strokeCopy, strokes->width, strokes->height);
        if (copied)
            std::memcpy(strokeCopy->data, strokes->data, static_cast<size_t>(strokes->byteCount));
    }
    bool grown = false;
    if (copied) {
        std::mutex doneLock;
        std::condition_variable doneSignal;
        bool finished = false;
        std::thread helper([&] {
            CStrokeGrow grow;
            const bool ok = grow.Grow(strokeCopy, sure, possible, workspace.Reference());
            std::lock_guard<std::mutex> guard(doneLock);
            grown = ok;
            finished = true;
            doneSignal.notify_all();
        });
        for (;;) {
            PumpMessagesUntilIdle(50);
            std::unique_lock<std::mutex> guard(doneLock);
            if (doneSignal.wait_for(guard, std::chrono::milliseconds(20), [&] { return finished; }))
                break;
        }
        helper.join();
    }
    if (grown) {
        std::lock_guard<std::recursive_mutex> guard(workspace.lock);
        std::swap(*workspace.Plane(0), *sure.get());
        std::swap(*workspace.Plane(1), *possible.get());
    }
    if (busyWindow)
        busyWindow->HideBusy();
    workspace.changed = 1;
    growing_ = false;
    if (grown && params)
        params->OnPlanesChanged();
    return grown;
}

// ---- Making pages ----------------------------------------------------------------------------

CMaskPage* MakeCutoutPage(int kind, const char16_t* title, const PixelBuffer& source16)
{
    std::unique_ptr<CCutoutPage> page;
    if (kind == kMaskPageChromaKey)
        page.reset(new (std::nothrow) CBlueMaskPage(title));
    else if (kind == kMaskPageInsideOutside)
        page.reset(new (std::nothrow) CInOutMaskPage(title));
    if (!page || !page->Prepare(source16))
        return nullptr;
    return page.release();
}
