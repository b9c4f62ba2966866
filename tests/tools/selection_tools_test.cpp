// The selection tools and the colour-range selection in a real editor page under real Qt mouse and
// key events offscreen: the planes each tool and mode gives, compared with slow references of
// their formulas, and the colour-range dialog driven by a scripted responder.
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/tone/colour_adjust.h"
#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/rasterise.h"
#include "platform/custom_cursor.h"
#include "support/point_equality.h"
#include "tools/colour_range.h"
#include "tools/selection_tools.h"
#include "tools/tool_common.h"
#include "tools/tool_set.h"
#include "tools/tools.h"
#include "ui/check_box.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/tab_frame.h"
#include "ui/widget_test_window.h"

namespace selection_tools_test {
namespace {

using Plane = std::vector<uint8_t>;

std::u16string Text(const char16_t* key)
{
    const char16_t* t = Resources.Text(key);
    return t ? t : key;
}

void InitTempFilesOnce()
{
    static ScratchFolder home;
    static const bool opened = [] {
        home.UseAsHome();
        std::string error;
        return InitTempFiles(&error);
    }();
    ASSERT_TRUE(opened);
}

// The ellipse as its formula reads: nine samples per pixel, each tested with a square root.
Plane ReferenceEllipse(int w, int h, RECT e)
{
    Plane out(static_cast<size_t>(w) * h, 0);
    const double ew = e.right - e.left, eh = e.bottom - e.top;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const double X = (j - e.left) * 2.0 / ew - 1, Y = (i - e.top) * 2.0 / eh - 1;
            int count = 0;
            for (int sy = -1; sy <= 1; ++sy)
                for (int sx = -1; sx <= 1; ++sx) {
                    const double x = X + sx / ew, y = Y + sy / eh;
                    if (std::sqrt(x * x + y * y) <= 1)
                        ++count;
                }
            out[static_cast<size_t>(i) * w + j] = static_cast<uint8_t>(count * 255 / 9);
        }
    return out;
}

Plane ReferencePolygon(int w, int h, std::vector<RasterPoint> points)
{
    if (points.front().x != points.back().x || points.front().y != points.back().y)
        points.push_back(points.front());
    ScopedPixelBuffer plane;
    EXPECT_TRUE(AllocPlane8Buffer(plane, w, h));
    std::memset(plane->data, 0, static_cast<size_t>(plane->byteCount));
    EXPECT_EQ(RasterizePolygonMask(points.data(), static_cast<int>(points.size()), plane), S_OK);
    return Plane(plane->data, plane->data + plane->byteCount);
}

// The merge rule of the modes, byte by byte; an empty selection takes the shape in every mode.
Plane ReferenceMerge(const Plane& s, const Plane& n, int mode)
{
    if (s.empty() || mode == kSelectionNew)
        return n;
    Plane out = s;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!n[i])
            continue;
        out[i] = mode == kSelectionAdd ? static_cast<uint8_t>(s[i] + (255 - s[i]) * n[i] / 255)
                                       : static_cast<uint8_t>(s[i] - s[i] * n[i] / 255);
    }
    return out;
}

// The colour-range score as the formulas read, without the weight table: the band's weight is
// worked out for the one hue, with the offset added and wrapped.
int ReferenceScore(Bgra16Pixel p, const ColourRangeCriteria& c)
{
    const int R = p.r, G = p.g, B = p.b;
    const bool anyBand = c.useHighlight || c.useMidtone || c.useShadow;
    int t = 0;
    if (c.useHue) {
        int L = 0;
        const int hue = PixelHueLightness(static_cast<uint64_t>(B) | static_cast<uint64_t>(G) << 16 |
                                              static_cast<uint64_t>(R) << 32,
                                          &L);
        const long index = ((hue % 65536) + 65536) % 65536;
        const long k = (index + c.offset) % 65536;
        const int* q = c.corners;
        long weight = 0;
        if (k >= q[0] && k < q[1])
            weight = (k - q[0]) * 255 / (q[1] - q[0]);
        else if (k >= q[1] && k < q[2])
            weight = 255;
        else if (k >= q[2] && k < q[3])
            weight = 255 - (k - q[2]) * 255 / (q[3] - q[2]);
        const int h = 32769 - std::abs(L - 32768);
        long s = 0;
        if (h >= 32)
            s = std::min(256L, (std::abs(R - L) + std::abs(G - L) + std::abs(B - L)) * 256L / h);
        long w = 256;
        if (L < 256)
            w = L;
        else if (L > 60000)
            w = (65536 - L) / 22;
        t = static_cast<int>(s * w * weight / 65536);
    }
    const long Y = (3L * R + 6L * G + B) / 10;
    const long T64 = 3334, T100 = 8283, T160 = 22840, T192 = 34244;
    const long hi = Y < T160 ? 0 : Y < T192 ? (Y - T160) * 255 / (T192 - T160) : 255;
    const long mid = Y < T64    ? 0
                     : Y < T100 ? (Y - T64) * 255 / (T100 - T64)
                     : Y < T160 ? 255
                     : Y < T192 ? 255 + (T160 - Y) * 255 / (T192 - T160)
                                : 0;
    const long sh = Y < T64 ? 255 : Y < T100 ? 255 + (T64 - Y) * 255 / (T100 - T64) : 0;
    long v = -1;
    for (auto [on, band] : {std::pair{c.useHighlight, hi}, std::pair{c.useMidtone, mid}, std::pair{c.useShadow, sh}})
        if (on)
            v = v < 0 ? band : ((255 - band) * v + 255 * band) / 255;
    if (c.useHue && anyBand)
        return static_cast<int>(v * t / 255);
    if (c.useHue)
        return t;
    if (anyBand)
        return static_cast<int>(v);
    return c.useEdge ? 255 : 0;
}

// 16-bit pixels from 8-bit-ish levels, opaque.
Bgra16Pixel Rgb(int r, int g, int b)
{
    return {static_cast<uint16_t>(b), static_cast<uint16_t>(g), static_cast<uint16_t>(r), 0xFFFF};
}

class SelectionToolsTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    SelectionToolsTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        InitTempFilesOnce();
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        InstallTools(services);
        ASSERT_TRUE(CreateTools());
        // Consecutive tests start their clocks alike, and the router drops a repeated key within
        // its repeat interval: another key first.
        Key(Qt::Key_F11);
        const RECT r{0, 0, width_, height_};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        ReleaseKey(Qt::Key_Shift);
        ReleaseKey(Qt::Key_Control);
        if (page)
            page->editView.SetTool(nullptr);
        ClearToolSet();
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    // A page whose one layer is filled from fn, shown at zoom 1.
    template <typename Fn>
    CSEditPage* OpenPhoto(int w, int h, Fn fn)
    {
        auto* opened = new CSEditPage(u"photo.png");
        COVDoc& doc = opened->Document();
        ScopedPixelBuffer image;
        if (!AllocBgra16Buffer(image, w, h))
            return nullptr;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Bgra16Row(image, y)[x] = fn(x, y);
        if (!doc.AddLayer(image, u"photo", -1) || frame.AddPage(opened) < 0) {
            delete opened;
            return nullptr;
        }
        opened->RefreshView();
        Frame();
        page = opened;
        return opened;
    }
    CSEditPage* OpenGrey(int w = 120, int h = 90)
    {
        return OpenPhoto(w, h, [](int, int) { return Rgb(30000, 30000, 30000); });
    }
    COVDoc& Doc() { return page->Document(); }
    CSEditView& View() { return page->editView; }

    POINT At(int x, int y)
    {
        const POINT c = ImageToCanvas(View(), {x, y});
        POINT w;
        View().PointToWindow(&w, {c.x + View().canvasRect.left, c.y + View().canvasRect.top});
        return w;
    }
    // The first move after a click elsewhere only ends that sprite's hover: two moves reach the view.
    void HoverImage(int x, int y)
    {
        const POINT p = At(x, y);
        Move(p.x + 1, p.y);
        Move(p.x, p.y);
    }
    void DragImage(POINT from, POINT to, Qt::MouseButton button = Qt::LeftButton)
    {
        const POINT a = At(from.x, from.y), b = At(to.x, to.y);
        HoverImage(from.x, from.y);
        Press(a.x, a.y, button);
        Move((a.x + b.x) / 2, (a.y + b.y) / 2, true);
        Move(b.x, b.y, true);
        Release(b.x, b.y);
        Frame();
    }
    void ClickImage(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        const POINT p = At(x, y);
        Move(p.x, p.y);
        Click(p.x, p.y, button);
    }
    void PressKey(int qtKey)
    {
        const Qt::KeyboardModifiers mods = qtKey == Qt::Key_Shift     ? Qt::ShiftModifier
                                           : qtKey == Qt::Key_Control ? Qt::ControlModifier
                                                                      : Qt::NoModifier;
        QKeyEvent press(QEvent::KeyPress, qtKey, mods);
        QCoreApplication::sendEvent(native, &press);
        clock.now += 150;  // past the router's auto-repeat limit
        PumpMessagesUntilIdle();
    }
    void ReleaseKey(int qtKey)
    {
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
        PumpMessagesUntilIdle();
    }
    void ClickItem(CPanelSprite& panel, int id)
    {
        const PanelItem* item = panel.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        POINT p;
        panel.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }
    void Choose(int toolId)
    {
        ClickItem(page->toolPage.panel, toolId);
        ASSERT_NE(View().currentTool, nullptr);
        ASSERT_EQ(View().currentTool->id, toolId);
    }
    Plane Selection()
    {
        const PixelBuffer& s = Doc().selection;
        return s.data ? Plane(s.data, s.data + s.byteCount) : Plane();
    }
    void SetSelection(const Plane& values)
    {
        ASSERT_TRUE(AllocPlane8Buffer(&Doc().selection, Doc().width, Doc().height));
        std::memcpy(Doc().selection.data, values.data(), values.size());
        Doc().dirty = 1;
        page->RefreshView();
        Frame();
    }
    // A selection of a fixed soft value over the left half, so that merges show in every byte.
    Plane SoftSelection(uint8_t value)
    {
        Plane s(static_cast<size_t>(Doc().width) * Doc().height, 0);
        for (int y = 0; y < Doc().height; ++y)
            for (int x = 0; x < Doc().width / 2; ++x)
                s[static_cast<size_t>(y) * Doc().width + x] = value;
        return s;
    }
    const DocMask* StoredMask(const std::u16string& name)
    {
        for (const auto& m : Doc().masks)
            if (name == m->name)
                return m.get();
        return nullptr;
    }
    std::vector<POINT> Outline(CSelectTool& tool) { return tool.Points(); }

    // Ends every open dialog when a script waits past its deadline, so that a fault fails the test
    // instead of hanging it. Made after the script, it polls before it.
    std::unique_ptr<ScriptedResponder> Deadline()
    {
        auto guard = std::make_unique<ScriptedResponder>();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        guard->When([end] { return std::chrono::steady_clock::now() > end; },
                    [this] {
                        ADD_FAILURE() << "the script did not finish";
                        for (CSprite* popup : window->popupStack)
                            if (auto* dialog = dynamic_cast<CDialogSprite*>(popup))
                                dialog->EndDialog(2);
                    });
        return guard;
    }

    CSTabFrame frame;
    CSEditPage* page = nullptr;
};

// ------------------------------------------------------------------------------------------------
// Ellipse.

TEST_F(SelectionToolsTest, EllipseGivesTheNineSampleValuesAndKeepsTheOldSelectionAsLastArea)
{
    ASSERT_NE(OpenGrey(), nullptr);
    for (int id : {IDC_POLYGON_NEW, IDC_POLYGON_ADD, IDC_POLYGON_SUBTRACT, IDC_POLYGON_CLOSE, IDC_SHAPE_NEW,
                   IDC_SHAPE_ADD, IDC_SHAPE_SUBTRACT})
        EXPECT_TRUE(HasCustomCursor(id)) << id;
    // The tool page offers every selection tool.
    for (int id : {kToolPolygonSelect, kToolFreeSelect, kToolRectSelect, kToolEllipseSelect, kToolColourRange})
        EXPECT_TRUE(page->toolPage.panel.FindItem(id)->enabled) << id;
    const Plane old = SoftSelection(77);
    SetSelection(old);
    Choose(kToolEllipseSelect);
    EXPECT_EQ(View().currentTool->GetKind(), kToolKindSelection);

    DragImage({0, 0}, {10, 10});
    const Plane got = Selection();
    ASSERT_EQ(got, ReferenceEllipse(120, 90, {0, 0, 10, 10}));
    EXPECT_EQ(got[5 * 120 + 5], 255);
    EXPECT_EQ(got[0], 0);
    for (uint8_t v : got)
        EXPECT_TRUE(v % 28 == 0 || v == 85 || v == 113 || v == 141 || v == 170 || v == 198 || v == 226 || v == 255)
            << int(v);
    // The replaced selection is kept, whole, as the last area.
    const DocMask* last = StoredMask(Text(u"Lastarea"));
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last->mask.data, nullptr);
    EXPECT_EQ(last->mask.data[0], 77);

    // A larger, off-centre ellipse, and one dragged from bottom right to top left, alike.
    DragImage({100, 70}, {31, 12});
    EXPECT_EQ(Selection(), ReferenceEllipse(120, 90, {31, 12, 100, 70}));
    EXPECT_EQ(View().currentTool->captured.load(), 0);
    EXPECT_TRUE(Outline(RoundSelTool()).empty());
}

TEST_F(SelectionToolsTest, EllipseInAddModeMergesOnceWhenItsCommitReleasesTheMouse)
{
    ASSERT_NE(OpenGrey(), nullptr);
    const Plane old = SoftSelection(120);
    SetSelection(old);
    Choose(kToolEllipseSelect);
    HoverImage(20, 10);
    PressKey(Qt::Key_Shift);
    DragImage({20, 10}, {90, 80});
    ReleaseKey(Qt::Key_Shift);
    const Plane shape = ReferenceEllipse(120, 90, {20, 10, 90, 80});
    // Merged twice, every soft edge pixel over the old selection would come out higher.
    EXPECT_EQ(Selection(), ReferenceMerge(old, shape, kSelectionAdd));
    // With the selection present, Shift chose the mode and did not square the shape.
    EXPECT_EQ(RoundSelTool().EllipseRect().right, 90);
    EXPECT_EQ(RoundSelTool().EllipseRect().bottom, 80);

    // Losing the mouse in the middle of a drag commits the shape as it stands, once.
    Choose(kToolEllipseSelect);
    const Plane before = Selection();
    const POINT a = At(5, 5), b = At(40, 30);
    HoverImage(5, 5);
    PressKey(Qt::Key_Control);
    ReleaseKey(Qt::Key_Control);  // back to new mode before the drag
    PressKey(Qt::Key_Shift);
    Press(a.x, a.y);
    ReleaseKey(Qt::Key_Shift);
    Move(b.x, b.y, true);
    ASSERT_TRUE(RoundSelTool().Drawing());
    InputRouterFor(window.get()).ReleaseMouse(&View());
    EXPECT_FALSE(RoundSelTool().Drawing());
    EXPECT_EQ(Selection(), ReferenceMerge(before, ReferenceEllipse(120, 90, {5, 5, 40, 30}), kSelectionAdd));
    Release(b.x, b.y);
}

// ------------------------------------------------------------------------------------------------
// Rectangle and modes.

TEST_F(SelectionToolsTest, RectangleModesFollowTheMergeRule)
{
    ASSERT_NE(OpenGrey(), nullptr);
    Choose(kToolRectSelect);
    const Plane shape = ReferencePolygon(120, 90, {{30, 20}, {90, 20}, {90, 70}, {30, 70}});
    struct Case {
        const char* name;
        int key;  // held while dragging
        int mode;
        bool withSelection;
    };
    const Case cases[] = {
        {"new", 0, kSelectionNew, true},
        {"add", Qt::Key_Shift, kSelectionAdd, true},
        {"subtract", Qt::Key_Control, kSelectionSubtract, true},
        // With no selection, add and subtract make the shape the selection.
        {"subtract, none", Qt::Key_Control, kSelectionSubtract, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plane old = c.withSelection ? SoftSelection(200) : Plane();
        if (c.withSelection)
            SetSelection(old);
        else
            FreePixelBuffer(&Doc().selection);
        HoverImage(30, 20);
        if (c.key)
            PressKey(c.key);
        EXPECT_EQ(RectSelTool().Mode(), c.mode);
        DragImage({30, 20}, {90, 70});
        if (c.key)
            ReleaseKey(c.key);
        EXPECT_EQ(RectSelTool().Mode(), kSelectionNew);
        EXPECT_EQ(Selection(), ReferenceMerge(old, shape, c.mode));
    }
}

TEST_F(SelectionToolsTest, ShiftSquaresOnlyWithoutSelectionAndAClickInNewModeClears)
{
    ASSERT_NE(OpenGrey(), nullptr);
    Choose(kToolRectSelect);
    HoverImage(10, 10);
    PressKey(Qt::Key_Shift);
    DragImage({10, 10}, {40, 20});
    ReleaseKey(Qt::Key_Shift);
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}));
    // Vertical drags square the other way: x longer than y keeps y.
    PressKey(Qt::Key_Shift);
    ReleaseKey(Qt::Key_Shift);
    FreePixelBuffer(&Doc().selection);
    PressKey(Qt::Key_Shift);
    DragImage({60, 60}, {50, 20});
    ReleaseKey(Qt::Key_Shift);
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{50, 50}, {60, 50}, {60, 60}, {50, 60}}));

    // Shift and Ctrl together leave the mode; a key pressed during a drag counts for the next shape.
    PressKey(Qt::Key_Control);
    PressKey(Qt::Key_Shift);
    EXPECT_EQ(RectSelTool().Mode(), kSelectionSubtract);
    ReleaseKey(Qt::Key_Control);
    ReleaseKey(Qt::Key_Shift);
    EXPECT_EQ(RectSelTool().Mode(), kSelectionNew);
    HoverImage(5, 5);
    const POINT a = At(5, 5), b = At(15, 15);
    Press(a.x, a.y);
    PressKey(Qt::Key_Control);
    EXPECT_EQ(RectSelTool().Mode(), kSelectionNew);
    Move(b.x, b.y, true);
    Release(b.x, b.y);
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{5, 5}, {15, 5}, {15, 15}, {5, 15}}));
    PressKey(Qt::Key_Shift);  // Ctrl and Shift: unchanged
    ReleaseKey(Qt::Key_Shift);
    EXPECT_EQ(RectSelTool().Mode(), kSelectionSubtract);
    ReleaseKey(Qt::Key_Control);

    // A click without movement in new mode drops the selection (kept as the last area) and
    // selects nothing.
    const Plane before = Selection();
    ClickImage(50, 50);
    Frame();
    EXPECT_TRUE(Selection().empty());
    const DocMask* last = StoredMask(Text(u"Lastarea"));
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last->mask.data, nullptr);
    long stored = 0, selected = 0;
    for (int32_t i = 0; i < last->mask.byteCount; ++i)
        stored += last->mask.data[i];
    for (uint8_t v : before)
        selected += v;
    EXPECT_EQ(stored, selected);
}

// ------------------------------------------------------------------------------------------------
// Polygon.

TEST_F(SelectionToolsTest, PolygonClosesNearItsFirstVertexAndSnapsWithShiftInNewModeOnly)
{
    ASSERT_NE(OpenGrey(), nullptr);
    Choose(kToolPolygonSelect);
    CPolygonSelTool& tool = PolygonSelTool();
    ClickImage(10, 10);
    ClickImage(60, 15);
    ClickImage(40, 70);
    // Three canvas pixels away adds a vertex; two away closes the outline without one.
    ClickImage(13, 10);
    EXPECT_EQ(Outline(tool).size(), 4u);
    ASSERT_TRUE(tool.Drawing());
    // The overlay shows the outline in white up to the rubber point under the mouse.
    HoverImage(90, 80);
    {
        ScopedPixelBuffer overlay;
        ASSERT_TRUE(AllocBgra8Buffer(overlay, View().CanvasWidth(), View().CanvasHeight()));
        std::memset(overlay->data, 0, static_cast<size_t>(overlay->byteCount));
        tool.Draw(overlay, 0);
        for (POINT p : {POINT{10, 10}, POINT{60, 15}, POINT{40, 70}, POINT{13, 10}, POINT{90, 80}}) {
            const POINT c = ImageToCanvas(View(), p);
            const uint8_t* px = Bgra8PixelAddress(overlay, c.x, c.y);
            EXPECT_EQ(px[0] & px[1] & px[2] & px[3], 255) << p.x << "," << p.y;
        }
        EXPECT_EQ(Bgra8PixelAddress(overlay, ImageToCanvas(View(), {100, 20}).x, ImageToCanvas(View(), {100, 20}).y)[3], 0);
    }
    ClickImage(12, 12);
    EXPECT_FALSE(tool.Drawing());
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{10, 10}, {60, 15}, {40, 70}, {13, 10}}));
    EXPECT_TRUE(Outline(tool).empty());

    // Right click: with three vertices the third goes and the rubber point jumps to the click;
    // a double click (Qt's order: press, release, press, double click, release) commits and leaves
    // no outline and no hold on the mouse.
    FreePixelBuffer(&Doc().selection);
    ClickImage(10, 10);
    ClickImage(50, 10);
    ClickImage(50, 50);
    ClickImage(70, 60, Qt::RightButton);
    EXPECT_EQ(Outline(tool), (std::vector<POINT>{{10, 10}, {50, 10}}));
    EXPECT_EQ(tool.CursorPoint(), (POINT{70, 60}));
    ClickImage(30, 60);
    const POINT d = At(30, 60);
    Mouse(QEvent::MouseButtonPress, d.x, d.y, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonDblClick, d.x, d.y, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, d.x, d.y, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(tool.Drawing());
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{10, 10}, {50, 10}, {30, 60}}));
    EXPECT_TRUE(Outline(tool).empty());
    EXPECT_EQ(tool.captured.load(), 0);
    EXPECT_TRUE(window->captureList.empty());

    // Shift snaps edges in new mode: dx 30, dy 9 horizontal; dx 30, dy 12 at 45 degrees; dx 5,
    // dy 30 vertical.
    struct Snap {
        POINT click, want;
    };
    FreePixelBuffer(&Doc().selection);
    ClickImage(20, 20);
    PressKey(Qt::Key_Shift);
    // Shift makes the mode add only while idle: the outline keeps its new mode.
    EXPECT_EQ(tool.Mode(), kSelectionNew);
    const Snap snaps[] = {{{50, 29}, {50, 20}}, {{80, 32}, {80, 50}}, {{85, 80}, {80, 80}}};
    for (const Snap& s : snaps) {
        ClickImage(s.click.x, s.click.y);
        EXPECT_EQ(Outline(tool).back(), s.want) << s.click.x << "," << s.click.y;
    }
    ReleaseKey(Qt::Key_Shift);
    ClickImage(20, 20);
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{20, 20}, {50, 20}, {80, 50}, {80, 80}}));

    // In add mode Shift does not snap.
    PressKey(Qt::Key_Shift);
    EXPECT_EQ(tool.Mode(), kSelectionAdd);
    ClickImage(5, 5);
    ClickImage(35, 14);
    EXPECT_EQ(Outline(tool).back(), (POINT{35, 14}));
    ReleaseKey(Qt::Key_Shift);

    // While the outline holds the mouse, Esc is the way out: the tool goes, its open outline is
    // abandoned, nothing is merged and the mouse is free.
    const Plane before = Selection();
    Key(Qt::Key_Escape);
    EXPECT_EQ(View().currentTool, nullptr);
    EXPECT_TRUE(Outline(tool).empty());
    EXPECT_EQ(tool.captured.load(), 0);
    EXPECT_TRUE(window->captureList.empty());
    EXPECT_EQ(Selection(), before);
}

TEST_F(SelectionToolsTest, PolygonOfTwoVerticesLeavesTheSelectionAndGoesOn)
{
    ASSERT_NE(OpenGrey(), nullptr);
    Choose(kToolPolygonSelect);
    CPolygonSelTool& tool = PolygonSelTool();
    const Plane old = SoftSelection(90);
    SetSelection(old);
    // Ctrl held over the first click: subtract, kept after the key goes up.
    HoverImage(10, 10);
    PressKey(Qt::Key_Control);
    ClickImage(10, 10);
    ReleaseKey(Qt::Key_Control);
    ClickImage(60, 10);
    // A click on the first vertex cannot build a shape of two vertices: nothing changes.
    ClickImage(10, 10);
    EXPECT_EQ(Selection(), old);
    EXPECT_EQ(Outline(tool).size(), 2u);
    EXPECT_FALSE(tool.Drawing());
    // The next click goes on with the same outline, in the mode it was started with.
    ClickImage(60, 60);
    ClickImage(11, 11);
    EXPECT_EQ(Selection(), ReferenceMerge(old, ReferencePolygon(120, 90, {{10, 10}, {60, 10}, {60, 60}}),
                                          kSelectionSubtract));
}

// ------------------------------------------------------------------------------------------------
// Lasso.

TEST_F(SelectionToolsTest, LassoTakesEverySecondPixelAndCommitsOnTheLeftButtonUp)
{
    ASSERT_NE(OpenGrey(), nullptr);
    Choose(kToolFreeSelect);
    CFreeSelTool& tool = FreeSelTool();
    HoverImage(10, 10);
    const POINT start = At(10, 10);
    Press(start.x, start.y);
    for (int x = 11; x <= 20; ++x) {
        const POINT p = At(x, 10);
        Move(p.x, p.y, true);
    }
    EXPECT_EQ(Outline(tool), (std::vector<POINT>{{10, 10}, {12, 10}, {14, 10}, {16, 10}, {18, 10}, {20, 10}}));
    EXPECT_EQ(tool.CursorPoint(), (POINT{20, 10}));
    for (POINT p : {POINT{40, 40}, POINT{10, 50}}) {
        const POINT w = At(p.x, p.y);
        Move(w.x, w.y, true);
    }
    const POINT end = At(10, 50);
    Release(end.x, end.y);
    EXPECT_FALSE(tool.Drawing());
    EXPECT_EQ(tool.captured.load(), 0);
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90,
                                            {{10, 10}, {12, 10}, {14, 10}, {16, 10}, {18, 10}, {20, 10}, {40, 40},
                                             {10, 50}}));

    // The right button starts a lasso too; it follows the mouse until the next left button-up.
    FreePixelBuffer(&Doc().selection);
    const POINT a = At(60, 10), b = At(100, 40), c = At(60, 70);
    Move(a.x, a.y);
    Press(a.x, a.y, Qt::RightButton);
    Release(a.x, a.y, Qt::RightButton);
    Move(b.x, b.y);
    Move(c.x, c.y);
    EXPECT_TRUE(tool.Drawing());
    Release(c.x, c.y);
    EXPECT_EQ(Selection(), ReferencePolygon(120, 90, {{60, 10}, {100, 40}, {60, 70}}));
}

// ------------------------------------------------------------------------------------------------
// Colour range: the formulas.

TEST(EllipsePlaneTest, EqualsTheNineSampleFormulaInsideAndAcrossTheDocumentEdges)
{
    const RECT rects[] = {
        {0, 0, 10, 10},       {3, 7, 4, 8},          {-20, -10, 50, 40},         {5, 5, 200, 60},
        {0, 0, 119, 89},      {30, 40, 31, 80},      {-1000000, 10, 1000000, 20}, {100, 70, 400, 300},
        {500, 500, 600, 600}, {-50, -50, -10, -10},
    };
    for (const RECT& r : rects) {
        ScopedPixelBuffer plane;
        ASSERT_TRUE(BuildEllipsePlane(plane, 120, 90, r));
        EXPECT_EQ(Plane(plane->data, plane->data + plane->byteCount), ReferenceEllipse(120, 90, r))
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    ScopedPixelBuffer none;
    EXPECT_FALSE(BuildEllipsePlane(none, 120, 90, {10, 10, 10, 40}));
    EXPECT_FALSE(BuildEllipsePlane(none, 120, 90, {10, 10, 40, 10}));
}

TEST(ColourRangeFormulaTest, ScoresEqualTheFormulasOnHuesGreysAndLights)
{
    BuildGammaTables();
    std::vector<Bgra16Pixel> pixels;
    // Hues round the circle at several saturations and lightnesses.
    for (int k = 0; k < 36; ++k)
        for (int level : {3000, 20000, 45000, 64000}) {
            const double a = k * 2 * 3.14159265358979 / 36;
            for (double sat : {0.1, 0.6, 1.0}) {
                auto ch = [&](double phase) {
                    const double v = level * (1 + sat * std::cos(a + phase)) / 2;
                    return static_cast<int>(std::clamp(v, 0.0, 65535.0));
                };
                pixels.push_back(Rgb(ch(0), ch(2.0944), ch(4.18879)));
            }
        }
    // Greys, and lights at the lightness-weight boundaries.
    for (int v : {0, 100, 255, 256, 3333, 3334, 8283, 22840, 34244, 59999, 60000, 60001, 65535})
        pixels.push_back(Rgb(v, v, v));
    pixels.push_back(Rgb(65535, 54465, 54465));  // lightness 60000, reddish
    pixels.push_back(Rgb(65535, 65535, 1));
    pixels.push_back(Rgb(65535, 0, 0));
    pixels.push_back(Rgb(3000, 0, 0));

    std::vector<ColourRangeCriteria> criteria;
    for (const ColourRangePreset& preset : kColourRangePresets)
        for (int bands = 0; bands < 8; ++bands) {
            ColourRangeCriteria c;
            c.useHue = 1;
            std::copy(preset.corners, preset.corners + 4, c.corners);
            c.offset = preset.offset;
            c.useHighlight = bands & 1;
            c.useMidtone = (bands >> 1) & 1;
            c.useShadow = (bands >> 2) & 1;
            criteria.push_back(c);
        }
    for (int bands = 1; bands < 8; ++bands) {
        ColourRangeCriteria c;
        c.useHighlight = bands & 1;
        c.useMidtone = (bands >> 1) & 1;
        c.useShadow = (bands >> 2) & 1;
        criteria.push_back(c);
    }
    ColourRangeCriteria defaultBand;
    defaultBand.useHue = 1;  // the bar's own default band
    criteria.push_back(defaultBand);
    ColourRangeCriteria edgeOnly;
    edgeOnly.useEdge = 1;
    criteria.push_back(edgeOnly);
    criteria.push_back(ColourRangeCriteria{});

    std::vector<uint8_t> table(65536);
    for (const ColourRangeCriteria& c : criteria) {
        BuildHueWeightTable(c.corners, c.offset, table.data());
        for (const Bgra16Pixel& p : pixels)
            ASSERT_EQ(ColourRangeValue(p, c, table.data()), ReferenceScore(p, c))
                << p.r << "," << p.g << "," << p.b << " hue " << c.useHue << " offset " << c.offset << " bands "
                << c.useHighlight << c.useMidtone << c.useShadow;
    }

    // The named cases: pure red under "Red" has index 20000 and full weight; grey has no hue score;
    // lightness 65535 weighs 0; a saturated dark red keeps its hue score under "Shadow", a bright one
    // gets nothing.
    ColourRangeCriteria red;
    red.useHue = 1;
    std::copy(kColourRangePresets[0].corners, kColourRangePresets[0].corners + 4, red.corners);
    red.offset = kColourRangePresets[0].offset;
    BuildHueWeightTable(red.corners, red.offset, table.data());
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[65536 - 4096], 255);
    EXPECT_EQ(table[4095], 255);
    EXPECT_EQ(table[32768], 0);
    EXPECT_GT(ColourRangeValue(Rgb(40000, 0, 0), red, table.data()), 200);
    EXPECT_EQ(ColourRangeValue(Rgb(30000, 30000, 30000), red, table.data()), 0);
    EXPECT_EQ(ColourRangeValue(Rgb(65535, 65535, 65535), red, table.data()), 0);
    red.useShadow = 1;
    const ColourRangeCriteria hueOnly = [&] { ColourRangeCriteria c = red; c.useShadow = 0; return c; }();
    EXPECT_EQ(ColourRangeValue(Rgb(9000, 0, 0), red, table.data()), ColourRangeValue(Rgb(9000, 0, 0), hueOnly, table.data()));
    EXPECT_GT(ColourRangeValue(Rgb(9000, 0, 0), red, table.data()), 0);
    EXPECT_EQ(ColourRangeValue(Rgb(40000, 0, 0), red, table.data()), 0);
    // The falling edge ends at 1, the rising one starts at 0.
    BuildHueWeightTable(defaultBand.corners, 0, table.data());
    EXPECT_EQ(table[45999], 1);
    EXPECT_EQ(table[35000], 0);
    EXPECT_EQ(table[46000], 0);
}

TEST(ColourRangeFormulaTest, EdgeStrengthAndLayersPartlyOffTheCanvas)
{
    BuildGammaTables();
    COVDoc doc;
    ScopedPixelBuffer base;
    ASSERT_TRUE(AllocBgra16Buffer(base, 40, 30));
    for (int i = 0; i < 40 * 30; ++i)
        Bgra16Pixels(base)[i] = Rgb(20000, 20000, 20000);
    ASSERT_TRUE(doc.AddLayer(base, u"base", -1));
    doc.width = 40;
    doc.height = 30;
    doc.SetCurrentLayer(0);
    ColourRangeCriteria edge;
    edge.useEdge = 1;
    ScopedPixelBuffer mask;
    // A flat layer has no edges.
    ASSERT_TRUE(ComputeColourRangeMask(doc, edge, mask));
    EXPECT_TRUE(std::all_of(mask->data, mask->data + mask->byteCount, [](uint8_t v) { return v == 0; }));

    // A layer lying over the right edge with a vertical step: only its on-canvas part counts, its
    // box's border is 0 and the step shows its luma difference.
    ScopedPixelBuffer step;
    ASSERT_TRUE(AllocBgra16Buffer(step, 20, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            Bgra16Row(step, y)[x] = x < 4 ? Rgb(0, 0, 0) : Rgb(65535, 65535, 65535);
    ASSERT_TRUE(doc.AddLayer(step, u"step", -1));
    COVLayer* layer = doc.GetLayer(1);
    layer->x = 30;
    layer->y = 5;
    doc.SetCurrentLayer(1);
    ASSERT_TRUE(ComputeColourRangeMask(doc, edge, mask));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t v = mask->data[y * 40 + x];
            const bool inner = x >= 31 && x <= 38 && y >= 6 && y <= 13;
            const bool onStep = x == 33 || x == 34;  // neighbours on both sides of the step
            EXPECT_EQ(v, inner && onStep ? 255 : 0) << x << "," << y;
        }
    // Without the edge the whole on-canvas part of the layer scores, nothing else.
    ColourRangeCriteria highlight;
    highlight.useHighlight = 1;
    ASSERT_TRUE(ComputeColourRangeMask(doc, highlight, mask));
    EXPECT_EQ(mask->data[5 * 40 + 39], 255);
    EXPECT_EQ(mask->data[5 * 40 + 30], 0);   // black: no highlight
    EXPECT_EQ(mask->data[4 * 40 + 39], 0);   // above the layer
    EXPECT_EQ(mask->data[15 * 40 + 39], 0);  // below it

    doc.ClearLayers();
    EXPECT_FALSE(ComputeColourRangeMask(doc, highlight, mask));
}

// ------------------------------------------------------------------------------------------------
// Colour range: the dialog.

class ColourRangeDialogTest : public SelectionToolsTest {
protected:
    // Hues across the width, lightness down the height, and a grey column at the left.
    static Bgra16Pixel Photo(int x, int y)
    {
        if (x < 8)
            return Rgb(y * 700, y * 700, y * 700);
        const double a = (x - 8) * 2 * 3.14159265358979 / 72;
        const double level = 2000 + y * 1400;
        auto ch = [&](double phase) { return static_cast<int>(std::clamp(level * (1 + std::cos(a + phase)) / 2, 0.0, 65535.0)); };
        return Rgb(ch(0), ch(2.0944), ch(4.18879));
    }
    void SetUp() override
    {
        SelectionToolsTest::SetUp();
        ASSERT_NE(OpenPhoto(80, 46, Photo), nullptr);
        services.colourRangeTarget = [this] {
            ColourRangeTarget t;
            t.doc = &Doc();
            t.storeMask = [this](const char16_t* name) { return page->maskPage.StoreDocMask(name); };
            return t;
        };
    }
    CSelColorDlg* Dialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSelColorDlg*>(window->popupStack.front());
    }
    CSMessageDlg* Box()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }
    void ClickControl(CDialogSprite* dialog, int id)
    {
        CSprite* control = dialog->GetControl(id);
        ASSERT_NE(control, nullptr) << id;
        POINT p;
        control->PointToWindow(&p, {control->Width() / 2, control->Height() / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    // Posts a click on a control: it arrives once the action that posts it has returned, so that a
    // dialog it opens runs its loop under the script, not inside the script's step.
    void PostClick(CDialogSprite* dialog, int id)
    {
        CSprite* control = dialog->GetControl(id);
        ASSERT_NE(control, nullptr) << id;
        POINT p;
        control->PointToWindow(&p, {control->Width() / 2, control->Height() / 2});
        pointer = {p.x, p.y};
        const QPointF at(p.x, p.y), beside(p.x + 1, p.y);
        QCoreApplication::postEvent(
            native, new QMouseEvent(QEvent::MouseMove, beside, beside, Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(native,
                                    new QMouseEvent(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QMouseEvent(QEvent::MouseButtonPress, at, at, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QMouseEvent(QEvent::MouseButtonRelease, at, at, Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
    }
    // Opens the preset menu with its button and takes the item of that letter.
    void ChoosePreset(CSelColorDlg* d, const char16_t* letter)
    {
        ClickControl(d, kRangePresetButton);
        ASSERT_FALSE(window->popupStack.empty());
        ASSERT_EQ(window->popupStack.back(), &d->PresetMenu());
        const int index = d->PresetMenu().FindItem(letter, 0);
        ASSERT_GE(index, 0);
        d->PresetMenu().FinishChoice(index, false);
    }
    bool Checked(CDialogSprite* dialog, int id)
    {
        auto* box = dynamic_cast<CSCheckBox*>(dialog->GetControl(id));
        return box && box->checked.load();
    }
    // The expected mask: the reference score of every pixel of the layer.
    Plane ReferenceMask(const ColourRangeCriteria& c)
    {
        Plane out(static_cast<size_t>(Doc().width) * Doc().height);
        for (int y = 0; y < Doc().height; ++y)
            for (int x = 0; x < Doc().width; ++x)
                out[static_cast<size_t>(y) * Doc().width + x] = static_cast<uint8_t>(ReferenceScore(Photo(x, y), c));
        return out;
    }
};

TEST_F(ColourRangeDialogTest, PresetAndBandsPreviewAndAddToTheSelection)
{
    const Plane old = SoftSelection(100);
    SetSelection(old);
    Choose(kToolRectSelect);  // the colour range leaves no tool, whatever was selected
    std::vector<std::u16string> boxes;
    int previews = 0;
    bool edgeCleared = false, presetChecks = false;
    int tickPreviews = 0;
    Plane previewGrey;
    ScriptedResponder script;
    script.When([this] { return Dialog() != nullptr; },
                [&] {
                    CSelColorDlg* d = Dialog();
                    // OK with nothing checked says so and stays.
                    PostClick(d, 1);
                })
        .When([&] { return Box() != nullptr; },
              [&] {
                  boxes.push_back(Box()->text);
                  Box()->EndDialog(1);
              })
        .When([this] { return Dialog() != nullptr && Box() == nullptr; },
              [&] {
                  CSelColorDlg* d = Dialog();
                  // A preset checks the hue range (skin: and midtones) and clears the edge.
                  ClickControl(d, kRangeEdgeCheck);
                  ChoosePreset(d, u"S");
              })
        .When([this] { return Dialog() && Dialog()->Criteria().useHue; },
              [&] {
                  CSelColorDlg* d = Dialog();
                  presetChecks = Checked(d, kRangeHueCheck) && Checked(d, kRangeMidtoneCheck) &&
                                 !Checked(d, kRangeEdgeCheck) && d->RangeBar().offset.load() == 18204;
                  // The edge check box clears the four criteria.
                  ClickControl(d, kRangeEdgeCheck);
                  edgeCleared = !Checked(d, kRangeHueCheck) && !Checked(d, kRangeMidtoneCheck) && !d->Criteria().useHue;
                  ClickControl(d, kRangeEdgeCheck);
                  // Red with shadows, added to the selection, previewed as a mask.
                  ChoosePreset(d, u"R");
              })
        // The preset's change reaches the preview with the dialog's periodic tick.
        .When([this] { return Dialog() && Dialog()->Criteria().useHue && !Dialog()->Criteria().useMidtone; },
              [&] {
                  CSelColorDlg* d = Dialog();
                  Frames(kRangeTickFrames + 1);
                  tickPreviews = d->PreviewPending() ? 0 : d->PreviewsRendered();
                  ClickControl(d, kRangeShadowCheck);
                  ClickControl(d, kRangeAddRadio);
                  ClickControl(d, kRangeMaskStyleRadio);
                  previews = d->PreviewsRendered();
              })
        .When([this] { return Dialog() && !Dialog()->PreviewPending() && Dialog()->PreviewsRendered() > 0; },
              [&] {
                  const PixelBuffer& shown = *Dialog()->PreviewImage();
                  for (int32_t i = 0; i + 3 < shown.byteCount; i += 4)
                      previewGrey.push_back(shown.data[i]);
                  ClickControl(Dialog(), 1);
              });
    const auto guard = Deadline();
    ClickItem(page->toolPage.panel, kToolColourRange);
    EXPECT_TRUE(script.Done()) << script.Acted();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(u"atleastonesel"));
    EXPECT_TRUE(presetChecks);
    EXPECT_TRUE(edgeCleared);
    EXPECT_GT(tickPreviews, 0);
    EXPECT_GT(previews, tickPreviews);
    EXPECT_EQ(View().currentTool, nullptr);

    ColourRangeCriteria c;
    c.useHue = 1;
    c.useShadow = 1;
    std::copy(kColourRangePresets[0].corners, kColourRangePresets[0].corners + 4, c.corners);
    c.offset = kColourRangePresets[0].offset;
    const Plane mask = ReferenceMask(c);
    EXPECT_TRUE(std::any_of(mask.begin(), mask.end(), [](uint8_t v) { return v > 100; }));
    EXPECT_EQ(Selection(), ReferenceMerge(old, mask, kSelectionAdd));
    // The mask preview of an opaque layer shows the mask itself as grey levels.
    EXPECT_EQ(previewGrey, mask);
    const DocMask* last = StoredMask(Text(u"Lastarea"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->mask.data[0], 100);
}

TEST_F(ColourRangeDialogTest, CurrentAreaSubtractAndCancel)
{
    struct Case {
        const char* name;
        bool withSelection;
        int fromRadio;
        int thenRadio;
        int mode;
    };
    const Case cases[] = {
        // The selected area restricts the mask before it is subtracted.
        {"current area, subtract", true, kRangeSelectedRadio, kRangeSubtractRadio, kSelectionSubtract},
        // With no selection the current area is everything, and subtracting makes the mask the
        // selection.
        {"no selection, subtract", false, kRangeSelectedRadio, kRangeSubtractRadio, kSelectionSubtract},
        {"replace", true, kRangeAllRadio, kRangeReplaceRadio, kSelectionNew},
    };
    ColourRangeCriteria c;
    c.useMidtone = 1;
    c.useHighlight = 1;
    const Plane mask = ReferenceMask(c);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Plane old = k.withSelection ? SoftSelection(180) : Plane();
        if (k.withSelection)
            SetSelection(old);
        else
            FreePixelBuffer(&Doc().selection);
        ScriptedResponder script;
        script.When([this] { return Dialog() != nullptr; },
                    [&] {
                        CSelColorDlg* d = Dialog();
                        ClickControl(d, kRangeMidtoneCheck);
                        ClickControl(d, kRangeHighlightCheck);
                        ClickControl(d, k.fromRadio);
                        ClickControl(d, k.thenRadio);
                        ClickControl(d, 1);
                    });
        const auto guard = Deadline();
        ClickItem(page->toolPage.panel, kToolColourRange);
        ASSERT_TRUE(script.Done());
        Plane restricted = mask;
        if (k.withSelection && k.fromRadio == kRangeSelectedRadio)
            for (size_t i = 0; i < restricted.size(); ++i)
                restricted[i] = static_cast<uint8_t>(old[i] * restricted[i] / 255);
        EXPECT_EQ(Selection(), ReferenceMerge(old, restricted, k.mode));
    }
    // Cancel changes nothing.
    const Plane before = Selection();
    const size_t masks = Doc().masks.size();
    ScriptedResponder script;
    script.When([this] { return Dialog() != nullptr; },
                [&] {
                    ClickControl(Dialog(), kRangeShadowCheck);
                    ClickControl(Dialog(), 2);
                });
    const auto guard = Deadline();
    ClickItem(page->toolPage.panel, kToolColourRange);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(Selection(), before);
    EXPECT_EQ(Doc().masks.size(), masks);

    // Without a document to work on the button says so.
    services.colourRangeTarget = [] { return ColourRangeTarget{}; };
    std::vector<std::u16string> shown;
    ScriptedResponder answer;
    answer.When([this] { return Box() != nullptr; },
                [&] {
                    shown.push_back(Box()->text);
                    Box()->EndDialog(1);
                });
    ClickItem(page->toolPage.panel, kToolColourRange);
    EXPECT_EQ(shown, std::vector<std::u16string>{Text(u"errselcolor")});
    EXPECT_EQ(Selection(), before);
}

}  // namespace
}  // namespace selection_tools_test
