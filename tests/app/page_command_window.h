// A headless main window that records the page commands it delivers (the sprite message pages
// receive their editor commands by), so that tests see which page got which command.
#pragma once

#include <cstdint>
#include <vector>

#include "app/edit_page.h"
#include "app/editor_pages.h"
#include "app/main_window.h"
#include "ui/sprite.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

struct DeliveredCommand {
    CSprite* target;
    int64_t command;
};

class PageCommandWindow : public COrvelleDlg {
public:
    using COrvelleDlg::COrvelleDlg;
    void OnGetMinMaxInfo(MINMAXINFO*) override {}
    int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam) override
    {
        // A queued record stays valid until the base delivers and frees it.
        if (message == WM_SPRITE_MESSAGE && lParam) {
            const auto* record = reinterpret_cast<const SpriteMessage*>(lParam);
            if (record->message == kPageCommandMessage && IsSpriteKeyAliveFor(record->targetKey, record->target))
                delivered.push_back({record->target, record->wparam});
        }
        return COrvelleDlg::OnWindowMessage(message, wParam, lParam);
    }
    std::vector<DeliveredCommand> delivered;
};

// An editor page that records the commands it receives (the sprite message its menus, its view and
// the wizard send it) before handling them as any page does.
class CommandRecordingPage : public CSEditPage {
public:
    using CSEditPage::CSEditPage;
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (message && message->message == kPageCommandMessage)
            received.push_back(static_cast<int>(message->wparam));
        return CSEditPage::OnSpriteMessage(message);
    }
    std::vector<int> received;
};
