// The edit field in a real X11 window (run under Xvfb by ctest): text another program put on the
// clipboard is pasted with a real Ctrl+V from the X server, and what Ctrl+A, Ctrl+C copy is what
// that program reads back.
#include <QGuiApplication>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "support/background_command.h"
#include "ui/edit_sprite.h"
#include "text_widget_test_support.h"

namespace edit_field_x11_test {
namespace {

using Command = test_support::BackgroundCommand;
using test_support::HaveTool;

bool Pump(const std::function<bool()>& done)
{
    return test_support::WaitUntil(done, test_support::kDefaultWaitMs, [] { PumpMessagesUntilIdle(); });
}

}  // namespace

TEST(EditFieldUnderX11, TextFromXclipIsPastedAndCopiedBackWithRealKeys)
{
    if (std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") != "xcb" ||
        !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the ctest entry runs it under Xvfb)";
    if (!HaveTool("xclip") || !HaveTool("xdotool"))
        GTEST_SKIP() << "xclip and xdotool come from scripts/install-deps.sh";
    ASSERT_TRUE(InitUiApplication());
    ASSERT_TRUE(BuildBlendTables());
    ASSERT_TRUE(LoadProgramResources());
    ResetKeyState();

    TestWindow window(HeadlessOptions(360, 120));
    ASSERT_TRUE(window.CreateAndInitialise(u"edit field under x11"));
    window.host().ShowNormal();
    QWindow* native = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->title() == "edit field under x11")
            native = w;
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(Pump([&] { return native->isExposed(); }));

    RecordingParent panel;
    const RECT panelRect{0, 0, 360, 120};
    ASSERT_TRUE(panel.Create(nullptr, &window, 1, &panelRect, 5));
    window.AddTopLevel(&panel);
    CEditSprite edit;
    const RECT fieldRect{20, 40, 320, 64};
    ASSERT_TRUE(edit.Create(&panel, nullptr, 2, &fieldRect, 0, nullptr));
    panel.AddChild(&edit);
    InputRouterFor(&window).SetFocusSprite(&edit, false);

    const std::string id = std::to_string(native->winId());
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id).c_str()), 0);
    ASSERT_TRUE(Pump([&] { return window.IsActive(); }));

    const std::string text = "Grüße aus 日本 😀 & \"quotes\"";
    {
        // xclip stays in the background serving the selection until another owner takes it.
        Command put("xclip -selection clipboard -i", text);
        ASSERT_TRUE(Pump([&] { return put.done.load(); }));
        ASSERT_EQ(put.status, 0);
    }
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+v"), 0);
    const std::u16string expected = QString::fromStdString(text).toStdU16String();
    EXPECT_TRUE(Pump([&] { return std::u16string(edit.GetTextPointer()) == expected; }))
        << QString::fromStdU16String(edit.GetTextPointer()).toStdString();

    // Change it a little, then select all and copy it back out.
    ASSERT_EQ(std::system("xdotool key --clearmodifiers End exclam ctrl+a ctrl+c"), 0);
    ASSERT_TRUE(Pump([&] { return edit.SelectionEnd() == edit.CharCount() && edit.CharCount() > 0; }));
    std::string copied;
    // Reading again until it shows the copy: the keys and the clipboard change hands asynchronously.
    const bool matched = Pump([&] {
        Command get("xclip -selection clipboard -o");
        Pump([&] { return get.done.load(); });
        copied = get.output;
        return copied == text + "!";
    });
    EXPECT_TRUE(matched) << copied;
    window.DestroyWindow();
    PumpMessagesUntilIdle();
}
}  // namespace edit_field_x11_test
