// The album's dialogs offscreen under real Qt events, answered by scripted steps inside their modal
// loops: photo properties read back through exiftool, the tag editor, rename and convert, and the
// catalog editor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "album/add_tag_dialog.h"
#include "album/catalog_conditions.h"
#include "album/catalog_editor.h"
#include "album/exif_dialog.h"
#include "album/photo_database.h"
#include "album/rename_convert.h"
#include "album/rename_dialog.h"
#include "album_test_support.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "platform/web_address.h"
#include "support/carried_metadata_fixtures.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/text_format.h"

namespace album_dialogs_test {
namespace {

namespace fs = std::filesystem;
using album_test::HaveTool;
using album_test::Quote;
using album_test::ReadText;
using album_test::RunCommand;
using album_test::TempFolder;

// Runs a command that must succeed and returns its output.
std::string Shell(const std::string& command)
{
    int status = 0;
    std::string out = RunCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// A small JPEG (or PNG) with a gradient, tagged by exiftool.
void MakePhoto(const fs::path& path, const std::string& tags, const fs::path& config = {})
{
    Shell("convert -size 64x48 gradient:'rgb(200,60,20)'-'rgb(20,90,220)' -quality 92 " + Quote(path.string()));
    if (!tags.empty())
        Shell("exiftool " + (config.empty() ? "" : "-config " + Quote(config.string()) + " ") +
            "-q -overwrite_original " + tags + " " + Quote(path.string()));
}

// Every tag exiftool sees, one "[group] name: value" line each, less the file system's facts and
// the tags named.
std::vector<std::string> TagLines(const fs::path& file, const std::vector<std::string>& leaveOut)
{
    std::istringstream lines(Shell("exiftool -a -G1 -u -s -n " + Quote(file.string())));
    std::vector<std::string> kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[System]", 0) == 0 || line.rfind("[File]", 0) == 0 || line.rfind("[Composite]", 0) == 0 ||
            line.rfind("[ExifTool]", 0) == 0)
            continue;
        const bool named = std::any_of(leaveOut.begin(), leaveOut.end(), [&line](const std::string& tag) {
            return line.find(" " + tag + " ") != std::string::npos;
        });
        if (!named)
            kept.push_back(line);
    }
    return kept;
}

// The file's bytes from its first start-of-scan marker on: the compressed pixels.
std::string ScanData(const fs::path& file)
{
    const std::string bytes = ReadText(file);
    size_t at = 2;
    while (at + 4 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF) {
        if (static_cast<uint8_t>(bytes[at + 1]) == 0xDA)
            return bytes.substr(at);
        at += 2 + (static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
    }
    ADD_FAILURE() << "no scan in " << file;
    return {};
}

int Enabled(CSprite* sprite)
{
    const auto* control = dynamic_cast<CMessageSprite*>(sprite);
    return control ? control->enabled.load() : -1;
}

fs::path WriteKeywordConfig(const TempFolder& folder)
{
    const fs::path config = folder / "keywords.config";
    album_test::WriteText(config, "%Image::ExifTool::UserDefined = (\n"
                                  "  'Image::ExifTool::Exif::Main' => {\n"
                                  "    0xcf61 => { Name => 'DvKeywords', Writable => 'string', WriteGroup => 'IFD0' },\n"
                                  "  },\n);\n1;\n");
    return config;
}

class AlbumDialogTest : public RoutedWindowTest {
protected:
    static constexpr int kWidth = 900, kHeight = 720;

    void SetUp() override
    {
        if (!HaveTool("exiftool") || !HaveTool("convert"))
            GTEST_SKIP() << "exiftool and ImageMagick are needed";
        UiTest::SetUp();
        BuildGammaTables();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        SetWebAddressHandler([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
        // A step whose condition never comes fails the test instead of holding the modal loop.
        watchdog.setInterval(100);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            if (deadline.time_since_epoch().count() == 0 || std::chrono::steady_clock::now() < deadline)
                return;
            ADD_FAILURE() << "a dialog was still open at the deadline";
            deadline = {};
            for (CSprite* popup : window->popupStack)
                if (auto* dialog = dynamic_cast<CDialogSprite*>(popup))
                    dialog->EndDialog(2);
        });
        watchdog.start();
        // Frames go on while a modal loop runs, as the render thread gives them in the program:
        // menus unfold and fade on them.
        frames.setInterval(5);
        QObject::connect(&frames, &QTimer::timeout, [this] {
            if (window)
                FrameAndPaint(*window, clock.now += 16);
        });
        frames.start();
    }
    // Arms the deadline for the dialogs the test runs next.
    void Deadline(int seconds = 60) { deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }
    void TearDown() override
    {
        frames.stop();
        watchdog.stop();
        SetWebAddressHandler({});
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    template <class T>
    T* Open()
    {
        if (!window)
            return nullptr;
        for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
            if (auto* dialog = dynamic_cast<T*>(*it))
                return dialog;
        return nullptr;
    }
    void Key(int qtKey, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
    }
    void Type(std::u16string_view text)
    {
        for (char16_t c : text) {
            int key = Qt::Key_unknown;
            if (c >= u'0' && c <= u'9')
                key = Qt::Key_0 + (c - u'0');
            else if (c >= u'a' && c <= u'z')
                key = Qt::Key_A + (c - u'a');
            else if (c >= u'A' && c <= u'Z')
                key = Qt::Key_A + (c - u'A');
            else if (c == u'.')
                key = Qt::Key_Period;
            else if (c == u'-')
                key = Qt::Key_Minus;
            else if (c == u'/')
                key = Qt::Key_Slash;
            else if (c == u' ')
                key = Qt::Key_Space;
            Key(key, QString(QChar(static_cast<ushort>(c))));
        }
    }
    // The caret lands where the field was clicked: from the end, everything goes.
    void ClearField()
    {
        Key(Qt::Key_End);
        for (int i = 0; i < 40; ++i)
            Key(Qt::Key_Backspace);
    }
    void Press(CDialogSprite* dialog, int id)
    {
        CSprite* control = dialog->GetControl(id);
        ASSERT_NE(control, nullptr) << id;
        ClickAt(control, {control->Width() / 2, control->Height() / 2});
    }
    // Clicks the value column of a grid row, scrolled into view first.
    void ClickValue(CSPropertyList& list, CTreeNode* node)
    {
        ASSERT_NE(node, nullptr);
        const int rh = list.rowHeight.load();
        const int row = list.RowOfNode(node);
        ASSERT_GE(row, 0);
        int top = row * rh - list.scrollY.load();
        if (top < 0 || top + rh > list.Height()) {
            const int64_t most = std::max(0, list.ContentHeight() - list.Height());
            list.scrollY = static_cast<int32_t>(std::clamp<int64_t>(int64_t{row} * rh - list.Height() / 2, 0, most));
            top = row * rh - list.scrollY.load();
        }
        ClickAt(&list, {list.nameColumnWidth + 40, top + rh / 2});
    }
    // A click on a value column while an edit is open only closes that edit.
    void OpenRow(CSPropertyList& list, CPropItem* item)
    {
        if (list.editItem)
            ClickValue(list, item);
        ClickValue(list, item);
    }
    void EditRow(CSPropertyList& list, CPropItem* item, std::u16string_view text)
    {
        OpenRow(list, item);
        ASSERT_EQ(list.editItem, item) << item->propertyId;
        ASSERT_EQ(list.activeEditor, &list.editor);
        ClearField();
        Type(text);
    }
    // Open and done opening: a menu takes no click while it unfolds.
    bool MenuReady(CSMenu& menu)
    {
        return !window->popupStack.empty() && window->popupStack.back() == &menu && menu.animMode.load() == kMenuIdle;
    }
    bool MenuOpen(CSPropertyList& list)
    {
        return MenuReady(list.choiceMenu);
    }
    void ClickChoice(CSPropertyList& list, int value)
    {
        const int index = list.choiceMenu.FindItem(nullptr, value + kPropChoiceIdBase);
        ASSERT_GE(index, 0) << value;
        const RECT menu = list.choiceMenu.rect.Load();
        int rowY = -1;
        for (int y = 0; y < menu.bottom - menu.top && rowY < 0; ++y)
            if (list.choiceMenu.ItemFromPoint({30, y}) == index)
                rowY = y + 5;
        ASSERT_GE(rowY, 0);
        Mouse(QEvent::MouseMove, menu.left + 30, menu.top + rowY);
        Mouse(QEvent::MouseButtonPress, menu.left + 30, menu.top + rowY);
        Mouse(QEvent::MouseButtonRelease, menu.left + 30, menu.top + rowY);
        clock.now += 400;
    }
    // Answers the next message box with OK and keeps its text.
    void AnswerBox(ScriptedResponder& script)
    {
        script.When([this] { return Open<CSMessageDlg>() != nullptr; },
                    [this] {
                        told.emplace_back(Open<CSMessageDlg>()->text);
                        Press(Open<CSMessageDlg>(), 1);
                    });
    }
    static std::u16string Text(const char16_t* key) { return Resources.Text(key); }

    QTimer watchdog;
    QTimer frames;
    std::chrono::steady_clock::time_point deadline{};
    TempFolder folder;
    std::vector<std::string> opened;
    std::vector<std::u16string> told;
};

// ---------------------------------------------------------------------------------------------
// Photo properties.

TEST_F(AlbumDialogTest, PhotoPropertiesWriteEveryEditedFieldAndNothingElse)
{
    const fs::path photo = folder / "tower.jpg";
    MakePhoto(photo, "-Make=Oldmake -Model=Oldmodel -Artist=Nobody -Software=Scanner -FNumber=4 "
                     "-ExposureTime=1/60 -ISO=100 -ExposureProgram#=2 -MeteringMode#=2 -ExifIFD:Flash#=16 -FocalLength=50 "
                     "'-DateTimeOriginal=2021:05:06 07:08:09' -GPSLatitude=48.85837 -GPSLatitudeRef=N "
                     "-GPSLongitude=2.294481 -GPSLongitudeRef=E -UserComment=kept");
    const auto tagsBefore = TagLines(photo, {});
    const std::string scanBefore = ScanData(photo);
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(photo));

    ScriptedResponder script;
    CExifDlg* dialog = nullptr;
    std::u16string latitude, longitude;
    int mapEnabled = -1;
    script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; },
                [&] {
                    auto* gps = static_cast<CPropItem*>(dialog->root.children.back());
                    ASSERT_EQ(gps->propertyId, kExifGroupGps);
                    ASSERT_EQ(gps->children.size(), 2u);
                    latitude = static_cast<CPropItem*>(gps->children[0])->valueText;
                    longitude = static_cast<CPropItem*>(gps->children[1])->valueText;
                    mapEnabled = Enabled(dialog->GetControl(kExifMapButtonId));
                    Press(dialog, kExifMapButtonId);
                    Press(dialog, 1);
                })
        .When([&] { return dialog->editMode == 1; },
              [&] {
                  CSPropertyList& list = dialog->propertyList;
                  EditRow(list, dialog->Row(kExifRowMake), u"Newmake");
                  EditRow(list, dialog->Row(kExifRowModel), u"Model 7");
                  EditRow(list, dialog->Row(kExifRowDescription), u"Tower at dusk");
                  EditRow(list, dialog->Row(kExifRowArtist), u"Ann");
                  EditRow(list, dialog->Row(kExifRowCopyright), u"Ann 2021");
                  EditRow(list, dialog->Row(kExifRowFNumber), u"2.8");
                  EditRow(list, dialog->Row(kExifRowExposure), u"1/250");
                  EditRow(list, dialog->Row(kExifRowIso), u"400");
                  EditRow(list, dialog->Row(kExifRowBias), u"-0.7");
                  EditRow(list, dialog->Row(kExifRowFocal), u"35");
                  EditRow(list, dialog->Row(kExifRowDistance), u"3.5");
                  OpenRow(list, dialog->Row(kExifRowProgram));
              })
        .When([&] { return MenuOpen(dialog->propertyList); }, [&] { ClickChoice(dialog->propertyList, 3); })

        .When([&] { return dialog->Row(kExifRowProgram)->choiceIndex == 3; },
              [&] { OpenRow(dialog->propertyList, dialog->Row(kExifRowMetering)); })
        .When([&] { return MenuOpen(dialog->propertyList); }, [&] { ClickChoice(dialog->propertyList, 5); })
        .When([&] { return dialog->Row(kExifRowMetering)->choiceIndex == 5; },
              [&] { OpenRow(dialog->propertyList, dialog->Row(kExifRowFlash)); })
        .When([&] { return MenuOpen(dialog->propertyList); }, [&] { ClickChoice(dialog->propertyList, 1); })
        .When([&] { return dialog->Row(kExifRowFlash)->choiceIndex == 1; }, [&] { Press(dialog, 1); });
    Deadline();
    EXPECT_EQ(RunExifDialog(photo, &record), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();

    EXPECT_EQ(latitude, u"N 48*51'30.132\"");
    EXPECT_EQ(longitude, u"E 2*17'40.132\"");
    EXPECT_EQ(mapEnabled, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("https://www.openstreetmap.org/search?query=48.858370N%2C2.294481E", 0), 0u) << opened[0];

    EXPECT_EQ(Shell("exiftool -s -s -s -n -Make -Model -ImageDescription -Artist -Copyright -FNumber -ExposureTime "
                  "-ISO -ExposureProgram -ExposureCompensation -MeteringMode -Flash -FocalLength -SubjectDistance " +
                  Quote(photo.string())),
              "Newmake\nModel 7\nTower at dusk\nAnn\nAnn 2021\n2.8\n0.004\n400\n3\n-0.7\n5\n17\n35\n3.5\n");
    ImageMetadata written;
    ASSERT_TRUE(written.ReadFromFile(photo));
    EXPECT_EQ(written.exposureTime, (MetadataRational{40, 10000}));
    EXPECT_EQ(written.fNumber, (MetadataRational{28000, 10000}));
    EXPECT_EQ(written.exposureBias, (MetadataSRational{-7000, 10000}));
    const std::vector<std::string> edited{"Make", "Model", "ImageDescription", "Artist", "Copyright", "FNumber",
                                          "ExposureTime", "ISO", "ExposureProgram", "ExposureCompensation",
                                          "MeteringMode", "Flash", "FocalLength", "SubjectDistance"};
    EXPECT_EQ(TagLines(photo, edited), [&] {
        std::vector<std::string> kept;
        for (const std::string& line : tagsBefore)
            if (std::none_of(edited.begin(), edited.end(),
                             [&line](const std::string& tag) { return line.find(" " + tag + " ") != std::string::npos; }))
                kept.push_back(line);
        return kept;
    }());
    EXPECT_EQ(ScanData(photo), scanBefore);
}

// The locale set for one test and given back at its end, whatever the test's outcome.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr))
    {
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    bool Set() const { return set_; }

private:
    std::string before_;
    bool set_ = false;
};

// On a German desktop the grid shows its numbers with the point it reads them by: an F-number row
// opened and left keeps 5.6, and 7.1 typed with a point or with the desktop's comma is written as
// 7.1. Delete at the start of a text takes its first character and writes no control code.
TEST_F(AlbumDialogTest, PhotoPropertiesUnderAGermanDesktopWriteTheValuesTypedExactly)
{
    const ScopedLocale german("de_DE.UTF-8");
    if (!german.Set())
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    const fs::path photo = folder / "lake.jpg";
    MakePhoto(photo, "-FNumber=5.6 -FocalLength=50 -SubjectDistance=2 -Artist=Nobody -ImageDescription=Lake");
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(photo));
    const std::string scanBefore = ScanData(photo);
    ScriptedResponder script;
    CExifDlg* dialog = nullptr;
    std::u16string fNumberShown;
    script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; }, [&] { Press(dialog, 1); })
        .When([&] { return dialog->editMode == 1; },
              [&] {
                  CSPropertyList& list = dialog->propertyList;
                  fNumberShown = dialog->Row(kExifRowFNumber)->valueText;
                  OpenRow(list, dialog->Row(kExifRowFNumber));
                  EditRow(list, dialog->Row(kExifRowFocal), u"7.1");
                  EditRow(list, dialog->Row(kExifRowDistance), u"7,1");
                  for (int row : {kExifRowArtist, kExifRowDescription}) {
                      OpenRow(list, dialog->Row(row));
                      Key(Qt::Key_Home);
                      Key(Qt::Key_Delete, QString(QChar(0x7F)));
                  }
                  Press(dialog, 1);
              });
    Deadline();
    EXPECT_EQ(RunExifDialog(photo, &record), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(fNumberShown, u"5.6");
    EXPECT_EQ(Shell("exiftool -s -s -s -n -FNumber -FocalLength -SubjectDistance " + Quote(photo.string())),
              "5.6\n7.1\n7.1\n");
    // The texts byte for byte.
    EXPECT_EQ(Shell("exiftool -b -Artist " + Quote(photo.string())), "obody");
    EXPECT_EQ(Shell("exiftool -b -ImageDescription " + Quote(photo.string())), "ake");
    EXPECT_EQ(ScanData(photo), scanBefore);
}

// The decimal rows read either separator as the point on any desktop: "5,6" typed on an English
// or C desktop writes F5.6, never F56, and "7.1" on a German one writes 7.1.
TEST_F(AlbumDialogTest, PhotoPropertiesTakeEitherDecimalSeparatorUnderEveryLocale)
{
    for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        const ScopedLocale desktop(locale);
        if (!desktop.Set()) {
            ADD_FAILURE() << "locale " << locale << " is not installed (scripts/install-deps.sh generates it)";
            continue;
        }
        const fs::path photo = folder / (std::string(locale).substr(0, 2) + ".jpg");
        MakePhoto(photo, "-FNumber=4 -FocalLength=50 -SubjectDistance=2");
        ImageMetadata record;
        ASSERT_TRUE(record.ReadFromFile(photo));
        ScriptedResponder script;
        CExifDlg* dialog = nullptr;
        script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; }, [&] { Press(dialog, 1); })
            .When([&] { return dialog->editMode == 1; },
                  [&] {
                      CSPropertyList& list = dialog->propertyList;
                      EditRow(list, dialog->Row(kExifRowFNumber), u"5,6");
                      EditRow(list, dialog->Row(kExifRowFocal), u"7.1");
                      EditRow(list, dialog->Row(kExifRowDistance), u"3,5");
                      Press(dialog, 1);
                  });
        Deadline();
        EXPECT_EQ(RunExifDialog(photo, &record), 1);
        ASSERT_TRUE(script.Done()) << "step " << script.Acted();
        EXPECT_EQ(Shell("exiftool -s -s -s -n -FNumber -FocalLength -SubjectDistance " + Quote(photo.string())),
                  "5.6\n7.1\n3.5\n");
    }
}

// EXIF holds its texts in ASCII: a description typed with umlauts is kept whole in its row, OK says
// which field and which letter cannot be stored, and the photo is left byte for byte as it was.
TEST_F(AlbumDialogTest, PhotoPropertiesRefuseLettersTheFieldCannotHoldAndWriteNothing)
{
    const fs::path photo = folder / "apples.jpg";
    MakePhoto(photo, "-ImageDescription=Apples -Artist=Nobody");
    const std::string bytes = ReadText(photo);
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(photo));
    ScriptedResponder script;
    CExifDlg* dialog = nullptr;
    std::u16string keptDescription, keptArtist;
    script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; }, [&] { Press(dialog, 1); })
        .When([&] { return dialog->editMode == 1; },
              [&] {
                  CSPropertyList& list = dialog->propertyList;
                  EditRow(list, dialog->Row(kExifRowArtist), u"Bob");
                  EditRow(list, dialog->Row(kExifRowDescription), u"Äpfel-Übersicht");
                  Press(dialog, 1);
              });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
                [&] {
                    keptDescription = dialog->Row(kExifRowDescription)->valueText;
                    keptArtist = dialog->Row(kExifRowArtist)->valueText;
                    Press(dialog, 2);
                });
    Deadline();
    EXPECT_EQ(RunExifDialog(photo, &record), 2);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(keptDescription, u"Äpfel-Übersicht");
    EXPECT_EQ(keptArtist, u"Bob");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], FormatText(Text(u"exifAsciiOnly"), {Text(u"exifDesc"), u"Ä"}));
    EXPECT_EQ(ReadText(photo), bytes);
}

// A text row takes what is typed whole: one longer than the row keeps (254 units) is told with the
// limit at OK, stays in its box, and writes nothing until shortened. A description longer than its
// row shows (cut, with "..") cannot be edited here, so that the cut never replaces the file's text.
TEST_F(AlbumDialogTest, PhotoPropertiesTellATextTooLongAndNeverWriteACutOne)
{
    const fs::path photo = folder / "lake.jpg";
    const std::string description(300, 'd');
    MakePhoto(photo, "-ImageDescription=" + description + " -Artist=Nobody");
    const std::string bytes = ReadText(photo);
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(photo));
    const std::u16string longArtist(260, u'a');
    ScriptedResponder script;
    CExifDlg* dialog = nullptr;
    int descriptionEditable = -1, artistEditable = -1;
    std::u16string keptInBox, artistRowAfterRefusal;
    script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; }, [&] { Press(dialog, 1); })
        .When([&] { return dialog->editMode == 1; },
              [&] {
                  descriptionEditable = dialog->Row(kExifRowDescription)->editable;
                  artistEditable = dialog->Row(kExifRowArtist)->editable;
                  CSPropertyList& list = dialog->propertyList;
                  EditRow(list, dialog->Row(kExifRowArtist), u"x");
                  list.editor.TrySetText(longArtist.c_str());
                  Press(dialog, 1);
              });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
                [&] {
                    CSPropertyList& list = dialog->propertyList;
                    keptInBox = list.editItem == dialog->Row(kExifRowArtist) ? list.editor.GetTextPointer() : u"(closed)";
                    artistRowAfterRefusal = dialog->Row(kExifRowArtist)->valueText;
                    EXPECT_EQ(ReadText(photo), bytes);
                    list.editor.TrySetText(u"Ann");
                    Press(dialog, 1);
                });
    Deadline();
    EXPECT_EQ(RunExifDialog(photo, &record), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(descriptionEditable, 0);
    EXPECT_EQ(artistEditable, 1);
    EXPECT_EQ(told, std::vector<std::u16string>{FormatText(Text(u"textTooLong"), {254, 260})});
    EXPECT_EQ(keptInBox, longArtist);
    EXPECT_EQ(artistRowAfterRefusal, u"Nobody");
    EXPECT_EQ(Shell("exiftool -s -s -s -ImageDescription -Artist " + Quote(photo.string())), description + "\nAnn\n");
}

// The map address is read by a web service: its numbers keep their point under a decimal comma
// locale, and the reference letters, bytes of the file whatever they hold, are encoded with the rest
// of the query: none can end the query, add a parameter or cut the address.
TEST(ExifMapAddress, TheQueryIsEncodedAndItsNumbersKeepTheirPoint)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    ImageMetadata record;
    record.gpsLatitude[0] = {33, 1};
    record.gpsLatitude[1] = {52, 1};
    record.gpsLatitude[2] = {776, 100};
    record.gpsLongitude[0] = {151, 1};
    record.gpsLongitude[1] = {12, 1};
    record.gpsLongitude[2] = {3348, 100};
    const std::string service = "https://www.openstreetmap.org/search?query=";
    struct Case {
        uint8_t latitudeRef, longitudeRef;
        std::string query;
    };
    const Case cases[] = {
        {'S', 'E', "33.868822S%2C151.209300E"},
        {'N', 0, "33.868822N%2C151.209300"},
        {'&', '#', "33.868822%26%2C151.209300%23"},
        {'?', '/', "33.868822%3F%2C151.209300%2F"},
        {' ', 0xE9, "33.868822%20%2C151.209300%E9"},
        {'%', '+', "33.868822%25%2C151.209300%2B"},
    };
    std::vector<std::string> addresses;
    for (const Case& c : cases) {
        record.gpsLatitudeRef = c.latitudeRef;
        record.gpsLongitudeRef = c.longitudeRef;
        addresses.push_back(ExifMapAddress(record));
    }
    std::setlocale(LC_ALL, before.c_str());
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(addresses[i], service + cases[i].query) << (german ? "" : "(C locale only) ");
        EXPECT_TRUE(IsWebAddress(addresses[i])) << addresses[i];
    }
    record.gpsLatitudeRef = 0;
    EXPECT_EQ(ExifMapAddress(record), "");
}

// The colour-space row shows what the file declares. A camera's file declared uncalibrated shows
// none, while its record still reads Adobe RGB, which is how the editor opens it, when the camera
// names the Adobe RGB option file ("R03"); other writers say "uncalibrated" of any space.
TEST_F(AlbumDialogTest, PhotoPropertiesShowTheColourSpaceOnlyWhenTheFileDeclaresOne)
{
    const struct {
        const char* tags;
        const char16_t* shown;  // null: no row
        uint16_t kept;          // the record's colour space
    } cases[] = {
        {"-ExifIFD:ColorSpace#=1", u"sRGB", 1},
        {"-ExifIFD:ColorSpace#=2 -Make=Camera", u"Adobe RGB", 2},
        {"-ExifIFD:ColorSpace#=65535 -Make=Camera -InteropIndex=R03", nullptr, 2},
        {"-ExifIFD:ColorSpace#=65535 -Make=Camera", nullptr, 0xFFFE},
        {"-ExifIFD:ColorSpace#=65535", nullptr, 0xFFFE},
        {"-Make=Camera", nullptr, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags);
        const fs::path photo = folder / "space.jpg";
        MakePhoto(photo, c.tags);
        ImageMetadata record;
        ASSERT_TRUE(record.ReadFromFile(photo));
        EXPECT_EQ(record.colorSpace, c.kept);
        bool hasRow = false;
        std::u16string shown;
        ScriptedResponder script;
        script.When([&] { return Open<CExifDlg>() != nullptr; },
                    [&] {
                        CPropItem* row = Open<CExifDlg>()->Row(kExifRowColorSpace);
                        hasRow = row != nullptr;
                        if (row)
                            for (const PropChoice& choice : row->choices)
                                if (choice.value == row->choiceIndex)
                                    shown = choice.name;
                        Press(Open<CExifDlg>(), 2);
                    });
        Deadline();
        EXPECT_EQ(RunExifDialog(photo, &record), 2);
        ASSERT_TRUE(script.Done());
        EXPECT_EQ(hasRow, c.shown != nullptr);
        if (c.shown)
            EXPECT_EQ(shown, c.shown);
        fs::remove(photo);
    }
}

// Changing one field must not rewrite the rationals the grid only shows rounded.
TEST_F(AlbumDialogTest, PhotoPropertiesLeaveUntouchedRowsAsTheyWere)
{
    for (const char* tags : {"-ExposureTime=1/8000 -FocalLength=18.55 -SubjectDistance=0.37",
                             "-ExposureTime=1/32000 -FNumber=1.45 -ExposureCompensation=-1/3"}) {
        SCOPED_TRACE(tags);
        const fs::path photo = folder / "r.jpg";
        MakePhoto(photo, tags);
        ImageMetadata before, record;
        ASSERT_TRUE(before.ReadFromFile(photo));
        ASSERT_TRUE(record.ReadFromFile(photo));
        const auto tagsBefore = TagLines(photo, {"Artist"});

        ScriptedResponder script;
        CExifDlg* dialog = nullptr;
        script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; }, [&] { Press(dialog, 1); })
            .When([&] { return dialog->editMode == 1; },
                  [&] {
                      EditRow(dialog->propertyList, dialog->Row(kExifRowArtist), u"Ann");
                      Press(dialog, 1);
                  });
        Deadline();
        EXPECT_EQ(RunExifDialog(photo, &record), 1);
        ASSERT_TRUE(script.Done());
        ImageMetadata after;
        ASSERT_TRUE(after.ReadFromFile(photo));
        EXPECT_EQ(after.artist, std::optional<std::u16string>(u"Ann"));
        EXPECT_EQ(after.exposureTime, before.exposureTime);
        EXPECT_EQ(after.focalLength, before.focalLength);
        EXPECT_EQ(after.subjectDistance, before.subjectDistance);
        EXPECT_EQ(after.fNumber, before.fNumber);
        EXPECT_EQ(after.exposureBias, before.exposureBias);
        EXPECT_EQ(TagLines(photo, {"Artist"}), tagsBefore);
        fs::remove(photo);
    }
}

// A PNG is read-only; values the file cannot hold are refused, a failed write (a photo marked
// read-only, a damaged file) is told; Cancel after Edit writes nothing.
TEST_F(AlbumDialogTest, PhotoPropertiesRefuseWhatCannotBeWritten)
{
    const fs::path png = folder / "plain.png";
    Shell("convert -size 16x12 xc:'rgb(10,200,30)' " + Quote(png.string()));
    ImageMetadata pngRecord;
    ASSERT_TRUE(pngRecord.ReadFromFile(png));
    ScriptedResponder pngScript;
    int editEnabled = -1, mapEnabled = -1;
    pngScript.When([&] { return Open<CExifDlg>() != nullptr; },
                   [&] {
                       CExifDlg* dialog = Open<CExifDlg>();
                       editEnabled = Enabled(dialog->GetControl(1));
                       mapEnabled = Enabled(dialog->GetControl(kExifMapButtonId));
                       Press(dialog, 2);
                   });
    Deadline();
    EXPECT_EQ(RunExifDialog(png, &pngRecord), 2);
    EXPECT_EQ(editEnabled, 0);
    EXPECT_EQ(mapEnabled, 0);

    const fs::path photo = folder / "p.jpg";
    MakePhoto(photo, "-ExposureTime=1/100 -ISO=200");
    const std::string bytes = ReadText(photo);
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(photo));
    ScriptedResponder script;
    CExifDlg* dialog = nullptr;
    script.When([&] { return (dialog = Open<CExifDlg>()) != nullptr; }, [&] { Press(dialog, 1); })
        .When([&] { return dialog->editMode == 1; },
              [&] {
                  // x 10000 would not fit the file's unsigned field.
                  EditRow(dialog->propertyList, dialog->Row(kExifRowFocal), u"500000");
                  Press(dialog, 1);
              });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
                [&] {
                    EditRow(dialog->propertyList, dialog->Row(kExifRowFocal), u"35");
                    EditRow(dialog->propertyList, dialog->Row(kExifRowIso), u"70000");
                    Press(dialog, 1);
                });
    AnswerBox(script);
    // A photo the user marked read-only is left as it is, even by root, and the user hears of it.
    script.When([&] { return told.size() == 2 && !Open<CSMessageDlg>(); },
                [&] {
                    EXPECT_EQ(ReadText(photo), bytes);
                    ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
                    EditRow(dialog->propertyList, dialog->Row(kExifRowIso), u"800");
                    Press(dialog, 1);
                });
    AnswerBox(script);
    // A file that can no longer be read is not written, and the user hears of it.
    const std::string damaged = bytes.substr(0, 40);
    script.When([&] { return told.size() == 3 && !Open<CSMessageDlg>(); },
                [&] {
                    EXPECT_EQ(ReadText(photo), bytes);
                    ASSERT_EQ(::chmod(photo.c_str(), 0644), 0);
                    album_test::WriteText(photo, damaged);
                    EditRow(dialog->propertyList, dialog->Row(kExifRowIso), u"800");
                    Press(dialog, 1);
                });
    AnswerBox(script);
    script.When([&] { return told.size() == 4 && !Open<CSMessageDlg>(); }, [&] { Press(dialog, 2); });
    Deadline();
    EXPECT_EQ(RunExifDialog(photo, &record), 2);
    ::chmod(photo.c_str(), 0644);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    ASSERT_EQ(told.size(), 4u);
    EXPECT_NE(told[0].find(u"429496"), std::u16string::npos) << Utf16ToUtf8(told[0]);
    EXPECT_NE(told[1].find(u"65534"), std::u16string::npos) << Utf16ToUtf8(told[1]);
    EXPECT_EQ(told[2], Text(u"exifWriteFailed"));
    EXPECT_EQ(told[3], Text(u"exifWriteFailed"));
    EXPECT_EQ(ReadText(photo), damaged);
}

// ---------------------------------------------------------------------------------------------
// Tags.

class TagDialogTest : public AlbumDialogTest {
protected:
    void SetUp() override
    {
        AlbumDialogTest::SetUp();
        if (IsSkipped())
            return;
        PhotoDatabase::SetFilePath(folder / "PhotoScan.db");
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
        config = WriteKeywordConfig(folder);
    }
    void TearDown() override
    {
        PhotoDatabase::Clear();
        AlbumDialogTest::TearDown();
    }
    std::string Keywords(const fs::path& photo)
    {
        return Shell("exiftool -config " + Quote(config.string()) + " -b -DvKeywords " + Quote(photo.string()));
    }
    void ClickListRow(CFlatSimpleList* list, int row)
    {
        ASSERT_NE(list, nullptr);
        const int rh = list->rowHeight.load();
        ClickAt(list, {list->Width() / 2, row * rh + rh / 2});
    }
    fs::path config;
};

TEST_F(TagDialogTest, OkWithoutChangesKeepsEveryWord)
{
    std::string words;
    for (int i = 1; i <= 17; ++i)
        words += "word" + std::to_string(i) + " ";
    words += std::string(32, 'L') + " Cat cat";
    const fs::path photo = folder / "many.jpg";
    MakePhoto(photo, "'-DvKeywords=" + words + "'", config);
    ASSERT_EQ(Keywords(photo), words);
    const std::string bytes = ReadText(photo);

    ScriptedResponder script;
    size_t shown = 0;
    script.When([&] { return Open<CAddTagDlg>() != nullptr; },
                [&] {
                    shown = Open<CAddTagDlg>()->photoTags.size();
                    Press(Open<CAddTagDlg>(), 1);
                });
    Deadline();
    EXPECT_EQ(RunAddTagDialog(photo, nullptr), 1);
    EXPECT_EQ(shown, 16u);
    EXPECT_EQ(ReadText(photo), bytes);
}

TEST_F(TagDialogTest, TagsAreTakenTypedRefusedRemovedAndWritten)
{
    const std::string longWord = std::string(35, 'x');
    const fs::path photo = folder / "cat.jpg";
    MakePhoto(photo, "'-DvKeywords=Cat cat dog " + longWord + "'", config);
    CTreeNode tags;
    for (const char16_t* known : {u"Sea", u"Dog"}) {
        auto* node = new CTreeNode;
        node->SetText(known);
        node->parent = &tags;
        tags.children.push_back(node);
    }

    ScriptedResponder script;
    CAddTagDlg* dialog = nullptr;
    std::vector<std::u16string> shownAtStart;
    const auto photoTagCount = [&] { return dialog->photoTags.size(); };
    script.When([&] { return (dialog = Open<CAddTagDlg>()) != nullptr; },
                [&] {
                    for (const auto& tag : dialog->photoTags)
                        shownAtStart.push_back(tag.shown);
                    ClickListRow(dynamic_cast<CFlatSimpleList*>(dialog->GetControl(kAddTagDefinedListId)), 0);
                })
        .When([&] { return Enabled(dialog->GetControl(kAddTagTakeButtonId)) == 1; },
              [&] { Press(dialog, kAddTagTakeButtonId); })
        .When([&] { return photoTagCount() == 4; },
              [&] {
                  ClickAt(dialog->GetControl(kAddTagEditId), {5, 5});
                  Type(u"bird");
              })
        .When([&] { return Enabled(dialog->GetControl(kAddTagAddButtonId)) == 1; },
              [&] { Press(dialog, kAddTagAddButtonId); })
        .When([&] { return photoTagCount() == 5; },
              [&] {
                  ClickAt(dialog->GetControl(kAddTagEditId), {5, 5});
                  Type(u"CAT");
                  Press(dialog, kAddTagAddButtonId);
              })
        // A tag the photo has in another case is refused without a word.
        .When([&] { return window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(photoTagCount(), 5u);
                  ClickAt(dialog->GetControl(kAddTagEditId), {5, 5});
                  ClearField();
                  Type(u"two words");
              })
        .When([&] { return Enabled(dialog->GetControl(kAddTagAddButtonId)) == 1; },
              [&] { Press(dialog, kAddTagAddButtonId); });
    AnswerBox(script);
    script
        .When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
              [&] { ClickListRow(dynamic_cast<CFlatSimpleList*>(dialog->GetControl(kAddTagPhotoListId)), 1); })
        .When([&] { return Enabled(dialog->GetControl(kAddTagRemoveButtonId)) == 1; },
              [&] { Press(dialog, kAddTagRemoveButtonId); })
        .When([&] { return photoTagCount() == 4; }, [&] { Press(dialog, 1); });
    Deadline();
    EXPECT_EQ(RunAddTagDialog(photo, &tags), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();

    EXPECT_EQ(shownAtStart, (std::vector<std::u16string>{u"Cat", u"dog", std::u16string(29, u'x') + u".."}));
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"Tagnoblank")});
    // The case repeat and the long word stay whole; "dog" went, "Sea" and "bird" came.
    const std::string expected = "Cat cat " + longWord + " Sea bird";
    EXPECT_EQ(Keywords(photo), expected);
    PhotoRecordData record;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(PathToUtf16(photo), &record));
    EXPECT_EQ(record.tags, Utf8ToUtf16(expected));
    tags.DeleteChildren();
}

// The dialog opens with the focus in its field: a tag typed at once, with Delete at its start,
// is written as exactly the characters left.
TEST_F(TagDialogTest, ATagTypedAtOnceWithDeleteIsWrittenByteForByte)
{
    const fs::path photo = folder / "gull.jpg";
    MakePhoto(photo, "'-DvKeywords=sea'", config);
    ScriptedResponder script;
    CAddTagDlg* dialog = nullptr;
    script.When([&] { return (dialog = Open<CAddTagDlg>()) != nullptr; },
                [&] {
                    Type(u"xbird");
                    Key(Qt::Key_Home);
                    Key(Qt::Key_Delete, QString(QChar(0x7F)));
                })
        .When(
            [&] {
                auto* edit = dynamic_cast<CEditSprite*>(dialog->GetControl(kAddTagEditId));
                return edit && std::u16string(edit->GetTextPointer()) == u"bird" &&
                       Enabled(dialog->GetControl(kAddTagAddButtonId)) == 1;
            },
            [&] { Press(dialog, kAddTagAddButtonId); })
        .When([&] { return dialog->photoTags.size() == 2; }, [&] { Press(dialog, 1); });
    Deadline();
    EXPECT_EQ(RunAddTagDialog(photo, nullptr), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(Keywords(photo), "sea bird");
    PhotoRecordData record;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(PathToUtf16(photo), &record));
    EXPECT_EQ(record.tags, u"sea bird");
}

TEST_F(TagDialogTest, TagsLongerThanTheFieldAreRefused)
{
    std::string words;
    while (words.size() < 245)
        words += "abcdefgh" + std::to_string(words.size()) + " ";
    words.pop_back();
    const fs::path photo = folder / "full.jpg";
    MakePhoto(photo, "'-DvKeywords=" + words + "'", config);
    const std::string bytes = ReadText(photo);
    ScriptedResponder script;
    CAddTagDlg* dialog = nullptr;
    script.When([&] { return (dialog = Open<CAddTagDlg>()) != nullptr; },
                [&] {
                    ClickAt(dialog->GetControl(kAddTagEditId), {5, 5});
                    Type(u"elevenchars");
                })
        .When([&] { return Enabled(dialog->GetControl(kAddTagAddButtonId)) == 1; },
              [&] {
                  Press(dialog, kAddTagAddButtonId);
                  Press(dialog, 1);
              });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); }, [&] { Press(dialog, 2); });
    Deadline();
    EXPECT_EQ(RunAddTagDialog(photo, nullptr), 2);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"TagTooLong")});
    EXPECT_EQ(ReadText(photo), bytes);
}

// A tag typed past the 30 characters a tag may have is not cut where the field stopped taking keys:
// Add says the limit, the field keeps the whole word, and the photo is left as it was.
TEST_F(TagDialogTest, ATagTypedPastItsLimitIsToldAndKeptInTheField)
{
    const fs::path photo = folder / "plain.jpg";
    MakePhoto(photo, "", config);
    const std::string bytes = ReadText(photo);
    const std::u16string word = u"Sommerferienbilderbuchsammlung2025";  // 34 characters
    ScriptedResponder script;
    CAddTagDlg* dialog = nullptr;
    std::u16string kept;
    script.When([&] { return (dialog = Open<CAddTagDlg>()) != nullptr; },
                [&] {
                    ClickAt(dialog->GetControl(kAddTagEditId), {5, 5});
                    Type(word);
                })
        .When([&] { return Enabled(dialog->GetControl(kAddTagAddButtonId)) == 1; },
              [&] { Press(dialog, kAddTagAddButtonId); });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
                [&] {
                    kept = dynamic_cast<CEditSprite*>(dialog->GetControl(kAddTagEditId))->GetTextPointer();
                    Press(dialog, 2);
                });
    Deadline();
    EXPECT_EQ(RunAddTagDialog(photo, nullptr), 2);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(kept, word);
    EXPECT_EQ(told, std::vector<std::u16string>{FormatText(Text(u"textTooLong"), {30, 34})});
    EXPECT_EQ(ReadText(photo), bytes);
}

// ---------------------------------------------------------------------------------------------
// Rename and convert.

TEST(RenameConvert, ASingleFileNameHoldsNoSeparatorAndNoControlCode)
{
    const struct {
        std::u16string name;
        bool single;
    } cases[] = {
        {u"Holiday", true}, {u"caf\u00e9 \u00c4pfel", true}, {u"..x", true}, {u"bad\xDC80name", true},
        {u"", false}, {u".", false}, {u"..", false}, {u"../out", false}, {u"a/b", false},
        {u"\x7fxyz", false}, {u"a\tb", false}, {std::u16string(u"a\0b", 3), false}, {u"a\u0085b", false},
        {u"a\u009fb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSingleFileName(c.name), c.single) << Utf16ToUtf8(c.name);
}

TEST(RenameConvert, NothingIsReplacedAndNamesStayInTheirFolder)
{
    TempFolder folder;
    const auto write = [&](const char* name, const std::string& text) { album_test::WriteText(folder / name, text); };
    write("a.jpg", "photo a");
    write("b.jpg", "photo b");
    write("c.jpg", "photo c");
    fs::create_directory(folder / "sub");
    const struct {
        const char* what;
        const char* from;
        std::u16string name;
        bool done;
        const char* afterwards;  // the file that must hold the photo afterwards
    } cases[] = {
        {"an existing name", "a.jpg", u"b", false, "a.jpg"},
        {"a case-only change", "a.jpg", u"A", true, "A.jpg"},
        {"the same name", "b.jpg", u"b", true, "b.jpg"},
        {"a slash", "c.jpg", u"sub/c", false, "c.jpg"},
        {"a parent folder", "c.jpg", u"..", false, "c.jpg"},
        {"a new name", "c.jpg", u"d", true, "d.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = ReadText(folder / c.from);
        RenameConvertJob job;
        job.targetType = 1;
        job.newName = c.name;
        EXPECT_EQ(ProcessRenameEntry(folder / c.from, job), c.done);
        EXPECT_EQ(ReadText(folder / c.afterwards), before);
    }
    EXPECT_EQ(ReadText(folder / "b.jpg"), "photo b");
    EXPECT_FALSE(fs::exists(folder / "a.jpg"));
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
}

// A photo converted to another type keeps what it held, each where the new type keeps it: EXIF
// with GPS, the XMP packet, the IPTC record, the colour profile, the comment or PNG
// texts, and 300 dpi; exiftool and ImageMagick read them back.
TEST(RenameConvert, ConvertedPhotosCarryWhatTheSourceHeld)
{
    using namespace carried_fixtures;
    ASSERT_TRUE(HaveTool("exiftool") && HaveTool("convert")) << "scripts/install-deps.sh installs them";
    TempFolder folder;
    struct Converted {
        fs::path file;
        const SourceKind* source;
    };
    std::vector<Converted> converted;
    for (const SourceKind& kind : kSources) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(MakeSource(folder.path(), kind));
        const fs::path source = folder / kind.name;
        for (int type : {kImageFileJpeg, kImageFilePng}) {
            const fs::path target =
                folder / (source.stem().string() + (type == kImageFileJpeg ? "-converted.jpg" : "-converted.png"));
            if (GetImageFileType(source) == type)
                continue;
            ASSERT_TRUE(ConvertPhotoFile(source, target, type));
            converted.push_back({target, &kind});
        }
    }
    std::vector<fs::path> files;
    for (const Converted& c : converted)
        files.push_back(c.file);
    const std::vector<CarriedReport> reports = ReadCarried(files);
    for (size_t i = 0; i < converted.size(); ++i) {
        const Converted& c = converted[i];
        const CarriedReport& r = reports[i];
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(r.Tag("Artist"), "Ann Example");
        EXPECT_EQ(r.Tag("GPSLatitude"), "48.5");
        EXPECT_EQ(r.Tag("Rating"), "4");
        EXPECT_EQ(r.Tag("ProfileDescription"), kProfileName);
        EXPECT_NE(r.profiles.find("icc "), std::string::npos) << r.profiles;
        EXPECT_EQ(r.Tag("Keywords"), c.source->iptc ? "harbour" : "");
        EXPECT_EQ(r.Tag("Comment"), c.source->comment ? kComment : "");
        EXPECT_NEAR(r.xDpi, 300, 0.01);
        EXPECT_NEAR(r.yDpi, 300, 0.01);
    }
}

// Mean and largest difference between our decode of a file and ImageMagick's of another.
void ExpectClose(const fs::path& ours, const fs::path& reference)
{
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(LoadBgra8Image(pixels, ours)) << ours;
    const std::string rgb = Shell("convert " + Quote(reference.string()) + " -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(pixels->width) * pixels->height * 3);
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < pixels->height; ++y)
        for (int x = 0; x < pixels->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(pixels, x, y);
            const auto* q = reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * pixels->width + x) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const int d = std::abs(p[2 - ch] - q[ch]);
                sum += d;
                largest = std::max(largest, d);
            }
        }
    EXPECT_LT(sum / (pixels->width * pixels->height * 3.0), 2.5) << ours;
    EXPECT_LE(largest, 40) << ours;
}

TEST_F(AlbumDialogTest, MixedPhotosConvertToJpegBesideTheirOriginals)
{
    MakePhoto(folder / "one.png", "'-DateTimeOriginal=2020:01:02 03:04:05'");
    Shell("convert -size 40x30 gradient:'rgb(250,250,250)'-'rgb(0,60,0)' " + Quote((folder / "two.bmp").string()));
    MakePhoto(folder / "three.jpg", "");
    MakePhoto(folder / "four.png", "");
    // Stored on its side: the decoder turns it upright.
    MakePhoto(folder / "five.tif", "-n -Orientation=6");
    album_test::WriteText(folder / "four.jpg", "someone else's file");
    const std::string jpegBefore = ReadText(folder / "three.jpg");

    ScriptedResponder script;
    script.When([&] { return Open<CRenameDlg>() != nullptr; }, [&] { Press(Open<CRenameDlg>(), 1); });
    AnswerBox(script);
    const std::vector<fs::path> entries{folder / "one.png", folder / "two.bmp", folder / "three.jpg", folder / "four.png",
                                        folder / "five.tif"};
    Deadline();
    EXPECT_EQ(RunRenameConvertDialog(entries), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"errorrename")}) << "four.jpg was taken";

    EXPECT_EQ(ReadText(folder / "three.jpg"), jpegBefore);
    EXPECT_EQ(ReadText(folder / "four.jpg"), "someone else's file");
    ExpectClose(folder / "one.jpg", folder / "one.png");
    ExpectClose(folder / "two.jpg", folder / "two.bmp");
    // Colour keeps its full resolution: no chroma subsampling.
    for (const char* converted : {"one.jpg", "two.jpg"})
        EXPECT_EQ(Shell("identify -format '%[jpeg:sampling-factor]' " + Quote((folder / converted).string())),
                  "1x1,1x1,1x1")
            << converted;
    EXPECT_EQ(Shell("exiftool -s -s -s -DateTimeOriginal " + Quote((folder / "one.jpg").string())), "2020:01:02 03:04:05\n");
    // Written upright, and said to be: viewers do not turn it again.
    EXPECT_EQ(Shell("exiftool -s -s -s -n -ImageWidth -ImageHeight -Orientation " + Quote((folder / "five.jpg").string())),
              "48\n64\n1\n");
    for (const char* kept : {"one.png", "two.bmp", "four.png", "five.tif"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary was left: " << entry.path();
}

TEST_F(AlbumDialogTest, OnePhotoIsRenamedOrConvertedByTheTypedName)
{
    MakePhoto(folder / "shot.jpg", "'-DateTimeOriginal=2019:09:09 09:09:09'");
    ScriptedResponder script;
    CRenameDlg* dialog = nullptr;
    int checkShownAtStart = -1;
    script.When([&] { return (dialog = Open<CRenameDlg>()) != nullptr; },
                [&] {
                    checkShownAtStart = dialog->GetControl(kRenameRemoveCheckId)->visible.load();
                    ClickAt(dialog->GetControl(kRenameNameEditId), {5, 5});
                    ClearField();
                    Type(u"../out");
                    Press(dialog, 1);
                });
    AnswerBox(script);
    script
        .When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
              [&] {
                  ClickAt(dialog->GetControl(kRenameNameEditId), {5, 5});
                  ClearField();
                  Type(u"Holiday");
                  Press(dialog, kRenameFormatButtonId);
              })
        .When([&] { return MenuReady(dialog->formatMenu); },
              [&] {
                  const int index = dialog->formatMenu.FindItem(nullptr, kRenameMenuPng);
                  const RECT menu = dialog->formatMenu.rect.Load();
                  for (int y = 0; y < menu.bottom - menu.top; ++y)
                      if (dialog->formatMenu.ItemFromPoint({30, y}) == index) {
                          Mouse(QEvent::MouseMove, menu.left + 30, menu.top + y + 5);
                          Mouse(QEvent::MouseButtonPress, menu.left + 30, menu.top + y + 5);
                          Mouse(QEvent::MouseButtonRelease, menu.left + 30, menu.top + y + 5);
                          break;
                      }
              })
        .When([&] { return dialog->targetType == 4; },
              [&] {
                  CSprite* check = dialog->GetControl(kRenameRemoveCheckId);
                  ASSERT_EQ(check->visible.load(), 1);
                  ClickAt(check, {8, check->Height() / 2});
                  Press(dialog, 1);
              });
    Deadline();
    EXPECT_EQ(RunRenameConvertDialog({folder / "shot.jpg"}), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(checkShownAtStart, 0);
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"renameBadName")});
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "out.jpg"));
    EXPECT_FALSE(fs::exists(folder / "shot.jpg")) << "the box was ticked";
    ASSERT_TRUE(fs::exists(folder / "Holiday.png"));
    EXPECT_EQ(Shell("exiftool -s -s -s -DateTimeOriginal " + Quote((folder / "Holiday.png").string())),
              "2019:09:09 09:09:09\n");
}

// A photo's new name is taken as typed, past the 200 characters the field once stopped at: one the
// disk cannot hold with its extension (255 bytes; an accented letter takes two) is told with the
// limit and the bytes it takes, the field keeps it and the photo keeps its name; a long name that
// fits renames the photo to exactly that name.
TEST_F(AlbumDialogTest, APhotoNameTooLongForTheDiskIsToldAndALongOneThatFitsIsTakenWhole)
{
    MakePhoto(folder / "shot.jpg", "");
    const std::string bytes = ReadText(folder / "shot.jpg");
    std::u16string accented, plain;
    for (int i = 0; i < 130; ++i)
        accented.push_back(u"äöü"[i % 3]);  // 260 bytes, 264 with ".jpg"
    for (int i = 0; i < 210; ++i)
        plain.push_back(static_cast<char16_t>(u'a' + i % 26));  // 214 bytes with ".jpg"
    ScriptedResponder script;
    CRenameDlg* dialog = nullptr;
    std::u16string kept;
    const auto field = [&] { return dynamic_cast<CEditSprite*>(dialog->GetControl(kRenameNameEditId)); };
    script.When([&] { return (dialog = Open<CRenameDlg>()) != nullptr; },
                [&] {
                    ClickAt(field(), {5, 5});
                    field()->SetText(u"");
                    Type(accented);
                    Press(dialog, 1);
                });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>() && window->PendingSpriteMessages() == 0; },
                [&] {
                    kept = field()->GetTextPointer();
                    EXPECT_TRUE(fs::exists(folder / "shot.jpg"));
                    field()->SetText(u"");
                    Type(plain);
                    Press(dialog, 1);
                });
    Deadline();
    EXPECT_EQ(RunRenameConvertDialog({folder / "shot.jpg"}), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(told, std::vector<std::u16string>{FormatText(Text(u"AlbumFileNameLong"), {255, 264})});
    EXPECT_EQ(kept, accented);
    std::vector<std::u16string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(PathToUtf16(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::u16string>{plain + u".jpg"});
    EXPECT_EQ(ReadText(folder / PathFromUtf16(plain + u".jpg")), bytes);
}

// A name typed at once, with Delete: after the message about a bad name the field has the focus
// again, and the photo is renamed to exactly the characters left.
TEST_F(AlbumDialogTest, ARenameTypedWithDeleteAfterAMessageNamesThePhotoByteForByte)
{
    MakePhoto(folder / "shot.jpg", "");
    const std::string bytes = ReadText(folder / "shot.jpg");
    ScriptedResponder script;
    CRenameDlg* dialog = nullptr;
    script.When([&] { return (dialog = Open<CRenameDlg>()) != nullptr; },
                [&] {
                    ClearField();
                    Type(u"../out");
                    Press(dialog, 1);
                });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>() && window->PendingSpriteMessages() == 0; },
                [&] {
                    ClearField();
                    Type(u"xHoliday");
                    Key(Qt::Key_Home);
                    Key(Qt::Key_Delete, QString(QChar(0x7F)));
                    Press(dialog, 1);
                });
    Deadline();
    EXPECT_EQ(RunRenameConvertDialog({folder / "shot.jpg"}), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"renameBadName")});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Holiday.jpg"});
    EXPECT_EQ(ReadText(folder / "Holiday.jpg"), bytes);
}

// ---------------------------------------------------------------------------------------------
// Catalogs.

SearchCriteria Block(std::initializer_list<std::pair<int, CriteriaSlot>> slots, std::u16string_view tags = {},
                     int32_t all = 0)
{
    SearchCriteria block;
    std::memset(&block, 0, sizeof block);
    for (const auto& [index, slot] : slots)
        block.slots[index] = slot;
    std::copy(tags.begin(), tags.end(), block.tagWords);
    block.allTags = all;
    return block;
}

CriteriaSlot Slot(int32_t mode, int32_t a, int32_t b = 0, std::u16string_view text = {})
{
    CriteriaSlot slot{mode, a, b, {}};
    std::copy(text.begin(), text.end(), slot.text);
    return slot;
}

TEST(CatalogConditions, RowsGiveTheBlocksOfTheirConditions)
{
    const auto rows = [](auto change) {
        CatalogRows r;
        change(r);
        return r;
    };
    const struct {
        const char* what;
        CatalogRows rows;
        SearchCriteria block;
        const char16_t* error;
    } cases[] = {
        {"a name word", rows([](CatalogRows& r) { r.fileName = u"IMG"; }),
         Block({{kSlotFileName, Slot(kCriteriaWords, 0, 0, u"IMG")}}), nullptr},
        {"dates of 2014", rows([](CatalogRows& r) { r.timeRange = 1, r.fromTime = u"2014-01-01", r.toTime = u"2015-01-01"; }),
         Block({{kSlotDate, Slot(kCriteriaDateRange, 20140101, 20150101)}}), nullptr},
        {"ISO 100 to 800", rows([](CatalogRows& r) { r.haveExif = 2, r.isoRange = 1, r.isoFrom = u"100", r.isoTo = u"800"; }),
         Block({{kSlotHasExif, Slot(kCriteriaEqual, 1)}, {kSlotIso, Slot(kCriteriaRange, 2, 16)}}), nullptr},
        {"ISO 100 to 120", rows([](CatalogRows& r) { r.haveExif = 2, r.isoRange = 1, r.isoFrom = u"100", r.isoTo = u"120"; }),
         {}, u"exifISO"},
        {"f 2.8 to 5.6", rows([](CatalogRows& r) { r.haveExif = 2, r.fNumberRange = 1, r.fNumberFrom = u"2.8", r.fNumberTo = u"5.6"; }),
         Block({{kSlotHasExif, Slot(kCriteriaEqual, 1)}, {kSlotFNumber, Slot(kCriteriaRange, 28, 56)}}), nullptr},
        {"1/250 to 1/30 s", rows([](CatalogRows& r) { r.haveExif = 2, r.exposureRange = 1, r.exposureFrom = u"1/250", r.exposureTo = u"1/30"; }),
         Block({{kSlotHasExif, Slot(kCriteriaEqual, 1)}, {kSlotExposure, Slot(kCriteriaRange, 40, 333)}}), nullptr},
        // x 10000 rounds to the nearest: truncating would store 2.
        {"0.0003 to 0.5 s", rows([](CatalogRows& r) { r.haveExif = 2, r.exposureRange = 1, r.exposureFrom = u"0.0003", r.exposureTo = u"0.5"; }),
         Block({{kSlotHasExif, Slot(kCriteriaEqual, 1)}, {kSlotExposure, Slot(kCriteriaRange, 3, 5000)}}), nullptr},
        {"an exposure past int32", rows([](CatalogRows& r) { r.haveExif = 2, r.exposureRange = 1, r.exposureFrom = u"1", r.exposureTo = u"300000"; }),
         {}, u"exifShutter"},
        {"no EXIF ignores the camera rows",
         rows([](CatalogRows& r) { r.haveExif = 1, r.isoRange = 1, r.isoFrom = u"100", r.isoTo = u"80", r.maker = u"Canon"; }),
         Block({{kSlotHasExif, Slot(kCriteriaEqual, 0)}}), nullptr},
        {"a height range and tags", rows([](CatalogRows& r) { r.shape = 2, r.shapeFrom = u"100", r.shapeTo = u"200", r.tagWords = u"cat dog", r.allTags = 1; }),
         Block({{kSlotHeight, Slot(kCriteriaRange, 100, 200)}}, u"cat dog", 1), nullptr},
        {"other file types and landscape", rows([](CatalogRows& r) { r.fileType = 100, r.shape = 5; }),
         Block({{kSlotFileType, Slot(kCriteriaRange, 2, 8)}, {kSlotLandscape, Slot(kCriteriaEqual, 1)}}), nullptr},
        {"a size range the wrong way", rows([](CatalogRows& r) { r.lengthRange = 1, r.lengthFrom = u"500", r.lengthTo = u"500"; }),
         {}, u"Filelength"},
        {"a date that does not read", rows([](CatalogRows& r) { r.timeRange = 1, r.fromTime = u"1979-1-1", r.toTime = u"2015-01-01"; }),
         {}, u"TimeRange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCriteria built;
        const CatalogBuild result = BuildCatalogCriteria(c.rows, &built);
        if (c.error) {
            EXPECT_EQ(std::u16string(result.errorKey ? result.errorKey : u""), c.error);
            continue;
        }
        EXPECT_EQ(result.errorKey, nullptr);
        EXPECT_EQ(std::memcmp(&built, &c.block, sizeof built), 0);
        // What a block shows builds the same block again.
        SearchCriteria again;
        const CatalogRowValues shown = RowsFromCriteria(built);
        CatalogRows reread = shown.rows;
        const auto fraction = [](const CatalogRational& r) {
            return Utf8ToUtf16(std::to_string(r.numerator) + "/" + std::to_string(r.denominator));
        };
        reread.fNumberFrom = fraction(shown.fNumberFrom), reread.fNumberTo = fraction(shown.fNumberTo);
        reread.exposureFrom = fraction(shown.exposureFrom), reread.exposureTo = fraction(shown.exposureTo);
        BuildCatalogCriteria(reread, &again);
        EXPECT_EQ(std::memcmp(&again, &built, sizeof built), 0);
    }
    SearchCriteria none;
    EXPECT_EQ(BuildCatalogCriteria(CatalogRows{}, &none).conditions, 0);
}

// The catalog's decimal rows read either separator as the point on every desktop, as the grid's
// own check does: "2,8" is f/2.8 on an English one and "5.6" f/5.6 on a German one.
TEST(CatalogConditions, DecimalRowsTakeEitherSeparatorUnderEveryLocale)
{
    for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        const ScopedLocale desktop(locale);
        if (!desktop.Set()) {
            ADD_FAILURE() << "locale " << locale << " is not installed (scripts/install-deps.sh generates it)";
            continue;
        }
        CatalogRows rows;
        rows.haveExif = 2, rows.fNumberRange = 1, rows.fNumberFrom = u"2,8", rows.fNumberTo = u"5.6";
        SearchCriteria built;
        const CatalogBuild result = BuildCatalogCriteria(rows, &built);
        EXPECT_EQ(result.errorKey, nullptr);
        const SearchCriteria want = Block({{kSlotHasExif, Slot(kCriteriaEqual, 1)}, {kSlotFNumber, Slot(kCriteriaRange, 28, 56)}});
        EXPECT_EQ(std::memcmp(&built, &want, sizeof built), 0);
        rows.fNumberTo = u"1,234.5";
        EXPECT_NE(BuildCatalogCriteria(rows, &built).errorKey, nullptr);
    }
}

TEST(CatalogConditions, DatesReadAsYearMonthAndDay)
{
    const struct {
        const char16_t* text;
        int32_t date;
    } cases[] = {
        {u"2014-01-01", 20140101}, {u"2014/6/5", 20140605}, {u"2014 6", 20140600}, {u"2014:12:31", 20141231},
        {u"2014_6\\5", 20140605},  {u"  2014--6--5", 20140605}, {u"2014x-6-5", 20140605}, {u"1979-1-1", 0},
        {u"2101-1-1", 0},          {u"1980-1-1", 19800101}, {u"2100-12-31", 21001231}, {u"2014-13-1", 0},
        {u"2014-0-1", 0},          {u"2014-1-32", 0},      {u"", 0},                {u"Unknown", 0},
        {u"99999999999999999999-1-1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseCatalogDate(c.text), c.date) << Utf16ToUtf8(c.text);
    EXPECT_EQ(ParseCatalogDate(std::u16string(100, u'2') + u"-1-1"), 0);
}

TEST_F(AlbumDialogTest, TheCatalogEditorShowsABlockAndNeedsAConditionAndAName)
{
    SearchCriteria tall = Block({{kSlotHeight, Slot(kCriteriaRange, 1000, 4000)}, {kSlotDate, Slot(kCriteriaDateRange, 20140100, 20150100)}});
    std::u16string name;
    ScriptedResponder script;
    CAddCatalogDlg* dialog = nullptr;
    std::u16string from, to, fromDate;
    int shape = -1, fromEnabled = -1;
    script.When([&] { return (dialog = Open<CAddCatalogDlg>()) != nullptr; },
                [&] {
                    shape = dialog->Row(kCatalogRowShape)->choiceIndex;
                    from = dialog->Row(kCatalogRowShapeFrom)->valueText;
                    to = dialog->Row(kCatalogRowShapeTo)->valueText;
                    fromDate = dialog->Row(kCatalogRowFromTime)->valueText;
                    fromEnabled = dialog->Row(kCatalogRowShapeFrom)->canEdit;
                    Press(dialog, 1);
                });
    AnswerBox(script);
    script
        .When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
              [&] {
                  ClickAt(dialog->GetControl(kCatalogNameEditId), {5, 5});
                  Type(u"Tall 2014");
                  EditRow(dialog->grid, dialog->Row(kCatalogRowShapeTo), u"3000");
                  Press(dialog, 1);
              });
    Deadline();
    EXPECT_EQ(RunCatalogEditor(&tall, &name), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(shape, 2);
    EXPECT_EQ(from, u"1000");
    EXPECT_EQ(to, u"4000");
    EXPECT_EQ(fromDate, u"2014-01-00");
    EXPECT_EQ(fromEnabled, 1);
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"NameNotSet")});
    EXPECT_EQ(name, u"Tall 2014");
    const SearchCriteria expected = Block({{kSlotHeight, Slot(kCriteriaRange, 1000, 3000)}, {kSlotDate, Slot(kCriteriaDateRange, 20140100, 20150100)}});
    for (size_t i = 0; i < sizeof tall; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&tall)[i], reinterpret_cast<const uint8_t*>(&expected)[i]) << "byte " << i;

    // A name without a condition is refused; Cancel then changes nothing.
    told.clear();
    SearchCriteria empty = Block({});
    std::u16string kept = u"Kept";
    ScriptedResponder second;
    second.When([&] { return Open<CAddCatalogDlg>() != nullptr; }, [&] { Press(Open<CAddCatalogDlg>(), 1); });
    AnswerBox(second);
    second.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); }, [&] { Press(Open<CAddCatalogDlg>(), 2); });
    Deadline();
    EXPECT_EQ(RunCatalogEditor(&empty, &kept), 2);
    EXPECT_EQ(told, std::vector<std::u16string>{Text(u"NoCondition")});
    EXPECT_EQ(kept, u"Kept");
}

// The catalog's text rows take what is typed past their slot's limit: a tag line of 32 characters
// is told with the limit of 31 at OK and kept in its box, never cut to 31 as it is typed; the line
// shortened there is taken.
TEST_F(AlbumDialogTest, TheCatalogEditorTellsATextRowTooLongAndKeepsIt)
{
    SearchCriteria block = Block({});
    std::u16string name;
    const std::u16string typed = u"beach sunset family holiday trip";  // 32 characters
    ScriptedResponder script;
    CAddCatalogDlg* dialog = nullptr;
    std::u16string keptInBox;
    script.When([&] { return (dialog = Open<CAddCatalogDlg>()) != nullptr; },
                [&] {
                    ClickAt(dialog->GetControl(kCatalogNameEditId), {5, 5});
                    Type(u"Trips");
                    EditRow(dialog->grid, dialog->Row(kCatalogRowTags), typed);
                    Press(dialog, 1);
                });
    AnswerBox(script);
    script.When([&] { return told.size() == 1 && !Open<CSMessageDlg>(); },
                [&] {
                    CSPropertyList& grid = dialog->grid;
                    keptInBox = grid.editItem == dialog->Row(kCatalogRowTags) ? grid.editor.GetTextPointer() : u"(closed)";
                    for (int i = 0; i < 5; ++i)
                        Key(Qt::Key_Backspace);
                    Press(dialog, 1);
                });
    Deadline();
    EXPECT_EQ(RunCatalogEditor(&block, &name), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(told, std::vector<std::u16string>{FormatText(Text(u"textTooLong"), {31, 32})});
    EXPECT_EQ(keptInBox, typed);
    EXPECT_EQ(std::u16string(block.TagText()), u"beach sunset family holiday");
    EXPECT_EQ(name, u"Trips");
}

}  // namespace
}  // namespace album_dialogs_test
