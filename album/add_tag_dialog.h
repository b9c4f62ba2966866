// CAddTagDlg, the tag editor of one photo: the album's known tags on the left, the photo's own
// on the right; the user moves known tags over, types new ones and removes some, and OK writes the
// photo's keyword text (metadata only) and rebuilds its record in the photo database.
//
// The photo's words are shown as the database splits them (16 distinct words, each cut to 29
// characters and ".." past 30), but the text written keeps every word the user did not remove,
// whole: words past the 16th, case repeats and long words stay as they were.
//
// Threads: the user-interface thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/image_list.h"
#include "ui/dialog_sprite.h"
#include "ui/flat_simple_list.h"

constexpr int kAddTagTemplate = 135;
constexpr int kAddTagDefinedListId = 1013;
constexpr int kAddTagTakeButtonId = 1015;
constexpr int kAddTagPhotoListId = 1018;
constexpr int kAddTagRemoveButtonId = 1020;
constexpr int kAddTagEditId = 1014;
constexpr int kAddTagAddButtonId = 1017;
constexpr int kAddTagMaxLength = 30;
constexpr size_t kMaxTagTextUnits = 255;

// A tag as the editor shows it: longer than 30 characters, its first 29 and "..".
std::u16string ShownTagWord(std::u16string_view text);

class CAddTagDlg : public CDialogSprite {
public:
    ~CAddTagDlg() override;

    bool OnInitDialog() override;
    void OnCommand(int id, int64_t wparam, int64_t lparam) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ReleaseBuffers(bool release) override;
    // Writes the tags; stays open (with a message box) when they are too long or cannot be written.
    void OnOK() override;

    // Appends a tag: refused with "Tagnoblank" when it holds a blank, silently when the photo has it
    // (ignoring case). True when added.
    bool AddTag(const std::u16string& text);
    void RemoveSelectedTag();
    void FillLists();
    void UpdateButtons();

    struct PhotoTag {
        std::u16string shown;
        std::u16string word;   // as split from the file (33 units at most), or as added
        bool fromFile = false;
    };
    ImageList arrowIcons;
    std::vector<std::u16string> definedTags;
    std::vector<PhotoTag> photoTags;
    std::vector<std::u16string> removedWords;
    std::filesystem::path path;
    const CTreeNode* tagNode = nullptr;  // the search page's; its children are the known tags
    std::u16string newTagText;
    std::u16string originalText;

private:
    CFlatSimpleList* List(int id);
    void LoadPhotoTags();
    void LoadDefinedTags();
    void Tell(const char16_t* key);
};

// Shows the tag editor for the photo at `path` with the known tags under `tagNode` (may be null):
// 1 when the tags were written, 2 when closed, 0 when it cannot open.
int RunAddTagDialog(const std::filesystem::path& path, const CTreeNode* tagNode);
