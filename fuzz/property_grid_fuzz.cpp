// The property grid from arbitrary bytes: rows built by every builder from arbitrary values, texts
// and choice lists, owners narrowing limits, in-place edits committed with arbitrary editor texts,
// arbitrary menu choices, rebuilding and drawing. After every step every row's value must be a
// terminated text of the field's capacity, and an accepted fraction must read back as a number.
//
// The input is a list of steps: one byte selecting the step, one byte argument, four bytes of a
// number, then a length byte and that many UTF-16LE units of text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/rational.h"
#include "core/text16.h"
#include "platform/ui_application.h"
#include "fuzz/fixed_text_renderer.h"
#include "ui/blend_tables.h"
#include "ui/input_router.h"
#include "ui/number_input.h"
#include "ui/property_list.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"

namespace {

struct World {
    World()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!InitUiApplication() || !BuildBlendTables())
            std::abort();
        Resources.programFolder = DV_PROGRAM_DATA;
        if (!Resources.painter.LoadBasicImages(DV_PROGRAM_DATA))
            std::abort();
        Resources.painter.SetTextRenderer(&renderer);
        RenderWindowOptions options;
        options.startRenderThread = false;
        options.maximise = false;
        options.loadResources = false;
        window = std::make_unique<CRenderWindow>(options);
    }
    FixedTextRenderer renderer;
    std::unique_ptr<CRenderWindow> window;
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

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{Byte()} << (8 * i);
        return v;
    }
    std::u16string Text()
    {
        const int n = Byte();
        std::u16string text;
        for (int i = 0; i < n && at + 1 < size; ++i) {
            const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
            at += 2;
            text.push_back(unit);
        }
        // Longer texts test the cuts without making every input long.
        if (!text.empty() && text[0] == u'~')
            text.append(300, u'w');
        return text;
    }
};

void CheckRows(CTreeNode& root)
{
    for (CTreeNode* node : root.children) {
        auto* item = static_cast<CPropItem*>(node);
        Check(Text16Length(item->valueText, kPropValueCapacity) < kPropValueCapacity);
        for (const PropChoice& choice : item->choices)
            Check(Text16Length(choice.name, kPropChoiceNameCapacity) < kPropChoiceNameCapacity);
    }
}

void CloseMenus(CRenderWindow* window)
{
    for (int i = 0; i < 4 && !window->popupStack.empty(); ++i)
        InputRouterFor(window).ClosePopup(window->popupStack.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& world = TheWorld();
    CPropItem root;
    {
        CSPropertyList list;
        list.showError = [](const std::u16string&) {};
        const RECT r{0, 0, 300, 200};
        if (!list.Create(nullptr, world.window.get(), 5, &r, 1))
            std::abort();
        list.SetRoot(&root);
        Reader in{data, size};
        for (int step = 0; step < 64 && in.More(); ++step) {
            const uint8_t op = in.Byte();
            const uint8_t arg = in.Byte();
            const uint32_t number = in.Word();
            const std::u16string text = in.Text();
            const int rows = static_cast<int>(root.children.size());
            const int row = rows ? arg % rows : -1;
            switch (op % 8) {
            case 0: {
                const bool force = arg & 0x80;
                switch (arg % 6) {
                case 0: AddUIntPropItem(arg, number, text.c_str(), &root, number & 1, force); break;
                case 1: AddIntPropItem(arg, static_cast<int>(number), text.c_str(), &root, 0, force); break;
                case 2: AddTextPropItem(arg, text.c_str(), u"text", &root, force); break;
                case 3: {
                    PropDateTime t{static_cast<int>(number), static_cast<int>(number >> 8), arg, static_cast<int>(number >> 16),
                                   static_cast<int>(number >> 24) - 128, static_cast<int>(number & 0xFFFF) * 7};
                    AddDateTimePropItem(arg, t, u"time", &root, force);
                    break;
                }
                case 4: AddEnumPropItem(arg, u"enum", text.c_str(), static_cast<int>(number), &root, force); break;
                default: AddRationalPropItem(arg, (uint64_t{number} << 32) | (number * 2654435761u), u"ratio", &root, force); break;
                }
                if (!root.children.empty())
                    static_cast<CPropItem*>(root.children.back())->editable = 1;
                list.Refresh();
                break;
            }
            case 1:
                if (row >= 0)
                    static_cast<CPropItem*>(root.children[static_cast<size_t>(row)])->SetChoices(text.c_str());
                break;
            case 2:
                if (row >= 0) {
                    list.BeginEdit(row);
                    CloseMenus(world.window.get());
                    if (list.activeEditor) {
                        list.activeEditor->TrySetText(text.c_str());
                        CPropItem* item = list.editItem;
                        const std::u16string before = item->valueText;
                        const bool accepted = list.CommitEdit();
                        if (accepted && item->kind == kPropRational) {
                            double x = 0;
                            Check(ParseRational(item->valueText, &x) && std::isfinite(x));
                        } else if (!accepted) {
                            Check(before == item->valueText);  // a refusal leaves the row alone
                        }
                    }
                    list.BeginEdit(-1);
                }
                break;
            case 3: {
                SpriteMessage message{&list.choiceMenu, &list, SM_MENU_CHOICE, static_cast<int32_t>(number), 0, 0};
                if (row >= 0) {
                    list.BeginEdit(row);
                    CloseMenus(world.window.get());
                }
                list.OnSpriteMessage(&message);
                list.BeginEdit(-1);
                break;
            }
            case 4:
                if (row >= 0) {
                    auto* item = static_cast<CPropItem*>(root.children[static_cast<size_t>(row)]);
                    item->minValue = static_cast<int>(number);
                    item->maxValue = static_cast<int>(number * 31u);
                    item->canEdit = arg & 1;
                }
                break;
            case 5: list.Render(0); break;
            case 6: {
                Rational32 value{static_cast<int32_t>(number), static_cast<int32_t>(number * 40503u)};
                const Rational32 before = value;
                SimplifyRational(&value);
                Check((value.numerator == before.numerator && value.denominator == before.denominator) ||
                      (std::abs(value.numerator) == 1 && value.denominator >= 1));
                const std::u16string shown = RationalValueText(before.numerator, before.denominator);
                Check(shown.size() < 32);
                break;
            }
            default:
                if (row >= 0)
                    list.SelectRow(row, true, arg & 1);
                list.SetRect(0, 0, 50 + arg, 20 + (number & 255));
                break;
            }
            CheckRows(root);
        }
        CloseMenus(world.window.get());
        list.BeginEdit(-1);
        PumpMessagesUntilIdle();
        world.window->ForgetTopLevel(&list.choiceMenu);
    }
    root.DeleteChildren();
    return 0;
}
