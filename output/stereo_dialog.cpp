#include "output/stereo_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/resample8.h"
#include "core/text16.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/image_codec.h"
#include "output/hdr_stereo_busy.h"
#include "output/mpo_writer.h"
#include "output/multi_photo.h"
#include "platform/file_dialog.h"
#include "ui/file_name_check.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr int kIconCell = 24;
constexpr int kScaleSamples = 3;

RectI32 Moved(const RectI32& r, const StereoOffset& o)
{
    return {r.left + o.dx, r.top + o.dy, r.right + o.dx, r.bottom + o.dy};
}

// A panel keeps only the first 29 characters of a longer name; the explanation beside the tools
// is longer and is drawn whole into its item: on one line where the item holds it, else wrapped as
// the panel wraps a long name.
bool ShowWholeLabel(CPanelSprite& panel, int id, const char16_t* text)
{
    RECT r{0, 0, 0, 0};
    if (const PanelItem* item = panel.FindItem(id))
        r = item->rect;
    const int limit = std::max<int>(1, r.right - r.left - 10);
    ScopedPixelBuffer laid;
    int cut = 0;
    if (!Resources.painter.RenderText(text, laid, nullptr, 0, limit, &cut) ||
        (cut && !Resources.painter.RenderMultilineText(laid, text, limit, 12)))
        return false;
    std::lock_guard<std::recursive_mutex> guard(panel.lock);
    PanelItem* item = panel.FindItem(id);
    if (!item)
        return false;
    std::swap(item->nameImage, *laid.get());
    panel.dirty = 1;
    return true;
}

}  // namespace

RectI32 FitStereoPreview(int pw, int ph, int ow, int oh)
{
    if (pw <= 0 || ph <= 0 || ow <= 0 || oh <= 0)
        return {0, 0, 0, 0};
    if (static_cast<int64_t>(pw) * oh < static_cast<int64_t>(ph) * ow) {
        const int h = static_cast<int>(static_cast<int64_t>(pw) * oh / ow);
        const int top = (ph - h) / 2;
        return {0, top, pw, top + h};
    }
    const int w = static_cast<int>(static_cast<int64_t>(ow) * ph / oh);
    const int left = (pw - w) / 2;
    return {left, 0, left + w, ph};
}

C3DMergeDlg::C3DMergeDlg() = default;

C3DMergeDlg::~C3DMergeDlg()
{
    DestroyImageList(&iconStrip);
}

bool C3DMergeDlg::LoadViews(const std::filesystem::path& leftPath, const std::filesystem::path& rightPath)
{
    if (!DecodeImageFile(leftPath, views[0]) || !DecodeImageFile(rightPath, views[1]))
        return false;
    if (views[0]->width != views[1]->width || views[0]->height != views[1]->height)
        return false;
    left = views[0];
    right = views[1];
    const int w = left->width, h = left->height;
    halfWindow = StereoHalfWindow(w, h);
    searchWindow = CentredStereoWindow(w, h);
    offset = {};
    Search();
    outputPath = leftPath.parent_path() / leftPath.stem();
    outputPath += ".mpo";
    return true;
}

void C3DMergeDlg::Search()
{
    ++searches;
    FindBestStereoOffset(left, right, searchWindow, halfWindow, &offset);
    overlap = left ? StereoOverlap(offset, left->width, left->height) : RectI32{0, 0, 0, 0};
}

bool C3DMergeDlg::OnInitDialog()
{
    CSprite* panelPlace = GetControl(kStereoPanelControl);
    if (!panelPlace || !left)
        return false;
    if (!LoadImageStrip(&iconStrip, Resources.painter.SkinPath(u"3dmerge.png"), kIconCell) ||
        iconStrip.images.size() < 3)
        return false;
    const RECT place = panelPlace->rect.Load();
    if (!panel.Create(this, window, kStereoPanelControl + 10000, &place, 2))
        return false;
    AddChild(&panel);
    const int panelWidth = place.right - place.left;
    const struct {
        int id, kind;
        const char16_t* key;
        int cell;
        RECT r;
    } items[] = {
        {kStereoSwapItem, 1, u"dlg3DSwap", 0, {0, 0, 30, 30}},
        {kStereoSideBySideItem, 2, u"dlg3DLeftRight", 1, {50, 0, 80, 30}},
        {kStereoAnaglyphItem, 2, u"dlg3DRedBlue", 2, {80, 0, 110, 30}},
        {kStereoAlignItem, kPanelLabelKind, u"dlg3DAlign", -1, {120, 0, panelWidth, 30}},
    };
    for (const auto& item : items) {
        RECT r = item.r;
        const bool label = item.cell < 0;
        if (!panel.AddItem(item.id, &r, item.kind, label ? DialogText(item.key) : u"",
                           label ? u"" : DialogText(item.key), label ? nullptr : iconStrip.images[item.cell]) ||
            (label && !ShowWholeLabel(panel, item.id, DialogText(item.key))))
            return false;
    }
    CSprite* previewPlace = GetControl(kStereoPreviewControl);
    if (!previewPlace)
        return false;
    previewArea = previewPlace->rect.Load();
    // The area is painted by the dialog itself; the static would only cover it.
    previewPlace->visible = 0;
    mode = kStereoAnaglyph;
    UpdateModeButtons();
    RenderPreview();
    return true;
}

void C3DMergeDlg::UpdateModeButtons()
{
    panel.SetItemChecked(kStereoSideBySideItem, mode == kStereoSideBySide);
    panel.SetItemChecked(kStereoAnaglyphItem, mode == kStereoAnaglyph);
}

void C3DMergeDlg::Swap()
{
    std::swap(left, right);
    offset = {-offset.dx, -offset.dy};
    if (left)
        overlap = StereoOverlap(offset, left->width, left->height);
}

void C3DMergeDlg::SetMode(int newMode)
{
    mode = newMode == kStereoSideBySide ? kStereoSideBySide : kStereoAnaglyph;
}

void C3DMergeDlg::RenderPreview()
{
    ScopedPixelBuffer image;
    RECT display{0, 0, 0, 0};
    const int pw = previewArea.right - previewArea.left, ph = previewArea.bottom - previewArea.top;
    const int ow = overlap.right - overlap.left, oh = overlap.bottom - overlap.top;
    const bool sideBySide = mode == kStereoSideBySide;
    const RectI32 fit = FitStereoPreview(pw, ph, sideBySide ? 2 * ow : ow, oh);
    const int fw = fit.right - fit.left, fh = fit.bottom - fit.top;
    const int viewWidth = sideBySide ? fw / 2 : fw;
    ScopedPixelBuffer a, b;
    RectI32 leftRect = overlap, rightRect = Moved(overlap, offset);
    const bool scaled = left && right && viewWidth > 0 && fh > 0 &&
                        ScaleBgra8Buffer(left, a, viewWidth, fh, kScaleSamples, &leftRect) &&
                        ScaleBgra8Buffer(right, b, viewWidth, fh, kScaleSamples, &rightRect);
    if (scaled && sideBySide && AllocBgra8Buffer(image, 2 * viewWidth, fh)) {
        for (int y = 0; y < fh; ++y) {
            std::memcpy(Bgra8PixelAddress(image, 0, y), Bgra8PixelAddress(a, 0, y), static_cast<size_t>(viewWidth) * 4);
            std::memcpy(Bgra8PixelAddress(image, viewWidth, y), Bgra8PixelAddress(b, 0, y),
                        static_cast<size_t>(viewWidth) * 4);
        }
        for (int64_t i = 0; i < static_cast<int64_t>(image->width) * fh; ++i)
            image->data[4 * i + 3] = 255;
    } else if (scaled && !sideBySide && AllocBgra8Buffer(image, viewWidth, fh)) {
        for (int64_t i = 0; i < static_cast<int64_t>(viewWidth) * fh; ++i) {
            const uint8_t* l = a->data + 4 * i;
            const uint8_t* r = b->data + 4 * i;
            uint8_t* p = image->data + 4 * i;
            p[0] = r[0];
            p[1] = static_cast<uint8_t>((7 * r[1] + l[1]) >> 3);
            p[2] = l[2];
            p[3] = 255;
        }
    }
    if (image->data) {
        const int x = previewArea.left + (pw - image->width) / 2;
        const int y = previewArea.top + (ph - image->height) / 2;
        display = {x, y, x + viewWidth, y + fh};
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview_);
        *preview_.get() = *image.get();
        InitPixelBuffer(image);
        displayRect = display;
    }
    dirty = 1;
    RECT all{0, 0, 0, 0};
    InvalidateRect(&all, 1);
}

bool C3DMergeDlg::CopyPreview(PixelBuffer* out)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return preview_->data && CopyBgra8Buffer(out, preview_);
}

bool C3DMergeDlg::Draw(DWORD now)
{
    const bool drawn = CDialogSprite::Draw(now);
    if (!drawn || !backBuffer.data)
        return drawn;
    const RECT a = previewArea;
    const int firstX = std::max<int>(a.left, 1), endX = std::min<int>(a.right, backBuffer.width - 1);
    for (int y = std::max<int>(a.top, 0); y < std::min<int>(a.bottom, backBuffer.height); ++y)
        for (int x = firstX; x < endX; ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            if (p[3] == 0)
                p[3] = 255;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(p[c] - p[c] * p[3] / 255);
        }
    if (preview_->data) {
        RECT clip = a;
        BlendImage(&backBuffer, preview_, a.left + (a.right - a.left - preview_->width) / 2,
                   a.top + (a.bottom - a.top - preview_->height) / 2, true, &clip, 256);
    }
    return drawn;
}

RECT C3DMergeDlg::InnerDisplayRect() const
{
    const RECT d = displayRect;
    const int dx = (d.right - d.left) / 10, dy = (d.bottom - d.top) / 10;
    return {d.left + dx, d.top + dy, d.right - dx, d.bottom - dy};
}

bool C3DMergeDlg::OnSetCursor(POINT point)
{
    if (window && PtInRect(InnerDisplayRect(), point)) {
        window->SetCursorId(IDC_CROSS);
        return true;
    }
    return CDialogSprite::OnSetCursor(point);
}

void C3DMergeDlg::AlignAt(POINT point)
{
    const RECT d = displayRect;
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    if (!left || dw <= 0 || dh <= 0)
        return;
    const int ow = overlap.right - overlap.left, oh = overlap.bottom - overlap.top;
    const int x = static_cast<int>(static_cast<int64_t>(point.x - d.left) * ow / dw) + overlap.left;
    const int y = static_cast<int>(static_cast<int64_t>(point.y - d.top) * oh / dh) + overlap.top;
    searchWindow = StereoWindowAt(x, y, halfWindow, left->width, left->height);
    RunWhileBusy(window, [this] { Search(); });
    RenderPreview();
}

void C3DMergeDlg::OnLButtonDown(POINT point, UINT flags)
{
    if (!PtInRect(InnerDisplayRect(), point)) {
        CDialogSprite::OnLButtonDown(point, flags);
        return;
    }
    AlignAt(point);
}

int64_t C3DMergeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_PANEL_CLICK && message->sender == &panel) {
        switch (message->wparam) {
        case kStereoSwapItem:
            Swap();
            break;
        case kStereoSideBySideItem:
            SetMode(kStereoSideBySide);
            break;
        case kStereoAnaglyphItem:
            SetMode(kStereoAnaglyph);
            break;
        default:
            return 0;
        }
        UpdateModeButtons();
        RenderPreview();
        return 0;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void C3DMergeDlg::OnOK()
{
    const std::u16string filter = DialogText(u"mpofile");
    std::filesystem::path chosen;
    const OpenFileAnswer answer = AskCheckedSaveFileName(filter, outputPath, &chosen, nullptr, true);
    if (answer == OpenFileAnswer::kUnavailable) {
        ShowMessageBox(DialogText(u"dlg3DNoFileDialog"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    if (answer == OpenFileAnswer::kChosen && !chosen.empty()) {
        const std::filesystem::path layout =
            templatePath.empty() ? Resources.painter.BasicPath(u"mpoApp2.dat") : templatePath;
        bool written = false;
        std::string error;
        RunWhileBusy(window, [&] { written = WriteMpoFile(chosen, left, right, offset, layout, &error); });
        if (!written) {
            std::fprintf(stderr, "Dorvantis Pro: %s: %s\n", chosen.c_str(), error.c_str());
            const std::u16string text =
                FormatText(DialogText(u"dlg3DSaveFailed"), {PathToUtf16(chosen.filename()), Utf8ToUtf16(error)});
            ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
        }
    }
    UpdateData(true);
    endCode = 1;
}

bool RunStereoPhoto(const std::filesystem::path& leftPath, const std::filesystem::path& rightPath)
{
    ProgramMultiPhotoHost host;
    return Make3DPhoto({{leftPath, false}, {rightPath, false}}, host);
}
