#include "output/nested_scheme_step.h"

#include <string>

#include "core/byte_io.h"
#include "core/text16.h"
#include "output/scheme_file.h"
#include "output/scheme_player.h"

namespace {

StepBytes NestedSchemeStepBytes(const std::filesystem::path& scheme)
{
    const std::u16string text = PathToUtf16(scheme);
    StepBytes bytes(2 * (text.size() + 1), 0);
    for (size_t i = 0; i < text.size(); ++i)
        StoreLE16(bytes.data() + 2 * i, static_cast<uint16_t>(text[i]));
    return bytes;
}

bool ReadNestedScheme(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    // A path that ends, with its NUL, inside the inline area.
    if (!bytes || size < 2 || size >= kSchemeInlineBytes)
        return RefuseStep(why, "nested scheme path does not fit");
    std::u16string text;
    bool ended = false;
    for (size_t at = 0; at + 1 < size; at += 2) {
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
    return player->RunNestedStep(args.path, run);
}

// Its undo label is the scheme's own name, not a text key.
const StepEntryOf<std::filesystem::path> kNestedSchemeStep{{36, nullptr, 0, StepForm::kPath, 0,
                                                            WriteStepAs<std::filesystem::path, NestedSchemeStepBytes>,
                                                            ReadNestedScheme, RunNestedSchemeStep}};
