#include "album/add_tag_dialog.h"

#include <algorithm>

#include "album/album_dialog_parts.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/tag_words.h"
#include "core/text16.h"
#include "formats/image_metadata.h"
#include "ui/button.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/tree_sprite.h"

namespace {


constexpr int kArrowCell = 16;
constexpr int kTakeArrowCell = 2;
constexpr int kAddArrowCell = 1;
constexpr size_t kShownTagCut = 30;


}  // namespace

std::u16string ShownTagWord(std::u16string_view text)
{
    if (text.size() <= kShownTagCut)
        return std::u16string(text);
    return std::u16string(text.substr(0, kShownTagCut - 1)) + u"..";
}

CAddTagDlg::~CAddTagDlg()
{
    DestroyImageList(&arrowIcons);
}

void CAddTagDlg::ReleaseBuffers(bool release)
{
    DestroyImageList(&arrowIcons);
    CDialogSprite::ReleaseBuffers(release);
}

CFlatSimpleList* CAddTagDlg::List(int id)
{
    return dynamic_cast<CFlatSimpleList*>(GetControl(id));
}

void CAddTagDlg::Tell(const char16_t* key)
{
    ShowMessageBox(AlbumText(key), kMessageIconError, kMessageButtonsOk);
}

void CAddTagDlg::LoadPhotoTags()
{
    photoTags.clear();
    removedWords.clear();
    originalText.clear();
    ImageMetadata metadata;
    if (!metadata.ReadFromFile(path) || !metadata.keywords || metadata.keywords->empty())
        return;
    originalText = *metadata.keywords;
    TagWordList words;
    const int count = SplitTagWords(originalText, &words);
    for (int i = 0; i < count; ++i)
        photoTags.push_back({ShownTagWord(words[i].View()), std::u16string(words[i].View()), true});
}

void CAddTagDlg::LoadDefinedTags()
{
    definedTags.clear();
    if (!tagNode)
        return;
    for (const CTreeNode* child : tagNode->children)
        if (child->text && !child->text->empty())
            definedTags.push_back(ShownTagWord(*child->text));
}

bool CAddTagDlg::OnInitDialog()
{
    DestroyImageList(&arrowIcons);
    if (!LoadImageStrip(&arrowIcons, Resources.painter.SkinPath(u"arrow.png"), kArrowCell) ||
        arrowIcons.images.size() <= kTakeArrowCell)
        return false;
    const auto giveCell = [this](int id, size_t cell) {
        auto* button = dynamic_cast<CSButton*>(GetControl(id));
        if (!button || !CopyBgra8Buffer(button->image, arrowIcons.images[cell]))
            return false;
        button->dirty = 1;
        return true;
    };
    auto* remove = dynamic_cast<CSButton*>(GetControl(kAddTagRemoveButtonId));
    if (!giveCell(kAddTagTakeButtonId, kTakeArrowCell) || !giveCell(kAddTagAddButtonId, kAddArrowCell) || !remove ||
        !remove->SetImage(u"close.png"))
        return false;
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kAddTagEditId));
    if (!edit || !List(kAddTagDefinedListId) || !List(kAddTagPhotoListId))
        return false;
    BindValue(kAddTagEditId, &newTagText, kBindString);
    LoadPhotoTags();
    LoadDefinedTags();
    FillLists();
    UpdateButtons();
    return true;
}

void CAddTagDlg::FillLists()
{
    for (auto [id, photo] : {std::pair{kAddTagDefinedListId, false}, std::pair{kAddTagPhotoListId, true}}) {
        CFlatSimpleList* list = List(id);
        if (!list)
            continue;
        list->DeleteAllItems();
        if (photo)
            for (const PhotoTag& tag : photoTags)
                list->AddItem(tag.shown, nullptr);
        else
            for (const std::u16string& tag : definedTags)
                list->AddItem(tag, nullptr);
        list->Refresh();
    }
}

void CAddTagDlg::UpdateButtons()
{
    const CFlatSimpleList* defined = List(kAddTagDefinedListId);
    const CFlatSimpleList* photo = List(kAddTagPhotoListId);
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kAddTagEditId));
    SetAlbumButtonEnabled(AlbumControl(*this, kAddTagTakeButtonId), defined && defined->selected.load() >= 0);
    SetAlbumButtonEnabled(AlbumControl(*this, kAddTagAddButtonId), edit && edit->CharCount() > 0);
    SetAlbumButtonEnabled(AlbumControl(*this, kAddTagRemoveButtonId), photo && photo->selected.load() >= 0);
}

bool CAddTagDlg::AddTag(const std::u16string& text)
{
    if (text.find(u' ') != std::u16string::npos) {
        Tell(u"Tagnoblank");
        return false;
    }
    // The field takes any length, so that a longer tag is told with the limit and kept in the
    // field to be shortened, never cut where the field stopped taking keys.
    if (text.size() > static_cast<size_t>(kAddTagMaxLength)) {
        const std::u16string told =
            FormatText(AlbumText(u"textTooLong"), {kAddTagMaxLength, static_cast<int>(text.size())});
        ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    for (const PhotoTag& tag : photoTags)
        if (EqualIgnoringAsciiCase(tag.word, text) || EqualIgnoringAsciiCase(tag.shown, text))
            return false;
    // A word taken away earlier and given back stays where it was in the text.
    const auto removed = std::find_if(removedWords.begin(), removedWords.end(),
                                      [&text](const std::u16string& word) { return EqualIgnoringAsciiCase(word, text); });
    if (removed != removedWords.end()) {
        photoTags.push_back({ShownTagWord(*removed), *removed, true});
        removedWords.erase(removed);
    } else {
        photoTags.push_back({ShownTagWord(text), ShownTagWord(text), false});
    }
    FillLists();
    UpdateButtons();
    return true;
}

void CAddTagDlg::RemoveSelectedTag()
{
    CFlatSimpleList* photo = List(kAddTagPhotoListId);
    const int selected = photo ? photo->selected.load() : -1;
    if (selected < 0 || selected >= static_cast<int>(photoTags.size()))
        return;
    if (photoTags[static_cast<size_t>(selected)].fromFile)
        removedWords.push_back(photoTags[static_cast<size_t>(selected)].word);
    photoTags.erase(photoTags.begin() + selected);
    FillLists();
    UpdateButtons();
}

void CAddTagDlg::OnCommand(int id, int64_t wparam, int64_t lparam)
{
    if (id == kAddTagTakeButtonId) {
        const CFlatSimpleList* defined = List(kAddTagDefinedListId);
        const int selected = defined ? defined->selected.load() : -1;
        if (selected >= 0 && selected < static_cast<int>(definedTags.size()) && !definedTags[static_cast<size_t>(selected)].empty())
            AddTag(definedTags[static_cast<size_t>(selected)]);
    } else if (id == kAddTagAddButtonId) {
        if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kAddTagEditId))) {
            const std::u16string typed = edit->GetTextPointer();
            if (!typed.empty() && AddTag(typed)) {
                edit->SetText(u"");
                UpdateButtons();
            }
        }
    } else if (id == kAddTagRemoveButtonId) {
        RemoveSelectedTag();
    }
    CDialogSprite::OnCommand(id, wparam, lparam);
}

int64_t CAddTagDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && (message->message == SM_TREE_SELECTION || message->message == SM_TEXT_CHANGED))
        UpdateButtons();
    return CDialogSprite::OnSpriteMessage(message);
}

void CAddTagDlg::OnOK()
{
    bool changed = !removedWords.empty();
    std::vector<std::u16string> added;
    for (const PhotoTag& tag : photoTags)
        if (!tag.fromFile)
            added.push_back(tag.word);
    changed = changed || !added.empty();
    // Words given back after a removal were taken out of removedWords: the order is the file's.
    const std::u16string text = EditTagText(originalText, removedWords, added);
    if (changed && text.size() > kMaxTagTextUnits) {
        Tell(u"TagTooLong");
        return;
    }
    if (changed) {
        ImageMetadata metadata;
        if (!metadata.ReadFromFile(path)) {
            Tell(u"AddTagFailed");
            return;
        }
        metadata.keywords = text;
        if (!metadata.WriteFieldsToFile(path)) {
            Tell(u"AddTagFailed");
            return;
        }
        PhotoRecordData record;
        if (PhotoScanThread().MakeRecord(PathToUtf16(path), &record))
            PhotoDatabase::Replace(record);
    }
    if (!UpdateData(true))
        return;
    EndDialog(1);
}

int RunAddTagDialog(const std::filesystem::path& path, const CTreeNode* tagNode)
{
    if (path.empty())
        return 0;
    CAddTagDlg dialog;
    dialog.path = path;
    dialog.tagNode = tagNode;
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kAddTagTemplate, &place))
        return 0;
    return dialog.DoModal();
}
