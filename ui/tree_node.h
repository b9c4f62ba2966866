// Tree nodes: the data a tree view shows. A node owns its children (in display order), its text and
// the cached rendering of that text; derived node classes add their own data.
//
// Threads: nodes shown by a tree are changed on the user-interface thread under that tree's sprite
// lock; the render thread reads them (and renders or frees the text image) under the same lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pixel_buffer.h"

class CTreeNode {
public:
    CTreeNode() = default;
    CTreeNode(const CTreeNode&) = delete;
    CTreeNode& operator=(const CTreeNode&) = delete;

    // Deletes every child (its Clear, then the child itself); the child list is emptied.
    virtual void DeleteChildren();
    // DeleteChildren, then collapses the node and frees its text and text image.
    virtual void Clear();
    virtual ~CTreeNode();

    // Clear without calling derived overrides: recurses through the subtree directly.
    void ClearTree();
    // Frees the text images of every descendant (not of the node itself).
    void FreeSubtreeTextImages();
    void SetText(std::u16string_view newText);
    // Number of parent links above the node.
    int Depth() const;
    // True when the node is somewhere below this one. The node is compared by address, never
    // dereferenced, so a pointer kept across a change of the tree may be asked about.
    bool HoldsDescendant(const CTreeNode* node) const;

    CTreeNode* parent = nullptr;
    std::vector<CTreeNode*> children;
    int expanded = 0;
    std::optional<std::u16string> text;
    unsigned int sortKey = 0;
    ScopedPixelBuffer textImage;  // coverage in the colour channels; made on demand
    const PixelBuffer* icon = nullptr;  // not owned
};

// Sort callbacks for derived trees (strict "less than"). By text without regard to case, a node
// without text before any text; by sortKey ascending.
bool CompareTreeNodesByText(const CTreeNode* a, const CTreeNode* b);
bool CompareTreeNodesByKey(const CTreeNode* a, const CTreeNode* b);
