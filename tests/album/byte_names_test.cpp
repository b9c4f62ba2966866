// File names that are not UTF-8 ("bad\xE9name.jpg", as an old camera card or archive leaves them)
// through the album: copied and pasted with the photo list's keys, indexed and found by the search,
// listed from the results and renamed with the rename dialog, dropped from a file manager,
// converted, and a folder of such a name left alone by an unchanged rename. Every step must reach
// the very bytes on disk.
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

#include "album/photo_scan.h"
#include "album/photo_search.h"
#include "album/rename_convert.h"
#include "album/rename_dialog.h"
#include "core/colour.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "platform/clipboard.h"
#include "platform/file_list_text.h"
#include "photo_list_support.h"
#include "ui/string_prompt.h"

namespace byte_names_test {
namespace {

namespace fs = std::filesystem;

const std::string kBadName = "bad\xE9name.jpg";

class ByteNamesTest : public PhotoListTest {
public:
    void SetUp() override
    {
        PhotoListTest::SetUp();
        BuildGammaTables();
        PhotoDatabase::SetFilePath(home / "PhotoScan.db");
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    }
    void TearDown() override
    {
        PhotoDatabase::Clear();
        PhotoListTest::TearDown();
    }
    void FocusList() { InputRouterFor(window.get()).SetFocusSprite(list.get(), false); }
    void ControlKey(int qtKey)
    {
        FocusList();
        PhotoListTest::ControlKey(qtKey);
    }
    // A typed character, as the keyboard gives it to the focused field.
    void TypeCharacter(int qtKey, const QString& text)
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 200;
    }
    std::vector<std::u16string> Found(int fileType)
    {
        CSearchNode node;
        node.hasCriteria = 1;
        node.criteria.slots[kSlotFileType] = CriteriaSlot{kCriteriaEqual, fileType, 0, {}};
        std::vector<std::u16string> found;
        SearchPhotoDatabase(&node, {[&](std::u16string_view path, int) { found.emplace_back(path); }, {}});
        return found;
    }

    album_test::TempFolder home;
};

}  // namespace

TEST_F(ByteNamesTest, APhotoWhoseNameIsNotUtf8IsCopiedPastedFoundAndRenamed)
{
    WritePicture(temp / kBadName, 0xFF336699, 80, 60);
    const std::string photo = album_test::ReadText(temp / kBadName);
    ShowFolder();
    ClickItem(IndexOf(kBadName));
    ControlKey(Qt::Key_C);
    std::vector<std::u16string> offered;
    ASSERT_TRUE(ReadClipboardFilePaths(&offered));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(PathFromUtf16(offered[0]), temp / kBadName) << "the clipboard lost the name's bytes";

    album_test::TempFolder other;
    host.folder = other.path();
    ControlKey(Qt::Key_V);
    ASSERT_TRUE(fs::exists(other / kBadName)) << "the paste found nothing at the offered name";
    EXPECT_EQ(album_test::ReadText(other / kBadName), photo);
    EXPECT_TRUE(fs::exists(temp / kBadName)) << "a copy keeps the original";

    // Indexed, saved, read back and found: the record leads to the very file.
    CPhotoScanThread scan;
    scan.SetKeepRunning([] { return true; });
    ASSERT_TRUE(scan.ScanIndexedFolders({PathToUtf16(other.path())}));
    ASSERT_TRUE(PhotoDatabase::Load());
    const std::vector<std::u16string> found = Found(kImageFileJpeg);
    ASSERT_EQ(found.size(), 1u) << "the photo was not indexed";
    const fs::path result = PathFromUtf16(found[0]);
    EXPECT_EQ(result, other / kBadName);

    // Listed from the search and renamed there: the typed name keeps the bytes the user left.
    host.folderMode = false;
    list->ShowSearchResults({result}, true);
    Settle();
    ASSERT_EQ(list->ItemCount(), 1);
    EXPECT_EQ(static_cast<int>(list->PhotoItem(0)->info.width), 80) << "the list did not find the photo's record";
    ClickItem(0);
    script->AtDepth(1, [&] {
        auto* dialog = dynamic_cast<CRenameDlg*>(TopDialog());
        ASSERT_NE(dialog, nullptr);
        TypeCharacter(Qt::Key_2, QStringLiteral("2"));
        ClickAt(dialog->GetControl(1), {5, 5});
    });
    FocusList();
    Key(Qt::Key_F2);
    ASSERT_TRUE(script->Done());
    EXPECT_EQ(album_test::ReadText(other / "bad\xE9name2.jpg"), photo);
    EXPECT_FALSE(fs::exists(other / kBadName));
}

TEST_F(ByteNamesTest, DropsAndConversionsKeepTheNameAndAnUnchangedFolderNameRenamesNothing)
{
    // Dropped from a file manager, whose list escapes the byte ("%E9").
    album_test::TempFolder outside;
    WritePicture(outside / kBadName, 0xFF336699);
    WritePicture(temp / "a.png", 0xFF112233);
    ShowFolder();
    QMimeData offer;
    const std::string uris = MakeUriList({(outside / kBadName).native()});
    ASSERT_NE(uris.find("bad%E9name.jpg"), std::string::npos);
    offer.setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(uris));
    const POINT at = ItemCentre(0);
    QDropEvent drop(QPointF(at.x, at.y), Qt::CopyAction, &offer, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    Settle();
    ASSERT_TRUE(fs::exists(temp / kBadName)) << "the drop lost the name's bytes";
    fs::remove(temp / "a.png");

    const fs::path source = temp / kBadName;
    // One entry takes the name from the dialog's field, several keep their own.
    RenameConvertJob one;
    one.targetType = kImageFilePng;
    one.newName = PathToUtf16(source.stem());
    ASSERT_TRUE(ProcessRenameEntry(source, one));
    EXPECT_TRUE(fs::exists(temp / "bad\xE9name.png"));
    RenameConvertJob several;
    several.targetType = kImageFileBmp;
    several.several = true;
    ASSERT_TRUE(ProcessRenameEntry(source, several));
    EXPECT_TRUE(fs::exists(temp / "bad\xE9name.bmp"));

    const std::string folderName = "trip\xE9";
    fs::create_directory(temp / folderName);
    ShowFolder();
    ClickItem(IndexOf(folderName));
    script->AtDepth(1, [&] {
        auto* prompt = dynamic_cast<CSStringDialog*>(TopDialog());
        ASSERT_NE(prompt, nullptr);
        prompt->OnOK();
    });
    FocusList();
    Key(Qt::Key_F2);
    ASSERT_TRUE(script->Done());
    EXPECT_TRUE(fs::is_directory(temp / folderName));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 4)
        << "the unchanged name was taken for another";
}

}  // namespace byte_names_test
