// The one-level list: a tree whose items hang under an embedded root and have no parent link, so
// every row has depth 0. Dialog "ListBox" controls and the editor's lists derive from it, drawing
// their own rows. The embedded root owns the items.
//
// Threads: as the tree; the items change on the user-interface thread under the sprite's lock.
#pragma once

#include <string_view>

#include "ui/tree_sprite.h"

// The list's frame: white at alpha 64 over the outermost pixel rows and columns.
constexpr uint32_t kFlatListFrame = 0x40FFFFFF;

class CFlatSimpleList : public CSTree {
public:
    ~CFlatSimpleList() override;

    // Draws the rows, then the frame when they were repainted.
    bool Draw(DWORD now) override;

    // Appends an item (a copy of the text; the icon is not owned) and returns its index.
    int AddItem(std::u16string_view text, const PixelBuffer* icon);
    // Deletes every item; the selection becomes -1 without a message.
    void DeleteAllItems();

    CTreeNode rootNode;
};
