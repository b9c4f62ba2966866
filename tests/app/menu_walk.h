// Reads an open popup menu the way a user sees it: every entry of the menu, its sub-menus and their
// nested menus, with its command id and whether it can be chosen.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "ui/menu.h"

// Calls visit(id, enabled) for each entry that is no separator and opens no sub-menu, depth first.
// With onlyRow 0 or more, only that row of the top menu (and what it opens) is read. False when a
// row could not be read.
inline bool WalkMenuEntries(CSMenu& top, int onlyRow, const std::function<void(int id, bool enabled)>& visit)
{
    bool whole = true;
    std::vector<std::pair<CSMenu*, int>> pending{{&top, onlyRow}};
    while (!pending.empty()) {
        const auto [menu, only] = pending.back();
        pending.pop_back();
        for (int i = 0; i < menu->ItemCount(); ++i) {
            int id = 0;
            bool enabled = false;
            CSMenu* sub = nullptr;
            if (only >= 0 && i != only)
                continue;
            if (!menu->ItemState(i, &id, &enabled, &sub)) {
                whole = false;
                continue;
            }
            if (sub)
                pending.push_back({sub, -1});
            else if (id != 0)
                visit(id, enabled);
        }
    }
    return whole;
}
