#include "dialogs/curves_dialog.h"

#include <algorithm>
#include <cstring>

#include "algorithms/tone/tone_lut.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/pixel_samplers.h"
#include "dialogs/dialog_helpers.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kToolCell = 24;
constexpr const char16_t* kChannelKeys[kCurveChannels] = {u"channelRGB", u"channelR", u"channelG", u"channelB",
                                                          u"channelY"};
constexpr uint32_t kChannelColours[kCurveChannels] = {0xFF404040u, 0xFF500000u, 0xFF005000u, 0xFF000050u,
                                                      0xFF404040u};

void Identity(uint16_t* table)
{
    for (int j = 0; j < kCurveBoxTableSize; ++j)
        table[j] = static_cast<uint16_t>(j);
}

CurveBoxPoint EndPoint(int x, int y, uint64_t tag)
{
    CurveBoxPoint p;
    p.x = x;
    p.y = y;
    p.kind = kCurvePointEnd;
    p.tag = tag;
    p.slope = 1.0;
    return p;
}

void CurvesPutPixel(PixelBuffer* image, int x, int y, uint32_t bgra)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    uint8_t* p = Bgra8PixelAddress(image, x, y);
    std::memcpy(p, &bgra, 4);
}

}  // namespace

bool PickerSwatchIcon(ScopedPixelBuffer& icon, const PixelBuffer* cell, Bgra16Pixel sampled)
{
    const int luminance = (6 * sampled.g + 3 * sampled.r + sampled.b) / 10;
    if (luminance == 0 || !cell || !CopyBgra8Buffer(icon, cell))
        return false;
    const uint8_t colour[3] = {SrgbEncodeTable[sampled.b], SrgbEncodeTable[sampled.g], SrgbEncodeTable[sampled.r]};
    for (int y = 0; y <= 7 && y < icon->height; ++y)
        for (int x = 1; x <= 7 && x < icon->width; ++x) {
            uint8_t* p = Bgra8PixelAddress(icon, x, y);
            const int a = p[3] ? p[3] : 255;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>((colour[k] * a + p[k] * (255 - a)) / 255);
            p[3] = 255;
        }
    return true;
}

void AutoCurveTable(const std::vector<uint64_t>& bins, uint64_t samples, int bitMode, uint16_t* table, int* black,
                    int* white)
{
    const uint64_t c = samples / 300;
    int i = 0;
    uint64_t sum = 0;
    while (i < 4000 && sum < c) {
        sum += bins[i];
        if (sum > c)
            break;
        ++i;
    }
    int d = 65535;
    sum = 0;
    while (d > 40000 && sum < c) {
        sum += bins[d];
        if (sum > c)
            break;
        --d;
    }
    if (bitMode == 1) {
        BuildLevelsLut(table, i, d);
    } else {
        for (int j = 0; j < kCurveBoxTableSize; ++j)
            table[j] = j < i ? 0 : j >= d ? 65535 : static_cast<uint16_t>(double(j - i) * 65535.0 / double(d - i));
    }
    *black = i;
    *white = d;
}

void AdaptiveCurveTable(const std::vector<uint64_t>& bins, uint64_t samples, uint16_t* table)
{
    const uint64_t f = samples * 15 / 640;
    const uint64_t total = samples + 64 * f;
    uint64_t start = 0;
    for (int k = 0; k < 64; ++k) {
        uint64_t group = f;
        for (int t = 0; t < 1024; ++t)
            group += bins[k * 1024 + t];
        const uint64_t step = total ? group * 65535 / total : 1024;
        for (int t = 0; t < 1024; ++t)
            table[k * 1024 + t] = static_cast<uint16_t>(std::min<uint64_t>(65535, start + t * step / 1024));
        start += step;
    }
}

CCurveDlg::CCurveDlg()
{
    block.size = sizeof(CurveParams);
}

CCurveDlg::~CCurveDlg()
{
    ClosePopupIfOpen(window, &channelMenu);
}

bool CCurveDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    CSprite* boxPlace = GetControl(1120);
    CSprite* panelPlace = GetControl(1121);
    if (!boxPlace || !panelPlace)
        return false;
    RECT r = boxPlace->rect.Load();
    r.top = r.bottom - (r.right - r.left);
    if (!box.Create(this, window, kCurveBoxId, &r, 2))
        return false;
    AddChild(&box);
    if (!LoadImageStrip(&toolStrip, Resources.painter.SkinPath(u"curvetool.png"), kToolCell) ||
        toolStrip.images.size() < 7)
        return false;
    RECT pr = panelPlace->rect.Load();
    if (!toolPanel.Create(this, window, kCurvePanelId, &pr, 2))
        return false;
    AddChild(&toolPanel);
    const struct {
        int id, x, kind;
        const char16_t* tip;
        int cell;
    } items[] = {
        {kCurveTool8Bit, 0, 2, u"8bitTip", 0},        {kCurveTool16Bit, 30, 2, u"16bitTip", 1},
        {kCurveToolPolyline, 70, 2, u"curvePolylineTip", 2}, {kCurveToolSpline, 100, 2, u"curveSmoothTip", 3},
        {kCurveToolAuto, 140, 1, u"Autocurve", 5},   {kCurveToolAdaptive, 170, 1, u"Adaptivecurve", 6},
        {kCurveToolPicker, 210, 2, u"curvePickerTip", 4},
    };
    for (const auto& item : items) {
        RECT ir{item.x, 0, item.x + 30, 30};
        if (!toolPanel.AddItem(item.id, &ir, item.kind, u"", DialogText(item.tip), toolStrip.images[item.cell]))
            return false;
    }
    RECT menuRect{0, 0, 0, 0};
    if (!channelMenu.Create(nullptr, window, kCurveChannelMenuId, &menuRect, 201))
        return false;
    channelButton = dynamic_cast<CSButton*>(GetControl(kCurveChannelButton));
    if (channelButton)
        channelButton->arrow = 1;
    box.SetScale(1, 1);
    box.BuildLut(true);
    rememberedViewMode = ViewMode();
    tables.assign(static_cast<size_t>(kCurveChannels) * kCurveBoxTableSize, 0);
    box.SetChannelTables(tables.data());
    Reset();
    return true;
}

void CCurveDlg::ReleaseBuffers(bool release)
{
    {
        // The render thread may be drawing the box from these tables.
        std::lock_guard<std::recursive_mutex> guard(box.lock);
        box.SetChannelTables(nullptr);
        box.SetSource(nullptr);
        std::vector<uint16_t>().swap(tables);
    }
    std::vector<uint16_t>().swap(runTables);
    CFilterDialog::ReleaseBuffers(release);
}

void CCurveDlg::Reset()
{
    box.SetSmooth(1);
    box.SetSource(savedCopy);
    box.BuildHistograms();
    for (auto& channel : stored) {
        for (CurveBoxPoint& p : channel)
            p = CurveBoxPoint{}, p.kind = 0;
        channel[0] = EndPoint(0, 0, 0);
        channel[1] = EndPoint(65535, 65535, ~uint64_t{0});
    }
    for (int c = 0; c < kCurveChannels && !tables.empty(); ++c)
        Identity(ChannelTable(c));
    SelectChannel(0, false);
    UpdateButtons();
}

void CCurveDlg::SelectChannel(int channel, bool save)
{
    std::lock_guard<std::recursive_mutex> guard(box.lock);
    if (save) {
        CurveBoxPoint* slot = stored[box.Channel()];
        const std::vector<CurveBoxPoint>& points = box.Points();
        for (int i = 0; i < kCurveBoxMaxPoints; ++i) {
            slot[i] = i < static_cast<int>(points.size()) ? points[i] : CurveBoxPoint{};
            if (i >= static_cast<int>(points.size()))
                slot[i].kind = 0;
        }
    }
    box.SetChannel(std::clamp(channel, 0, kCurveChannels - 1));
    std::vector<CurveBoxPoint> points;
    for (const CurveBoxPoint& p : stored[box.Channel()]) {
        if (p.kind == 0)
            break;
        points.push_back(p);
    }
    box.SetPoints(std::move(points));
    box.SetCurveColour(kChannelColours[box.Channel()]);
    box.BuildLut(true);
}

void CCurveDlg::UpdateButtons()
{
    toolPanel.SetItemChecked(kCurveTool8Bit, box.BitMode() == 1);
    toolPanel.SetItemChecked(kCurveTool16Bit, box.BitMode() == 2);
    toolPanel.SetItemChecked(kCurveToolPolyline, box.Smooth() == 0);
    toolPanel.SetItemChecked(kCurveToolSpline, box.Smooth() == 1);
    toolPanel.SetItemChecked(kCurveToolPicker, picking != 0);
    if (channelButton) {
        channelButton->SetText(DialogText(kChannelKeys[box.Channel()]));
        channelButton->dirty = 1;
    }
    if (toolStrip.images.size() >= 7 && PickerSwatchIcon(pickerIcon_, toolStrip.images[4], sampled))
        toolPanel.SetItemImage(kCurveToolPicker, pickerIcon_);
    toolPanel.dirty = 1;
}

bool CCurveDlg::Compute()
{
    if (tables.empty())
        return false;
    const int mode = box.Channel();
    block.channelMode = mode;
    block.entryCount = CurveEntryCount(mode);
    // No run is in flight here: the copy the algorithm reads changes only now, whatever the user
    // edits while the run goes on.
    const uint16_t* group = ChannelTable(mode >= 1 && mode <= 3 ? 1 : mode);
    runTables.assign(group, group + block.entryCount);
    block.tables = runTables.data();
    computedMode = mode;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

CurvesStepParams CCurveDlg::StepParams() const
{
    if (computedMode >= 0 && runTables.size() == CurveEntryCount(computedMode))
        return {computedMode, runTables.data()};
    const int mode = box.Channel();
    const int first = mode >= 1 && mode <= 3 ? 1 : mode;
    return {mode, tables.data() + static_cast<size_t>(first) * kCurveBoxTableSize};
}

void CCurveDlg::SetPicking(bool on)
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

void CCurveDlg::ComputedCurve(bool adaptive)
{
    if (!savedCopy->data || tables.empty())
        return;
    std::vector<uint64_t> bins(kCurveBoxTableSize, 0);
    uint64_t samples = 0;
    const size_t count = static_cast<size_t>(savedCopy->width) * static_cast<size_t>(savedCopy->height);
    const Bgra16Pixel* px = Bgra16Pixels(savedCopy);
    const int channel = box.Channel();
    for (size_t k = 0; k < count; ++k) {
        const Bgra16Pixel p = px[k];
        switch (channel) {
        case 0:
            ++bins[p.r], ++bins[p.g], ++bins[p.b], samples += 3;
            break;
        case 1:
            ++bins[p.r], ++samples;
            break;
        case 2:
            ++bins[p.g], ++samples;
            break;
        case 3:
            ++bins[p.b], ++samples;
            break;
        default:
            ++bins[(6 * p.g + 3 * p.r + p.b) / 10], ++samples;
            break;
        }
    }
    uint16_t* table = ChannelTable(channel);
    int black = 0, white = 65535;
    if (adaptive)
        AdaptiveCurveTable(bins, samples, table);
    else
        AutoCurveTable(bins, samples, box.BitMode(), table, &black, &white);
    {
        std::lock_guard<std::recursive_mutex> guard(box.lock);
        for (CurveBoxPoint& p : stored[channel])
            p = CurveBoxPoint{}, p.kind = 0;
        stored[channel][0] = EndPoint(black, 0, 0);
        stored[channel][1] = EndPoint(white, 65535, ~uint64_t{0});
        box.SetPoints({stored[channel][0], stored[channel][1]});
        // The box shows the computed curve until its next rebuild.
        box.SetTable(table);
        box.dirty = 1;
    }
    Recompute();
}

int64_t CCurveDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    switch (message->message) {
    case SM_BUTTON_CLICK:
        if (w == kCurveChannelButton && channelButton && window) {
            auto& stack = window->popupStack;
            if (std::find(stack.begin(), stack.end(), &channelMenu) == stack.end())
                channelMenu.ReleaseBuffers(false);
            for (int i = 0; i < kCurveChannels; ++i)
                channelMenu.AddItem(nullptr, kCurveChannelMenuId + i, DialogText(kChannelKeys[i]), nullptr, nullptr,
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
        if (w >= kCurveChannelMenuId && w < kCurveChannelMenuId + kCurveChannels) {
            SelectChannel(static_cast<int>(w - kCurveChannelMenuId), true);
            UpdateButtons();
            Recompute();
            return 0;
        }
        break;
    case SM_PANEL_CLICK:
        if (message->sender == &toolPanel) {
            switch (w) {
            case kCurveTool8Bit:
            case kCurveTool16Bit:
                if (ShowMessageBox(DialogText(u"bitmodeChangeWarning"), kMessageIconWarning, kMessageButtonsYesNo,
                                   kMessageNoId) == kMessageYesId) {
                    Reset();
                    box.SetScale(w == kCurveTool8Bit ? 1 : 2, w == kCurveTool8Bit ? 1 : 2);
                    box.BuildLut(true);
                    Recompute();
                }
                break;
            case kCurveToolPolyline:
            case kCurveToolSpline:
                box.SetSmooth(w == kCurveToolSpline ? 1 : 0);
                box.BuildLut(true);
                std::copy(box.Table().begin(), box.Table().end(), ChannelTable(box.Channel()));
                Recompute();
                break;
            case kCurveToolPicker:
                SetPicking(!picking);
                break;
            case kCurveToolAuto:
            case kCurveToolAdaptive:
                ComputedCurve(w == kCurveToolAdaptive);
                break;
            default:
                break;
            }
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

void CCurveDlg::Apply()
{
    CFilterDialog::Apply();
    // The applied image is the new starting point: every curve returns to the identity.
    Reset();
}

void CCurveDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kCurvesStep, StepParams());
    }
}

bool CCurveDlg::Draw(DWORD now)
{
    const bool wasDirty = dirty.load() != 0;
    const bool painted = CFilterDialog::Draw(now);
    const int luminance = (6 * sampled.g + 3 * sampled.r + sampled.b) / 10;
    if (!wasDirty || !painted || luminance == 0 || !backBuffer.data)
        return painted;
    const int channel = box.Channel();
    const int value = channel == 1 ? sampled.r : channel == 2 ? sampled.g : channel == 3 ? sampled.b : luminance;
    const RECT br = box.rect.Load(), pr = toolPanel.rect.Load();
    const RECT plot = box.PlotRect();
    const int pw = plot.right - plot.left;
    const double t = box.BitMode() == 1 ? SrgbEncodeTable[std::clamp(value, 0, 65535)] / 255.0 : value / 65535.0;
    const int x = br.left + plot.left + static_cast<int>(t * pw);
    const int top = br.bottom + 1;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = -dy; dx <= dy; ++dx)
            CurvesPutPixel(&backBuffer, x + dx, top + dy, 0xFFE6E6E6u);
    const int mid = (br.bottom + pr.top) / 2;
    const int target = br.left + 225;
    for (int y = top + 4; y <= mid; ++y)
        CurvesPutPixel(&backBuffer, x, y, 0xFFE6E6E6u);
    for (int xx = std::min(x, target); xx <= std::max(x, target); ++xx)
        CurvesPutPixel(&backBuffer, xx, mid, 0xFFE6E6E6u);
    for (int y = mid; y < pr.top; ++y)
        CurvesPutPixel(&backBuffer, target, y, 0xFFE6E6E6u);
    return painted;
}

void RegisterCurvesDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kCurves, [](EditorCommandContext&) {
        CCurveDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kCurvesTemplateId, &r))
            dialog.DoModal();
    });
}
