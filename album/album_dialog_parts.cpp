#include "album/album_dialog_parts.h"

#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/tree_sprite.h"

namespace {

constexpr int kButtonOpaque = 255;
constexpr int kButtonDimmed = 100;

}  // namespace

const char16_t* AlbumText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

CDialogControl* AlbumControl(CDialogSprite& dialog, int id)
{
    return dynamic_cast<CDialogControl*>(dialog.GetControl(id));
}

void SetAlbumButtonEnabled(CDialogControl* button, bool enabled)
{
    if (!button)
        return;
    button->enabled = enabled ? 1 : 0;
    button->opacity = enabled ? kButtonOpaque : kButtonDimmed;
    button->dirty = 1;
}

bool ToggleGridGroup(CSPropertyList& grid, const SpriteMessage* message)
{
    if (!message || message->sender != &grid)
        return false;
    if (message->message == SM_TREE_EXPAND_TOGGLED) {
        grid.Refresh();
        return true;
    }
    if (message->message != SM_TREE_SELECTION || message->lparam == 0)
        return false;
    auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
    if (node->children.empty())
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(grid.lock);
        node->expanded = !node->expanded;
    }
    grid.Refresh();
    return true;
}
