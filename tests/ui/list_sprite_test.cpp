// The item list under real Qt mouse and key events: clicks with Ctrl and Shift, the 5-px click rule,
// the rubber band, drag scrolling, keys, the hover fade and its stale messages, gliding tiles,
// labels cut with dots, tiles wider than the list, and item pictures.
#include "ui/list_sprite.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/random15.h"
#include "widget_test_window.h"

namespace list_sprite_test {
namespace {

// Every character 2 px wide: labels of exact widths.
class NarrowTextRenderer : public TextRenderer {
public:
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        *width = static_cast<int>(text.size()) * 2;
        *height = font.size;
        return true;
    }
    bool Draw(const TextFont&, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        std::memset(coverage, 0, static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width && x < static_cast<int>(text.size()) * 2; ++x)
                coverage[y * width + x] = 255;
        return true;
    }
};

class RecordingList : public CListSprite {
public:
    void OnItemHover(CListItem* item, bool full) override { hovers.push_back({item, full}); }
    std::vector<std::pair<CListItem*, bool>> hovers;
};

// Counts how often the list takes a worker's picture locks and how deep they are held.
class CountingWriters final : public ListPictureWriters {
public:
    void LockWriters() override
    {
        mutex.lock();
        ++locks;
        ++depth;
    }
    void UnlockWriters() override
    {
        --depth;
        mutex.unlock();
    }
    std::recursive_mutex mutex;
    std::atomic<int> locks{0};
    std::atomic<int> depth{0};
};

constexpr RECT kListRect{10, 10, 250, 310};  // 240 x 300: medium tiles in two columns, three rows shown

class ListTest : public WidgetTest {
protected:
    void SetUp() override
    {
        height_ = 400;
        WidgetTest::SetUp();
        ASSERT_TRUE(AllocBgra8Buffer(picture, 120, 80));
        for (int i = 0; i < 120 * 80; ++i) {
            const uint8_t red[4] = {0, 0, 255, 255};
            std::memcpy(picture->data + 4 * i, red, 4);
        }
        AddChild(background, list, kListRect);
        list.SetRect(kListRect.left, kListRect.top, 240, 300);
        list.animate = 0;
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(list.AddItem((u"item " + std::u16string(1, char16_t(u'0' + i))).c_str(), picture, i), i);
        list.SetViewMode(3);
        Frame();
        window->router.SetFocusSprite(&list, false);
    }
    // The centre of item i's tile in window coordinates (scroll offset applied).
    POINT Centre(int i)
    {
        const CListItem* item = list.Item(i);
        return {kListRect.left + item->currentX + item->width / 2,
                kListRect.top + item->currentY - list.ScrollY() + item->height / 2};
    }
    void ClickWith(POINT p, Qt::KeyboardModifiers mods, int dx = 0, int dy = 0)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(p.x, p.y), QPointF(p.x, p.y), Qt::LeftButton, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(native, &press);
        PumpMessagesUntilIdle();
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p.x + dx, p.y + dy), QPointF(p.x + dx, p.y + dy),
                            Qt::LeftButton, Qt::NoButton, mods);
        QCoreApplication::sendEvent(native, &release);
        PumpMessagesUntilIdle();
    }
    void ModifiedKey(int qtKey, int modifierKey)
    {
        QKeyEvent down(QEvent::KeyPress, modifierKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &down);
        Key(qtKey);
        QKeyEvent up(QEvent::KeyRelease, modifierKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &up);
        PumpMessagesUntilIdle();
    }
    std::set<int> Selected()
    {
        std::set<int> s;
        for (int i = 0; i < list.ItemCount(); ++i)
            if (list.Item(i)->selected)
                s.insert(i);
        return s;
    }
    std::vector<SpriteMessage> Messages(int code)
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : background.Received())
            if (m.message == code && m.sender == &list)
                found.push_back(m);
        return found;
    }

    ScopedPixelBuffer picture;
    RecordingList list;
};

TEST_F(ListTest, ClicksWithCtrlAndShiftAndTheFivePixelRule)
{
    ASSERT_EQ(list.Columns(), 2);
    ClickWith(Centre(0), Qt::NoModifier);
    EXPECT_EQ(Selected(), (std::set<int>{0}));
    ASSERT_EQ(Messages(SM_LIST_SELECTION).size(), 1u);
    EXPECT_EQ(Messages(SM_LIST_SELECTION)[0].wparam, 0);
    EXPECT_EQ(Messages(SM_LIST_SELECTION)[0].lparam, reinterpret_cast<int64_t>(list.Item(0)));

    ClickWith(Centre(3), Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::set<int>{0, 3}));
    ClickWith(Centre(2), Qt::ShiftModifier);  // from the first selected item before it
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 3}));
    const size_t before = Messages(SM_LIST_SELECTION).size();
    ClickWith(Centre(1), Qt::NoModifier);  // already selected: nothing, not even a message
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(Messages(SM_LIST_SELECTION).size(), before);

    // Inside a tile's 5-px rim there is no item: a plain click there clears.
    const POINT rim{kListRect.left + 112, kListRect.top + 50};
    ClickWith(rim, Qt::NoModifier);
    EXPECT_TRUE(Selected().empty());
    // Shift with a selection only after the index: up to just before it.
    ClickWith(Centre(3), Qt::ControlModifier);
    ClickWith(Centre(1), Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::set<int>{1, 2, 3}));
    ClickWith(rim, Qt::NoModifier);
    // Shift with nothing selected anywhere: the item alone.
    ClickWith(Centre(2), Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::set<int>{2}));

    // A release 5 px away is no click; 4 px away still is.
    ClickWith(Centre(0), Qt::NoModifier, 5, 0);
    EXPECT_EQ(Selected(), (std::set<int>{2}));
    ClickWith(Centre(0), Qt::NoModifier, 4, 4);
    EXPECT_EQ(Selected(), (std::set<int>{0}));

    // A double click reports the item under the point, and -1 over empty space.
    Mouse(QEvent::MouseButtonDblClick, Centre(1).x, Centre(1).y, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonDblClick, rim.x, rim.y, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(Messages(SM_LIST_ACTIVATE).size(), 2u);
    EXPECT_EQ(Messages(SM_LIST_ACTIVATE)[0].wparam, 1);
    EXPECT_EQ(Messages(SM_LIST_ACTIVATE)[1].wparam, -1);
    EXPECT_EQ(Messages(SM_LIST_ACTIVATE)[1].lparam, 0);
}

TEST_F(ListTest, RubberBandSelectsByTileCentreAndDragScrolls)
{
    const size_t messages = Messages(SM_LIST_SELECTION).size();
    Move(kListRect.left + 5, kListRect.top + 5);
    Press(kListRect.left + 5, kListRect.top + 5);
    Move(kListRect.left + 40, kListRect.top + 100, true);  // 35 px sideways: still a press
    EXPECT_EQ(list.PressState(), 1);
    Move(kListRect.left + 200, kListRect.top + 140, true);
    EXPECT_EQ(list.PressState(), 2);
    EXPECT_EQ(list.RubberBand().right, 200);
    EXPECT_EQ(Selected(), (std::set<int>{0, 1}));  // centres (55, 65) and (165, 65); (55, 195) is out
    Frame();
    // The band's grey outline.
    EXPECT_GT(PixelAt(&list.backBuffer, 100, 140).r, 100);
    Release(kListRect.left + 200, kListRect.top + 140);
    EXPECT_EQ(list.PressState(), 0);
    EXPECT_EQ(Selected(), (std::set<int>{0, 1}));
    EXPECT_EQ(Messages(SM_LIST_SELECTION).size(), messages);  // a band sends nothing

    // Up and down within 49 px sideways drags the content; the release is far from the press.
    Move(kListRect.left + 60, kListRect.top + 150);
    Press(kListRect.left + 60, kListRect.top + 150);
    Move(kListRect.left + 62, kListRect.top + 100, true);
    EXPECT_EQ(list.ScrollY(), 50);
    Move(kListRect.left + 62, kListRect.top + 5, true);  // clamped to the content
    EXPECT_EQ(list.ScrollY(), 390 - 300);
    Release(kListRect.left + 62, kListRect.top + 5);
    EXPECT_EQ(Selected(), (std::set<int>{0, 1}));

    // The wheel scrolls by its delta in pixels, within the content.
    Wheel(kListRect.left + 60, kListRect.top + 50, 120);
    EXPECT_EQ(list.ScrollY(), 0);
    Wheel(kListRect.left + 60, kListRect.top + 50, -60);
    EXPECT_EQ(list.ScrollY(), 60);
}

TEST_F(ListTest, KeysMoveTheHotItemAndOnlyEnterAndSpaceSelect)
{
    Key(Qt::Key_Down);  // from no hot item: the first
    EXPECT_EQ(list.HotItem(), 0);
    struct Step {
        int key;
        int hot;
    };
    // Two columns; a page is 2 x 300 / 130 = 4 items.
    const Step steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 3}, {Qt::Key_PageDown, 5}, {Qt::Key_Down, 5},
                          {Qt::Key_PageUp, 1}, {Qt::Key_Down, 3}, {Qt::Key_Up, 1},      {Qt::Key_Left, 0},
                          {Qt::Key_Left, 0},   {Qt::Key_End, 5},  {Qt::Key_Home, 0}};
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(list.HotItem(), s.hot) << s.key;
    }
    EXPECT_TRUE(Selected().empty());
    Key(Qt::Key_End);
    EXPECT_EQ(list.ScrollY(), 390 - 300);  // the last row's bottom at the view's bottom
    Key(Qt::Key_Home);
    EXPECT_EQ(list.ScrollY(), 0);

    Key(Qt::Key_Return, "\r");
    EXPECT_EQ(Selected(), (std::set<int>{0}));
    ASSERT_EQ(Messages(SM_LIST_ACTIVATE).size(), 1u);
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    ModifiedKey(Qt::Key_Return, Qt::Key_Shift);
    EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2}));
    ModifiedKey(Qt::Key_Return, Qt::Key_Control);
    EXPECT_EQ(Selected(), (std::set<int>{0, 1}));
    EXPECT_EQ(Messages(SM_LIST_ACTIVATE).size(), 1u);
    Key(Qt::Key_Space, " ");
    EXPECT_EQ(Selected(), (std::set<int>{2}));
}

TEST_F(ListTest, HoverRisesFrom64To220AndStaleHoverMessagesAreDropped)
{
    Move(Centre(0).x, Centre(0).y);
    ASSERT_EQ(list.HotItem(), 0);
    const int levels[] = {64, 78, 92, 106, 120, 134, 148, 162, 176, 190, 204, 218, 220};
    for (int level : levels) {
        Frame();
        ASSERT_EQ(list.Item(0)->hoverAlpha, level);
    }
    ASSERT_EQ(list.hovers.size(), 1u);
    EXPECT_EQ(list.hovers[0], (std::pair<CListItem*, bool>{list.Item(0), true}));
    // Leaving onto the rim: no hot item; the fade halves and reports the start of it.
    Move(kListRect.left + 112, kListRect.top + 50);
    EXPECT_EQ(list.HotItem(), -1);
    Frame();
    EXPECT_EQ(list.Item(0)->hoverAlpha, 110);
    ASSERT_EQ(list.hovers.size(), 2u);
    EXPECT_FALSE(list.hovers[1].second);

    // Items deleted before the posted hover arrives: the message names no item of the list.
    Move(Centre(1).x, Centre(1).y);
    for (int i = 0; i < 12; ++i)
        Frame();
    const int hot = list.HotItem();
    ASSERT_EQ(hot, 1);
    list.Render(clock.now.load() + 50);  // posts the full-hover message
    list.DeleteAllItems();
    PumpMessagesUntilIdle();
    EXPECT_EQ(list.hovers.size(), 2u);
    EXPECT_EQ(list.HotItem(), -1);
}

TEST_F(ListTest, OnlyDiagonalMovesGlide)
{
    list.animate = 1;
    list.SetViewMode(2);  // one column of 240 x 60
    SeedRandom15(7);
    ASSERT_GT(list.AnimateLayout(), 0);
    const CListItem* sideways = list.Item(1);  // (110, 0) -> (0, 60)
    const CListItem* down = list.Item(2);      // (0, 130) -> (0, 120): same x
    EXPECT_EQ(down->currentY, 120);
    EXPECT_GT(sideways->currentX, 0);
    EXPECT_LT(sideways->currentX, 110);
    EXPECT_GT(sideways->currentY, 0);
    EXPECT_LT(sideways->currentY, 60);
    for (int i = 0; i < 50 && list.AnimateLayout() > 0; ++i) {
    }
    EXPECT_EQ(sideways->currentX, 0);
    EXPECT_EQ(sideways->currentY, 60);
}

TEST_F(ListTest, LabelsCutWithDotsAndWideTilesStayInsideTheBuffer)
{
    NarrowTextRenderer narrow;
    Resources.painter.SetTextRenderer(&narrow);
    list.DeleteAllItems();
    // 47 characters: 94 px, exactly the space between the label margins of a 110-px tile.
    list.labelInset = -2;
    ASSERT_EQ(list.AddItem(std::u16string(47, u'x').c_str(), picture, 0), 0);
    ASSERT_EQ(list.AddItem(u"short", picture, 0), 1);
    list.SetViewMode(3);
    Frame();
    const CListItem* item = list.Item(0);
    ASSERT_EQ(item->labelImage.width, 94);
    EXPECT_EQ(item->labelCut, 0);
    const int y = 130 - 13 - 4;  // label top
    // Moved toward grey 183 by coverage / 256, up to right - 16.
    EXPECT_EQ(PixelAt(&list.backBuffer, 8, y), (Bgra{182, 182, 182, 255}));
    EXPECT_EQ(PixelAt(&list.backBuffer, 110 - 17, y), (Bgra{182, 182, 182, 255}));
    EXPECT_LT(PixelAt(&list.backBuffer, 110 - 16, y).r, 100);
    EXPECT_EQ(PixelAt(&list.backBuffer, 110 - 14, y + 12), (Bgra{183, 183, 183, 255}));
    EXPECT_EQ(PixelAt(&list.backBuffer, 110 - 10, y + 12), (Bgra{183, 183, 183, 255}));
    EXPECT_LT(PixelAt(&list.backBuffer, 110 - 12, y + 12).r, 100);
    // A short label is centred through its coverage.
    EXPECT_EQ(PixelAt(&list.backBuffer, 110 + 50, y).r, 183);
    EXPECT_NE(PixelAt(&list.backBuffer, 110 + 49, y).r, 183);

    // A 210-px tile in a 150-px list: reflection rows and label dots are clipped, not wrapped
    // into the next row.
    RecordingList small;
    AddChild(background, small, {0, 0, 150, 230});
    small.SetRect(0, 0, 150, 230);
    small.animate = 0;
    ASSERT_EQ(small.AddItem(std::u16string(60, u'y').c_str(), picture, 0), 0);
    small.SetViewMode(4);
    Frame();
    EXPECT_EQ(PixelAt(&small.backBuffer, 2, 225), (Bgra{0, 0, 0, 255}));
    EXPECT_EQ(PixelAt(&small.backBuffer, 46, 226), (Bgra{0, 0, 0, 255}));
    EXPECT_EQ(PixelAt(&small.backBuffer, 50, 226), (Bgra{0, 0, 0, 255}));
    EXPECT_GT(PixelAt(&small.backBuffer, 100, 205).r, 100);  // the picture is there
    Resources.painter.SetTextRenderer(&text);
}

TEST_F(ListTest, ItemPicturesCropScaleAndBrightenTheirBorder)
{
    ScopedPixelBuffer halves;
    ASSERT_TRUE(AllocBgra8Buffer(halves, 300, 200));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const uint8_t px[4] = {uint8_t(x < 150 ? 0 : 200), 0, uint8_t(x < 150 ? 200 : 0), 255};
            std::memcpy(Bgra8PixelAddress(halves, x, y), px, 4);
        }
    CListItem own;
    ASSERT_TRUE(CopyBgra8Buffer(&own.image, halves));
    const PixelBuffer* square = own.GetImage(100, true);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(square->width, 100);
    EXPECT_EQ(square->height, 100);
    EXPECT_EQ(PixelAt(square, 25, 50), (Bgra{0, 0, 200, 255}));  // the centred 200 x 200 crop
    EXPECT_EQ(PixelAt(square, 75, 50), (Bgra{200, 0, 0, 255}));
    EXPECT_EQ(PixelAt(square, 0, 50), (Bgra{64, 64, 214, 255}));  // (3c + 256) / 4 on the border
    EXPECT_EQ(own.GetImage(100, true), square);                   // cached

    CListItem shared;
    shared.sharedImage = halves;
    const PixelBuffer* whole = shared.GetImage(200, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->width, 200);
    EXPECT_EQ(whole->height, 133);
    EXPECT_EQ(PixelAt(whole, 0, 50), (Bgra{0, 0, 200, 255}));  // no border on a shared picture
    EXPECT_EQ(shared.GetImage(0, false), nullptr);
    CListItem empty;
    EXPECT_EQ(empty.GetImage(100, true), nullptr);
}

// Pictures a worker writes are read and freed only under the worker's locks: the list hands its
// writers to every item it adds, drawing a tile's picture holds them, and so does deleting items.
TEST_F(ListTest, PictureWritersAreHeldWhilePicturesAreReadAndFreed)
{
    CountingWriters writers;
    list.DeleteAllItems();
    EXPECT_EQ(writers.locks, 0);  // a list without writers takes none
    list.pictureWriters = &writers;
    ASSERT_EQ(list.AddItem(u"photo", picture, 0), 0);
    EXPECT_EQ(list.Item(0)->pictureWriters, &writers);
    list.SetViewMode(3);
    Frame();
    EXPECT_GT(writers.locks, 0);
    EXPECT_EQ(writers.depth, 0);
    const int afterDraw = writers.locks;
    {
        // While a worker holds its lock, nobody else gets the writers.
        std::lock_guard<std::recursive_mutex> worker(writers.mutex);
        std::atomic<bool> deleted{false};
        std::thread other([&] {
            list.DeleteAllItems();
            deleted = true;
        });
        EXPECT_FALSE(deleted.load());
        writers.mutex.unlock();
        other.join();
        writers.mutex.lock();
        EXPECT_TRUE(deleted.load());
    }
    EXPECT_EQ(writers.locks, afterDraw + 1);
    EXPECT_EQ(writers.depth, 0);
    EXPECT_EQ(list.ItemCount(), 0);
    list.pictureWriters = nullptr;
}

// A long list scrolled a wheel notch a frame draws only the rows in view, yet every frame shows
// what a list drawn whole at that place shows; tiles that left the view drop their labels, and
// hit tests find the same items as a walk over every tile.
TEST_F(ListTest, ScrolledFramesMatchAWholeDrawAndFreeWhatLeftTheView)
{
    const auto fill = [&](CListSprite& target) {
        target.DeleteAllItems();
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(target.AddItem((u"photo " + std::u16string(1, char16_t(u'a' + i % 26))).c_str(), picture, i), i);
        target.SetViewMode(3);
        target.Layout(true);
    };
    ASSERT_NO_FATAL_FAILURE(fill(list));
    list.Item(3)->selected = 1;
    Frame();
    ASSERT_NE(list.Item(0)->labelImage.data, nullptr);
    for (int step = 0; step < 12; ++step) {
        list.OnMouseWheel({10, 10}, -120);
        Frame();
    }
    const int scrolled = list.ScrollY();
    ASSERT_EQ(scrolled, 12 * 120);
    EXPECT_EQ(list.Item(0)->onScreen, 0);
    EXPECT_EQ(list.Item(0)->labelImage.data, nullptr);
    const int firstShown = scrolled / 130 * list.Columns();
    EXPECT_EQ(list.Item(firstShown)->onScreen, 1);
    EXPECT_NE(list.Item(firstShown)->labelImage.data, nullptr);
    EXPECT_EQ(list.Item(firstShown + 6)->onScreen, 0);  // the row below the view

    RecordingList whole;
    AddChild(background, whole, kListRect);
    whole.SetRect(kListRect.left, kListRect.top, 240, 300);
    whole.animate = 0;
    ASSERT_NO_FATAL_FAILURE(fill(whole));
    whole.Item(3)->selected = 1;
    whole.scrollY = scrolled;
    whole.UpdateScrollBar();
    // Before its first frame the whole list has no settled grid: its hit tests walk every tile.
    for (int y = -3; y < 303; y += 7)
        for (int x = -3; x < 243; x += 5)
            ASSERT_EQ(list.ItemFromPoint({x, y}), whole.ItemFromPoint({x, y})) << x << "," << y;
    Frame();
    ASSERT_EQ(list.backBuffer.byteCount, whole.backBuffer.byteCount);
    EXPECT_EQ(std::memcmp(list.backBuffer.data, whole.backBuffer.data, static_cast<size_t>(list.backBuffer.byteCount)), 0);
    // Back to the top: the selected tile is drawn as selected again.
    list.OnMouseWheel({10, 10}, 120 * 20);
    whole.OnMouseWheel({10, 10}, 120 * 20);
    Frame();
    EXPECT_EQ(list.ScrollY(), 0);
    EXPECT_EQ(std::memcmp(list.backBuffer.data, whole.backBuffer.data, static_cast<size_t>(list.backBuffer.byteCount)), 0);
    background.RemoveChild(&whole);
}

// A list over a grey background with a picture fixed in the view's bottom-right corner, as the
// album's camera is; it counts the tiles it draws.
class FixedCornerList : public CListSprite {
public:
    void ClearBackground(const RECT& area) override
    {
        const RECT corner = FixedBackgroundRect();
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
                const bool inCorner = x >= corner.left && x < corner.right && y >= corner.top && y < corner.bottom;
                p[0] = inCorner ? static_cast<uint8_t>(x * 5) : 30;
                p[1] = inCorner ? static_cast<uint8_t>(y * 7) : 30;
                p[2] = 30;
                p[3] = 255;
            }
    }
    RECT FixedBackgroundRect() override { return {Width() - 70, Height() - 50, Width(), Height()}; }
    bool DrawItem(CListItem* item) override
    {
        const bool drawn = CListSprite::DrawItem(item);
        tilesDrawn += drawn ? 1 : 0;
        return drawn;
    }
    int tilesDrawn = 0;
};

// Scroll steps move the drawn tiles and draw only what the move cannot give, yet every frame is
// the one a whole draw makes: steps of every size both ways (rows half in view, reflections
// reading from above the view, the fixed corner), a thumbnail arriving and the hot item moving in
// the middle of a scroll.
TEST_F(ListTest, ScrollStepsDrawOnlyWhatTheMoveCannotGiveYetMatchAWholeDraw)
{
    FixedCornerList moved, whole;
    for (FixedCornerList* target : {&moved, &whole}) {
        AddChild(background, *target, kListRect);
        target->SetRect(kListRect.left, kListRect.top, 240, 300);
        target->animate = 0;
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(target->AddItem((u"photo " + std::u16string(1, char16_t(u'a' + i % 26))).c_str(), picture, i), i);
        target->Item(5)->selected = 1;
        target->SetViewMode(3);
        target->Layout(true);
    }
    Frame();
    ASSERT_EQ(moved.Columns(), 2);
    ScopedPixelBuffer blue;
    ASSERT_TRUE(AllocBgra8Buffer(blue, 90, 120));
    for (int i = 0; i < 90 * 120; ++i) {
        const uint8_t colour[4] = {255, static_cast<uint8_t>(i), 0, static_cast<uint8_t>(i % 3 ? 255 : 90)};
        std::memcpy(blue->data + 4 * i, colour, 4);
    }

    // A small step uncovers part of one row: its two tiles and the tile the corner picture was
    // carried into are drawn again, of six in view.
    moved.tilesDrawn = 0;
    whole.tilesDrawn = 0;
    moved.OnMouseWheel({10, 10}, -10);
    whole.OnMouseWheel({10, 10}, -10);
    whole.dirty = 1;
    Frame();
    EXPECT_LE(moved.tilesDrawn, 3);
    EXPECT_EQ(whole.tilesDrawn, 6);
    EXPECT_EQ(std::memcmp(moved.backBuffer.data, whole.backBuffer.data, static_cast<size_t>(moved.backBuffer.byteCount)), 0);

    const int steps[] = {-7, -120, -33, -129, -1, 64, -250, 13, -299, -17, 300, -131, -120, 240, -5, -400};
    for (int k = 0; k < static_cast<int>(std::size(steps)); ++k) {
        if (k == 3 || k == 9) {
            // The pointer rests on a tile in view: its hover background starts to grow.
            const int hot = moved.ScrollY() / 130 * 2 + 1 + k / 9;
            moved.hotItem = hot;
            whole.hotItem = hot;
        }
        if (k == 6 || k == 12) {
            // A loader's thumbnail arrives for a tile in view.
            for (FixedCornerList* target : {&moved, &whole}) {
                std::lock_guard<std::recursive_mutex> guard(target->lock);
                CListItem* item = target->Item(target->ScrollY() / 130 * 2 + 2);
                ASSERT_TRUE(CopyBgra8Buffer(&item->image, blue));
                FreePixelBuffer(&item->scaledImage);
                item->dirty = 1;
            }
        }
        moved.OnMouseWheel({10, 10}, static_cast<short>(steps[k]));
        whole.OnMouseWheel({10, 10}, static_cast<short>(steps[k]));
        whole.dirty = 1;
        Frame();
        ASSERT_EQ(moved.ScrollY(), whole.ScrollY());
        ASSERT_EQ(std::memcmp(moved.backBuffer.data, whole.backBuffer.data,
                              static_cast<size_t>(moved.backBuffer.byteCount)), 0)
            << "step " << k << " at " << moved.ScrollY();
    }
    for (int i = 0; i < moved.ItemCount(); ++i)
        ASSERT_EQ(moved.Item(i)->onScreen, whole.Item(i)->onScreen) << i;
    background.RemoveChild(&moved);
    background.RemoveChild(&whole);
}

}  // namespace
}  // namespace list_sprite_test
