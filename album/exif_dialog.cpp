#include "album/exif_dialog.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>

#include "album/album_dialog_parts.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "platform/web_address.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/tree_sprite.h"

namespace {


constexpr int kExifListZOrder = 100;
constexpr int kExifNameColumn = 200;
constexpr int kExifIconCell = 16;
// A rational row is stored as x 10000 over 10000: unsigned fields hold up to 4294967295.
constexpr double kRationalScale = 10000;
constexpr int32_t kUnsignedRationalMax = 429496;
constexpr int32_t kSignedRationalMax = 214748;
constexpr int32_t kIsoMax = 65534;
constexpr const char* kMapService = "https://www.openstreetmap.org/search?query=";


constexpr uint32_t kTagColourSpace = 40961;
constexpr uint16_t kColourSpaceUncalibrated = 0xFFFF;
// How the reader keeps an uncalibrated file whose make it does not know.
constexpr uint16_t kColourSpaceStoredUncalibrated = 0xFFFE;

// The colour-space row tells what the file declares. A camera in Adobe RGB mode declares its files
// uncalibrated, and the record then reads Adobe RGB so that the photo opens in its own colours: the
// file's own item says whether that value was declared or inferred.
bool FileDeclaresColourSpace(const ImageMetadata& r)
{
    if (r.colorSpace == kColourSpaceUncalibrated || r.colorSpace == kColourSpaceStoredUncalibrated)
        return false;
    for (const auto& item : r.items)
        if (item && item->tag == kTagColourSpace && item->length >= 2) {
            const uint8_t* value = item->Value();
            return (value[0] | value[1] << 8) != kColourSpaceUncalibrated;
        }
    return true;
}

uint64_t ExifPack(uint32_t numerator, uint32_t denominator)
{
    return uint64_t{numerator} | uint64_t{denominator} << 32;
}

double ExifQuotient(const MetadataRational& r)
{
    return r.denominator == 0 ? 0.0 : static_cast<double>(r.numerator) / r.denominator;
}

std::string ExifFixed(double value, int decimals)
{
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    return end.ec == std::errc() ? std::string(digits, end.ptr) : std::string("0");
}

int RoundedPart(const MetadataRational& r)
{
    return static_cast<int>(std::clamp(std::lround(ExifQuotient(r)), long{INT_MIN}, long{INT_MAX}));
}

// "%c %d*%d'%.3f\"" in the C locale.
std::u16string PositionText(uint8_t reference, const MetadataRational (&parts)[3])
{
    std::string text(1, static_cast<char>(reference));
    text += " " + std::to_string(RoundedPart(parts[0])) + "*" + std::to_string(RoundedPart(parts[1])) + "'" +
            ExifFixed(ExifQuotient(parts[2]), 3) + "\"";
    return std::u16string(text.begin(), text.end());
}

PropDateTime ExifDateOf(const MetadataTime& t)
{
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// The file's last-write time, stored in UTC, as the local time the user knows.
PropDateTime LocalDateOf(const MetadataTime& utc)
{
    if (utc.year == 0)
        return {};
    std::tm broken{};
    broken.tm_year = utc.year - 1900;
    broken.tm_mon = utc.month - 1;
    broken.tm_mday = utc.day;
    broken.tm_hour = utc.hour;
    broken.tm_min = utc.minute;
    broken.tm_sec = utc.second;
    const time_t seconds = timegm(&broken);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return ExifDateOf(utc);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

int Choice(uint16_t value)
{
    return value == 0xFFFF ? -1 : value;
}

constexpr int kEditableRows[] = {kExifRowMake,     kExifRowModel,    kExifRowDescription, kExifRowArtist,
                                 kExifRowCopyright, kExifRowFNumber, kExifRowExposure,    kExifRowIso,
                                 kExifRowProgram,   kExifRowBias,    kExifRowMetering,    kExifRowFlash,
                                 kExifRowFocal,     kExifRowDistance};

bool IsEditableRow(int id)
{
    return std::find(std::begin(kEditableRows), std::end(kEditableRows), id) != std::end(kEditableRows);
}


}  // namespace

CExifDlg::~CExifDlg()
{
    DestroyImageList(&groupIcons);
}

void CExifDlg::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(propertyList.lock);
        propertyList.SetRoot(nullptr);
        root.DeleteChildren();
    }
    generalGroup = cameraGroup = nullptr;
    DestroyImageList(&groupIcons);
    CDialogSprite::ReleaseBuffers(release);
}

CPropItem* CExifDlg::Row(int id)
{
    for (CTreeNode* group : root.children)
        for (CTreeNode* node : group->children)
            if (auto* item = dynamic_cast<CPropItem*>(node); item && item->propertyId == id)
                return item;
    return nullptr;
}

bool CExifDlg::BuildRows()
{
    root.DeleteChildren();
    generalGroup = cameraGroup = nullptr;
    shown_.clear();
    const ImageMetadata& r = *record;
    const auto makeGroup = [this](int id, const char16_t* key, size_t icon, bool open) {
        auto* group = new CPropItem;
        group->propertyId = id;
        group->SetText(AlbumText(key));
        group->icon = icon < groupIcons.images.size() ? groupIcons.images[icon] : nullptr;
        group->expanded = open ? 1 : 0;
        return group;
    };
    const auto keep = [this](CPropItem* group) -> CPropItem* {
        if (group->children.empty()) {
            delete group;
            return nullptr;
        }
        group->parent = &root;
        root.children.push_back(group);
        return group;
    };
    const auto text = [](const std::optional<std::u16string>& value) { return value ? value->c_str() : nullptr; };

    CPropItem* file = makeGroup(kExifGroupFile, u"exifFile", 0, true);
    AddTextPropItem(kExifRowName, r.fileName, AlbumText(u"exifName"), file, false);
    AddUIntPropItem(kExifRowWidth, r.width, AlbumText(u"exifWidth"), file, 0, false);
    AddUIntPropItem(kExifRowHeight, r.height, AlbumText(u"exifHeight"), file, 0, false);
    AddIntPropItem(kExifRowLength, static_cast<int>(std::min<uint32_t>(r.fileSize, INT_MAX)), AlbumText(u"exifLength"),
                   file, 0, false);
    AddDateTimePropItem(kExifRowModified, LocalDateOf(r.fileTime), AlbumText(u"exifFileModifyTime"), file, false);
    keep(file);

    CPropItem* general = makeGroup(kExifGroupGeneral, u"exifGeneral", 1, true);
    AddTextPropItem(kExifRowMake, text(r.make), AlbumText(u"exifMaker"), general, true);
    AddTextPropItem(kExifRowModel, text(r.model), AlbumText(u"exifModel"), general, true);
    AddTextPropItem(kExifRowSoftware, text(r.software), AlbumText(u"exifSoft"), general, false);
    AddTextPropItem(kExifRowDescription, text(r.description), AlbumText(u"exifDesc"), general, true);
    AddTextPropItem(kExifRowArtist, text(r.artist), AlbumText(u"exifArtist"), general, true);
    AddTextPropItem(kExifRowCopyright, text(r.rightsNotice), AlbumText(u"exifCopyright"), general, true);
    generalGroup = keep(general);

    CPropItem* camera = makeGroup(kExifGroupCamera, u"exifCamera", 2, true);
    const MetadataTime& taken = r.dateTimeDigitized.year != 0 ? r.dateTimeDigitized : r.dateTimeOriginal;
    AddDateTimePropItem(kExifRowTime, ExifDateOf(taken), AlbumText(u"exifTime"), camera, false);
    if (FileDeclaresColourSpace(r))
        AddEnumPropItem(kExifRowColorSpace, AlbumText(u"exifColorSpace"), AlbumText(u"ColorSpaceEnum"), r.colorSpace, camera,
                        false);
    AddRationalPropItem(kExifRowFNumber, ExifPack(r.fNumber.numerator, r.fNumber.denominator), AlbumText(u"exifFnumber"),
                        camera, true);
    AddRationalPropItem(kExifRowExposure, ExifPack(r.exposureTime.numerator, r.exposureTime.denominator),
                        AlbumText(u"exifShutter"), camera, true);
    AddUIntPropItem(kExifRowIso, r.isoSpeed, AlbumText(u"exifISO"), camera, 0xFFFF, true);
    AddEnumPropItem(kExifRowProgram, AlbumText(u"exifProgram"), AlbumText(u"ExposureProgram"), Choice(r.exposureProgram),
                    camera, true);
    AddRationalPropItem(kExifRowBias,
                        ExifPack(static_cast<uint32_t>(r.exposureBias.numerator),
                             static_cast<uint32_t>(r.exposureBias.denominator)),
                        AlbumText(u"exifBias"), camera, true);
    AddEnumPropItem(kExifRowMetering, AlbumText(u"exifMeter"), AlbumText(u"MeteringMode"), Choice(r.meteringMode), camera,
                    true);
    // The flash field holds more than whether it fired: the row shows and changes that bit only.
    AddEnumPropItem(kExifRowFlash, AlbumText(u"exifFlash"), AlbumText(u"TrueFalse"), r.flash == 0xFFFF ? -1 : r.flash & 1,
                    camera, true);
    AddRationalPropItem(kExifRowFlashEnergy, ExifPack(r.flashEnergy.numerator, r.flashEnergy.denominator),
                        AlbumText(u"exifFlashEnergy"), camera, false);
    if (r.illuminant != 0xFFFF)
        AddEnumPropItem(kExifRowLight, AlbumText(u"exifLight"), AlbumText(u"LightSource"), r.illuminant, camera, false);
    AddRationalPropItem(kExifRowFocal, ExifPack(r.focalLength.numerator, r.focalLength.denominator), AlbumText(u"exifFocal"),
                        camera, true);
    AddRationalPropItem(kExifRowDistance, ExifPack(r.subjectDistance.numerator, r.subjectDistance.denominator),
                        AlbumText(u"exifDistance"), camera, true);
    cameraGroup = keep(camera);

    CPropItem* gps = makeGroup(kExifGroupGps, u"exifGPS", 3, false);
    if (r.gpsLatitudeRef != 0 && r.gpsLatitude[0].denominator > 0)
        AddTextPropItem(kExifRowPosition, PositionText(r.gpsLatitudeRef, r.gpsLatitude).c_str(),
                        AlbumText(u"exifLatitude"), gps, false);
    if (r.gpsLongitudeRef != 0 && r.gpsLongitude[0].denominator > 0)
        AddTextPropItem(kExifRowPosition, PositionText(r.gpsLongitudeRef, r.gpsLongitude).c_str(),
                        AlbumText(u"exifLongitude"), gps, false);
    keep(gps);

    for (CTreeNode* group : root.children)
        for (CTreeNode* node : group->children)
            if (auto* item = static_cast<CPropItem*>(node); IsEditableRow(item->propertyId))
                shown_.push_back({item->propertyId, item->valueText, item->choiceIndex});
    return !root.children.empty();
}

bool CExifDlg::OnInitDialog()
{
    if (!record || (path.empty() && !recordOnly))
        return false;
    if (!showError)
        showError = [](const std::u16string& text) { ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk); };
    DestroyImageList(&groupIcons);
    if (!LoadImageStrip(&groupIcons, Resources.painter.SkinPath(u"exiftag.png"), kExifIconCell))
        return false;
    if (!BuildRows())
        return false;
    const RECT place{10, 40, std::max(width - 10, 11), std::max(height - 40, 41)};
    if (!propertyList.Create(this, window, kExifListId, &place, kExifListZOrder))
        return false;
    AddChild(&propertyList);
    propertyList.nameColumnWidth = kExifNameColumn;
    propertyList.showError = showError;
    propertyList.SetRoot(&root);
    UpdateButtons();
    return true;
}

void CExifDlg::UpdateButtons()
{
    if (CDialogControl* edit = AlbumControl(*this, 1)) {
        SetAlbumButtonEnabled(edit, Editable());
        edit->SetText(AlbumText(editMode ? u"OK" : u"Edit"));
    }
    SetAlbumButtonEnabled(AlbumControl(*this, kExifMapButtonId), record && record->gpsLatitudeRef != 0 && record->gpsLatitude[0].denominator > 0);
}

void CExifDlg::OnOK()
{
    if (!editMode) {
        if (!Editable())
            return;
        std::lock_guard<std::recursive_mutex> guard(propertyList.lock);
        for (CPropItem* group : {generalGroup, cameraGroup})
            if (group)
                for (CTreeNode* node : group->children)
                    if (auto* item = static_cast<CPropItem*>(node); IsEditableRow(item->propertyId)) {
                        // A text longer than its row holds is shown cut, with "..": it stays as
                        // the file has it, since an edit of the cut text would write the cut.
                        if (item->kind == kPropText && RecordTextLength(item->propertyId) >= kPropValueCapacity - 1)
                            continue;
                        item->editable = 1;
                        // Every letter typed stays in sight: one the file cannot hold is refused
                        // in words at OK, never dropped from the text as it is typed.
                        if (item->kind == kPropText)
                            item->maxValue = kEditFilterNone;
                    }
        editMode = 1;
        propertyList.dirty = 1;
        UpdateButtons();
        return;
    }
    if (!propertyList.CommitEdit())
        return;
    propertyList.BeginEdit(-1);
    if (!WriteBack() || !UpdateData(true))
        return;
    EndDialog(1);
}

size_t CExifDlg::RecordTextLength(int id) const
{
    if (!record)
        return 0;
    const ImageMetadata& r = *record;
    const std::optional<std::u16string>* text = id == kExifRowMake          ? &r.make
                                                 : id == kExifRowModel       ? &r.model
                                                 : id == kExifRowDescription ? &r.description
                                                 : id == kExifRowArtist      ? &r.artist
                                                 : id == kExifRowCopyright   ? &r.rightsNotice
                                                                             : nullptr;
    return text && *text ? Text16Length((*text)->c_str()) : 0;
}

bool CExifDlg::WriteBack()
{
    ImageMetadata& r = *record;
    const auto refuse = [this](int32_t low, int32_t high, double typed) {
        const char16_t* format = Resources.Text(u"dlgUpdateRange");
        const int shown = static_cast<int>(std::clamp(typed, double{INT_MIN}, double{INT_MAX}));
        showError(FormatText(format ? format : u"%d..%d: %d", {low, high, shown}));
        return false;
    };
    // Checked first, so that a refused value leaves the record as it was.
    struct Change {
        int id;
        const CPropItem* row;
    };
    std::vector<Change> changes;
    for (const ShownValue& before : shown_) {
        const CPropItem* row = Row(before.id);
        if (!row)
            continue;
        const bool changed = row->kind == kPropChoice ? row->choiceIndex != before.choice
                                                      : std::u16string(row->valueText) != before.text;
        if (!changed)
            continue;
        if (row->kind == kPropText) {
            // EXIF keeps these texts in plain ASCII: a letter beyond it would be lost or garbled
            // by other readers, so the whole edit is refused, naming the field and the letter.
            const std::u16string_view text(row->valueText);
            const auto beyond = std::find_if(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || c > 0x7E; });
            if (beyond != text.end()) {
                const size_t at = static_cast<size_t>(beyond - text.begin());
                const size_t units = (*beyond >= 0xD800 && *beyond <= 0xDBFF && at + 1 < text.size()) ? 2 : 1;
                showError(FormatText(AlbumText(u"exifAsciiOnly"), {row->text.value_or(u""), text.substr(at, units)}));
                return false;
            }
        } else if (row->kind == kPropRational && row->hasValue) {
            double x = 0;
            if (!ParseRational(row->valueText, &x))
                continue;
            const bool isSigned = before.id == kExifRowBias;
            const int32_t high = isSigned ? kSignedRationalMax : kUnsignedRationalMax;
            const int32_t low = isSigned ? -kSignedRationalMax : 0;
            if (!(x >= low && x <= high))
                return refuse(low, high, x);
        } else if (before.id == kExifRowIso) {
            const int32_t n = ReadDecimalInt32(row->valueText);
            if (n < 0 || n > kIsoMax)
                return refuse(0, kIsoMax, n);
        }
        changes.push_back({before.id, row});
    }
    for (const Change& change : changes) {
        const CPropItem& row = *change.row;
        const std::u16string text(row.valueText);
        const auto setText = [&text](std::optional<std::u16string>* field) {
            if (text.empty())
                field->reset();
            else
                *field = text;
        };
        double x = 0;
        const bool rational = row.kind == kPropRational && row.hasValue && ParseRational(row.valueText, &x);
        const auto scaled = static_cast<int64_t>(std::llround(x * kRationalScale));
        const MetadataRational unsignedValue{static_cast<uint32_t>(std::max<int64_t>(scaled, 0)), 10000};
        switch (change.id) {
        case kExifRowMake: setText(&r.make); break;
        case kExifRowModel: setText(&r.model); break;
        case kExifRowDescription: setText(&r.description); break;
        case kExifRowArtist: setText(&r.artist); break;
        case kExifRowCopyright: setText(&r.rightsNotice); break;
        case kExifRowFNumber: if (rational) r.fNumber = unsignedValue; break;
        case kExifRowExposure: if (rational) r.exposureTime = unsignedValue; break;
        case kExifRowFocal: if (rational) r.focalLength = unsignedValue; break;
        case kExifRowDistance: if (rational) r.subjectDistance = unsignedValue; break;
        case kExifRowBias: if (rational) r.exposureBias = {static_cast<int32_t>(scaled), 10000}; break;
        case kExifRowIso:
            if (const int32_t n = ReadDecimalInt32(row.valueText); n != 0 && row.hasValue)
                r.isoSpeed = static_cast<uint16_t>(n);
            break;
        case kExifRowProgram: r.exposureProgram = static_cast<uint16_t>(row.choiceIndex); break;
        case kExifRowMetering: r.meteringMode = static_cast<uint16_t>(row.choiceIndex); break;
        case kExifRowFlash:
            r.flash = static_cast<uint16_t>(((r.flash == 0xFFFF ? 0 : r.flash) & ~1u) | (row.choiceIndex & 1));
            break;
        default: break;
        }
    }
    if (recordOnly || r.WriteFieldsToFile(path))
        return true;
    showError(AlbumText(u"exifWriteFailed"));
    return false;
}

std::string ExifMapAddress(const ImageMetadata& r)
{
    if (r.gpsLatitudeRef == 0 || r.gpsLatitude[0].denominator == 0)
        return {};
    const auto degrees = [](const MetadataRational (&parts)[3]) {
        return ExifQuotient(parts[0]) + ExifQuotient(parts[1]) / 60 + ExifQuotient(parts[2]) / 3600;
    };
    // The reference letters are bytes of the file, whatever they are: the query is encoded whole.
    std::string query = ExifFixed(degrees(r.gpsLatitude), 6) + static_cast<char>(r.gpsLatitudeRef) + "," +
                        ExifFixed(degrees(r.gpsLongitude), 6);
    if (r.gpsLongitudeRef != 0)
        query += static_cast<char>(r.gpsLongitudeRef);
    return kMapService + PercentEncodeQueryValue(query);
}

void CExifDlg::OpenMap()
{
    if (!record)
        return;
    const std::string address = ExifMapAddress(*record);
    if (address.empty() || OpenWebAddress(address))
        return;
    const char16_t* failed = Resources.Text(u"pageOpenFailed");
    const std::u16string told =
        FormatText(failed ? failed : u"The page cannot be opened: %s", {Utf8ToUtf16(address)});
    ShowMessageBox(told.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

int64_t CExifDlg::OnSpriteMessage(SpriteMessage* message)
{
    ToggleGridGroup(propertyList, message);
    if (message && message->message == SM_BUTTON_CLICK && message->wparam == kExifMapButtonId)
        OpenMap();
    return CDialogSprite::OnSpriteMessage(message);
}

bool CExifDlg::Editable() const
{
    return recordOnly || GetImageFileType(path) == kImageFileJpeg;
}

int RunExifDialog(const std::filesystem::path& path, ImageMetadata* record, bool recordOnly)
{
    if (!record || (path.empty() && !recordOnly))
        return 0;
    CExifDlg dialog;
    dialog.record = record;
    dialog.path = path;
    dialog.recordOnly = recordOnly;
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kExifDialogTemplate, &place))
        return 0;
    return dialog.DoModal();
}
