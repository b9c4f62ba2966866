// The free transform tool: its rendering against ImageMagick's perspective distortion on the same
// corners, and the tool on an edit view under real Qt events (drag, apply, leave, refuse).
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/tools/tools_fixture.h"
#include "tools/transform_tool.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

namespace transform_tool_test {
namespace {

namespace fs = std::filesystem;

Bgra16Pixel Smooth(int x, int y)
{
    const double u = x / 320.0, v = y / 240.0;
    auto level = [](double t) { return static_cast<uint16_t>(std::clamp(t, 0.0, 1.0) * 65535.0 + 0.5); };
    return {level(0.5 + 0.4 * std::sin(u * 9.0 + v * 2.0)), level(0.2 + 0.6 * v),
            level(0.5 + 0.4 * std::cos(v * 7.0 - u * 3.0)), 0xFFFF};
}

bool WritePam(const fs::path& path, const PixelBuffer& image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height
        << "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Bgra16Pixel p = Bgra16Row(&image, y)[x];
            const uint16_t v[4] = {p.r, p.g, p.b, p.a};
            for (uint16_t c : v) {
                out.put(static_cast<char>(c >> 8));
                out.put(static_cast<char>(c & 0xFF));
            }
        }
    return static_cast<bool>(out);
}

// A 16-bit RGBA PAM as ImageMagick writes it.
bool ReadPam(const fs::path& path, std::vector<Bgra16Pixel>* pixels, int* w, int* h)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int depth = 0, maxval = 0;
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "WIDTH") words >> *w;
        if (key == "HEIGHT") words >> *h;
        if (key == "DEPTH") words >> depth;
        if (key == "MAXVAL") words >> maxval;
    }
    if (depth != 4 || maxval != 65535 || *w <= 0 || *h <= 0)
        return false;
    pixels->resize(static_cast<size_t>(*w) * *h);
    for (Bgra16Pixel& p : *pixels) {
        uint8_t b[8];
        if (!in.read(reinterpret_cast<char*>(b), 8))
            return false;
        p = {static_cast<uint16_t>(b[4] << 8 | b[5]), static_cast<uint16_t>(b[2] << 8 | b[3]),
             static_cast<uint16_t>(b[0] << 8 | b[1]), static_cast<uint16_t>(b[6] << 8 | b[7])};
    }
    return true;
}

bool HaveConvert()
{
    return std::system("convert -version > /dev/null 2>&1") == 0;
}

TEST(TransformRenderTest, ScaledRotatedFrameMatchesImageMagickPerspective)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra16Buffer(source, 320, 240));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            Bgra16Row(source, y)[x] = Smooth(x, y);
    // The layer's frame scaled by 1.3 and turned by 20 degrees about its centre.
    const double angle = 20 * 3.14159265358979 / 180, scale = 1.3;
    TransformFrame frame;
    const double corner[4][2] = {{0, 0}, {320, 0}, {0, 240}, {320, 240}};
    for (int k = 0; k < 4; ++k) {
        const double x = (corner[k][0] - 160) * scale, y = (corner[k][1] - 120) * scale;
        frame.corner[k] = {static_cast<int>(std::lround(400 + x * std::cos(angle) - y * std::sin(angle))),
                           static_cast<int>(std::lround(300 + x * std::sin(angle) + y * std::cos(angle)))};
    }
    ScopedPixelBuffer ours;
    RECT box;
    ASSERT_TRUE(RenderTransform(source, frame, 1, ours, &box));
    // The rows shared among the cores give the pixels of the transform's own row-by-row run.
    {
        ShapeTransformParams params{};
        ASSERT_TRUE(MakeTransformParams(frame, 1, &params, &box));
        CShapeTransform plain;
        ScopedPixelBuffer single;
        plain.source = source.get();
        plain.destination = single.get();
        plain.params = &params;
        ASSERT_EQ(plain.Run(), 1);
        ASSERT_EQ(single->byteCount, ours->byteCount);
        EXPECT_EQ(std::memcmp(single->data, ours->data, static_cast<size_t>(ours->byteCount)), 0);
    }

    ScratchFolder scratch;
    const fs::path in = scratch.path() / "in.pam", out = scratch.path() / "out.pam";
    ASSERT_TRUE(WritePam(in, *source.get()));
    // Ours averages four samples over the top-left quarter of an output pixel, ImageMagick samples
    // its centre: the output points move by 3/8 pixel so that both look at the same places.
    std::ostringstream points;
    for (int k = 0; k < 4; ++k)
        points << corner[k][0] << "," << corner[k][1] << " " << frame.corner[k].x - box.left + 0.375 << ","
               << frame.corner[k].y - box.top + 0.375 << " ";
    const std::string command = "convert '" + in.string() + "' -virtual-pixel transparent -define distort:viewport=" +
                                std::to_string(box.right - box.left) + "x" + std::to_string(box.bottom - box.top) +
                                "+0+0 -distort Perspective '" + points.str() + "' -depth 16 '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Bgra16Pixel> theirs;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPam(out, &theirs, &w, &h));
    ASSERT_EQ(w, ours->width);
    ASSERT_EQ(h, ours->height);
    // PSNR over premultiplied colour and alpha.
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bgra16Pixel a = Bgra16Row(ours, y)[x], b = theirs[static_cast<size_t>(y) * w + x];
            const double aa = a.a / 65535.0, ba = b.a / 65535.0;
            const double d[4] = {a.r * aa - b.r * ba, a.g * aa - b.g * ba, a.b * aa - b.b * ba, (a.a - b.a) * 1.0};
            for (double v : d)
                sum += (v / 65535.0) * (v / 65535.0);
        }
    const double mse = sum / (4.0 * w * h);
    const double psnr = 10 * std::log10(1.0 / std::max(mse, 1e-12));
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GE(psnr, 35.0);
}

TEST(TransformRenderTest, DegenerateFramesAreRefused)
{
    ScopedPixelBuffer source, out;
    ASSERT_TRUE(AllocBgra16Buffer(source, 8, 8));
    RECT box;
    const TransformFrame collapsed{{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    EXPECT_FALSE(RenderTransform(source, collapsed, 1, out, &box));
    const TransformFrame huge{{{0, 0}, {2000000000, 0}, {0, 2000000000}, {2000000000, 2000000000}}};
    EXPECT_FALSE(TransformOutputBox(huge, &box));
    EXPECT_EQ(out->data, nullptr);
    EXPECT_EQ(PreviewSamplingStep(0.25), 4);
    EXPECT_EQ(PreviewSamplingStep(1), 2);
    EXPECT_EQ(PreviewSamplingStep(3), 2);
}

class TransformToolTest : public ToolViewTest {
protected:
    void SetUp() override
    {
        ToolViewTest::SetUp();
        AddLayer(400, 300, 0, 0, [](int, int) { return Bgra16Pixel{20000, 20000, 20000, 0xFFFF}; });
        layer = AddLayer(80, 40, 100, 60, [](int x, int y) { return Smooth(x * 4, y * 6); });
        ShowDocument();
        ASSERT_TRUE(tool.Create(kTransToolId, icon, u"transform"));
        original = Bytes(layer->pixels);
    }
    void SendKey(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
    }
    void DragImage(POINT from, POINT to)
    {
        MoveAt(from.x, from.y, false);
        PressAt(from.x, from.y);
        MoveAt((from.x + to.x) / 2, (from.y + to.y) / 2, true);
        MoveAt(to.x, to.y, true);
        ReleaseAt(to.x, to.y);
    }
    // The layer holds the full rendering of the original pixels into the frame, and one layer
    // step records it.
    void ExpectApplied(const TransformFrame& frame, int stepsBefore)
    {
        ASSERT_EQ(history.Count(), stepsBefore + 1);
        EXPECT_EQ(history.Steps().back().kind, kStepLayer);
        EXPECT_EQ(std::u16string(history.Steps().back().label), std::u16string(Resources.Text(u"histrans")));
        EXPECT_EQ(view.currentTool, nullptr);
        ScopedPixelBuffer source, expected;
        ASSERT_TRUE(AllocBgra16Buffer(source, 80, 40));
        std::memcpy(source->data, original.data(), original.size());
        RECT box;
        ASSERT_TRUE(RenderTransform(source, frame, 1, expected, &box));
        EXPECT_EQ(layer->x, box.left);
        EXPECT_EQ(layer->y, box.top);
        EXPECT_EQ(layer->pixels.width, expected->width);
        EXPECT_EQ(layer->pixels.height, expected->height);
        EXPECT_EQ(Bytes(layer->pixels), Bytes(*expected.get()));
    }
    // The window point in the middle of the OK button as last drawn.
    POINT OkButton()
    {
        Frame();
        const RECT ok = tool.OkRect();
        EXPECT_EQ(ok.right - ok.left, 24);
        return {(ok.left + ok.right) / 2 + view.canvasRect.left, (ok.top + ok.bottom) / 2 + view.canvasRect.top};
    }

    CTransTool tool;
    COVLayer* layer = nullptr;
    std::vector<uint8_t> original;
};

TEST_F(TransformToolTest, CornerDragKeepsTheRatioAndDoubleClickAppliesOneStep)
{
    ASSERT_TRUE(Choose(tool));
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    EXPECT_EQ(tool.StartRect().left, 100);
    EXPECT_EQ(tool.StartRect().right, 180);
    // The frame lies on the layer's rectangle, whatever ratio the tool had before.
    EXPECT_EQ(tool.Corner(0).x, 100);
    EXPECT_EQ(tool.Corner(0).y, 60);
    EXPECT_EQ(tool.Corner(3).x, 180);
    EXPECT_EQ(tool.Corner(3).y, 100);
    // Bottom-right corner out by 40 to the right: the height follows at 2:1.
    DragImage({180, 100}, {220, 103});
    EXPECT_EQ(tool.Corner(3).x, 220);
    EXPECT_EQ(tool.Corner(3).y, 120);
    // The preview already follows the frame.
    EXPECT_EQ(layer->pixels.width, 121);
    EXPECT_EQ(layer->x, 100);
    const int steps = history.Count();
    const POINT inside = At(150, 80);
    Mouse(QEvent::MouseButtonDblClick, inside.x, inside.y, Qt::LeftButton, Qt::LeftButton);
    Release(inside.x, inside.y);
    ExpectApplied({{{100, 60}, {220, 60}, {100, 120}, {220, 120}}}, steps);
    EXPECT_EQ(layer->pixels.width, 121);
    EXPECT_EQ(layer->pixels.height, 61);
}

// On a full disk the transform's step cannot be recorded: the layer goes back, pixels and place.
TEST_F(TransformToolTest, ATransformWhoseStepCannotBeRecordedIsTakenBack)
{
    ASSERT_TRUE(Choose(tool));
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    DragImage({180, 100}, {220, 103});
    ASSERT_EQ(layer->pixels.width, 121);
    const int steps = history.Count();
    history.makeFileName = [] { return std::filesystem::path(); };
    history.dataLimit = 0;
    std::u16string told;
    ScriptedResponder boxes;
    const auto box = [&]() -> CSMessageDlg* {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    };
    boxes.When([&] { return box() != nullptr; },
               [&] {
                   told = box()->text;
                   box()->EndDialog(1);
               });
    const POINT inside = At(150, 80);
    Mouse(QEvent::MouseButtonDblClick, inside.x, inside.y, Qt::LeftButton, Qt::LeftButton);
    Release(inside.x, inside.y);
    EXPECT_TRUE(boxes.Done());
    EXPECT_EQ(told, std::u16string(Resources.Text(u"errorStepUndone")));
    EXPECT_EQ(history.Count(), steps);
    EXPECT_EQ(layer->x, 100);
    EXPECT_EQ(layer->y, 60);
    EXPECT_EQ(Bytes(layer->pixels), original);
    EXPECT_EQ(view.currentTool, nullptr);
}

TEST_F(TransformToolTest, OkButtonBesideTheFrameAppliesAsTheDoubleClickDoes)
{
    ASSERT_TRUE(Choose(tool));
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    DragImage({180, 100}, {220, 103});
    const int steps = history.Count();
    // A frame under 100 pixels high in the left half: the button sits right of its centre.
    const POINT ok = OkButton();
    const POINT centre = viewmap::ImageToCanvas(view, tool.Centre());
    EXPECT_EQ(tool.OkRect().left, centre.x + 70);
    EXPECT_EQ(tool.OkRect().top, centre.y - 12);
    // A click just left of the button, outside the frame, is a rotation that does not turn.
    Move(tool.OkRect().left - 1 + view.canvasRect.left, ok.y);
    EXPECT_EQ(tool.Handle(), kTransHandleRotate);
    Press(tool.OkRect().left - 1 + view.canvasRect.left, ok.y);
    Release(tool.OkRect().left - 1 + view.canvasRect.left, ok.y);
    EXPECT_EQ(history.Count(), steps);
    EXPECT_EQ(view.currentTool, &tool);
    EXPECT_EQ(tool.Corner(3).x, 220);
    EXPECT_EQ(tool.Corner(3).y, 120);
    // Pressed without a hover first: the press finds the button itself.
    Press(ok.x, ok.y);
    Release(ok.x, ok.y);
    ExpectApplied({{{100, 60}, {220, 60}, {100, 120}, {220, 120}}}, steps);
    EXPECT_FALSE(tool.Pending());
}

TEST_F(TransformToolTest, LeavingAsksOnlyForAChangedFrameAndNoPutsTheLayerBack)
{
    ASSERT_TRUE(Choose(tool));
    const int steps = history.Count();
    // Moved away and back onto the layer's rectangle with the arrow keys: nothing to ask.
    MoveAt(150, 80, false);
    SendKey(Qt::Key_Right);
    PumpMessagesUntilIdle();
    EXPECT_EQ(tool.Corner(0).x, 100 + std::max(1, static_cast<int>(1 / view.zoom)));
    SendKey(Qt::Key_Left);
    PumpMessagesUntilIdle();
    ScriptedResponder unexpected;
    bool asked = false;
    unexpected.AtDepth(1, [&] { asked = true; SendKey(Qt::Key_Escape); });
    tool.Deactivate();
    EXPECT_FALSE(asked);
    EXPECT_EQ(Bytes(layer->pixels), original);
    view.SetTool(nullptr);
    UnregisterTool(&tool);

    // A dragged frame asks; No restores the layer and records nothing.
    ASSERT_TRUE(Choose(tool));
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    DragImage({140, 80}, {170, 95});
    EXPECT_EQ(layer->x, 130);
    ScriptedResponder no;
    no.AtDepth(1, [&] {
        if (auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back()))
            box->EndDialog(kMessageNoId);
    });
    tool.Deactivate();
    EXPECT_TRUE(no.Done());
    EXPECT_EQ(layer->x, 100);
    EXPECT_EQ(layer->y, 60);
    EXPECT_EQ(Bytes(layer->pixels), original);
    EXPECT_EQ(history.Count(), steps);
}

TEST_F(TransformToolTest, TheBaseLayerIsRefusedWithAMessage)
{
    doc.SetCurrentLayer(0);
    ScriptedResponder ok;
    ok.AtDepth(1, [&] { SendKey(Qt::Key_Return); });
    EXPECT_FALSE(Choose(tool));
    EXPECT_TRUE(ok.Done());
    EXPECT_EQ(view.currentTool, nullptr);
}

TEST_F(TransformToolTest, ScreenShowsTheFrameAndThePreview)
{
    ASSERT_TRUE(Choose(tool));
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    DragImage({180, 100}, {230, 110});
    ScopedPixelBuffer shot;
    Screen(shot, "transform_preview.png");
    // The handle on the dragged corner, and the layer drawn in the grown frame beside it.
    const POINT handle = At(tool.Corner(3).x, tool.Corner(3).y), below = At(tool.Corner(3).x, tool.Corner(3).y + 12);
    EXPECT_NE(PixelAt(shot, handle.x, handle.y), PixelAt(shot, below.x, below.y));
    const POINT grown = At(215, 100), outside = At(260, 100);
    EXPECT_NE(PixelAt(shot, grown.x, grown.y), PixelAt(shot, outside.x, outside.y));
    const POINT ok = OkButton();
    const POINT inside = At(150, 80);
    Mouse(QEvent::MouseButtonDblClick, inside.x, inside.y, Qt::LeftButton, Qt::LeftButton);
    Release(inside.x, inside.y);
    EXPECT_EQ(view.currentTool, nullptr);
    // The OK button was on the screen and leaves with the tool.
    ScopedPixelBuffer after;
    Screen(after, "transform_applied.png");
    EXPECT_NE(PixelAt(shot, ok.x, ok.y), PixelAt(after, ok.x, ok.y));
}

TEST_F(TransformToolTest, FreeCornerModeMovesOneCornerAndRefusesAFoldedFrame)
{
    ASSERT_TRUE(Choose(tool));
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    // The third mode button of the options panel, which the view shows at (300, 0).
    Click(300 + 75, 20);
    EXPECT_TRUE(tool.CornerMode());
    EXPECT_FALSE(tool.RatioLocked());
    DragImage({100, 60}, {90, 50});
    EXPECT_EQ(tool.Corner(0).x, 90);
    EXPECT_EQ(tool.Corner(0).y, 50);
    EXPECT_EQ(tool.Corner(1).x, 180);  // the others stay
    EXPECT_EQ(tool.Corner(3).y, 100);
    EXPECT_EQ(layer->x, 90);
    // Dragged across the opposite diagonal the frame would fold: the corner stops short of it.
    DragImage({90, 50}, {175, 95});
    const double d = std::hypot(180.0 - 100, 60.0 - 100);
    const double side = ((tool.Corner(0).y - 60.0) * (100 - 180) - (tool.Corner(0).x - 180.0) * (100 - 60)) / d;
    EXPECT_GE(side, d / 10 - 1) << tool.Corner(0).x << "," << tool.Corner(0).y;
    EXPECT_LT(tool.Corner(0).x, 175);
}

}  // namespace
}  // namespace transform_tool_test
