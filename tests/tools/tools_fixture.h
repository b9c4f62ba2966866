// The fixture of the tool tests: an edit view in a headless window with the shipped skin, texts and
// templates, a document with a history store, a real algorithm thread, the dialogs' workspace
// pointing at the document, and a home folder of its own for the settings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/edit_view.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/document.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/pixel_file.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/widget_test_window.h"
#include "tools/view_mapping.h"
#include "ui/animation_switch.h"
#include "ui/dialog_template.h"
#include "ui/engine_bridge.h"
#include "ui/message_box.h"

class ToolViewTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        width_ = 640;
        height_ = 480;
        WidgetTest::SetUp();
        // The router remembers the last key and its time across windows (its auto-repeat limit):
        // every test starts far later than the one before, so that its keys count.
        static uint32_t start = 100000;
        start += 10000000;
        clock.now = start;
        home_.UseAsHome();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        InstallToolkitEngineHost();
        BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        view.SetDocument(&doc);
        view.SetHistory(&history);
        AddTopLevel(*window, view, {0, 0, width_, height_}, 2);
        history.makeFileName = [this] {
            const std::filesystem::path path = home_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc, &history, RECT{0, 0, width_, height_}}; };
        ASSERT_TRUE(AllocBgra8Buffer(icon, 24, 24));
        std::memset(icon->data, 255, static_cast<size_t>(icon->byteCount));
    }
    void TearDown() override
    {
        if (view.currentTool) {
            // A question the tool asks on leaving (a test that stopped half-way) is answered No.
            ScriptedResponder answer;
            answer.AtDepth(1, [this] {
                if (auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back()))
                    box->EndDialog(kMessageNoId);
            });
            view.currentTool->Deactivate();
            UnregisterTool(view.currentTool);
        }
        view.SetTool(nullptr);
        window->DetachTopLevel(&view);
        Frame();
        AlgorithmThread.Shutdown();
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    // A layer filled from fn(x, y), added on top; the first one sets the document's size.
    template <typename Fn>
    COVLayer* AddLayer(int w, int h, int x, int y, Fn fn)
    {
        ScopedPixelBuffer image;
        EXPECT_TRUE(AllocBgra16Buffer(image, w, h));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                Bgra16Row(image, j)[i] = fn(i, j);
        EXPECT_TRUE(doc.AddLayer(image, u"layer", -1));
        COVLayer* layer = doc.GetLayer(doc.LayerCount() - 1);
        if (doc.LayerCount() == 1) {
            doc.width = w;
            doc.height = h;
            layer->positioned = 0;
        } else {
            layer->x = x;
            layer->y = y;
        }
        doc.SetCurrentLayer(doc.LayerCount() - 1);
        return layer;
    }
    // Shows the document at zoom 1 from its top-left and records the first whole-document step.
    void ShowDocument()
    {
        ASSERT_TRUE(history.CreateHistoryFile(&doc));
        ASSERT_TRUE(history.AddHistoryStep(kStepDocument, 0, u"open", false, 0, nullptr, 0));
        view.zoom = 1;
        view.ScrollTo(0, 0);
        Frame();
    }
    // Makes the tool current the way the tool page does: set, then activate.
    template <typename Tool>
    bool Choose(Tool& tool)
    {
        RegisterTool(&tool);
        view.SetTool(&tool);
        if (!tool.Activate()) {
            view.SetTool(nullptr);
            UnregisterTool(&tool);
            return false;
        }
        Frame();
        return true;
    }
    // The window point over an image pixel.
    POINT At(int x, int y)
    {
        const POINT c = viewmap::ImageToCanvas(view, {x, y});
        return {c.x + view.canvasRect.left, c.y + view.canvasRect.top};
    }
    void PressAt(int x, int y) { const POINT p = At(x, y); Press(p.x, p.y); }
    void ReleaseAt(int x, int y) { const POINT p = At(x, y); Release(p.x, p.y); }
    void MoveAt(int x, int y, bool held) { const POINT p = At(x, y); Move(p.x, p.y, held); }
    void ClickAt(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        const POINT p = At(x, y);
        Move(p.x, p.y);
        Press(p.x, p.y, button);
        Release(p.x, p.y, button);
    }

    // Renders and presents a frame; with DV_SCREENSHOT_DIR set it is saved there as a PNG file.
    void Screen(PixelBuffer* out, const char* name)
    {
        view.dirty = 1;
        view.overlay.dirty = 1;
        Frame();
        FrameAndPaint(*window, clock.now.load());
        ASSERT_TRUE(window->host().presenter().CopyFrame(out));
        if (const char* folder = std::getenv("DV_SCREENSHOT_DIR")) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            EXPECT_TRUE(SaveBgra8Image(out, std::filesystem::path(folder) / name, false));
        }
    }

    std::vector<uint8_t> Bytes(const PixelBuffer& b) { return {b.data, b.data + b.byteCount}; }
    std::u16string LastLabel() { return history.Steps().empty() ? u"" : history.Steps().back().label; }

    ScratchFolder home_;
    int files_ = 0;
    COVDoc doc;
    HistoryStore history;
    CSEditView view;
    ScopedPixelBuffer icon;
};
