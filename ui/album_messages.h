// Sprite messages that the album's worker threads post to its pages and lists, shared with the
// folders below the album that post the same notices (the editor tells the album page that a save
// changed its folder).
#pragma once

#include <cstdint>

// The shown folder changed: re-list it. wParam 0, lParam 0, no sender.
constexpr int32_t SM_FOLDER_CHANGED = 11026;
// A thumbnail loader finished an item: wParam the request's value, lParam the loader, sender the list.
constexpr int32_t SM_THUMBNAIL_READY = 2369;
