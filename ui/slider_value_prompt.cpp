// Typing a slider's value: the string prompt, the number rules and the message for a bad number.
#include <algorithm>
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
    const double low = static_cast<double>(min.load()) / scale;
    const double high = static_cast<double>(max.load()) / scale;
    const double step = 1.0 / scale;
    const std::u16string prompt = FormatText(TextOf(u"sliderInputTip"), {low, high, step});
    const RECT own{0, 0, Width(), Height()};
    RECT inWindow;
    RectToWindow(&inWindow, &own);
    double typed = 0;
    // A text that is no number is told while the prompt stays open with it, so that the next key
    // mends the text rather than reaching the dialog beneath. The value must also fit the integer
    // the slider keeps ("1e30" does not).
    const auto readable = [&typed, scale](const std::u16string& answer) {
        if (answer.empty())
            return true;
        if (ParseRational(answer.c_str(), &typed) && std::isfinite(typed * scale) &&
            std::fabs(typed * scale) <= static_cast<double>(std::numeric_limits<int32_t>::max()))
            return true;
        ShowMessageBox(TextOf(u"sliderInputFormat"), kMessageIconError, kMessageButtonsOk);
        return false;
    };
    if (!AskString(buffer, kSliderInputCapacity - 1, TextOf(u"sliderInputValue"), prompt.c_str(),
                   POINT{inWindow.right, inWindow.top}, readable) ||
        buffer[0] == 0)
        return;
    SetValue(typed, true);
    // The slider holds whole steps within its range: a value it cannot hold is said, with what
    // it became, rather than changed without a word.
    const double wanted = typed * scale;
    const double kept = static_cast<double>(value.load());
    if (std::fabs(kept - wanted) > 1e-9 * std::max(1.0, std::fabs(wanted))) {
        const std::u16string keptText =
            scale == 1 ? FormatText(u"%d", {value.load()}) : FormatText(u"%g", {kept / scale});
        const std::u16string told =
            FormatText(TextOf(u"sliderInputTaken"), {std::u16string(buffer), keptText, low, high, step});
        ShowMessageBox(told.c_str(), kMessageIconInfo, kMessageButtonsOk);
    }
}
