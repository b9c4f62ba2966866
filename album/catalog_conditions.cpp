#include "album/catalog_conditions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>


namespace {

constexpr int kIsoStep = 50;
constexpr double kFNumberScale = 10;
constexpr double kExposureScale = 10000;
constexpr size_t kMaxDatePartLength = 99;
constexpr size_t kMaxSlotTextUnits = kCriteriaTextUnits - 1;
constexpr size_t kMaxTagUnits = kCriteriaTagUnits - 1;

bool IsCatalogDateSeparator(char16_t c)
{
    return c == u' ' || c == u'-' || c == u'/' || c == u':' || c == u'\\' || c == u'_';
}

// Blanks, a sign and digits, saturated to 32 bits; no digits read as 0.
int32_t ReadCatalogInteger(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        n = std::min<int64_t>(n * 10 + (text[i] - u'0'), int64_t{1} << 40);
    n = negative ? -n : n;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// A number or a fraction a/b of numbers, as the grid's rational rows take them.
bool ReadCatalogRational(std::u16string_view text, double* value)
{
    std::string ascii;
    for (char16_t c : text) {
        if (c > 0x7F)
            return false;
        ascii.push_back(static_cast<char>(c));
    }
    // Either "." or "," is the point, whatever the desktop writes, as in the grid's own check.
    const auto number = [](std::string part, double* out) {
        std::replace(part.begin(), part.end(), ',', '.');
        size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos)
            return false;
        const bool negative = part[start] == '-';
        if (part[start] == '-' || part[start] == '+')
            ++start;
        const char* end = part.data() + part.size();
        const auto read = std::from_chars(part.data() + start, end, *out);
        if (read.ec != std::errc())
            return false;
        const char* rest = read.ptr;
        while (rest < end && *rest == ' ')
            ++rest;
        if (negative)
            *out = -*out;
        return rest == end && std::isfinite(*out);
    };
    const size_t slash = ascii.find('/');
    if (slash == std::string::npos)
        return number(ascii, value);
    double a = 0, b = 0;
    if (!number(ascii.substr(0, slash), &a) || !number(ascii.substr(slash + 1), &b) || std::fabs(b) < 1e-8)
        return false;
    *value = a / b;
    return std::isfinite(*value);
}

// value x scale rounded to the nearest integer; false when it leaves the int32 range.
bool ScaledCatalogBound(double value, double scale, int32_t* out)
{
    const double scaled = std::round(value * scale);
    if (!(scaled >= INT32_MIN && scaled <= INT32_MAX))
        return false;
    *out = static_cast<int32_t>(scaled);
    return true;
}

void SetCatalogSlotText(CriteriaSlot* slot, std::u16string_view text, size_t limit)
{
    text = text.substr(0, std::min(limit, kMaxSlotTextUnits));
    std::fill(std::begin(slot->text), std::end(slot->text), u'\0');
    std::copy(text.begin(), text.end(), slot->text);
}

CatalogRational CatalogFraction(int32_t numerator, int32_t denominator)
{
    return {numerator, denominator};
}

}  // namespace

int32_t ParseCatalogDate(std::u16string_view text)
{
    int32_t parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (count < 3) {
        while (i < text.size() && IsCatalogDateSeparator(text[i]))
            ++i;
        if (i >= text.size())
            break;
        const size_t start = i;
        while (i < text.size() && !IsCatalogDateSeparator(text[i]))
            ++i;
        if (i - start > kMaxDatePartLength)
            return 0;
        // The number is read up to its first non-digit; a long run of digits stays out of range.
        int32_t n = 0;
        for (size_t k = start; k < i && text[k] >= u'0' && text[k] <= u'9'; ++k)
            n = std::min(n * 10 + (text[k] - u'0'), 1000000);
        parts[count++] = n;
    }
    const int32_t year = parts[0], month = parts[1], day = parts[2];
    if (year < 1980 || year > 2100 || month < 1 || month > 12 || day < 0 || day > 31)
        return 0;
    return year * 10000 + month * 100 + day;
}

std::u16string CatalogDateText(int32_t yyyymmdd)
{
    if (yyyymmdd == 0)
        return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
    return std::u16string(buffer, buffer + std::strlen(buffer));
}

CatalogRowValues RowsFromCriteria(const SearchCriteria& c)
{
    CatalogRowValues values;
    CatalogRows& r = values.rows;
    const CriteriaSlot* s = c.slots;
    const auto number = [](int32_t n) {
        const std::string text = std::to_string(n);
        return std::u16string(text.begin(), text.end());
    };
    r.fileName = std::u16string(s[kSlotFileName].Text());
    if (s[kSlotFileType].mode == kCriteriaEqual)
        r.fileType = s[kSlotFileType].a;
    else if (s[kSlotFileType].mode == kCriteriaRange)
        r.fileType = kCatalogOtherTypes;
    r.lengthRange = s[kSlotFileLength].mode != kCriteriaAny ? 1 : 0;
    r.lengthFrom = number(s[kSlotFileLength].a);
    r.lengthTo = number(s[kSlotFileLength].b);
    int sizeSlot = -1;
    if (s[kSlotLandscape].mode != kCriteriaAny) {
        r.shape = kCatalogShapePortrait + s[kSlotLandscape].a;
    } else if (s[kSlotLongerSide].mode != kCriteriaAny) {
        r.shape = kCatalogShapeLonger, sizeSlot = kSlotLongerSide;
    } else if (s[kSlotHeight].mode != kCriteriaAny) {
        r.shape = kCatalogShapeHeight, sizeSlot = kSlotHeight;
    } else if (s[kSlotWidth].mode != kCriteriaAny) {
        r.shape = kCatalogShapeWidth, sizeSlot = kSlotWidth;
    }
    r.shapeFrom = number(sizeSlot >= 0 ? s[sizeSlot].a : 0);
    r.shapeTo = number(sizeSlot >= 0 ? s[sizeSlot].b : 0);
    r.timeRange = s[kSlotDate].mode != kCriteriaAny ? 1 : 0;
    r.fromTime = CatalogDateText(s[kSlotDate].a);
    r.toTime = CatalogDateText(s[kSlotDate].b);
    r.tagWords = std::u16string(c.TagText());
    r.allTags = c.allTags;
    r.haveExif = s[kSlotHasExif].mode != kCriteriaAny ? s[kSlotHasExif].a + 1 : 0;
    r.maker = std::u16string(s[kSlotMake].Text());
    r.model = std::u16string(s[kSlotModel].Text());
    r.flash = s[kSlotFlash].mode != kCriteriaAny ? s[kSlotFlash].a + 1 : 0;
    r.isoRange = s[kSlotIso].mode != kCriteriaAny ? 1 : 0;
    r.isoFrom = number(static_cast<int32_t>(std::clamp<int64_t>(int64_t{s[kSlotIso].a} * kIsoStep, INT32_MIN, INT32_MAX)));
    r.isoTo = number(static_cast<int32_t>(std::clamp<int64_t>(int64_t{s[kSlotIso].b} * kIsoStep, INT32_MIN, INT32_MAX)));
    r.fNumberRange = s[kSlotFNumber].mode != kCriteriaAny ? 1 : 0;
    r.exposureRange = s[kSlotExposure].mode != kCriteriaAny ? 1 : 0;
    values.fNumberFrom = CatalogFraction(s[kSlotFNumber].a, 10);
    values.fNumberTo = CatalogFraction(s[kSlotFNumber].b, 10);
    values.exposureFrom = CatalogFraction(s[kSlotExposure].a, 10000);
    values.exposureTo = CatalogFraction(s[kSlotExposure].b, 10000);
    return values;
}

CatalogBuild BuildCatalogCriteria(const CatalogRows& r, SearchCriteria* out)
{
    std::memset(out, 0, sizeof *out);
    CatalogBuild result;
    CriteriaSlot* s = out->slots;
    const auto fail = [&result](const char16_t* key) {
        result.errorKey = key;
        return result;
    };
    const auto range = [&](CriteriaSlot* slot, int32_t a, int32_t b) {
        slot->mode = kCriteriaRange;
        slot->a = a;
        slot->b = b;
        ++result.conditions;
        return a < b;
    };

    if (!r.fileName.empty()) {
        s[kSlotFileName].mode = kCriteriaWords;
        SetCatalogSlotText(&s[kSlotFileName], r.fileName, kMaxSlotTextUnits);
        ++result.conditions;
    }
    if (r.fileType == kCatalogJpegType || r.fileType == kCatalogRawType) {
        s[kSlotFileType] = {kCriteriaEqual, r.fileType, 0, {}};
        ++result.conditions;
    } else if (r.fileType == kCatalogOtherTypes) {
        // Every type from BMP up to the RAW files.
        s[kSlotFileType] = {kCriteriaRange, 2, 8, {}};
        ++result.conditions;
    }
    if (r.lengthRange > 0 && !range(&s[kSlotFileLength], ReadCatalogInteger(r.lengthFrom), ReadCatalogInteger(r.lengthTo)))
        return fail(u"Filelength");
    if (r.shape >= kCatalogShapeWidth && r.shape <= kCatalogShapeLonger) {
        const int slot = r.shape == kCatalogShapeWidth ? kSlotWidth : r.shape == kCatalogShapeHeight ? kSlotHeight
                                                                                                     : kSlotLongerSide;
        if (!range(&s[slot], ReadCatalogInteger(r.shapeFrom), ReadCatalogInteger(r.shapeTo)))
            return fail(u"FileShape");
    } else if (r.shape == kCatalogShapePortrait || r.shape == kCatalogShapeLandscape) {
        s[kSlotLandscape] = {kCriteriaEqual, r.shape - kCatalogShapePortrait, 0, {}};
        ++result.conditions;
    }
    if (r.timeRange > 0) {
        const int32_t from = ParseCatalogDate(r.fromTime), to = ParseCatalogDate(r.toTime);
        s[kSlotDate] = {kCriteriaDateRange, from, to, {}};
        ++result.conditions;
        if (from == 0 || to == 0 || from >= to)
            return fail(u"TimeRange");
    }
    if (!r.tagWords.empty()) {
        const std::u16string_view words = std::u16string_view(r.tagWords).substr(0, kMaxTagUnits);
        std::copy(words.begin(), words.end(), out->tagWords);
        out->allTags = r.allTags;
        ++result.conditions;
    }
    if (r.haveExif > 0) {
        s[kSlotHasExif] = {kCriteriaEqual, r.haveExif - 1, 0, {}};
        ++result.conditions;
    }
    if (r.haveExif != 2)
        return result;
    if (!r.maker.empty()) {
        s[kSlotMake].mode = kCriteriaWords;
        SetCatalogSlotText(&s[kSlotMake], r.maker, 31);
        ++result.conditions;
    }
    if (!r.model.empty()) {
        s[kSlotModel].mode = kCriteriaWords;
        SetCatalogSlotText(&s[kSlotModel], r.model, 31);
        ++result.conditions;
    }
    if (r.flash > 0) {
        s[kSlotFlash] = {kCriteriaEqual, r.flash - 1, 0, {}};
        ++result.conditions;
    }
    if (r.isoRange > 0 && !range(&s[kSlotIso], ReadCatalogInteger(r.isoFrom) / kIsoStep, ReadCatalogInteger(r.isoTo) / kIsoStep))
        return fail(u"exifISO");
    const auto rationalRange = [&](int slot, const std::u16string& fromText, const std::u16string& toText,
                                   double scale) {
        double from = 0, to = 0;
        int32_t a = 0, b = 0;
        if (!ReadCatalogRational(fromText, &from) || !ReadCatalogRational(toText, &to) || !(to > from) ||
            !ScaledCatalogBound(from, scale, &a) || !ScaledCatalogBound(to, scale, &b))
            return false;
        return range(&s[slot], a, b);
    };
    if (r.fNumberRange > 0 && !rationalRange(kSlotFNumber, r.fNumberFrom, r.fNumberTo, kFNumberScale))
        return fail(u"exifFnumber");
    if (r.exposureRange > 0 && !rationalRange(kSlotExposure, r.exposureFrom, r.exposureTo, kExposureScale))
        return fail(u"exifShutter");
    return result;
}
