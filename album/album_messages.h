// Sprite messages that the album's worker threads post to its pages and lists. The editor, below
// the album, tells the album page of a save through the page's content (AlbumPageContent), which
// posts SM_FOLDER_CHANGED itself.
#pragma once

#include <cstdint>

// The shown folder changed: re-list it. wParam 0, lParam 0, no sender.
constexpr int32_t SM_FOLDER_CHANGED = 11026;
// A thumbnail loader finished an item: wParam the request's value, lParam the loader, sender the list.
constexpr int32_t SM_THUMBNAIL_READY = 2369;
// The shooting dates a photo list asked for are read: wParam the reading's serial; no sender.
constexpr int32_t SM_SHOT_DATES_READY = 11027;
