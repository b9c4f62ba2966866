#include "app/language_overlay.h"

#include <algorithm>
#include <system_error>

#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_table.h"

namespace {

constexpr char kSettingSection[] = "Program";
constexpr char kSettingName[] = "Language";

}  // namespace

LanguageList& Languages()
{
    static LanguageList list;
    return list;
}

std::vector<LanguageEntry> ListLanguages(const std::filesystem::path& folder)
{
    std::vector<LanguageEntry> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::u16string file = PathToUtf16(it->path().filename());
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, u".txt") != 0)
            continue;
        std::u16string name = file.substr(0, file.size() - 4);
        if (name.size() >= kLanguageNameCapacity)
            continue;
        found.push_back({it->path(), std::move(name)});
    }
    // The search order of a folder is arbitrary; the menus number the languages by position.
    std::sort(found.begin(), found.end(), [](const LanguageEntry& a, const LanguageEntry& b) {
        return a.path.filename().string() < b.path.filename().string();
    });
    return found;
}

bool ApplyLanguageFile(const LanguageEntry& entry, TextTable& table)
{
    TextTable translation;
    if (!translation.ParseFile(entry.path))
        return false;
    translation.Sort();
    for (size_t i = 0; i < table.Size(); ++i) {
        const std::u16string& key = table.EntryAt(i).key;
        if (key.empty() || !translation.HasKey(key))
            continue;
        if (const char16_t* text = translation.LookUp(key))
            table.SetText(i, text);
    }
    translation.Clear();
    return true;
}

bool LoadLanguage(LanguageList& list, const std::filesystem::path& folder, TextTable& table)
{
    char16_t stored[kLanguageNameCapacity] = {};
    if (!ReadSettingString(kSettingSection, kSettingName, u"", stored, kLanguageNameCapacity, true))
        ReadSettingString(kSettingSection, kSettingName, u"", stored, kLanguageNameCapacity, false);
    list.current = stored;
    list.entries = ListLanguages(folder);
    if (list.current.empty())
        return true;
    for (const LanguageEntry& entry : list.entries)
        if (EqualIgnoringCase16(entry.name, list.current))
            return ApplyLanguageFile(entry, table);
    list.current.clear();
    return true;
}

bool LoadLanguage()
{
    return LoadLanguage(Languages(), Resources.painter.BasicPath(u"Localize"), Resources.textTable);
}

bool WriteLanguageChoice(LanguageList& list, const std::u16string& name)
{
    list.current = name;
    if (!WriteSettingString(kSettingSection, kSettingName, name))
        return false;
    // Read back at the capacity a choice is stored and loaded with: a shorter read would cut a
    // long name and report a good write as a failure.
    char16_t back[kLanguageNameCapacity] = {};
    if (!ReadSettingString(kSettingSection, kSettingName, nullptr, back, kLanguageNameCapacity, true))
        return false;
    return EqualIgnoringCase16(back, name);
}

void StoreLanguageChoice(const std::u16string& name)
{
    const bool stored = WriteLanguageChoice(Languages(), name);
    const char16_t* text = Resources.Text(stored ? u"restartTosee" : u"unexpect");
    ShowMessageBox(text ? text : (stored ? u"restartTosee" : u"unexpect"), kMessageIconInfo, kMessageButtonsOk);
}
