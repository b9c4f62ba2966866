#include "ui/tab_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/name_shortening.h"
#include "ui/resource_manager.h"

namespace {

constexpr std::u16string_view kIconPrefix = u"icon:[";

}  // namespace

CSTabPage::CSTabPage(const char16_t* text)
{
    flags = kTabPageFlags;
    if (text) {
        givenTitle_ = text;
        CopyTextTruncated(title, kTabTitleCapacity, text);
    }
}

CSTabPage::~CSTabPage()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(titleImage);
}

bool CSTabPage::Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z)
{
    return CSprite::Create(parentSprite, owner, spriteId, r, z) && BuildTitleImage();
}

void CSTabPage::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(titleImage);
    }
    CSprite::ReleaseBuffers(release);
}

bool CSTabPage::BuildTitleImage()
{
    std::u16string_view label = givenTitle_;
    ScopedPixelBuffer icon;
    if (label.substr(0, kIconPrefix.size()) == kIconPrefix) {
        const std::u16string_view rest = label.substr(kIconPrefix.size());
        const size_t close = rest.find(u']');
        if (close == std::u16string_view::npos || close == 0 || close > kTabIconNameMax)
            return false;
        if (!Resources.painter.LoadSkinFile(icon, rest.substr(0, close)))
            return false;
        label = rest.substr(close + 1);
    }
    const bool hasIcon = icon.get()->data != nullptr;
    const int iconWidth = hasIcon ? icon.get()->width : 0;
    const int iconHeight = hasIcon ? icon.get()->height : 0;
    ScopedPixelBuffer text;
    if (!label.empty() &&
        !Resources.painter.RenderText(label, text, nullptr, 14, std::max(kTabTitleMaxWidth - iconWidth, 1)))
        return false;
    const bool hasLabel = text.get()->data != nullptr;
    if (!hasIcon && !hasLabel)
        return false;
    const int labelX = hasIcon ? iconWidth + kTabIconGap : 0;
    const int width = hasLabel ? labelX + text.get()->width : iconWidth;
    const int height = std::max(iconHeight, hasLabel ? text.get()->height : 0);
    ScopedPixelBuffer built;
    if (!AllocBgra8Buffer(built, width, height))
        return false;
    std::memset(built.get()->data, 0, static_cast<size_t>(built.get()->byteCount));
    for (int y = 0; y < iconHeight; ++y)
        std::memcpy(Bgra8PixelAddress(built, 0, y), Bgra8PixelAddress(icon, 0, y), static_cast<size_t>(iconWidth) * 4);
    if (hasLabel)
        for (int y = 0; y < text.get()->height; ++y)
            for (int x = 0; x < text.get()->width; ++x) {
                const uint8_t coverage = Bgra8PixelAddress(text, x, y)[3];
                uint8_t* p = Bgra8PixelAddress(built, labelX + x, y);
                p[0] = p[1] = p[2] = kTabTitleGrey;
                p[3] = coverage;
            }
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*titleImage.get(), *built.get());
    return true;
}
