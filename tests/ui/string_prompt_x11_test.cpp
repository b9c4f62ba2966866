// The one-line prompt in a real X11 window (run under Xvfb by ctest): xdotool types the answer
// through the X server and presses Return, and AskString hands back exactly what was typed.
#include <QGuiApplication>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ui/string_prompt.h"
#include "dialog_test_support.h"

namespace string_prompt_x11_test {
namespace {

bool HaveTool(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST(StringPromptUnderX11, XdotoolTypesTheAnswer)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) != "xcb" || !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the ctest entry runs it under Xvfb)";
    if (!HaveTool("xdotool"))
        GTEST_SKIP() << "xdotool comes from scripts/install-deps.sh";
    ASSERT_TRUE(InitUiApplication());
    ASSERT_TRUE(BuildBlendTables());
    ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
    SetDialogTemplates(nullptr);
    ResetKeyState();

    TestWindow window(HeadlessOptions(640, 400));
    ASSERT_TRUE(window.CreateAndInitialise(u"prompt under x11"));
    window.host().ShowNormal();
    QWindow* native = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->title() == "prompt under x11")
            native = w;
    ASSERT_NE(native, nullptr);
    const auto pump = [] { PumpMessagesUntilIdle(); };
    ASSERT_TRUE(test_support::WaitUntil([&] { return native->isExposed(); }, test_support::kDefaultWaitMs, pump));
    const std::string id = std::to_string(native->winId());
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id).c_str()), 0);
    ASSERT_TRUE(test_support::WaitUntil([&] { return window.IsActive(); }, test_support::kDefaultWaitMs, pump));

    // Typed once the prompt's loop runs; no letter follows itself, so the auto-repeat limit never
    // swallows one. Should the keys never arrive, closing the window ends the prompt (with 2).
    std::thread typist;
    const auto start = std::chrono::steady_clock::now();
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        typist = std::thread([] {
            std::system("xdotool type --delay 60 'Sunset Pier 7' && xdotool key --delay 60 Return");
        });
    });
    responder.When([&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(60); },
                   [&] { window.DestroyWindow(); });

    char16_t answer[64] = u"";
    const bool accepted = AskString(answer, 40, u"Photo name", u"Name of the photo:");
    if (typist.joinable())
        typist.join();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(std::u16string(answer), u"Sunset Pier 7");
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    if (window.host().IsWindow())
        window.DestroyWindow();
    PumpMessagesUntilIdle();
}
}  // namespace string_prompt_x11_test
