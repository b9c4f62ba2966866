// The conditions of a saved catalog as the catalog editor shows them, one value per grid row, and
// the rules that turn them into a SearchCriteria block and back: the work behind the editor's
// grid, apart from its window.
//
// Threads: any; plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "album/search_criteria.h"

// Choice values of the rows.
constexpr int kCatalogAnyType = 0, kCatalogJpegType = 1, kCatalogRawType = 8, kCatalogOtherTypes = 100;
constexpr int kCatalogShapeWidth = 1, kCatalogShapeHeight = 2, kCatalogShapeLonger = 3, kCatalogShapePortrait = 4,
              kCatalogShapeLandscape = 5;

// A fraction as a rational grid row holds it.
struct CatalogRational {
    int32_t numerator = 0;
    int32_t denominator = 0;
};

struct CatalogRows {
    std::u16string fileName;               // row 1
    int fileType = 0;                      // row 2: 0, 1, 8 or 100
    int lengthRange = 0;                   // row 3: 0 none, above 0 a range
    std::u16string lengthFrom, lengthTo;   // rows 4, 5
    int shape = 0;                         // row 6
    std::u16string shapeFrom, shapeTo;     // rows 71, 72
    int timeRange = 0;                     // row 10
    std::u16string fromTime, toTime;       // rows 11, 12; empty when unknown
    std::u16string tagWords;               // row 25
    int allTags = 0;                       // row 26
    int haveExif = 0;                      // row 9: 0 all, 1 no, 2 yes
    std::u16string maker, model;           // rows 13, 14
    int flash = 0;                         // row 15: 0 all, 1 no, 2 yes
    int isoRange = 0;                      // row 16
    std::u16string isoFrom, isoTo;         // rows 17, 18
    int fNumberRange = 0;                  // row 19
    std::u16string fNumberFrom, fNumberTo; // rows 20, 21
    int exposureRange = 0;                 // row 22
    std::u16string exposureFrom, exposureTo;  // rows 23, 24
};

// What a block shows: the rational rows as fractions over 10 and 10000.
struct CatalogRowValues {
    CatalogRows rows;
    CatalogRational fNumberFrom, fNumberTo, exposureFrom, exposureTo;
};
CatalogRowValues RowsFromCriteria(const SearchCriteria& criteria);

// yyyymmdd from "year month day" separated by blanks, '-', '/', ':', '\' or '_' (day may be left
// out, reading as 0); 0 when a number is out of its range (years 1980 to 2100) or longer than 99
// characters.
int32_t ParseCatalogDate(std::u16string_view text);
// "%d-%02d-%02d", or empty for 0.
std::u16string CatalogDateText(int32_t yyyymmdd);

struct CatalogBuild {
    int conditions = 0;               // conditions set
    const char16_t* errorKey = nullptr;  // the text key of the row at fault, null when sound
};
// Builds *out from the rows (zeroing it first). On an error *out is incomplete and errorKey names
// the row: a range whose From is not below its To, a date that does not read, an f-number or
// exposure bound that is not a number or a fraction, or a bound that does not fit the block.
CatalogBuild BuildCatalogCriteria(const CatalogRows& rows, SearchCriteria* out);
