// Typing a slider's value: the string prompt, the number rules and the message for a bad number.
#include <cmath>
#include <limits>

#include "core/name_shortening.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/resource_manager.h"
#include "ui/slider_sprite.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace {

const char16_t* TextOf(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

}  // namespace

void CSliderSprite::AskValue()
{
    const int scale = divisor.load();
    if (scale == 0)
        return;
    char16_t buffer[kSliderInputCapacity] = {};
    const std::u16string current = FormatText(u"%g", {static_cast<double>(value.load()) / scale});
    CopyTextTruncated(buffer, kSliderInputCapacity, current.c_str());
    const std::u16string prompt = FormatText(
        TextOf(u"sliderInputTip"), {static_cast<double>(min.load()) / scale, static_cast<double>(max.load()) / scale});
    const RECT own{0, 0, Width(), Height()};
    RECT inWindow;
    RectToWindow(&inWindow, &own);
    if (!AskString(buffer, kSliderInputCapacity - 1, TextOf(u"sliderInputValue"), prompt.c_str(),
                   POINT{inWindow.right, inWindow.top}) ||
        buffer[0] == 0)
        return;
    double typed = 0;
    // The value must also fit the integer the slider keeps ("1e30" does not).
    if (!ParseRational(buffer, &typed) || !std::isfinite(typed * scale) ||
        std::fabs(typed * scale) > static_cast<double>(std::numeric_limits<int32_t>::max())) {
        ShowMessageBox(TextOf(u"sliderInputFormat"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    SetValue(typed, true);
}
