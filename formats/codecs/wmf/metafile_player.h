// Players for Windows metafiles (WMF, the 16-bit records) and enhanced metafiles (EMF): they walk
// the records and draw the drawing records that photos and clip art use into a MetafileCanvas.
// Pens, brushes, fonts, lines, polylines, polygons, rectangles, rounded rectangles, ellipses, arcs,
// pies, chords, Bezier curves, paths, device-independent bitmaps and text are drawn; mapping
// modes, window and viewport, world transforms and saved states are followed. Records that would
// call out of the drawing (escapes, comments, abort procedures) and the ones a raster needs not
// (palettes, colour management) are skipped. Every record is bounded by its own size and the data:
// a damaged metafile stops at the damage and keeps what was drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/codecs/wmf/metafile_canvas.h"

// Bounds of a placeable WMF in its own units, and the units per inch.
struct PlaceableWmfBounds {
    int16_t left, top, right, bottom;
    uint16_t unitsPerInch;
};

// Plays the WMF records (`data` starts at the 18-byte standard header) so that the logical
// rectangle `bounds` fills the canvas.
void PlayWmf(const uint8_t* data, size_t size, const PlaceableWmfBounds& bounds, MetafileCanvas& canvas);

// Plays an EMF (`data` starts at its header record) so that its picture frame fills the canvas.
void PlayEmf(const uint8_t* data, size_t size, MetafileCanvas& canvas);
