#include "app/cutout_opening.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/contracts/services.h"
#include "app/main_window.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

namespace {

std::u16string CutoutOpeningText(std::u16string_view key, std::u16string_view fallback)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(fallback);
}

void ShowCutoutOpeningUnexpected()
{
    const std::u16string text = CutoutOpeningText(u"unexpect", u"unexpect");
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

}  // namespace

bool OpenMaskPage(const PixelBuffer& source16, int kind, MaskDoneCallback callback, const char16_t* sourcePath,
                  bool sourcePathIsProposal)
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return false;
    const std::u16string path = sourcePath ? std::u16string(sourcePath) : std::u16string();
    // A path the page cannot hold whole is refused rather than cut to another file's name.
    if (path.size() >= static_cast<size_t>(kMaskSourcePathLength)) {
        ShowCutoutOpeningUnexpected();
        return false;
    }
    if (kind != kMaskPageChromaKey && kind != kMaskPageInsideOutside)
        return false;
    const std::u16string title = kind == kMaskPageChromaKey ? CutoutOpeningText(u"pageBluescreen", u"pageBluescreen")
                                                             : CutoutOpeningText(u"pageInout", u"pageInout");
    std::unique_ptr<CMaskPage> page;
    if (const auto& maker = Services().maskPageMaker)
        page.reset(maker(kind, title.c_str(), source16));
    if (!page) {
        ShowCutoutOpeningUnexpected();
        return false;
    }
    page->callback = callback;
    CSTabPage* source = window->mainTabs.CurrentPage();
    if (window->mainTabs.AddPage(page.get()) < 0) {
        // A page that was never added has no sprites registered beyond what ReleaseBuffers frees.
        page->ReleaseBuffers(true);
        ShowCutoutOpeningUnexpected();
        return false;
    }
    CMaskPage* added = page.release();
    std::copy(path.begin(), path.end(), added->sourcePath);
    added->sourcePath[path.size()] = 0;
    added->sourcePathIsProposal = sourcePathIsProposal ? 1 : 0;
    added->sourcePage = source;
    added->sourcePageKey = source ? source->registryKey.load() : 0;
    window->mainTabs.SelectPage(added, true);
    added->autoDelete = 1;
    window->InvalidateAll();
    return true;
}
