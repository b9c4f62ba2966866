#include "ui/flat_simple_list.h"

#include <cstring>
#include <memory>

CFlatSimpleList::~CFlatSimpleList()
{
    // The rows point at the items: they go before the items do.
    std::lock_guard<std::recursive_mutex> guard(lock);
    rows.clear();
    root = nullptr;
    rootNode.Clear();
}

bool CFlatSimpleList::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const bool drawn = CSTree::Draw(now);
    if (!repainted_ || !backBuffer.data)
        return drawn;
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    for (int x = 0; x < w; ++x) {
        std::memcpy(Bgra8PixelAddress(&backBuffer, x, 0), &kFlatListFrame, 4);
        std::memcpy(Bgra8PixelAddress(&backBuffer, x, h - 1), &kFlatListFrame, 4);
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(Bgra8PixelAddress(&backBuffer, 0, y), &kFlatListFrame, 4);
        std::memcpy(Bgra8PixelAddress(&backBuffer, w - 1, y), &kFlatListFrame, 4);
    }
    return drawn;
}

int CFlatSimpleList::AddItem(std::u16string_view text, const PixelBuffer* icon)
{
    auto node = std::make_unique<CTreeNode>();
    node->SetText(text);
    node->icon = icon;
    int index = 0;
    bool appended = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        CTreeNode* item = node.release();
        // Rows that are exactly the items so far take the new one as one more row: filling a list
        // of 100,000 items must not rebuild the rows 100,000 times.
        appended = root == &rootNode && rows.size() == rootNode.children.size();
        rootNode.children.push_back(item);
        index = static_cast<int>(rootNode.children.size()) - 1;
        if (appended) {
            TreeRow row;
            row.node = item;
            rows.push_back(row);
        }
    }
    if (appended) {
        UpdateScrollBar();
        dirty = 1;
    } else if (root != &rootNode) {
        SetRoot(&rootNode);
    } else {
        Refresh();
    }
    return index;
}

void CFlatSimpleList::DeleteAllItems()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        rows.clear();
        rootNode.Clear();
        if (!root)
            root = &rootNode;
        selected = -1;
    }
    Refresh();
}
