// What the save dialog reports to the page it saved (AppServices::saveDialog). Only a file that
// holds the whole page lets the page count as saved: a project, a page of one layer saved as a
// picture, or its layers merged into one picture once the user agreed to that. A file of one layer
// of several holds a part: the page keeps its changes, and closing it still asks.
#pragma once

constexpr int kSaveNothing = 0;
constexpr int kSaveWhole = 1;
constexpr int kSavePart = 2;
