#include "masking/param_pages.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "app/contracts/services.h"
#include "masking/blue_mask_param_page.h"
#include "masking/inout_param_page.h"
#include "masking/mask_common.h"

bool TintIconCorner(const PixelBuffer* icon, uint32_t colour, PixelBuffer* out)
{
    if (!icon || !icon->data || !CopyBgra8Buffer(out, icon))
        return false;
    const int target[3] = {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                           static_cast<int>((colour >> 16) & 0xFF)};
    for (int y = std::max(0, out->height - 5); y < out->height; ++y)
        for (int x = std::max(1, out->width - 5); x < out->width - 1; ++x) {
            uint8_t* p = Bgra8PixelAddress(out, x, y);
            const int alpha = p[3] == 0 ? 255 : p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(p[k] + alpha * (target[k] - p[k]) / 255);
        }
    return true;
}

void SetParamButtonImage(CSButton* button, const PixelBuffer* image)
{
    if (!image || !image->data)
        return;
    std::lock_guard<std::recursive_mutex> guard(button->lock);
    if (CopyBgra8Buffer(button->image, image))
        button->dirty = 1;
}

void EnableParamButton(CSButton* button, bool enable)
{
    button->enabled = enable ? 1 : 0;
    button->opacity = enable ? 255 : 100;
    button->dirty = 1;
}

const PixelBuffer* ParamStripCell(const ImageList& list, size_t index)
{
    return index < list.images.size() ? list.images[index] : nullptr;
}

bool AddParamText(CSprite* parent, CSStaticText* text, const RECT& rect, const char16_t* key)
{
    const std::u16string value = MaskText(key);
    if (!text->Create(parent, 9999, &rect, value.c_str()))
        return false;
    parent->AddChild(text);
    return true;
}

void InstallParamPages(AppServices& services)
{
    if (!services.blueParamPageMaker)
        services.blueParamPageMaker = [](CBlueMaskPage* page) -> std::unique_ptr<CBlueMaskParamPageBase> {
            return std::make_unique<CBlueMaskParamPage>(page);
        };
    if (!services.inOutParamPageMaker)
        services.inOutParamPageMaker = [](CInOutMaskPage* page) -> std::unique_ptr<CInOutParamPageBase> {
            return std::make_unique<CInOutParamPage>(page);
        };
}
