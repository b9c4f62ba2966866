// Sprites: the toolkit's retained-mode elements. A sprite is a rectangle in its parent's
// coordinates with its own 8-bit BGRA back buffer, a grid of dirty 64x64 cells, a list of children,
// an opacity and a dirty state. The render thread brings back buffers up to date (Render) and
// composes the tree into the window's back buffer one cell at a time (Compose).
//
// Layers: CSprite (geometry, buffers, invalidation, composition) <- CAnimationSprite (animation
// times) <- CMessageSprite (input and message slots that forward to the child under the point)
// <- CDialogControl (text exchange for dialog bindings).
//
// Threads: sprites are created, changed and destroyed on the user-interface thread; the render
// thread calls Render and Compose. `lock` (re-entrant) guards the back buffer, the cell grid and the
// child list; locks nest parent before child. Plain state read by the render thread without a lock
// (visibility, dirtiness, opacity, the rectangle) is atomic.
// A destroyed sprite leaves its parent's list (or the window's top-level list) in CSprite's own
// destructor, which runs after the derived class's: a widget that the render thread may still be
// drawing is taken out of the tree first (RemoveChild, DetachTopLevel and the frame's end, or
// deletion under the window's frame lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/host_window.h"
#include "platform/window_types.h"

class CRenderWindow;
struct SpriteMessage;

// Flag bits of CSprite::flags.
constexpr uint32_t kSpriteTakesInput = 2;
constexpr uint32_t kSpritePopup = 8;
constexpr uint32_t kSpriteMenu = 0x10;
constexpr uint32_t kSpriteDialog = 0x20;
constexpr uint32_t kSpriteButtonKind = 0x100;

// Side of a dirty cell in pixels.
constexpr int kCellSize = 64;

// Mark the window adds to mouse flags when it delivers to the sprite that captured the mouse.
constexpr UINT kCapturedDelivery = 0x40000000;

using HDROP = const DroppedFiles*;

// A rectangle whose four edges are read by the render thread while the UI thread may change them.
// A reader may see a mix of old and new edges for one frame; the next frame draws the new ones.
class AtomicRect {
public:
    RECT Load() const { return {left_.load(), top_.load(), right_.load(), bottom_.load()}; }
    void Store(const RECT& r)
    {
        left_ = r.left;
        top_ = r.top;
        right_ = r.right;
        bottom_ = r.bottom;
    }

private:
    std::atomic<int32_t> left_{0}, top_{0}, right_{0}, bottom_{0};
};

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Brings the back buffers of the sprite and its visible children up to date; now 0 forces a
    // full redraw. True when Draw or a child reported a change; false without buffers.
    virtual bool Render(DWORD now);
    virtual void SetRect(int x, int y, int w, int h);
    // The focus rectangle in window coordinates; empty (the default) frames the whole sprite.
    virtual RECT* GetFocusRect(RECT* out);
    virtual bool OnCreate();
    // False to skip blending the sprite's own pixels inside ownRect.
    virtual bool HasPixelsIn(const RECT* ownRect);
    // Paints the sprite's own pixels (usually only when dirty); true when it painted.
    virtual bool Draw(DWORD now);
    // Frees the buffers of this subtree and empties the child list, deleting auto-delete children.
    virtual void ReleaseBuffers(bool release);

    // Stores the geometry, allocates the buffers, runs OnCreate and registers the sprite. The caller
    // then appends it to its parent (AddChild) or to the window's top-level list. False, with
    // nothing registered, when a step fails. A top-level sprite must be given its window.
    bool Create(CSprite* parent, CRenderWindow* window, int id, const RECT* rect, int zOrder);
    // Makes back buffer and cell grid match the rectangle (cleared, all cells invalid). A zero-area
    // rectangle succeeds without buffers. False when an allocation fails.
    bool AllocBuffers();
    // Marks the cells under ownRect with value and marks the ancestors and the window. An empty
    // rectangle (right == left) means the whole sprite and is written back to the caller's.
    void InvalidateRect(RECT* ownRect, uint8_t value);

    void RectToWindow(RECT* out, const RECT* ownRect) const;
    void RectFromWindow(RECT* out, const RECT* windowRect) const;
    void PointToWindow(POINT* out, POINT ownPoint) const;
    void PointFromWindow(POINT* out, POINT windowPoint) const;

    // The topmost child that takes input, is visible with its ancestors, is not closed and contains
    // the point; null when none.
    CSprite* ChildFromPoint(POINT ownPoint);
    int IsVisibleInTree() const;
    uint8_t EffectiveOpacity() const;

    // Window-clip mode (windowClip true): (left, top, right, bottom) is a clip rectangle in window
    // coordinates. Snapshot mode: source is a rectangle in the parent's coordinates drawn with its
    // top-left at (left, top) of target, no further than (right, bottom).
    void Compose(PixelBuffer* target, int left, int top, int right, int bottom, bool windowClip, const RECT* source);

    void FreeBackBuffers();
    void FreeBuffersIfHidden();
    // Tab order: depth first, a container before its contents.
    void CollectFocusable(std::vector<CSprite*>& out);

    // Child list changes, under the sprite's lock so that the render thread never walks a list
    // that is being changed.
    void AddChild(CSprite* child);
    bool RemoveChild(CSprite* child);
    std::vector<CSprite*> ChildrenSnapshot();

    int Width() const;
    int Height() const;

    std::recursive_mutex lock;
    CRenderWindow* window = nullptr;
    CSprite* parent = nullptr;
    std::vector<CSprite*> children;
    std::atomic<int32_t> visible{1};
    std::atomic<int32_t> dirty{1};
    std::atomic<int32_t> redrawAgain{0};
    std::atomic<int32_t> xorCompose{0};
    PixelBuffer cellGrid;
    PixelBuffer backBuffer;
    std::atomic<int32_t> registryKey{0};
    std::atomic<uint32_t> flags{0};
    int32_t id = 0;
    AtomicRect rect;
    std::atomic<int32_t> zOrder{0};
    std::atomic<int32_t> opacity{255};
    std::atomic<int32_t> removeRequested{0};
    std::atomic<int32_t> autoDelete{0};
    std::atomic<int32_t> closed{0};

private:
    void ComposeOwnPixels(PixelBuffer* target, const RECT& own, int targetX, int targetY);
};

class CAnimationSprite : public CSprite {
public:
    std::atomic<uint32_t> animStart{0};
    std::atomic<uint32_t> animEnd{0};
    std::atomic<int32_t> animMode{0};  // 0 none, 1 fade in, 2 fade out
};

class CMessageSprite : public CAnimationSprite {
public:
    CMessageSprite();

    // Points are in the receiving sprite's coordinates; flags are MK_* plus kCapturedDelivery.
    virtual void OnMouseWheel(POINT point, short delta);
    virtual void OnMouseMove(POINT point, UINT flags);
    virtual void OnLButtonDown(POINT point, UINT flags);
    virtual void OnLButtonUp(POINT point, UINT flags);
    virtual void OnRButtonDown(POINT point, UINT flags);
    virtual void OnRButtonUp(POINT point, UINT flags);
    virtual void OnLButtonDblClk(POINT point, UINT flags);
    virtual void OnChar(UINT key, UINT repeat, UINT flags) {}
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags) {}
    virtual void OnKeyUp(UINT key, UINT flags) {}
    // A synchronous question from a child.
    virtual bool OnChildNotify(int code, int64_t wparam, int64_t lparam) { return false; }
    virtual bool CanFocus() = 0;
    virtual bool ShowsFocusFrame() { return CanFocus(); }
    virtual void OnCaptureLost(int) {}
    virtual bool OnSetCursor(POINT point);
    // Default: the refresh broadcast (20000) marks the sprite dirty and passes it on to the
    // children that take input; other codes return 0.
    virtual int64_t OnSpriteMessage(SpriteMessage* message);
    virtual int OnDragOver(POINT point);
    virtual int64_t OnDrop(POINT point, HDROP drop);

    // Passes a new active state to the remembered child (or to every input child, remembering the
    // last) and marks the sprite dirty; nothing when the state is already held. Returns true.
    bool SetActiveState(uint8_t state);

    std::atomic<int32_t> activeState{0};
    std::atomic<int32_t> activeChild{-1};
    std::atomic<int32_t> enabled{1};

protected:
    // The child under the point as a message sprite, and the point in its coordinates.
    CMessageSprite* ForwardTarget(POINT point, POINT* childPoint);
};

class CDialogControl : public CMessageSprite {
public:
    // Writes the control's text (default empty) into buffer, at most size units with the terminator.
    virtual void GetText(char16_t* buffer, int size, int);
    virtual void SetText(const char16_t* text) {}
};
