// Where an adjustment dialog, a tool's dialog or a saver works: the current editor page's document
// and history (null outside an editor page) and the page area it may cover, in window coordinates
// (empty: the whole window). The program answers from its main window through the services'
// dialogWorkspace; tests answer with their own document.
#pragma once

#include "platform/window_types.h"

class COVDoc;
class HistoryStore;

struct DialogWorkspace {
    COVDoc* doc = nullptr;
    HistoryStore* history = nullptr;
    RECT pageArea{0, 0, 0, 0};
};
