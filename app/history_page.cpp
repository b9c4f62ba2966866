#include "app/history_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "algorithms/resample/geometry_steps.h"
#include "app/contracts/services.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kHistoryCells = 4;
constexpr int kMarkCell = 3;

const char16_t* HistoryText(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

// The top-left corner of a strip cell, as its own image.
bool CutCorner(PixelBuffer* out, const PixelBuffer* cell, int size)
{
    if (!cell || !cell->data || cell->width < size || cell->height < size || !AllocBgra8Buffer(out, size, size))
        return false;
    for (int y = 0; y < size; ++y)
        std::memcpy(Bgra8PixelAddress(out, 0, y), Bgra8PixelAddress(cell, 0, y), static_cast<size_t>(size) * 4);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The list: rows after the selected one (the redo steps) are drawn dimmed.

int CSHistoryList::DrawRow(int i)
{
    if (i < 0 || i >= static_cast<int>(rows.size()))
        return 1;
    CTreeNode* node = rows[i].node;
    const int rh = rowHeight.load();
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    const int y = i * rh - scrollY.load();
    if (y >= H)
        return 1;
    if (y + rh <= 0)
        return 0;
    if (!node->textImage->data) {
        const std::u16string_view text = node->text ? std::u16string_view(*node->text) : std::u16string_view();
        if (!Resources.painter.RenderText(text, node->textImage))
            return 0;
    }
    const PixelBuffer* textImage = node->textImage;
    if (!textImage->data)
        return 0;
    const int chosen = selected.load();
    const int brightness = chosen >= 0 && i > chosen ? kHistoryDimmed : kHistoryBright;
    RECT clip{0, 0, 0, 0};
    if (node->icon && node->icon->data)
        BlendImage(&backBuffer, node->icon, 2, y + (rh - node->icon->height) / 2, true, &clip, brightness);
    const int th = textImage->height;
    const int tw = textImage->width;
    const int textTop = y + (rh - th) / 2;
    const int threshold = 255 / brightness;
    for (int ty = std::max(0, -textTop); ty < th && textTop + ty < H; ++ty) {
        const uint8_t* s = Bgra8PixelAddress(textImage, 0, ty);
        for (int tx = 0; tx < tw && kHistoryTextX + tx < W; ++tx, s += 4) {
            if (s[2] <= threshold)
                continue;
            uint8_t* d = Bgra8PixelAddress(&backBuffer, kHistoryTextX + tx, textTop + ty);
            d[0] = d[1] = d[2] = static_cast<uint8_t>(brightness * s[2] / 256);
            d[3] = 255;
        }
    }
    rows[i].textX = kHistoryTextX;
    rows[i].textTop = std::max(0, textTop);
    rows[i].textShownWhole = kHistoryTextX + tw <= W;
    const bool pressedRow = pressed.load() && i == hoverRow.load();
    if (i == hoverRow.load() && i != chosen && !pressedRow) {
        const int line = textTop + th - 1;
        const uint8_t grey = static_cast<uint8_t>(brightness / 2);
        if (line >= 0 && line < H)
            for (int px = kHistoryTextX; px < kHistoryTextX + tw && px < W; ++px) {
                uint8_t* d = Bgra8PixelAddress(&backBuffer, px, line);
                d[0] = d[1] = d[2] = grey;
                d[3] = 255;
            }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The page.

CSHistoryPage::CSHistoryPage(const char16_t* title) : CSTabPage(title) {}

CSHistoryPage::~CSHistoryPage()
{
    RemoveChild(&list);
    RemoveChild(&buttons);
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(replayMark);
    DestroyImageList(&icons);
}

bool CSHistoryPage::OnCreate()
{
    ClearImageList(&icons);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"history.png"), kHistoryIconCell) ||
        static_cast<int>(icons.images.size()) < kHistoryCells)
        return false;
    FreePixelBuffer(replayMark);
    if (!CutCorner(replayMark, icons.images[kMarkCell], kHistoryMarkSize))
        return false;
    const int w = Width();
    const int h = Height();
    const RECT listRect{kHistoryButtonColumn, 0, std::max(kHistoryButtonColumn, w), h};
    if (!list.Create(this, nullptr, 1, &listRect, 2))
        return false;
    AddChild(&list);
    const RECT columnRect{0, 0, kHistoryButtonColumn, h};
    if (!buttons.Create(this, nullptr, 2, &columnRect, 2))
        return false;
    AddChild(&buttons);
    struct Button {
        int id;
        RECT rect;
        const char16_t* tip;
        int cell;
    };
    const Button table[] = {
        {kHistoryButtonUndo, {0, 0, 30, 30}, u"hisundo", 0},
        {kHistoryButtonRedo, {0, 30, 30, 60}, u"hisredo", 1},
        {kHistoryButtonRobot, {0, 60, 30, 90}, u"hisrobot", 2},
    };
    for (const Button& b : table)
        if (!buttons.AddItem(b.id, &b.rect, 1, nullptr, HistoryText(b.tip), icons.images[static_cast<size_t>(b.cell)]))
            return false;
    return true;
}

void CSHistoryPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&list))
        list.SetRect(kHistoryButtonColumn, 0, std::max(0, w - kHistoryButtonColumn), h);
    if (IsSpriteAlive(&buttons))
        buttons.SetRect(0, 0, kHistoryButtonColumn, h);
}

void CSHistoryPage::ReleaseBuffers(bool release)
{
    if (release) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(replayMark);
        ClearImageList(&icons);
    }
    CSTabPage::ReleaseBuffers(release);
}

void CSHistoryPage::RefreshList()
{
    if (!history || !IsSpriteAlive(&list))
        return;
    list.DeleteAllItems();
    for (const HistoryStep& step : history->Steps())
        list.AddItem(std::u16string_view(step.label), step.replayable ? replayMark.get() : nullptr);
    const int current = history->CurrentIndex();
    // The selection follows the store without telling the page: a selection message delivered
    // after a later change would send the history back to a step that is no longer current.
    if (!(list.selected.load() == current && list.showSelection.load())) {
        {
            std::lock_guard<std::recursive_mutex> guard(list.lock);
            const int rh = list.rowHeight.load();
            list.selectionBarFrom = current * rh;
            list.selectionBarY = current * rh;
            list.selected = current;
        }
        list.dirty = 1;
        list.EnsureRowVisible(current);
    }
    buttons.EnableItem(kHistoryButtonRobot, AnyReplayableStep());
}

bool CSHistoryPage::AnyReplayableStep() const
{
    if (!history)
        return false;
    for (const HistoryStep& step : history->Steps())
        if (step.replayable)
            return true;
    return false;
}

bool CSHistoryPage::IsToolStep(int index) const
{
    if (!history || index < 0 || index >= history->Count() || !currentToolId)
        return false;
    const int tool = currentToolId();
    return tool >= 0 && tool == history->Steps()[static_cast<size_t>(index)].stepId;
}

void CSHistoryPage::DropTool()
{
    if (dropTool)
        dropTool();
}

int64_t CSHistoryPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && history) {
        if (message->message == SM_TREE_SELECTION && message->sender == &list) {
            // Only the row the list still selects: an older message may have been overtaken.
            const int row = static_cast<int>(message->wparam);
            if (row >= 0 && row == list.selected.load() && row < history->Count() && row != history->CurrentIndex()) {
                history->GoToHistoryStep(row, true);
                if (!IsToolStep(row))
                    DropTool();
            }
        } else if (message->message == SM_PANEL_CLICK && (message->sender == &buttons || !message->sender)) {
            // The edit menu's undo, redo and apply-on-others arrive as these presses without a sender.
            const int current = history->CurrentIndex();
            switch (message->wparam) {
            case kHistoryButtonUndo:
                if (current > 0)
                    history->GoToHistoryStep(current - 1, true);
                break;
            case kHistoryButtonRedo:
                if (current >= 0 && current + 1 < history->Count())
                    history->GoToHistoryStep(current + 1, true);
                break;
            case kHistoryButtonRobot:
                RunRobot();
                break;
            default:
                break;
            }
            DropTool();
        }
    }
    return CSTabPage::OnSpriteMessage(message);
}

void CSHistoryPage::RunRobot()
{
    const auto& runner = Services().schemeRunner;
    if (!history || !runner)
        return;
    std::vector<HistoryStep> copied;
    bool interrupted = false;
    for (const HistoryStep& step : history->Steps()) {
        if (!step.replayable) {
            interrupted = interrupted || !copied.empty();
            continue;
        }
        copied.push_back(step);
        // An image-size step asks which dimension to keep before it is replayed on other photos.
        if (step.stepId == kImageSizeStep.id) {
            const auto& ask = Services().imageSizeQuestion;
            if (!ask || !ask(&copied.back()))
                return;
        }
    }
    if (copied.empty()) {
        ShowMessageBox(HistoryText(u"NoAutomation"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    if (interrupted &&
        ShowMessageBox(HistoryText(u"NoAutomationwarning"), kMessageIconQuestion, kMessageButtonsYesNo) != kMessageYesId)
        return;
    runner(document, copied);
}
