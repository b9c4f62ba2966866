// Text entering a field from arbitrary bytes: typed units (lone and paired surrogates, control
// codes), input-method commits, pastes through the real clipboard, keys, clicks and drags, filters
// and limits, undo and redo, drawing; tip texts with escapes; numbers as typed into a slider. After
// every step the field's state must be consistent.
//
// The input is a list of steps: one byte selecting the step, one byte argument, then (for steps that
// carry text) a length byte and that many UTF-16LE units.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/ui_application.h"
#include "fuzz/fixed_text_renderer.h"
#include "ui/blend_tables.h"
#include "ui/edit_sprite.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/tip_sprite.h"

namespace {

struct World {
    World()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!InitUiApplication() || !BuildBlendTables())
            std::abort();
        Resources.programFolder = DV_PROGRAM_DATA;
        Resources.painter.SetTextRenderer(&renderer);
        RenderWindowOptions options;
        options.startRenderThread = false;
        options.maximise = false;
        options.loadResources = false;
        window = std::make_unique<CRenderWindow>(options);
        const RECT tipRect{0, 0, 10, 10};
        if (!tip.Create(nullptr, window.get(), kTipSpriteId + 100, &tipRect, 0))
            std::abort();
    }
    FixedTextRenderer renderer;
    std::unique_ptr<CRenderWindow> window;
    CSTip tip;
};

World& TheWorld()
{
    static World* world = new World;  // lives for the process: Qt tears down at exit
    return *world;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// before: the count before the step. An owner may lower maxLength under the current text; no step
// may then make the text longer.
void CheckField(CEditSprite& edit, int before)
{
    const int count = edit.CharCount();
    Check(count >= 0 && (count <= before || count <= edit.maxLength));
    Check(edit.Caret() >= 0 && edit.Caret() <= count);
    const int start = edit.SelectionStart(), end = edit.SelectionEnd();
    Check((start == -1 && end == -1) || (start >= 0 && start < end && end <= count));
    Check(edit.ScrollX() >= 0);
    size_t units = 0;
    for (const EditCharCell& cell : edit.cells) {
        Check(cell.code != 0 && !(cell.code >= 0xD800 && cell.code <= 0xDFFF) && cell.code <= 0x10FFFF);
        units += cell.code >= 0x10000 ? 2 : 1;
    }
    Check(std::u16string(edit.GetTextPointer()).size() == units);
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::u16string Text()
    {
        const size_t length = Byte();
        std::u16string text;
        for (size_t i = 0; i < length && at_ + 1 < size_; ++i, at_ += 2)
            text.push_back(static_cast<char16_t>(data_[at_] | (data_[at_ + 1] << 8)));
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr UINT kKeys[] = {VK_BACK, VK_DELETE, VK_HOME, VK_END, VK_LEFT, VK_RIGHT, VK_RETURN, VK_SHIFT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& world = TheWorld();
    // Each run starts from the same clipboard: what an earlier run copied would otherwise decide
    // what this one pastes, and a unit would not replay as it ran.
    PutClipboardText(u"");
    CEditSprite edit;
    const RECT rect{0, 0, 120, 24};
    Check(edit.Create(nullptr, world.window.get(), 5, &rect, 0, nullptr));
    Reader in(data, size);
    DWORD now = 1;
    for (int steps = 0; in.More() && steps < 200; ++steps) {
        const int before = edit.CharCount();
        const uint8_t op = in.Byte();
        const uint8_t arg = in.Byte();
        switch (op % 12) {
        case 0:  // typed units, one WM_CHAR each
        case 1: {  // an input-method commit arrives the same way
            for (char16_t unit : in.Text())
                edit.OnChar(unit, 1, 0);
            break;
        }
        case 2:  // paste
            if (PutClipboardText(in.Text()))
                edit.OnChar(22, 1, 0);
            break;
        case 3:
            edit.OnChar(arg % 32, 1, 0);  // Ctrl+letters and the ignored control codes
            break;
        case 4:
            edit.OnKeyDown(kKeys[arg % std::size(kKeys)], 1, 0);
            break;
        case 5:
            edit.filterMode = arg % 4;
            edit.allowedChars[0] = u'a' + arg % 26;
            edit.allowedChars[1] = u'0' + arg % 10;
            edit.allowedChars[2] = 0;
            break;
        case 6:
            edit.maxLength = 1 + arg % 40;
            break;
        case 7:
            edit.TrySetText(in.Text().c_str());
            break;
        case 8: {  // a click, a drag and a release
            const POINT p{static_cast<int>(arg % 140) - 10, static_cast<int>(arg / 7 % 30)};
            edit.OnLButtonDown(p, MK_LBUTTON);
            edit.OnMouseMove({p.x + (arg % 50) - 25, p.y}, MK_LBUTTON);
            edit.OnLButtonUp({p.x + (arg % 50) - 25, p.y}, 0);
            break;
        }
        case 9: {  // a context-menu choice as the menu sends it
            SpriteMessage choice{nullptr, &edit, SM_MENU_CHOICE, 1 + arg % 7, 0, 0};
            edit.OnSpriteMessage(&choice);
            break;
        }
        case 10: {  // a tip text with escapes
            const std::u16string text = in.Text();
            if (world.tip.SetText(text)) {
                const std::u16string_view stored(world.tip.TipText());
                Check(stored.size() < kTipTextCapacity);
            }
            world.tip.dirty = 1;
            world.tip.Render(now);
            break;
        }
        default: {  // a number typed into a slider's prompt
            std::u16string text = in.Text();
            double value = 0;
            if (ParseRational(text.c_str(), &value))
                Check(std::isfinite(value));
            const int32_t whole = ReadDecimalInt32(text.c_str());
            (void)whole;
            break;
        }
        }
        edit.dirty = 1;
        edit.Render(now += 351);
        CheckField(edit, before);
    }
    world.window->focus = nullptr;
    // The window has no native window to deliver through: every message posted to the field was
    // refused and none may be kept (they piled up run after run).
    Check(world.window->PendingSpriteMessages() == 0);
    return 0;
}
