#include "output/nested_scheme_step.h"

#include <algorithm>
#include <string>

#include "core/byte_io.h"
#include "core/text16.h"
#include "output/scheme_file.h"
#include "output/scheme_player.h"

StepBytes NestedSchemeStepBytes(const std::filesystem::path& scheme, int strength)
{
    const std::u16string text = PathToUtf16(scheme);
    const int kept = std::clamp(strength, 0, 100);
    StepBytes bytes(2 * (text.size() + 1) + (kept < 100 ? 2 : 0), 0);
    for (size_t i = 0; i < text.size(); ++i)
        StoreLE16(bytes.data() + 2 * i, static_cast<uint16_t>(text[i]));
    if (kept < 100)
        StoreLE16(bytes.data() + 2 * (text.size() + 1), static_cast<uint16_t>(kept));
    return bytes;
}

namespace {

StepBytes FullStrengthStepBytes(const std::filesystem::path& scheme)
{
    return NestedSchemeStepBytes(scheme, 100);
}

bool ReadNestedScheme(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    // A path that ends, with its NUL, inside the inline area.
    if (!bytes || size < 2 || size >= kSchemeInlineBytes)
        return RefuseStep(why, "nested scheme path does not fit");
    std::u16string text;
    bool ended = false;
    size_t at = 0;
    for (; at + 1 < size; at += 2) {
        const char16_t unit = static_cast<char16_t>(LoadLE16(bytes + at));
        if (unit == 0) {
            ended = true;
            break;
        }
        text.push_back(unit);
    }
    if (!ended || text.empty())
        return RefuseStep(why, "nested scheme path not terminated");
    out->path = PathFromUtf16(text);
    if (!out->path.is_absolute())
        return RefuseStep(why, "nested scheme path is not absolute");
    out->strength = 100;
    if (at + 4 <= size) {
        out->strength = LoadLE16(bytes + at + 2);
        if (out->strength > 100)
            return RefuseStep(why, "nested scheme strength out of range");
    }
    return true;
}

}  // namespace

// Runs only inside a scheme player, which is the parent of its steps.
bool RunNestedSchemeStep(StepArgs& args, StepRun& run)
{
    auto* player = dynamic_cast<CAutomationScheme*>(run.parent);
    if (!player) {
        run.failure = "a nested scheme runs only inside a scheme";
        return false;
    }
    return player->RunNestedStep(args.path, args.strength, run);
}

// Its undo label is the scheme's own name, not a text key.
const StepEntryOf<std::filesystem::path> kNestedSchemeStep{{36, nullptr, 0, StepForm::kPath, 0,
                                                            WriteStepAs<std::filesystem::path, FullStrengthStepBytes>,
                                                            ReadNestedScheme, RunNestedSchemeStep}};
