#include "album/catalog_editor.h"

#include <algorithm>
#include <cstring>

#include "album/album_dialog_parts.h"
#include "album/catalog_conditions.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/tree_sprite.h"

namespace {

constexpr int kGridZOrder = 100;
constexpr int kGridNameColumn = 165;  // "Camera model contains" under its group, in the interface's face
constexpr int kFileNameMaxLength = 62;
constexpr int kKeywordMaxLength = 31;


uint64_t CatalogPack(const CatalogRational& r)
{
    return uint64_t{static_cast<uint32_t>(r.numerator)} | uint64_t{static_cast<uint32_t>(r.denominator)} << 32;
}

int CatalogNumber(const std::u16string& text)
{
    int64_t n = 0;
    bool negative = !text.empty() && text[0] == u'-';
    for (size_t i = negative ? 1 : 0; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        n = std::min<int64_t>(n * 10 + (text[i] - u'0'), INT32_MAX);
    return static_cast<int>(negative ? -n : n);
}

PropDateTime CatalogDateOf(const std::u16string& text)
{
    const int32_t date = ParseCatalogDate(text);
    return {date / 10000, date / 100 % 100, date % 100, 0, 0, 0};
}

CPropItem* LastCatalogRow(CPropItem* group)
{
    return static_cast<CPropItem*>(group->children.back());
}

}  // namespace

void CAddCatalogDlg::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(grid.lock);
        grid.SetRoot(nullptr);
        root.DeleteChildren();
    }
    CDialogSprite::ReleaseBuffers(release);
}

CPropItem* CAddCatalogDlg::Row(int id)
{
    for (CTreeNode* group : root.children)
        for (CTreeNode* node : group->children)
            if (auto* item = dynamic_cast<CPropItem*>(node); item && item->propertyId == id)
                return item;
    return nullptr;
}

bool CAddCatalogDlg::BuildRows()
{
    root.DeleteChildren();
    const CatalogRowValues values = RowsFromCriteria(criteria);
    const CatalogRows& r = values.rows;
    const auto group = [this](int id, const char16_t* key, bool open) {
        auto* g = new CPropItem;
        g->propertyId = id;
        g->SetText(AlbumText(key));
        g->expanded = open ? 1 : 0;
        g->parent = &root;
        root.children.push_back(g);
        return g;
    };
    const auto text = [](CPropItem* g, int id, const char16_t* key, const std::u16string& value, int maxLength) {
        AddTextPropItem(id, value.c_str(), AlbumText(key), g, true);
        LastCatalogRow(g)->minValue = maxLength;
        // Names and tag words are matched as typed, accents and all: none is dropped.
        LastCatalogRow(g)->maxValue = kEditFilterNone;
    };
    const auto choice = [](CPropItem* g, int id, const char16_t* key, const char16_t* choices, int chosen) {
        AddEnumPropItem(id, AlbumText(key), AlbumText(choices), chosen, g, true);
    };
    const auto integer = [](CPropItem* g, int id, const char16_t* key, const std::u16string& value) {
        AddIntPropItem(id, CatalogNumber(value), AlbumText(key), g, INT32_MIN, true);
    };
    const auto date = [](CPropItem* g, int id, const char16_t* key, const std::u16string& value) {
        AddDateTimePropItem(id, CatalogDateOf(value), AlbumText(key), g, true);
    };
    const auto rational = [](CPropItem* g, int id, const char16_t* key, const CatalogRational& value) {
        AddRationalPropItem(id, CatalogPack(value), AlbumText(key), g, true);
    };

    CPropItem* basic = group(kCatalogGroupBasic, u"Basic Information", true);
    text(basic, kCatalogRowFileName, u"SubStringFileName", r.fileName, kFileNameMaxLength);
    choice(basic, kCatalogRowFileType, u"FileType", u"FileTypeEnum", r.fileType);
    choice(basic, kCatalogRowLengthRange, u"Filelength", u"SetRange", r.lengthRange);
    integer(basic, kCatalogRowLengthFrom, u"From", r.lengthFrom);
    integer(basic, kCatalogRowLengthTo, u"To", r.lengthTo);
    choice(basic, kCatalogRowShape, u"FileShape", u"FileShapeEnum", r.shape);
    integer(basic, kCatalogRowShapeFrom, u"From", r.shapeFrom);
    integer(basic, kCatalogRowShapeTo, u"To", r.shapeTo);

    CPropItem* tagTime = group(kCatalogGroupTagTime, u"TagTime", true);
    choice(tagTime, kCatalogRowTimeRange, u"TimeRange", u"SetRange", r.timeRange);
    date(tagTime, kCatalogRowFromTime, u"FromTime", r.fromTime);
    date(tagTime, kCatalogRowToTime, u"ToTime", r.toTime);
    text(tagTime, kCatalogRowTags, u"TagKeyword", r.tagWords, kKeywordMaxLength);
    choice(tagTime, kCatalogRowAllTags, u"TagANDOR", u"ORAND", r.allTags);

    CPropItem* exif = group(kCatalogGroupExif, u"Exif", false);
    choice(exif, kCatalogRowHaveExif, u"HaveExif", u"AllYesNo", r.haveExif);
    text(exif, kCatalogRowMaker, u"MakerKeyword", r.maker, kKeywordMaxLength);
    text(exif, kCatalogRowModel, u"ModelKeyword", r.model, kKeywordMaxLength);
    choice(exif, kCatalogRowFlash, u"exifFlash", u"AllYesNo", r.flash);
    choice(exif, kCatalogRowIsoRange, u"exifISO", u"SetRange", r.isoRange);
    integer(exif, kCatalogRowIsoFrom, u"From", r.isoFrom);
    integer(exif, kCatalogRowIsoTo, u"To", r.isoTo);
    choice(exif, kCatalogRowFNumberRange, u"exifFnumber", u"SetRange", r.fNumberRange);
    rational(exif, kCatalogRowFNumberFrom, u"From", values.fNumberFrom);
    rational(exif, kCatalogRowFNumberTo, u"To", values.fNumberTo);
    choice(exif, kCatalogRowExposureRange, u"exifShutter", u"SetRange", r.exposureRange);
    rational(exif, kCatalogRowExposureFrom, u"From", values.exposureFrom);
    rational(exif, kCatalogRowExposureTo, u"To", values.exposureTo);

    for (CTreeNode* g : root.children)
        for (CTreeNode* node : g->children)
            static_cast<CPropItem*>(node)->editable = 1;
    UpdateRowStates();
    return true;
}

void CAddCatalogDlg::UpdateRowStates()
{
    std::lock_guard<std::recursive_mutex> guard(grid.lock);
    const auto value = [this](int id) {
        const CPropItem* row = Row(id);
        return row ? row->choiceIndex : 0;
    };
    const auto enable = [this](int id, bool on) {
        if (CPropItem* row = Row(id); row && row->canEdit != (on ? 1 : 0)) {
            row->canEdit = on ? 1 : 0;
            FreePixelBuffer(row->valueImage);
        }
    };
    const int shape = value(kCatalogRowShape);
    const bool exif = value(kCatalogRowHaveExif) == 2;
    for (int id : {kCatalogRowLengthFrom, kCatalogRowLengthTo})
        enable(id, value(kCatalogRowLengthRange) > 0);
    for (int id : {kCatalogRowShapeFrom, kCatalogRowShapeTo})
        enable(id, shape >= 1 && shape <= 3);
    for (int id : {kCatalogRowFromTime, kCatalogRowToTime})
        enable(id, value(kCatalogRowTimeRange) > 0);
    for (int id : {kCatalogRowMaker, kCatalogRowModel, kCatalogRowFlash, kCatalogRowIsoRange,
                   kCatalogRowFNumberRange, kCatalogRowExposureRange})
        enable(id, exif);
    for (int id : {kCatalogRowIsoFrom, kCatalogRowIsoTo})
        enable(id, exif && value(kCatalogRowIsoRange) > 0);
    for (int id : {kCatalogRowFNumberFrom, kCatalogRowFNumberTo})
        enable(id, exif && value(kCatalogRowFNumberRange) > 0);
    for (int id : {kCatalogRowExposureFrom, kCatalogRowExposureTo})
        enable(id, exif && value(kCatalogRowExposureRange) > 0);
    grid.dirty = 1;
}

bool CAddCatalogDlg::OnInitDialog()
{
    if (!BuildRows())
        return false;
    const RECT place{10, 70, std::max(width - 10, 11), std::max(height - 40, 71)};
    if (!grid.Create(this, window, kCatalogGridId, &place, kGridZOrder))
        return false;
    AddChild(&grid);
    grid.nameColumnWidth = kGridNameColumn;
    grid.SetRoot(&root);
    if (!BindValue(kCatalogNameEditId, &name, kBindString))
        return false;
    return UpdateData(false);
}

bool CAddCatalogDlg::BuildConditions()
{
    CatalogRows r;
    const auto text = [this](int id) {
        const CPropItem* row = Row(id);
        return row && row->hasValue ? std::u16string(row->valueText) : std::u16string();
    };
    const auto choice = [this](int id) {
        const CPropItem* row = Row(id);
        return row ? row->choiceIndex : 0;
    };
    r.fileName = text(kCatalogRowFileName);
    r.fileType = choice(kCatalogRowFileType);
    r.lengthRange = choice(kCatalogRowLengthRange);
    r.lengthFrom = text(kCatalogRowLengthFrom);
    r.lengthTo = text(kCatalogRowLengthTo);
    r.shape = choice(kCatalogRowShape);
    r.shapeFrom = text(kCatalogRowShapeFrom);
    r.shapeTo = text(kCatalogRowShapeTo);
    r.timeRange = choice(kCatalogRowTimeRange);
    r.fromTime = text(kCatalogRowFromTime);
    r.toTime = text(kCatalogRowToTime);
    r.tagWords = text(kCatalogRowTags);
    r.allTags = choice(kCatalogRowAllTags);
    r.haveExif = choice(kCatalogRowHaveExif);
    r.maker = text(kCatalogRowMaker);
    r.model = text(kCatalogRowModel);
    r.flash = choice(kCatalogRowFlash);
    r.isoRange = choice(kCatalogRowIsoRange);
    r.isoFrom = text(kCatalogRowIsoFrom);
    r.isoTo = text(kCatalogRowIsoTo);
    r.fNumberRange = choice(kCatalogRowFNumberRange);
    r.fNumberFrom = text(kCatalogRowFNumberFrom);
    r.fNumberTo = text(kCatalogRowFNumberTo);
    r.exposureRange = choice(kCatalogRowExposureRange);
    r.exposureFrom = text(kCatalogRowExposureFrom);
    r.exposureTo = text(kCatalogRowExposureTo);

    SearchCriteria built;
    const CatalogBuild result = BuildCatalogCriteria(r, &built);
    if (result.errorKey) {
        const std::u16string message = FormatText(AlbumText(u"ErrorPropSet"), {std::u16string_view(AlbumText(result.errorKey))});
        ShowMessageBox(message.c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (result.conditions == 0) {
        ShowMessageBox(AlbumText(u"NoCondition"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (!UpdateData(true))
        return false;
    if (name.empty()) {
        ShowMessageBox(AlbumText(u"NameNotSet"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    // The name field takes any length: a longer name is told with the limit, never cut.
    if (name.size() > static_cast<size_t>(kCatalogNameMaxLength)) {
        const std::u16string told =
            FormatText(AlbumText(u"textTooLong"), {kCatalogNameMaxLength, static_cast<int>(name.size())});
        ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    criteria = built;
    return true;
}

void CAddCatalogDlg::OnOK()
{
    if (!UpdateData(true) || !grid.CommitEdit())
        return;
    grid.BeginEdit(-1);
    if (!BuildConditions() || !UpdateData(true))
        return;
    EndDialog(1);
}

int64_t CAddCatalogDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PROPERTY_COMMIT)
        UpdateRowStates();
    else
        ToggleGridGroup(grid, message);
    return CDialogSprite::OnSpriteMessage(message);
}

int RunCatalogEditor(SearchCriteria* criteria, std::u16string* name)
{
    if (!criteria || !name)
        return 0;
    CAddCatalogDlg dialog;
    std::memcpy(&dialog.criteria, criteria, sizeof(SearchCriteria));
    dialog.name = *name;
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kCatalogEditorTemplate, &place))
        return 0;
    const int code = dialog.DoModal();
    if (code == 1) {
        std::memcpy(criteria, &dialog.criteria, sizeof(SearchCriteria));
        *name = dialog.name;
    }
    return code;
}
