#include "dialogs/hsb_curves_dialog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/pixel_samplers.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kHsbToolCell = 24;
constexpr const char16_t* kHsbChannelKeys[3] = {u"dlgHue", u"dlgSat", u"dlgLumin"};

void HsbPutPixel(PixelBuffer* image, int x, int y, uint32_t bgra)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    std::memcpy(Bgra8PixelAddress(image, x, y), &bgra, 4);
}

uint32_t HsbGrey(int level)
{
    const auto g = static_cast<uint32_t>(level);
    return 0xFF000000u | g << 16 | g << 8 | g;
}

// The flat curve: thirteen points every twelfth of the circle, the last one on hue 65535.
void FlatPoints(CurveBoxPoint* points)
{
    for (int i = 0; i < kHsbStoredPoints; ++i) {
        points[i] = CurveBoxPoint{};
        if (i >= kHsbCurvePoints) {
            points[i].kind = 0;
            continue;
        }
        points[i].x = i < kHsbCurvePoints - 1 ? i * 65536 / 12 : 65535;
        points[i].y = kHsbNeutral;
        points[i].kind = kCurvePointVertical;
        points[i].slope = 1.0;
    }
}

}  // namespace

uint32_t HsbDisplayColour(int hue, int saturation, int luminance)
{
    uint16_t px[4] = {static_cast<uint16_t>(std::clamp(luminance, 0, 65535)),
                      static_cast<uint16_t>(std::clamp(saturation, 0, 65535)),
                      static_cast<uint16_t>(hue & 0xFFFF), 65535};
    HslToRgb16(px, 1);
    const double green = px[1];
    const double red = std::clamp(px[2] + (px[2] - green) * 0.39832, 0.0, 65535.0);
    const double blue = std::clamp(px[0] + (px[0] - green) * 0.0429289, 0.0, 65535.0);
    const uint32_t b = SrgbEncodeTable[static_cast<int>(blue)], g = SrgbEncodeTable[px[1]],
                   r = SrgbEncodeTable[static_cast<int>(red)];
    return 0xFF000000u | r << 16 | g << 8 | b;
}

RECT CHSBCurveBox::PlotRect() const
{
    return {7, 7, Width() - 8, Height() - 18};
}

void CHSBCurveBox::MovePoint(int index, POINT point)
{
    CCurveBox::MovePoint(index, point);
    const int last = static_cast<int>(Points().size()) - 1;
    if (last < 1 || (index != 0 && index != last))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Hue 0 and hue 65535 are one hue: the curve ends at the same level on both sides.
        std::vector<CurveBoxPoint>& points = EditablePoints();
        points[index == 0 ? last : 0].y = points[index].y;
    }
    BuildLut(true);
}

bool CHSBCurveBox::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int w = backBuffer.width, h = backBuffer.height;
    DrawBackground();
    for (int x = 5; x <= w - 6; ++x) {
        HsbPutPixel(&backBuffer, x, 5, 0xFFC8C8C8u);
        HsbPutPixel(&backBuffer, x, h - 6, 0xFFC8C8C8u);
    }
    for (int y = 5; y <= h - 6; ++y) {
        HsbPutPixel(&backBuffer, 5, y, 0xFFC8C8C8u);
        HsbPutPixel(&backBuffer, w - 6, y, 0xFFC8C8C8u);
    }
    const RECT plot = PlotRect();
    const int pw = plot.right - plot.left, ph = plot.bottom - plot.top;
    if (pw > 0 && ph > 0) {
        for (int c = 0; c <= pw; ++c) {
            const uint32_t colour = HsbDisplayColour(c * 65535 / pw, 65535, 20000);
            for (int y = plot.bottom + 1; y <= plot.bottom + 10; ++y)
                HsbPutPixel(&backBuffer, plot.left + c, y, colour);
        }
        for (int q = 1; q < 12; ++q) {
            const int gx = plot.left + pw * q / 12;
            for (int t = 0; t < ph; ++t)
                if (!(q & 1) || !(t & 2))
                    HsbPutPixel(&backBuffer, gx, plot.top + t, HsbGrey(q & 1 ? 70 : 100));
        }
        for (int q = 1; q < 4; ++q) {
            const int gy = plot.top + ph * q / 4;
            for (int t = 0; t < pw; ++t)
                if (!(q & 1) || !(t & 2))
                    HsbPutPixel(&backBuffer, plot.left + t, gy, HsbGrey(q & 1 ? 70 : 100));
        }
        if (hsbTables && Channel() >= kHsbChannelHue && Channel() <= kHsbChannelLuminance)
            for (int c = kHsbChannelHue; c <= kHsbChannelLuminance; ++c)
                if (c != Channel())
                    DrawCurve(hsbTables + static_cast<size_t>(c - kHsbChannelHue) * kCurveBoxTableSize, 0xFF808080u);
        DrawCurve(Table().data(), 0xFFF0F0F0u);
    }
    std::vector<CurveBoxPoint>& points = EditablePoints();
    for (size_t i = 0; i < points.size(); ++i) {
        CurveBoxPoint& p = points[i];
        const POINT centre = ValuesToPosition(p.x, p.y);
        const int half = i % 2 == 0 ? 4 : 3;
        uint32_t fill = 0;
        if (Channel() == kHsbChannelHue)
            fill = HsbDisplayColour(p.x + p.y - kHsbNeutral, 65535, kHsbNeutral);
        else if (Channel() == kHsbChannelSaturation)
            fill = HsbDisplayColour(p.x, p.y, kHsbNeutral);
        else
            fill = HsbDisplayColour(p.x, 65535, p.y / 3);
        for (int y = centre.y - half; y <= centre.y + half; ++y)
            for (int x = centre.x - half; x <= centre.x + half; ++x) {
                const bool edge = y == centre.y - half || y == centre.y + half || x == centre.x - half ||
                                  x == centre.x + half;
                HsbPutPixel(&backBuffer, x, y, edge ? 0xFFE6E6E6u : fill);
            }
        p.marker = {centre.x - 3, centre.y - 3, centre.x + 4, centre.y + 4};
    }
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

CHSBCurveDlg::CHSBCurveDlg()
{
    for (auto& channel : stored)
        FlatPoints(channel);
}

CHSBCurveDlg::~CHSBCurveDlg()
{
    ClosePopupIfOpen(window, &channelMenu);
}

bool CHSBCurveDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    CSprite* boxPlace = GetControl(kHsbCurveBoxPlace);
    CSprite* panelPlace = GetControl(1121);
    if (!boxPlace || !panelPlace)
        return false;
    RECT r = boxPlace->rect.Load();
    if (!box.Create(this, window, kCurveBoxId, &r, 2))
        return false;
    AddChild(&box);
    if (!LoadImageStrip(&toolStrip, Resources.painter.SkinPath(u"curvetool.png"), kHsbToolCell) ||
        toolStrip.images.size() < 5)
        return false;
    RECT pr = panelPlace->rect.Load();
    if (!toolPanel.Create(this, window, kCurvePanelId, &pr, 2))
        return false;
    AddChild(&toolPanel);
    RECT ir{0, 0, 30, 30};
    if (!toolPanel.AddItem(kCurveToolPicker, &ir, 2, u"", DialogText(u"curvePickerTip"), toolStrip.images[4]))
        return false;
    RECT menuRect{0, 0, 0, 0};
    if (!channelMenu.Create(nullptr, window, kCurveChannelMenuId, &menuRect, 201))
        return false;
    channelButton = dynamic_cast<CSButton*>(GetControl(kHsbChannelButton));
    if (channelButton)
        channelButton->arrow = 1;
    box.SetScale(2, 2);
    box.BuildLut(true);
    rememberedViewMode = ViewMode();
    tables.assign(3 * static_cast<size_t>(kCurveBoxTableSize), kHsbNeutral);
    runTables.assign(tables.size(), kHsbNeutral);
    box.SetTables(tables.data());
    Reset();
    return true;
}

void CHSBCurveDlg::ReleaseBuffers(bool release)
{
    {
        // The render thread may be drawing the box from these tables.
        std::lock_guard<std::recursive_mutex> guard(box.lock);
        box.SetTables(nullptr);
        std::vector<uint16_t>().swap(tables);
    }
    std::vector<uint16_t>().swap(runTables);
    CFilterDialog::ReleaseBuffers(release);
}

void CHSBCurveDlg::Reset()
{
    {
        std::lock_guard<std::recursive_mutex> guard(box.lock);
        box.SetSmooth(1);
        box.SetSource(nullptr);
        for (auto& channel : stored)
            FlatPoints(channel);
        std::fill(tables.begin(), tables.end(), kHsbNeutral);
    }
    SelectChannel(kHsbChannelSaturation, false);
    UpdateButtons();
}

void CHSBCurveDlg::SelectChannel(int channel, bool save)
{
    std::lock_guard<std::recursive_mutex> guard(box.lock);
    if (save && box.Channel() >= kHsbChannelHue && box.Channel() <= kHsbChannelLuminance) {
        CurveBoxPoint* slot = stored[box.Channel() - kHsbChannelHue];
        const std::vector<CurveBoxPoint>& points = box.Points();
        const int count = static_cast<int>(points.size());
        for (int i = 0; i < kHsbStoredPoints; ++i) {
            slot[i] = i < count ? points[i] : CurveBoxPoint{};
            if (i >= count)
                slot[i].kind = 0;
        }
    }
    box.SetChannel(std::clamp(channel, kHsbChannelHue, kHsbChannelLuminance));
    std::vector<CurveBoxPoint> points;
    for (const CurveBoxPoint& p : stored[box.Channel() - kHsbChannelHue]) {
        if (p.kind == 0)
            break;
        points.push_back(p);
    }
    box.SetPoints(std::move(points));
    box.BuildLut(true);
}

void CHSBCurveDlg::UpdateButtons()
{
    toolPanel.SetItemChecked(kCurveToolPicker, picking != 0);
    if (channelButton) {
        channelButton->SetText(DialogText(kHsbChannelKeys[box.Channel() - kHsbChannelHue]));
        channelButton->dirty = 1;
    }
    if (toolStrip.images.size() >= 5 && PickerSwatchIcon(pickerIcon_, toolStrip.images[4], sampled))
        toolPanel.SetItemImage(kCurveToolPicker, pickerIcon_);
    toolPanel.dirty = 1;
}

bool CHSBCurveDlg::Compute()
{
    if (tables.empty() || runTables.size() != tables.size())
        return false;
    // No run is in flight here: the copy the algorithm reads changes only now.
    std::copy(tables.begin(), tables.end(), runTables.begin());
    return StartRun(&algorithm, savedCopy, liveImage, runTables.data(), 0);
}

void CHSBCurveDlg::SetPicking(bool on)
{
    picking = on ? 1 : 0;
    toolPanel.SetItemChecked(kCurveToolPicker, on);
    if (on) {
        rememberedViewMode = ViewMode();
        SetViewMode(kViewBefore);
        beforeView.pickMode = 1;
        if (window)
            window->SetCursorId(IDC_CROSS);
    } else {
        beforeView.pickMode = 0;
        SetViewMode(rememberedViewMode);
    }
}

int64_t CHSBCurveDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    switch (message->message) {
    case SM_BUTTON_CLICK:
        if (w == kHsbChannelButton && channelButton && window) {
            auto& stack = window->popupStack;
            if (std::find(stack.begin(), stack.end(), &channelMenu) == stack.end())
                channelMenu.ReleaseBuffers(false);
            for (int i = 0; i < 3; ++i)
                channelMenu.AddItem(nullptr, kHsbChannelMenuFirst + i, DialogText(kHsbChannelKeys[i]), nullptr, nullptr,
                                    nullptr, nullptr);
            const RECT r = channelButton->rect.Load();
            POINT corner;
            PointToWindow(&corner, POINT{r.right, r.top});
            InputRouterFor(window).TrackPopupMenu(&channelMenu, corner, true, true, this);
            return 0;
        }
        if (w == kCurveResetButton) {
            Reset();
            Recompute();
            return 0;
        }
        break;
    case SM_MENU_CHOICE:
        if (w >= kHsbChannelMenuFirst && w < kHsbChannelMenuFirst + 3) {
            SelectChannel(static_cast<int>(w - 200), true);
            UpdateButtons();
            return 0;
        }
        break;
    case SM_PANEL_CLICK:
        if (message->sender == &toolPanel) {
            if (w == kCurveToolPicker)
                SetPicking(!picking);
            UpdateButtons();
            return 0;
        }
        break;
    case SM_PICVIEW_NOTIFY:
        if (w == kPicViewPicked && picking && message->sender == &beforeView) {
            SetPicking(false);
            sampled = SampleDiscColor(savedCopy, static_cast<int>(message->lparam & 0xFFFF),
                                      static_cast<int>(message->lparam >> 16), 5);
            UpdateButtons();
            dirty = 1;
            return 0;
        }
        break;
    case SM_CURVE_CHANGED:
        if (message->sender == &box && !tables.empty()) {
            {
                std::lock_guard<std::recursive_mutex> guard(box.lock);
                std::copy(box.Table().begin(), box.Table().end(), ChannelTable(box.Channel()));
            }
            Recompute();
            return 0;
        }
        break;
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CHSBCurveDlg::Apply()
{
    CFilterDialog::Apply();
    // The applied image is the new starting point: every curve is flat again.
    Reset();
}

void CHSBCurveDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1 && !tables.empty()) {
        AddHistory(kHsbCurvesStep, StepParams());
    }
}

bool CHSBCurveDlg::Draw(DWORD now)
{
    const bool painted = CFilterDialog::Draw(now);
    const int luminance = (6 * sampled.g + 3 * sampled.r + sampled.b) / 10;
    if (!painted || luminance == 0 || !backBuffer.data)
        return painted;
    uint16_t hsl[4] = {sampled.b, sampled.g, sampled.r, 65535};
    RgbToHsl16(hsl, 1);
    const RECT br = box.rect.Load(), pr = toolPanel.rect.Load();
    const int x = br.left + 6 + static_cast<int>(int64_t{br.right - br.left - 13} * hsl[2] / 65535);
    const int top = br.bottom - 1;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = -dy; dx <= dy; ++dx)
            HsbPutPixel(&backBuffer, x + dx, top + dy, 0xFFE6E6E6u);
    const int mid = (br.bottom + pr.top) / 2;
    const int target = pr.left + 8;
    for (int y = br.bottom + 11; y <= mid; ++y)
        HsbPutPixel(&backBuffer, x, y, 0xFFE6E6E6u);
    for (int xx = std::min(x, target); xx <= std::max(x, target); ++xx)
        HsbPutPixel(&backBuffer, xx, mid, 0xFFE6E6E6u);
    for (int y = mid; y < pr.top; ++y)
        HsbPutPixel(&backBuffer, target, y, 0xFFE6E6E6u);
    return painted;
}

void RegisterHsbCurvesDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kHsbCurves, [](EditorCommandContext&) {
        CHSBCurveDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kHsbCurvesTemplateId, &r))
            dialog.DoModal();
    });
}
