#include "dialogs/light_dialogs.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/resample8.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "ui/check_box.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kShapeCell = 128;
constexpr const char16_t* kDepthKeys[3] = {u"depthPlain", u"depthTunnel", u"depthHorizon"};

void ResetSlider(CDialogSprite* dialog, int id, double value)
{
    if (CSliderSprite* slider = DialogSlider(dialog, id)) {
        slider->SetValue(value, true);
        slider->UpdateValueText();
        slider->dirty = 1;
    }
}

bool AddRecord(CFilterDialog& dialog, const char16_t* key)
{
    if (!dialog.RecordsHistory() || !dialog.History())
        return true;
    return dialog.RecordOrTakeBack(kStepLayer, DialogText(key), false, 0, nullptr, 0);
}

}  // namespace

double ShapeRotation(int degrees)
{
    return degrees * 2 * 3.14159265358979323846 / 360 + 3.14159265358979323846;
}

bool ShapeStrip::Load(const char16_t* fileName, int count, int iconSide)
{
    if (!LoadImageStrip(&shapes, Resources.painter.SkinPath(fileName), kShapeCell) ||
        static_cast<int>(shapes.images.size()) < count || iconSide <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        ScopedPixelBuffer icon;
        RectI32 whole{0, 0, 0, 0};
        if (!ScaleBgra8Buffer(shapes.images[i], icon, iconSide, iconSide, 3, &whole) ||
            !AppendImageCopy(&icons, icon))
            return false;
    }
    return true;
}

bool ShapeStrip::ShapePlane(int index, PixelBuffer* plane) const
{
    if (index < 0 || index >= static_cast<int>(shapes.images.size()))
        return false;
    FreePixelBuffer(plane);
    return ExtractChannel8(plane, shapes.images[index], 1);
}

// ---- Starlight ----------------------------------------------------------------------------------

CStarlightDlg::CStarlightDlg() = default;

CStarlightDlg::~CStarlightDlg()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&panel);
}

bool CStarlightDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    for (int id : {kLightRadiusSliderId, kLightHighlightSliderId, kStarAmountSliderId, kLightRotationSliderId})
        if (!DialogSlider(this, id))
            return false;
    CSprite* area = GetControl(kShapePanelStaticId);
    if (!area || !GetControl(kStarOriginalRadioId) || !GetControl(kStarColourfulRadioId))
        return false;
    SetFilterSlider(this, kLightRadiusSliderId, 1, 64, 32);
    SetFilterSlider(this, kLightHighlightSliderId, 0, 100, 50);
    SetFilterSlider(this, kStarAmountSliderId, 0, 100, 50);
    SetFilterSlider(this, kLightRotationSliderId, 0, 360, 0);
    const RECT r = area->rect.Load();
    const int m = std::min((r.right - r.left) / 6, static_cast<int>(r.bottom - r.top));
    if (!panel.Create(this, window, kShapePanelId, &r, 2) || !strip.Load(u"starlight.png", kStarShapeCount, m - 4))
        return false;
    for (int i = 0; i < kStarShapeCount; ++i) {
        const RECT item{i * m, 0, (i + 1) * m, m};
        if (!panel.AddItem(i, &item, 2, u"", nullptr, strip.icons.images[i]))
            return false;
    }
    AddChild(&panel);
    RefreshControls();
    Recompute();
    return true;
}

void CStarlightDlg::RefreshControls()
{
    for (int i = 0; i < kStarShapeCount; ++i)
        panel.SetItemChecked(i, i == chosenShape);
    panel.dirty = 1;
    ShowChecked(this, kStarOriginalRadioId, colourMode == 0);
    ShowChecked(this, kStarColourfulRadioId, colourMode == 1);
}

int64_t CStarlightDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_PANEL_CLICK && message->sender == &panel && message->wparam >= 0 &&
        message->wparam < kStarShapeCount) {
        chosenShape = static_cast<int>(message->wparam);
        RefreshControls();
        Recompute();
        return 0;
    }
    if (message->message == SM_CHECK_CHANGED &&
        (message->wparam == kStarOriginalRadioId || message->wparam == kStarColourfulRadioId)) {
        colourMode = message->wparam == kStarColourfulRadioId ? 1 : 0;
        RefreshControls();
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        UpdateData(true);
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

bool CStarlightDlg::Compute()
{
    if (RunInFlight() || !strip.ShapePlane(chosenShape, rayPlane))
        return false;
    block = StarlightParams{};
    block.rayLength = FilterSliderField(this, kLightRadiusSliderId);
    block.intensity = FilterSliderField(this, kStarAmountSliderId);
    block.threshold = FilterSliderField(this, kLightHighlightSliderId);
    block.angle = ShapeRotation(FilterSliderField(this, kLightRotationSliderId));
    block.colourful = static_cast<uint8_t>(colourMode);
    block.starShape = rayPlane;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

void CStarlightDlg::Apply()
{
    CFilterDialog::Apply();
    ResetSlider(this, kLightRadiusSliderId, 32);
    ResetSlider(this, kLightRotationSliderId, 0);
    ResetSlider(this, kLightHighlightSliderId, 50);
    ResetSlider(this, kStarAmountSliderId, 50);
}

void CStarlightDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1)
        AddRecord(*this, u"hisStarlight");
}

// ---- Lens blur ----------------------------------------------------------------------------------

CLensBlurDlg::CLensBlurDlg() = default;

CLensBlurDlg::~CLensBlurDlg()
{
    ClosePopupIfOpen(window, &depthMenu);
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&panel);
}

bool CLensBlurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    for (int id : {kLightRadiusSliderId, kLightHighlightSliderId, kLensFocusSliderId, kLightRotationSliderId})
        if (!DialogSlider(this, id))
            return false;
    CSprite* area = GetControl(kShapePanelStaticId);
    CSprite* previewArea = GetControl(kLensDepthPreviewStaticId);
    depthButton = dynamic_cast<CSButton*>(GetControl(kLensDepthButtonId));
    if (!area || !previewArea || !depthButton)
        return false;
    SetFilterSlider(this, kLightRadiusSliderId, 1, 64, 8);
    SetFilterSlider(this, kLightHighlightSliderId, 0, 100, 0);
    SetFilterSlider(this, kLensFocusSliderId, -10, 100, 0);
    SetFilterSlider(this, kLightRotationSliderId, 0, 360, 0);
    depthButton->arrow = 1;
    if (CSprite* more = GetControl(kLensMoreButtonId))
        more->visible = 0;

    const RECT r = area->rect.Load();
    const int s = std::min((r.right - r.left) / 6, (r.bottom - r.top) / 2);
    if (!panel.Create(this, window, kShapePanelId, &r, 2) || !strip.Load(u"aperture.png", kApertureCount, s - 4))
        return false;
    for (int i = 0; i < kApertureCount; ++i) {
        const RECT item = i < 6 ? RECT{i * s, 0, (i + 1) * s, s} : RECT{(i - 6) * s, s, (i - 5) * s, 2 * s};
        if (!panel.AddItem(i, &item, 2, u"", nullptr, strip.icons.images[i]))
            return false;
    }
    AddChild(&panel);

    RECT menuRect{0, 0, 0, 0};
    if (!depthMenu.Create(nullptr, window, kLensDepthMenuId, &menuRect, 201))
        return false;
    depthRect = previewArea->rect.Load();
    {
        ScopedPixelBuffer eight;
        RectI32 whole{0, 0, 0, 0};
        if (!liveImage || !AllocBgra8Buffer(eight, liveImage->width, liveImage->height))
            return false;
        ConvertBgra16ToBgra8(liveImage, eight);
        if (!ScaleBgra8Buffer(eight, depthPreview, depthRect.right - depthRect.left, depthRect.bottom - depthRect.top,
                              2, &whole))
            return false;
    }
    // A visible layer above this one hides the result in the views: show it in the editor.
    if (document && document->currentLayer + 1 < document->LayerCount() &&
        document->layers[document->currentLayer + 1]->visible)
        SetViewMode(kViewLivePreview);
    RefreshDepthControls();
    Recompute();
    return true;
}

void CLensBlurDlg::RefreshDepthControls()
{
    if (depthButton) {
        depthButton->SetText(DialogText(kDepthKeys[std::clamp(depthMode, 0, 2)]));
        depthButton->dirty = 1;
    }
    for (int i = 0; i < kApertureCount; ++i)
        panel.SetItemChecked(i, i == chosenAperture);
    panel.dirty = 1;
    if (CSliderSprite* focus = DialogSlider(this, kLensFocusSliderId)) {
        focus->enabled = depthMode != kDepthPlain ? 1 : 0;
        focus->dirty = 1;
    }
    dirty = 1;
}

void CLensBlurDlg::ShowDepthMenu()
{
    if (!depthButton || !window)
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &depthMenu) == stack.end())
        depthMenu.ReleaseBuffers(false);
    for (int i = 0; i < 3; ++i)
        depthMenu.AddItem(nullptr, kLensDepthMenuFirst + i, DialogText(kDepthKeys[i]), nullptr, nullptr, nullptr,
                          nullptr);
    const RECT r = depthButton->rect.Load();
    POINT corner;
    PointToWindow(&corner, POINT{r.right, r.top});
    InputRouterFor(window).TrackPopupMenu(&depthMenu, corner, true, true, this);
}

int64_t CLensBlurDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kLensDepthButtonId) {
        ShowDepthMenu();
        return 0;
    }
    if (message->message == SM_MENU_CHOICE && message->wparam >= kLensDepthMenuFirst &&
        message->wparam < kLensDepthMenuFirst + 3) {
        depthMode = static_cast<int>(message->wparam - kLensDepthMenuFirst);
        RefreshDepthControls();
        Recompute();
        return 0;
    }
    if (message->message == SM_PANEL_CLICK && message->sender == &panel && message->wparam >= 0 &&
        message->wparam < kApertureCount) {
        chosenAperture = static_cast<int>(message->wparam);
        RefreshDepthControls();
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CLensBlurDlg::OnLButtonDown(POINT point, UINT flags)
{
    const RECT& r = depthRect;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (depthMode != kDepthPlain && w > 0 && h > 0 && point.x >= r.left && point.x < r.right && point.y >= r.top &&
        point.y < r.bottom) {
        if (depthMode == kDepthTunnel) {
            tunnelX = (point.x - r.left) * 1000 / w;
            tunnelY = (point.y - r.top) * 1000 / h;
        } else {
            horizon = (point.y - r.top) * 1000 / h;
        }
        dirty = 1;
        Recompute();
    }
    CFilterDialog::OnLButtonDown(point, flags);
}

void CLensBlurDlg::OnMouseMove(POINT point, UINT flags)
{
    const RECT& r = depthRect;
    if (depthMode != kDepthPlain && point.x >= r.left && point.x < r.right && point.y >= r.top &&
        point.y < r.bottom) {
        if (window)
            window->SetCursorId(IDC_HAND);
        return;
    }
    CFilterDialog::OnMouseMove(point, flags);
}

bool CLensBlurDlg::Compute()
{
    if (RunInFlight() || !strip.ShapePlane(chosenAperture, aperturePlane))
        return false;
    block = LensBlurParams{};
    block.apertureShape = aperturePlane;
    block.radius = FilterSliderField(this, kLightRadiusSliderId);
    block.highlightBoost = FilterSliderField(this, kLightHighlightSliderId);
    block.angle = ShapeRotation(FilterSliderField(this, kLightRotationSliderId));
    if (depthMode != kDepthPlain) {
        if (!liveImage || !BuildDepthPlane(depthPlane, liveImage->width, liveImage->height, depthMode, tunnelX, tunnelY,
                                           horizon, FilterSliderField(this, kLensFocusSliderId), block.radius))
            return false;
        block.depthMap = depthPlane;
    }
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

bool CLensBlurDlg::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const bool drawn = CFilterDialog::Draw(now);
    if (!drawn || !backBuffer.data || !depthPreview->data)
        return drawn;
    DrawDepthPreview();
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CLensBlurDlg::DrawDepthPreview()
{
    const RECT r = depthRect;
    const int L = r.left, T = r.top, R = r.right, B = r.bottom, W = R - L, H = B - T;
    if (W <= 4 || H <= 4 || L < 0 || T < 0 || R > backBuffer.width || B > backBuffer.height)
        return;
    for (int y = T; y < B; ++y)
        for (int x = L; x < R; ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
        }
    RECT clip{L, T, R, B};
    BlendImage(&backBuffer, depthPreview, L, T, true, &clip, 64);
    SkinPainter& painter = Resources.painter;
    auto line = [&](int x0, int y0, int x1, int y1, int colour) {
        painter.MoveTo(POINT{x0, y0});
        painter.LineTo(&backBuffer, POINT{x1, y1}, colour, 10, false, 255);
    };
    constexpr int kGuide = 0xE6E6E6;
    constexpr int kRing = 0x808080;
    if (depthMode == kDepthPlain) {
        const int w = W - 4, h = H - 4;
        for (int k = 1; k <= 5; ++k) {
            line(L + 2 + k * w / 6, T + 2, L + 2 + k * w / 6, B - 2, kGuide);
            line(L + 2, T + 2 + k * h / 6, R - 2, T + 2 + k * h / 6, kGuide);
        }
    } else if (depthMode == kDepthTunnel) {
        const int cx = tunnelX, cy = tunnelY;
        for (double c = 0.6; c > 0.05; c *= 0.6) {
            const int x0 = L + W * static_cast<int>(cx * (1 - c)) / 1000;
            const int y0 = T + H * static_cast<int>(cy * (1 - c)) / 1000;
            const int x1 = L + W * static_cast<int>(1000 * c + cx * (1 - c)) / 1000;
            const int y1 = T + H * static_cast<int>(1000 * c + cy * (1 - c)) / 1000;
            line(x0, y0, x1, y0, kRing);
            line(x1, y0, x1, y1, kRing);
            line(x1, y1, x0, y1, kRing);
            line(x0, y1, x0, y0, kRing);
        }
        const int px = L + W * cx / 1000, py = T + H * cy / 1000;
        for (POINT corner : {POINT{L, T}, POINT{R, T}, POINT{L, B}, POINT{R, B}})
            line(px, py, corner.x, corner.y, kGuide);
    } else {
        const int hz = horizon;
        double x = 1;
        do {
            x *= 0.6;
            if (x < 0.05)
                x = 0;
            const int y = T + H * static_cast<int>((1 - x) * hz + 1000 * x) / 1000;
            line(L, y, R, y, kRing);
        } while (x > 0);
        const int top = T + H * hz / 1000;
        line((L + R) / 2, top, L, B, kGuide);
        line((L + R) / 2, top, R, B, kGuide);
    }
}

void CLensBlurDlg::Apply()
{
    CFilterDialog::Apply();
    ResetSlider(this, kLightRadiusSliderId, 1);
    ResetSlider(this, kLightRotationSliderId, 0);
    ResetSlider(this, kLightHighlightSliderId, 0);
    RefreshDepthControls();
}

void CLensBlurDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1)
        AddRecord(*this, u"hisLensBlur");
}

void RegisterLightDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kLensBlur, [](EditorCommandContext&) {
        RunModalDialog<CLensBlurDlg>(kLensBlurTemplateId);
    });
    services.RegisterEditorDialog(cmd::kStarlight, [](EditorCommandContext&) {
        RunModalDialog<CStarlightDlg>(kStarlightTemplateId);
    });
}
