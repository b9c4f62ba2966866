#include "app/mask_page.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/contracts/mask_planes.h"
#include "app/contracts/services.h"
#include "core/project_block.h"
#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/string_prompt.h"

namespace {

// The crash-recovery list keeps each page's stored masks: a change the user made here reaches it
// at once, not only with the page's next step.
void MasksChanged()
{
    if (Services().saveRecoveryFile)
        Services().saveRecoveryFile();
}

constexpr int kRowHighlight = 64;
constexpr int kPreviewFrameGrey = 0x808080;
constexpr uint8_t kNameGrey = 220;
constexpr int kButtonKind = 1;

// A text of the table, or the key itself when the table lacks it (a missing translation still
// names the mask sensibly).
std::u16string MaskTextOrKey(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? std::u16string(text) : std::u16string(key);
}

// "A mask of that name exists: replace it?" True for Yes.
bool AskReplaceMask()
{
    const std::u16string question = MaskTextOrKey(u"Areaexist");
    return ShowMessageBox(question.c_str(), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) == kMessageYesId;
}

std::u16string_view MaskName(const DocMask* mask)
{
    size_t length = 0;
    while (length < static_cast<size_t>(kLayerNameLength) && mask->name[length])
        ++length;
    return {mask->name, length};
}

}  // namespace

bool MakeDocMaskPreview(DocMask* record, int canvasWidth, int canvasHeight)
{
    FreePixelBuffer(&record->preview);
    const PixelBuffer* mask = &record->mask;
    if (canvasWidth <= 0 || canvasHeight <= 0 || !mask->data || mask->width <= 0 || mask->height <= 0)
        return false;
    const int64_t W = canvasWidth;
    const int64_t H = canvasHeight;
    int width = kMaskPreviewSide;
    int height = kMaskPreviewSide;
    if (H < W)
        height = static_cast<int>(std::max<int64_t>(1, H * kMaskPreviewSide / W));
    else
        width = static_cast<int>(std::max<int64_t>(1, W * kMaskPreviewSide / H));
    if (!AllocBgra8Buffer(&record->preview, width, height))
        return false;
    // Two samples per preview column and row, as mask coordinates or -1 outside the mask.
    auto samples = [](int count, int64_t extent, int32_t origin, int maskExtent) {
        std::vector<int> table(static_cast<size_t>(count) * 2);
        for (int k = 0; k < count * 2; ++k) {
            const int64_t at = static_cast<int64_t>(k) * extent / (2 * count) - origin;
            table[static_cast<size_t>(k)] = at >= 0 && at < maskExtent ? static_cast<int>(at) : -1;
        }
        return table;
    };
    const std::vector<int> columns = samples(width, W, record->x, mask->width);
    const std::vector<int> rowTable = samples(height, H, record->y, mask->height);
    const size_t stride = static_cast<size_t>(mask->width);
    for (int i = 0; i < height; ++i) {
        uint8_t* out = Bgra8PixelAddress(&record->preview, 0, i);
        for (int j = 0; j < width; ++j, out += 4) {
            int sum = 0;
            int count = 0;
            for (int r = 0; r < 2; ++r) {
                const int my = rowTable[static_cast<size_t>(2 * i + r)];
                if (my < 0)
                    continue;
                for (int c = 0; c < 2; ++c) {
                    const int mx = columns[static_cast<size_t>(2 * j + c)];
                    if (mx < 0)
                        continue;
                    sum += mask->data[static_cast<size_t>(my) * stride + static_cast<size_t>(mx)];
                    ++count;
                }
            }
            if (count == 0) {
                std::memset(out, 0, 4);
            } else {
                out[0] = out[1] = out[2] = static_cast<uint8_t>(sum / count);
                out[3] = 255;
            }
        }
    }
    return true;
}

bool CropSelectionToDocMask(DocMask* record, const PixelBuffer* plane, int canvasWidth, int canvasHeight)
{
    if (!plane || !plane->data || plane->width <= 0 || plane->height <= 0)
        return false;
    const size_t stride = static_cast<size_t>(plane->width);
    int left = plane->width, top = plane->height, right = 0, bottom = 0;
    for (int y = 0; y < plane->height; ++y) {
        const uint8_t* row = plane->data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < plane->width; ++x) {
            if (!row[x])
                continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = y + 1;
        }
    }
    if (right <= left || bottom <= top)
        return false;
    if (!AllocPlane8Buffer(&record->mask, right - left, bottom - top))
        return false;
    for (int y = top; y < bottom; ++y)
        std::memcpy(record->mask.data + static_cast<size_t>(y - top) * static_cast<size_t>(right - left),
                    plane->data + static_cast<size_t>(y) * stride + static_cast<size_t>(left),
                    static_cast<size_t>(right - left));
    record->x = left;
    record->y = top;
    return MakeDocMaskPreview(record, canvasWidth, canvasHeight);
}

int MaskNameNumber(std::u16string_view name)
{
    size_t i = 0;
    while (i < name.size() && (name[i] == u' ' || name[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == u'+' || name[i] == u'-'))
        negative = name[i++] == u'-';
    int64_t value = 0;
    for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i)
        value = std::min<int64_t>(kMaskNumberCap, value * 10 + (name[i] - u'0'));
    return negative ? 0 : static_cast<int>(value);
}

std::u16string StoredMaskName(const char16_t* name)
{
    if (!name)
        return {};
    std::u16string text(name);
    if (text.size() > static_cast<size_t>(kMaskNameMaxLength))
        text = text.substr(0, kMaskNameMaxLength - 1) + u"..";
    return text;
}

int FindDocMask(const COVDoc* document, std::u16string_view name)
{
    if (!document)
        return -1;
    for (size_t k = 0; k < document->masks.size(); ++k)
        if (EqualIgnoringCase16(MaskName(document->masks[k].get()), name))
            return static_cast<int>(k);
    return -1;
}

int CSMaskList::DrawRow(int i)
{
    if (i < 0 || i >= static_cast<int>(rows.size()))
        return 0;
    CTreeNode* node = rows[static_cast<size_t>(i)].node;
    if (!node || !node->icon || !node->icon->data)
        return 0;
    const int rh = rowHeight.load();
    const int c = i * rh - scrollY.load();
    if (c >= backBuffer.height)
        return 1;
    if (i == selected.load())
        HighlightRows(i * rh, kRowHighlight, rh);
    const RECT frame{4, c + 4, 46, c + 46};
    DrawFrameRect(&backBuffer, &frame, kPreviewFrameGrey, 255);
    const PixelBuffer* preview = node->icon;
    RECT clip{0, 0, 0, 0};
    BlendImage(&backBuffer, preview, 5 + (kMaskPreviewSide - preview->width) / 2,
               c + 5 + (kMaskPreviewSide - preview->height) / 2, true, &clip, 256);
    if (!node->textImage->data) {
        const std::u16string_view text = node->text ? std::u16string_view(*node->text) : std::u16string_view();
        Resources.painter.RenderText(text, node->textImage);
    }
    if (node->textImage->data) {
        RECT textClip{0, 0, 0, 0};
        BlendColorByMask(&backBuffer, node->textImage, 50, c + 5, &textClip, kNameGrey, kNameGrey, kNameGrey);
    }
    showSelection = 0;
    return 0;
}

CSMaskPage::CSMaskPage(const char16_t* title) : CSTabPage(title) {}

CSMaskPage::~CSMaskPage()
{
    // The list's rows point at the document's previews; nothing may draw them once the page goes.
    ClearList();
}

void CSMaskPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    maskList.SetRect(kMaskButtonStripWidth, 0, w - kMaskButtonStripWidth, h);
    buttonPanel.SetRect(0, 0, kMaskButtonStripWidth, h);
}

const PixelBuffer* CSMaskPage::ButtonIcon(int cell) const
{
    return cell >= 0 && cell < static_cast<int>(buttonIcons.images.size()) ? buttonIcons.images[static_cast<size_t>(cell)]
                                                                            : nullptr;
}

bool CSMaskPage::OnCreate()
{
    if (!CSTabPage::OnCreate())
        return false;
    const int w = Width();
    const int h = Height();
    const RECT listRect{kMaskButtonStripWidth, 0, w, h};
    if (!maskList.Create(this, window, kMaskListId, &listRect, 2))
        return false;
    maskList.rowHeight = kMaskListRowHeight;
    AddChild(&maskList);
    ClearImageList(&buttonIcons);
    if (!LoadImageStrip(&buttonIcons, Resources.painter.SkinPath(u"layertool.png"), kMaskButtonIconWidth))
        return false;
    const RECT panelRect{0, 0, kMaskButtonStripWidth, h};
    if (!buttonPanel.Create(this, window, kMaskButtonPanelId, &panelRect, 2))
        return false;
    struct Button {
        int id;
        const char16_t* tipKey;
        RECT rect;
        int cell;
    };
    static constexpr Button kButtons[] = {
        {kMaskButtonToSelection, u"mask2sel", {0, 0, 30, 30}, 6},
        {kMaskButtonFromSelection, u"sel2mask", {0, 30, 30, 60}, 7},
        {kMaskButtonDelete, u"del sel", {0, 60, 30, 90}, 1},
        {kMaskButtonMore, u"more...", {0, 128, 30, 168}, 5},
    };
    for (const Button& button : kButtons) {
        const std::u16string tip = MaskTextOrKey(button.tipKey);
        if (!buttonPanel.AddItem(button.id, &button.rect, kButtonKind, nullptr, tip.c_str(), ButtonIcon(button.cell)))
            return false;
    }
    AddChild(&buttonPanel);
    UpdateButtons();
    return true;
}

int CSMaskPage::SelectedRow()
{
    const int row = maskList.selected.load();
    return row >= 0 && row < maskList.RowCount() ? row : -1;
}

int CSMaskPage::MaskIndexOfRow(int row)
{
    if (row < 0 || row >= static_cast<int>(rowToMask_.size()))
        return -1;
    return rowToMask_[static_cast<size_t>(row)];
}

int64_t CSMaskPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message->sender == &buttonPanel && message->message == SM_PANEL_CLICK) {
        switch (message->wparam) {
        case kMaskButtonToSelection:
            LoadMaskAsSelection(MaskIndexOfRow(SelectedRow()));
            break;
        case kMaskButtonFromSelection:
            NewMaskFromSelection();
            break;
        case kMaskButtonDelete:
            DeleteMask(MaskIndexOfRow(SelectedRow()));
            break;
        case kMaskButtonMore:
            RenameSelectedMask();
            break;
        default:
            break;
        }
        UpdateButtons();
    } else if (message->sender == &maskList && message->message == SM_TREE_DOUBLE_CLICK) {
        LoadMaskAsSelection(MaskIndexOfRow(static_cast<int>(message->wparam)));
        UpdateButtons();
    } else if (message->sender == &maskList && message->message == SM_TREE_SELECTION) {
        if (document)
            UpdateButtons();
    }
    return CSTabPage::OnSpriteMessage(message);
}

bool CSMaskPage::StoreDocMask(const char16_t* name)
{
    if (!document)
        return false;
    // No row may keep pointing at a preview that is about to be freed.
    ClearList();
    const std::u16string stored = StoredMaskName(name);
    const int existing = FindDocMask(document, stored);
    std::unique_ptr<DocMask> fresh;
    DocMask* record = nullptr;
    if (existing >= 0) {
        record = document->masks[static_cast<size_t>(existing)].get();
        FreePixelBuffer(&record->mask);
        FreePixelBuffer(&record->preview);
        std::memset(record->name, 0, sizeof(record->name));
    } else {
        // The document block counts masks in one byte: one more could never be saved.
        if (document->masks.size() >= static_cast<size_t>(kMaxBlockCount)) {
            RefreshList();
            return false;
        }
        fresh = std::make_unique<DocMask>();
        record = fresh.get();
    }
    std::copy(stored.begin(), stored.end(), record->name);
    record->canvasWidth = document->width;
    record->canvasHeight = document->height;
    const PixelBuffer* plane = document->selection.data ? &document->selection : nullptr;
    if (!CropSelectionToDocMask(record, plane, document->width, document->height)) {
        if (existing >= 0)
            document->masks.erase(document->masks.begin() + existing);
        // A fresh record goes with `fresh`.
    } else if (fresh) {
        document->masks.push_back(std::move(fresh));
    }
    return RefreshList();
}

void CSMaskPage::NewMaskFromSelection()
{
    if (!document)
        return;
    int largest = 0;
    for (const auto& mask : document->masks)
        largest = std::max(largest, MaskNameNumber(MaskName(mask.get())));
    char16_t buffer[kMaskNameMaxLength + 1] = {};
    const std::string proposed = (largest + 1 < 10 ? "0" : "") + std::to_string(largest + 1);
    for (size_t i = 0; i < proposed.size() && i < static_cast<size_t>(kMaskNameMaxLength); ++i)
        buffer[i] = static_cast<char16_t>(proposed[i]);
    const std::u16string prompt = MaskTextOrKey(u"InputChannelName");
    // A name already taken is asked about while the prompt stays open: No leaves the typed name
    // there to be changed rather than dropping it.
    const auto replaceable = [this](const std::u16string& answer) {
        return FindDocMask(document, StoredMaskName(answer.c_str())) < 0 || AskReplaceMask();
    };
    if (!AskString(buffer, kMaskNameMaxLength, u"", prompt.c_str(), POINT{-1, -1}, replaceable))
        return;
    StoreDocMask(buffer);
    MasksChanged();
}

void CSMaskPage::LoadMaskAsSelection(int index)
{
    if (!document || index < 0 || index >= static_cast<int>(document->masks.size()))
        return;
    const DocMask* chosen = document->masks[static_cast<size_t>(index)].get();
    // Storing the current selection below may replace or remove records, this one included: work
    // from a copy, and find the record again by its address afterwards.
    ScopedPixelBuffer copy;
    if (chosen->mask.data) {
        if (!AllocPlane8Buffer(copy, chosen->mask.width, chosen->mask.height))
            return;
        std::memcpy(copy->data, chosen->mask.data, static_cast<size_t>(copy->byteCount));
    }
    const int32_t x = chosen->x;
    const int32_t y = chosen->y;
    const int32_t canvasWidth = chosen->canvasWidth;
    const int32_t canvasHeight = chosen->canvasHeight;
    if (document->selection.data) {
        const std::u16string lastArea = MaskTextOrKey(u"Lastarea");
        StoreDocMask(lastArea.c_str());
        FreePixelBuffer(&document->selection);
    }
    if (canvasWidth != document->width || canvasHeight != document->height) {
        const std::u16string message = MaskTextOrKey(u"failedmaskbycavaschanged");
        ShowMessageBox(message.c_str(), kMessageIconError, kMessageButtonsOk);
        for (size_t k = 0; k < document->masks.size(); ++k)
            if (document->masks[k].get() == chosen) {
                DeleteMask(static_cast<int>(k));
                break;
            }
        return;
    }
    if (!AllocPlane8Buffer(&document->selection, document->width, document->height))
        return;
    std::memset(document->selection.data, 0, static_cast<size_t>(document->selection.byteCount));
    DocMaskToPlane(copy, x, y, &document->selection);
    document->dirty = 1;
}

void CSMaskPage::DeleteMask(int index)
{
    if (!document || index < 0 || index >= static_cast<int>(document->masks.size()))
        return;
    ClearList();
    DeleteDocMask(document->masks[static_cast<size_t>(index)].release());
    document->masks.erase(document->masks.begin() + index);
    RefreshList();
    UpdateButtons();
    MasksChanged();
}

void CSMaskPage::ClearList()
{
    maskList.DeleteAllItems();
    rowToMask_.clear();
}

bool CSMaskPage::RefreshList()
{
    if (!document)
        return false;
    ClearList();
    if (document->masks.empty())
        return false;
    for (size_t k = 0; k < document->masks.size(); ++k) {
        DocMask* mask = document->masks[k].get();
        if (!MakeDocMaskPreview(mask, document->width, document->height))
            continue;
        maskList.AddItem(MaskName(mask), &mask->preview);
        rowToMask_.push_back(static_cast<int>(k));
    }
    return true;
}

void CSMaskPage::UpdateButtons()
{
    if (!document)
        return;
    const bool rowSelected = SelectedRow() >= 0;
    buttonPanel.EnableItem(kMaskButtonToSelection, rowSelected);
    buttonPanel.EnableItem(kMaskButtonFromSelection, document->selection.data != nullptr);
    buttonPanel.EnableItem(kMaskButtonDelete, rowSelected);
    buttonPanel.EnableItem(kMaskButtonMore, rowSelected);
}

void CSMaskPage::RenameSelectedMask()
{
    const int index = MaskIndexOfRow(SelectedRow());
    if (!document || index < 0 || index >= static_cast<int>(document->masks.size()))
        return;
    DocMask* record = document->masks[static_cast<size_t>(index)].get();
    // The whole name is offered, up to the 31 units the record keeps (a file's name may be longer
    // than the 30 typed here), and an answer within that room is kept whole: a name cut here would
    // come back on OK as another name.
    const std::u16string_view current = MaskName(record);
    const size_t shown = std::min<size_t>(current.size(), kLayerNameLength - 1);
    const int room = std::max(kMaskNameMaxLength, static_cast<int>(shown));
    char16_t buffer[kLayerNameLength] = {};
    std::copy_n(current.begin(), shown, buffer);
    const std::u16string prompt = MaskTextOrKey(u"InputChannelName");
    const auto replaceable = [this, index](const std::u16string& answer) {
        const int taken = FindDocMask(document, answer);
        return taken < 0 || taken == index || AskReplaceMask();
    };
    if (!AskString(buffer, room, u"", prompt.c_str(), POINT{-1, -1}, replaceable))
        return;
    const std::u16string stored(buffer, Text16Length(buffer, static_cast<size_t>(room)));
    const int other = FindDocMask(document, stored);
    ClearList();
    std::memset(record->name, 0, sizeof(record->name));
    std::copy(stored.begin(), stored.end(), record->name);
    if (other >= 0 && other != index) {
        DeleteDocMask(document->masks[static_cast<size_t>(other)].release());
        document->masks.erase(document->masks.begin() + other);
    }
    RefreshList();
    MasksChanged();
}
