#include <fstream>
#include <iterator>

#include "ui/dialog_template.h"
#include "ui/resource_manager.h"

namespace {

std::unique_ptr<DialogTemplateSet>& LoadedSet()
{
    static std::unique_ptr<DialogTemplateSet> set;
    return set;
}

std::string& LoadError()
{
    static std::string error;
    return error;
}

// A resource larger than this is not a template file.
constexpr std::streamoff kMaxTemplateFileBytes = 16 << 20;

}  // namespace

bool LoadDialogTemplateFile(const std::filesystem::path& path, DialogTemplateSet* out, std::string* error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open " + path.string();
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxTemplateFileBytes) {
        *error = "unexpected size of " + path.string();
        return false;
    }
    in.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), size)) {
        *error = "cannot read " + path.string();
        return false;
    }
    return ParseDialogTemplates(text, out, error);
}

const DialogTemplateSet* DialogTemplates()
{
    std::unique_ptr<DialogTemplateSet>& set = LoadedSet();
    if (!set) {
        auto loaded = std::make_unique<DialogTemplateSet>();
        if (!LoadDialogTemplateFile(Resources.programFolder / "basic" / "dialogs.txt", loaded.get(), &LoadError()))
            return nullptr;
        set = std::move(loaded);
    }
    return set.get();
}

const std::string& DialogTemplatesError()
{
    return LoadError();
}

void SetDialogTemplates(std::unique_ptr<DialogTemplateSet> set)
{
    LoadedSet() = std::move(set);
    LoadError().clear();
}
