#include "app/about_box.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/text16.h"
#include "platform/ui_application.h"
#include "ui/animation_switch.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_registry.h"

namespace {

constexpr double kVersion = 5.1;
constexpr int kAboutClosePauseMs = 100;

}  // namespace

std::u16string AboutVersionLine()
{
    char line[128];
    std::snprintf(line, sizeof line, "version %g.  Made by the Dorvantis Pro developers.", kVersion);
    return Utf8ToUtf16(line);
}

CAboutSprite::CAboutSprite()
{
    flags = kSpriteTakesInput | 1 | kSpritePopup | kAboutBoxFlag;
}

CAboutSprite::~CAboutSprite() = default;

bool CAboutSprite::OnCreate()
{
    if (!Resources.painter.LoadSkinFile(aboutImage, u"about.png") || !aboutImage->data)
        return false;
    if (!Resources.painter.RenderText(AboutVersionLine(), versionImage) || !versionImage->data)
        return false;
    const char16_t* name = Resources.Text(u"title");
    if (!Resources.painter.RenderText(name ? name : u"Dorvantis Pro", nameImage, nullptr, kAboutNameSize,
                                      aboutImage->width - kAboutNameLeft - 10) ||
        !nameImage->data)
        return false;
    const int w = aboutImage->width;
    const int h = aboutImage->height;
    const int left = window ? (window->LogicalWidth() - w) / 2 : 0;
    const int top = window ? (window->LogicalHeight() - h) / 2 : 0;
    SetRect(left, top, w, h);
    return AllocBuffers();
}

bool CAboutSprite::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    BlendImage(&backBuffer, aboutImage, 0, 0, true, nullptr, 256);
    BlendColorByMask(&backBuffer, versionImage, kAboutTextRight - versionImage->width, kAboutTextTop, nullptr,
                     kAboutTextGrey, kAboutTextGrey, kAboutTextGrey);
    BlendColorByMask(&backBuffer, nameImage, kAboutNameLeft, kAboutNameMiddle - nameImage->height / 2, nullptr,
                     kAboutNameGrey, kAboutNameGrey, kAboutNameGrey);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CAboutSprite::InputArrived()
{
    if (!running.load() || !window)
        return;
    if (window->clock().NowMs() - openedAt.load() > kAboutCloseDelayMs)
        closeRequested = 1;
}

void CAboutSprite::OnLButtonDown(POINT, UINT)
{
    InputArrived();
}

void CAboutSprite::OnRButtonDown(POINT, UINT)
{
    InputArrived();
}

void CAboutSprite::OnChar(UINT, UINT, UINT)
{
    InputArrived();
}

void CAboutSprite::OnKeyDown(UINT, UINT, UINT)
{
    InputArrived();
}

void CAboutSprite::Run()
{
    CRenderWindow* host = window;
    if (!host || !registryKey.load())
        return;
    InputRouter& router = InputRouterFor(host);
    router.OpenPopup(this);
    openedAt = host->clock().NowMs();
    closeRequested = 0;
    running = 1;
    dirty = 1;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    RunNestedLoop([&] { return closeRequested.load() != 0 || !host->host().IsWindow(); });
    running = 0;
    if (AnimationsEnabled.load() && host->host().IsWindow()) {
        const RECT area = rect.Load();
        host->FadeOutRect(&area, nullptr);
    }
    if (host->host().IsWindow())
        host->WaitPresenting([] { return false; }, kAboutClosePauseMs);
    whole = {0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    visible = 0;
    whole = {0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    FreeBackBuffers();
    std::lock_guard<std::recursive_mutex> guard(lock);
    router.ClosePopup(this);
    if (const int32_t key = registryKey.exchange(0))
        UnregisterSprite(key);
    ReleaseBuffers(false);
}

bool ShowAboutBox(CRenderWindow* owner)
{
    if (!owner)
        return false;
    CAboutSprite about;
    RECT rect{0, 0, 100, 100};
    if (!about.Create(nullptr, owner, kAboutSpriteId, &rect, kAboutZOrder)) {
        about.ReleaseBuffers(false);
        return false;
    }
    about.Run();
    return true;
}
