// What the text tool's two sources share: text_tool.cpp (activation, editing, the pointer, commit
// and drawing) and text_tool_panel.cpp (the stored style, fonts, the options panel and its menus).
#pragma once

#include "ui/resource_manager.h"

// Cells of "texttool.png".
constexpr int kTextIconCount = 10;
constexpr int kTextIconUnderline = 0, kTextIconItalic = 1, kTextIconBold = 2, kTextIconAlignLeft = 3;
constexpr int kTextIconSpacing = 6, kTextIconAntialiasOn = 7, kTextIconAntialiasOff = 8, kTextIconCommit = 9;

// The table's text for a key; the key itself when the table has none.
inline const char16_t* TextToolText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

inline void TextToolLog(const char* line)
{
    WriteLogLine(&Resources, line);
}
