// Shared pieces of the output dialog tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/pixel_buffer.h"
#include "formats/pixel_file.h"
#include "ui/dialog_test_support.h"
#include "ui/menu.h"
#include "ui/slider_sprite.h"

// What a shell command prints on its standard output (empty when it cannot be run).
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Writes a presented frame as a PNG into the screenshot folder: DV_SCREENSHOT_DIR, or the build's
// screenshots folder; the folder is made when missing. The test fails when the file is not written.
inline void SaveOutputScreenshot(const PixelBuffer* frame, const char* name)
{
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    EXPECT_TRUE(SaveBgra8Image(frame, folder / name, false));
}

// The window point on a slider's track where a click sets the value `offset` steps above the
// slider's minimum. Fails the test when the track is too short to reach every value.
inline void SliderTrackPoint(CSliderSprite* slider, int offset, POINT* at)
{
    const RECT track = slider->TrackRect();
    const int t = slider->ThumbWidth();
    const int travel = track.right - track.left - t;
    ASSERT_GE(travel, 100) << "a track this short cannot reach every value";
    const int range = slider->max.load() - slider->min.load();
    const int dx = (offset * travel + range - 1) / range;
    slider->PointToWindow(at, {track.left + t / 2 + dx, (track.top + track.bottom) / 2});
}

// A routed window of the fixture's own size whose dialogs open menus: frames on the test's clock
// and a menu's command chosen by clicking its row.
class OutputDialogTest : public RoutedWindowTest {
public:
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            FrameAndPaint(*window, clock.now += 20);
    }
    bool MenuOpen(CSMenu& menu) { return !window->popupStack.empty() && window->popupStack.back() == &menu; }
    // Chooses a command of the open menu by clicking its row.
    void ChooseMenuItem(CSMenu& menu, int id)
    {
        Frames(3);
        int top = 0;
        ASSERT_TRUE(menu.ItemTop(menu.FindItem(nullptr, id), &top));
        const RECT rows = menu.RowsRect();
        ClickAt(&menu, {rows.left + 20, top + kMenuItemHeight / 2});
        // The menu closes and reports the choice as its fade ends, frame by frame.
        for (int i = 0; i < 20 && MenuOpen(menu); ++i)
            Frames(1);
    }
};
