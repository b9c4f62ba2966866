#include "album/path_bar.h"

#include <algorithm>
#include <cstring>

#include "album/folder_tree.h"
#include "core/text16.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kTagMenuId = 100;
constexpr int kTagMenuZOrder = 201;
constexpr int kTagLabelRows = 14;  // the label's rows are centred as if it were this tall
constexpr int kTagEllipsisGap = 4;
constexpr int kTagChevronInset = 7;
constexpr int kTagMarkBrighten = 128;

void PutTagGrey(PixelBuffer* buffer, int x, int y, int level)
{
    if (x < 0 || y < 0 || x >= buffer->width || y >= buffer->height)
        return;
    uint8_t* p = Bgra8PixelAddress(buffer, x, y);
    const uint8_t grey = static_cast<uint8_t>(std::min(255, level));
    p[0] = p[1] = p[2] = grey;
    p[3] = 255;
}

void InvalidateTagBar(CSprite* sprite)
{
    RECT whole{0, 0, 0, 0};
    sprite->InvalidateRect(&whole, 1);
}

}  // namespace

CSTreeTag::CSTreeTag()
{
    flags = flags.load() | kSpriteTakesInput | 1;
}

CSTreeTag::~CSTreeTag()
{
    if (MenuOpen())
        menu.Close(false);
    std::lock_guard<std::recursive_mutex> guard(lock);
    ReleaseTags();
}

bool CSTreeTag::MenuOpen() const
{
    if (!window || !IsSpriteAlive(&menu))
        return false;
    const auto& stack = window->popupStack;
    return std::find(stack.begin(), stack.end(), &menu) != stack.end();
}

bool CSTreeTag::OnCreate()
{
    const RECT menuRect{0, 0, 100, 100};
    return menu.Create(nullptr, window, kTagMenuId, &menuRect, kTagMenuZOrder);
}

void CSTreeTag::SetRect(int x, int y, int w, int h)
{
    CSprite::SetRect(x, y, w, h);
    dirty = 1;
    Rebuild();
}

void CSTreeTag::ReleaseTags()
{
    tags.clear();
}

void CSTreeTag::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ReleaseTags();
        visibleCount = 0;
    }
    if (release)
        menu.ReleaseBuffers(true);
    CMessageSprite::ReleaseBuffers(release);
}

std::u16string CSTreeTag::GetNodeText(CTreeNode* tagNode)
{
    if (!tagNode || !tagNode->text || tagNode->text->empty())
        return u" ";
    return *tagNode->text;
}

void CSTreeTag::SetNode(CTreeNode* shown)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        node = shown;
    }
    Rebuild();
}

void CSTreeTag::Rebuild()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        visibleCount = 0;
        ReleaseTags();
        hoveredTag = -1;
        pressedTag = -1;
        for (CTreeNode* n = node; n; n = n->parent) {
            auto tag = std::make_unique<PathBarTag>();
            tag->node = n;
            if (!Resources.painter.RenderText(GetNodeText(n), tag->image))
                continue;
            tag->width = tag->image->width + kTagPadding;
            tags.push_back(std::move(tag));
        }
        const int barWidth = Width();
        const int count = static_cast<int>(tags.size());
        int fit = 0;
        int sum = 0;
        while (fit < count && sum + tags[static_cast<size_t>(fit)]->width <= barWidth)
            sum += tags[static_cast<size_t>(fit++)]->width;
        if (fit < kTagMinimumShown && fit < count) {
            const int kept = std::min(kTagMinimumShown, count);
            int overflow = -barWidth;
            for (int i = 0; i < kept; ++i)
                overflow += tags[static_cast<size_t>(i)]->width;
            while (overflow > 0) {
                int widest = 0;
                for (int i = 1; i < kept; ++i)
                    if (tags[static_cast<size_t>(i)]->width > tags[static_cast<size_t>(widest)]->width)
                        widest = i;
                tags[static_cast<size_t>(widest)]->width -= kTagShrinkStep;
                overflow -= kTagShrinkStep;
            }
            fit = kept;
        }
        visibleCount = fit;
        dirty = 1;
    }
    InvalidateTagBar(this);
}

void CSTreeTag::Reset()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        node = nullptr;
        menuParent = nullptr;
        ReleaseTags();
        visibleCount = 0;
        hoveredTag = -1;
        pressedTag = -1;
        dirty = 1;
    }
    InvalidateTagBar(this);
    if (MenuOpen())
        menu.Close(false);
}

std::vector<int> CSTreeTag::TagWidths()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<int> widths;
    for (const auto& tag : tags)
        widths.push_back(tag->width);
    return widths;
}

std::vector<CTreeNode*> CSTreeTag::TagNodes()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<CTreeNode*> nodes;
    for (const auto& tag : tags)
        nodes.push_back(tag->node);
    return nodes;
}

void CSTreeTag::Animate()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int visible = visibleCount.load();
    const int hovered = hoveredTag.load();
    const int pressed = pressedTag.load();
    for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
        PathBarTag& tag = *tags[static_cast<size_t>(i)];
        const int before = tag.highlight;
        if (i >= visible) {
            tag.highlight = 0;
            tag.menuPosted = false;
        } else if (i == pressed && i != 0) {
            tag.highlight = kTagPressedLevel;
        } else {
            if (i != 0 && tag.highlight > kTagHoverFull)
                tag.highlight = kTagHoverFull;
            if (i == hovered) {
                if (tag.highlight < kTagHoverFull)
                    tag.highlight = std::min(kTagHoverFull, tag.highlight + kTagHighlightStep);
                if (tag.highlight == kTagHoverFull && !tag.menuPosted) {
                    tag.menuPosted = true;
                    PostSpriteMessage(this, SM_PATH_BAR_MENU, i, reinterpret_cast<int64_t>(tag.node));
                }
            } else {
                tag.highlight = std::max(0, tag.highlight - kTagHighlightStep);
                tag.menuPosted = false;
            }
        }
        if (tag.highlight != before)
            dirty = 1;
    }
}

bool CSTreeTag::Draw(DWORD now)
{
    Animate();
    if (!dirty.load())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    InvalidateTagBar(this);
    if (!node)
        return true;
    const int visible = std::min(visibleCount.load(), static_cast<int>(tags.size()));
    const int H = backBuffer.height;
    int x = 0;
    for (int i = visible - 1; i >= 0; --i) {
        tags[static_cast<size_t>(i)]->x = x;
        x += tags[static_cast<size_t>(i)]->width;
    }
    const int labelTop = (H - kTagLabelRows) / 2;
    for (int i = 0; i < visible; ++i) {
        const PathBarTag& tag = *tags[static_cast<size_t>(i)];
        const PixelBuffer* image = tag.image.get();
        const bool shrunk = tag.width - kTagPadding < image->width;
        const int columns = shrunk ? std::max(0, tag.width - 18) : image->width;
        for (int y = 0; y < image->height; ++y) {
            const uint8_t* s = Bgra8PixelAddress(image, 0, y);
            for (int c = 0; c < columns && c < image->width; ++c) {
                const int level = tag.highlight + s[4 * c + 2] / 2;
                if (level > 0)
                    PutTagGrey(&backBuffer, tag.x + c, labelTop + y, level);
            }
        }
        const int mark = std::min(255, tag.highlight + kTagMarkBrighten);
        if (shrunk) {
            const int bottom = labelTop + image->height - 1;
            PutTagGrey(&backBuffer, tag.x + columns + kTagEllipsisGap, bottom, mark);
            PutTagGrey(&backBuffer, tag.x + columns + 2 * kTagEllipsisGap, bottom, mark);
        }
        if (i != 0) {
            const int left = tag.x + tag.width - kTagChevronInset;
            const int top = (H - 6) / 2;
            for (int row = 0; row < 6; ++row) {
                const int column = row < 2 || row >= 4 ? 0 : 2;
                PutTagGrey(&backBuffer, left + column, top + row, mark);
                PutTagGrey(&backBuffer, left + column + 1, top + row, mark);
            }
        }
    }
    return true;
}

int CSTreeTag::TagFromPoint(POINT point)
{
    if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height())
        return -1;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int visible = std::min(visibleCount.load(), static_cast<int>(tags.size()));
    for (int i = 0; i < visible; ++i) {
        const PathBarTag& tag = *tags[static_cast<size_t>(i)];
        if (tag.x < point.x && point.x < tag.x + tag.width)
            return i;
    }
    return -1;
}

void CSTreeTag::OnMouseMove(POINT point, UINT flags)
{
    const int tag = TagFromPoint(point);
    const int before = hoveredTag.exchange(tag);
    if (tag >= 0 && tag != before && window)
        InputRouterFor(window).CaptureMouse(this);
    if (tag < 0) {
        pressedTag = -1;
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
    }
    if (tag != pressedTag.load())
        pressedTag = -1;
    if (tag != before)
        dirty = 1;
    OnSetCursor(point);
}

bool CSTreeTag::OnSetCursor(POINT point)
{
    if (window)
        window->SetCursorId(TagFromPoint(point) > 0 ? IDC_HAND : IDC_ARROW);
    return true;
}

void CSTreeTag::OnLButtonDown(POINT point, UINT flags)
{
    const int tag = TagFromPoint(point);
    if (pressedTag.exchange(tag) != tag)
        dirty = 1;
}

void CSTreeTag::OnLButtonUp(POINT point, UINT flags)
{
    const int pressed = pressedTag.exchange(-1);
    if (pressed > 0) {
        CTreeNode* target = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (pressed < static_cast<int>(tags.size()))
                target = tags[static_cast<size_t>(pressed)]->node;
        }
        if (target) {
            PostGo(target);
            if (window)
                window->ShowClickWave();
        }
    }
    dirty = 1;
}

void CSTreeTag::PostGo(CTreeNode* target)
{
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_PATH_BAR_GO, 0, reinterpret_cast<int64_t>(target), this);
}

void CSTreeTag::OpenSiblingMenu(int index, CTreeNode* tagNode)
{
    if (!window || !tagNode || !tagNode->parent || tagNode->parent->children.size() < 2 || MenuOpen())
        return;
    CTreeNode* siblingsOf = tagNode->parent;
    menu.ReleaseBuffers(false);
    int own = 0;
    int number = 0;
    for (CTreeNode* child : siblingsOf->children) {
        ++number;
        if (child == tagNode) {
            own = number;
            continue;
        }
        const std::u16string text = GetNodeText(child);
        menu.AddItem(nullptr, number, text.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::u16string text = GetNodeText(tagNode);
    menu.AddItem(nullptr, own, text.c_str(), nullptr, nullptr, nullptr, nullptr);
    POINT at;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        PointToWindow(&at, {tags[static_cast<size_t>(index)]->x, Height()});
    }
    if (!InputRouterFor(window).TrackPopupMenu(&menu, at, false, true, this))
        return;
    menuParent = siblingsOf;
    hoveredTag = -1;
}

int64_t CSTreeTag::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PATH_BAR_MENU && message->target == this) {
        const int index = static_cast<int>(message->wparam);
        auto* tagNode = reinterpret_cast<CTreeNode*>(message->lparam);
        bool current = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            // The tags may have been rebuilt since the request was posted.
            current = index >= 0 && index < std::min(visibleCount.load(), static_cast<int>(tags.size())) &&
                      tags[static_cast<size_t>(index)]->node == tagNode && hoveredTag.load() == index;
        }
        if (current)
            OpenSiblingMenu(index, tagNode);
        return 0;
    }
    if (message && message->message == SM_MENU_CHOICE && message->sender == &menu) {
        const int64_t id = message->wparam;
        CTreeNode* siblingsOf = menuParent;
        menuParent = nullptr;
        if (siblingsOf && id >= 1 && id <= static_cast<int64_t>(siblingsOf->children.size()))
            PostGo(siblingsOf->children[static_cast<size_t>(id - 1)]);
        return 0;
    }
    return CMessageSprite::OnSpriteMessage(message);
}

std::u16string CSFolderTag::GetNodeText(CTreeNode* tagNode)
{
    const auto* folder = dynamic_cast<const CFolderNode*>(tagNode);
    if (!folder)
        return CSTreeTag::GetNodeText(tagNode);
    std::string piece = folder->path;
    while (piece.size() > 1 && piece.back() == '/')
        piece.pop_back();
    return piece.empty() ? u" " : Utf8ToUtf16(piece);
}
