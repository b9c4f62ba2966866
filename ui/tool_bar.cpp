#include "ui/tool_bar.h"

#include <algorithm>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/button.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kToolBarId = 1;
constexpr int kGapPixels = 10;

}  // namespace

CSToolBar::CSToolBar()
{
    flags = 3;
}

CSToolBar::~CSToolBar()
{
    ReleaseBuffers(false);
    DestroyImageList(&strip);
}

bool CSToolBar::AddTool(int imageIndex, const char16_t* tip, bool gap)
{
    if (tools.size() >= static_cast<size_t>(kToolBarMaxTools))
        return false;
    ToolBarTool tool;
    tool.imageIndex = imageIndex;
    tool.gap = gap ? 1 : 0;
    if (tip)
        CopyTextTruncated(tool.tip, kToolBarTipCapacity, tip);
    tools.push_back(tool);
    return true;
}

int CSToolBar::GetWidth() const
{
    int width = 0;
    for (const ToolBarTool& tool : tools)
        width += tool.gap ? 40 : 30;
    return width;
}

bool CSToolBar::Create(CSprite* parentSprite, const RECT* barRect)
{
    if (!parentSprite || !CSprite::Create(parentSprite, parentSprite->window, kToolBarId, barRect, 2))
        return false;
    ClearImageList(&strip);
    const auto skin = Resources.painter.SkinPath(u"picviewtool.png");
    const auto basic = Resources.painter.BasicPath(u"picviewtool.png");
    if (!LoadImageStrip(&strip, skin, kToolBarCellWidth) && !LoadImageStrip(&strip, basic, kToolBarCellWidth))
        return false;
    for (ToolBarTool& tool : tools) {
        if (tool.button)
            continue;
        auto* button = new CSButton();
        button->autoDelete = 1;
        button->toggle = tool.toggle;
        const RECT r{0, 0, 20, 20};
        if (!button->Create(this, nullptr, tool.imageIndex + 1, &r, 0, nullptr, nullptr, 0)) {
            delete button;
            return false;
        }
        if (tool.imageIndex >= 0 && static_cast<size_t>(tool.imageIndex) < strip.images.size()) {
            std::lock_guard<std::recursive_mutex> guard(button->lock);
            CopyBgra8Buffer(button->image, strip.images[static_cast<size_t>(tool.imageIndex)]);
        }
        CopyTextTruncated(button->tip, kButtonTipCapacity, tool.tip);
        AddChild(button);
        tool.button = button;
    }
    const RECT r = rect.Load();
    LayOut(r.right - r.left, r.bottom - r.top);
    return true;
}

void CSToolBar::SetRect(int x, int y, int w, int h)
{
    CMessageSprite::SetRect(x, y, w, h);
    LayOut(w, h);
}

void CSToolBar::LayOut(int w, int h)
{
    const bool across = w >= h;
    const int side = std::min(w, h);
    int at = 0;
    for (ToolBarTool& tool : tools) {
        if (tool.gap)
            at += kGapPixels;
        if (tool.button) {
            if (across)
                tool.button->SetRect(at, 0, side, side);
            else
                tool.button->SetRect(0, at, side, side);
        }
        at += side;
    }
}

void CSToolBar::ReleaseBuffers(bool release)
{
    // The buttons go with the child list (they are auto-delete children).
    CMessageSprite::ReleaseBuffers(release);
    for (ToolBarTool& tool : tools)
        tool.button = nullptr;
    tools.clear();
    ClearImageList(&strip);
}

int64_t CSToolBar::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK) {
        if (parent && IsSpriteAlive(parent) && (parent->flags.load() & kSpriteTakesInput))
            PostSpriteMessage(parent, SM_BUTTON_CLICK, kToolBarClickBase + message->wparam, 0, this);
        return 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
