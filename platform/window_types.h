// The window-system vocabulary the toolkit speaks above the platform layer: rectangles and points,
// window message numbers, mouse flags and virtual-key codes. The numbers are the classic desktop
// values so that code written in those terms reads as it always has; nothing here depends on Qt.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using UINT = uint32_t;

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct POINT {
    int32_t x;
    int32_t y;
};

// Left and top inclusive, right and bottom exclusive.
inline bool PtInRect(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

inline bool IsRectEmpty(const RECT& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// Window messages delivered to a HostWindow's sink.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;          // wParam SIZE_*, lParam width | height << 16 (device pixels)
constexpr UINT WM_ACTIVATE = 0x0006;      // wParam WA_INACTIVE or WA_ACTIVE
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_GETMINMAXINFO = 0x0024; // lParam MINMAXINFO*
constexpr UINT WM_KEYDOWN = 0x0100;       // wParam virtual key, lParam repeat count
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;          // wParam UTF-16 unit, lParam repeat count
constexpr UINT WM_TIMER = 0x0113;         // wParam timer id
constexpr UINT WM_MOUSEMOVE = 0x0200;     // wParam MK_* flags, lParam x | y << 16 (device pixels)
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;    // wParam flags | delta << 16, lParam as mouse moves
constexpr UINT WM_DROPFILES = 0x0233;     // wParam const DroppedFiles*, delivered synchronously
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_SPRITE_MESSAGE = 0x0500; // lParam SpriteMessage*
// Our own: a drag with files moves over the window; wParam const DroppedFiles*; result drop effect.
constexpr UINT WM_APP_DRAGOVER = 0x8001;

constexpr UINT SIZE_RESTORED = 0;
constexpr UINT SIZE_MINIMIZED = 1;
constexpr UINT SIZE_MAXIMIZED = 2;
constexpr UINT WA_INACTIVE = 0;
constexpr UINT WA_ACTIVE = 1;

constexpr int DROPEFFECT_NONE = 0;
constexpr int DROPEFFECT_COPY = 1;
constexpr int DROPEFFECT_MOVE = 2;

struct MINMAXINFO {
    POINT ptMaxSize;
    POINT ptMinTrackSize;
};

// Mouse flags of mouse messages.
constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_RBUTTON = 0x0002;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT MK_MBUTTON = 0x0010;

inline int64_t MakePointParam(int x, int y)
{
    return static_cast<int64_t>(static_cast<uint16_t>(x)) | (static_cast<int64_t>(static_cast<uint16_t>(y)) << 16);
}
inline POINT PointFromParam(int64_t lParam)
{
    return {static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
}

// Virtual keys.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;  // F1..F12 follow in order
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SUBTRACT = 0x6D;

// Cursor resource ids of the standard shapes.
constexpr int IDC_ARROW = 32512;
constexpr int IDC_IBEAM = 32513;
constexpr int IDC_WAIT = 32514;
constexpr int IDC_CROSS = 32515;
constexpr int IDC_HAND = 32649;
constexpr int IDC_SIZENWSE = 32642;
constexpr int IDC_SIZENESW = 32643;
constexpr int IDC_SIZEWE = 32644;
constexpr int IDC_SIZENS = 32645;
constexpr int IDC_SIZEALL = 32646;
// The program's own fully transparent cursor, shown while a brush tool draws its cursor itself.
constexpr int IDC_BLANK = 138;

// Edges of a window a system resize moves (bit set).
constexpr UINT kWindowEdgeLeft = 1;
constexpr UINT kWindowEdgeTop = 2;
constexpr UINT kWindowEdgeRight = 4;
constexpr UINT kWindowEdgeBottom = 8;

// Clipboard formats: 8-bit text (UTF-8 here, never a code page) and UTF-16 text.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;
