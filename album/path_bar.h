// The path bar: one line of text tags for a tree node and its ancestors (the top-most at the left,
// the node itself at the right, chevrons between). Clicking an ancestor's tag asks the parent to
// go there; resting the pointer on a tag opens a menu of that node's siblings. The bar never
// changes the tree: it posts SM_PATH_BAR_GO to its parent. CSTreeTag works on any node chain;
// CSFolderTag labels the folder tree's nodes with their own path pieces.
//
// The nodes belong to the tree: the owner calls Reset before the tree deletes nodes the bar may
// hold (its node, its ancestors or the open menu's parent), and Rebuild after every change of node.
//
// Threads: the tags change on the user-interface thread under the sprite's lock; Draw and Animate
// run on the render thread under the same lock and only post the menu request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/menu.h"
#include "ui/sprite.h"
#include "ui/tree_node.h"

// To the parent: go to a node (lparam the node, sender the bar).
constexpr int32_t SM_PATH_BAR_GO = 91;
// To the bar itself: open the sibling menu of a tag (wparam its index, lparam its node).
constexpr int32_t SM_PATH_BAR_MENU = 92;

constexpr int kTagPadding = 10;        // added to a label's width
constexpr int kTagShrinkStep = 4;
constexpr int kTagMinimumShown = 3;    // tags kept when fewer fit
constexpr int kTagHoverFull = 100;
constexpr int kTagPressedLevel = 160;
constexpr int kTagHighlightStep = 10;

// One tag of the bar (the name TagEntry belongs to the metadata's tag directories).
struct PathBarTag {
    CTreeNode* node = nullptr;
    ScopedPixelBuffer image;
    int width = 0;
    int x = 0;
    int highlight = 0;
    bool menuPosted = false;
};

class CSTreeTag : public CMessageSprite {
public:
    CSTreeTag();
    ~CSTreeTag() override;

    void SetRect(int x, int y, int w, int h) override;
    // Creates the sibling menu (a top-level sprite of the window).
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    // Frees the tags; the menu's buffers too when release is set.
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool CanFocus() override { return false; }

    // The node's label; a single blank for an empty one.
    virtual std::u16string GetNodeText(CTreeNode* node);

    // Renders one tag per node of the chain and decides which fit.
    void Rebuild();
    // Shows a node (null: nothing) and rebuilds.
    void SetNode(CTreeNode* shown);
    // Forgets the node, the tags and the menu's parent, and closes the menu when it is open.
    void Reset();
    // Index of the visible tag under a point, or -1.
    int TagFromPoint(POINT point);
    // One animation step of the highlights (once per drawn frame).
    void Animate();
    void OpenSiblingMenu(int index, CTreeNode* tagNode);

    int VisibleCount() const { return visibleCount.load(); }
    int HoveredTag() const { return hoveredTag.load(); }
    int PressedTag() const { return pressedTag.load(); }
    // Copies of the tags' state for inspection.
    std::vector<int> TagWidths();
    std::vector<CTreeNode*> TagNodes();
    CTreeNode* MenuParent() const { return menuParent; }

    CTreeNode* node = nullptr;
    CTreeNode* menuParent = nullptr;
    CSMenu menu;
    std::vector<std::unique_ptr<PathBarTag>> tags;
    std::atomic<int32_t> visibleCount{0};
    std::atomic<int32_t> hoveredTag{-1};
    std::atomic<int32_t> pressedTag{-1};

private:
    void PostGo(CTreeNode* target);
    void ReleaseTags();
    bool MenuOpen() const;
};

class CSFolderTag : public CSTreeTag {
public:
    // The folder node's own path piece without its final '/': a drive's mount point ("/" for the
    // root volume) or a folder's name.
    std::u16string GetNodeText(CTreeNode* node) override;
};
