#include "app/help_page.h"

#include <string>

#include "core/text16.h"
#include "platform/web_address.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"

namespace {

constexpr size_t kHelpAddressCapacity = 512;

const char16_t* HelpPageTextOr(std::u16string_view key, const char16_t* fallback)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : fallback;
}

}  // namespace

int ShowHelp()
{
    char16_t address[kHelpAddressCapacity] = {};
    ReadSettingString("Version", "Help", HelpPageTextOr(u"helppage", u""), address, kHelpAddressCapacity, false);
    const std::string url = Utf16ToUtf8(ClampedText16(address, kHelpAddressCapacity));
    if (!OpenWebAddress(url)) {
        const std::u16string text = FormatText(HelpPageTextOr(u"helpOpenFailed", u"The help page cannot be opened: %s"),
                                               {Utf8ToUtf16(url)});
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
    }
    return 1;
}
