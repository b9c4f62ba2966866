// The rotating-cube frame of a tab frame's page transition: two page snapshots drawn as the two
// visible faces of a cube turning about its vertical axis, each face shaded by how far it is turned.
//
// Threads: any; touches only the images it is given.
#pragma once

#include <vector>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

// One column of a frame: how tall the face is there and which snapshot column it shows.
struct CubeColumn {
    int height;
    int sourceColumn;
    bool leftFace;
};

// The face split and per-column table for an area of width n and height h at progress 0..255;
// movingLeft turns the cube the other way. Empty (no frame) when either face would be the whole
// area or the area has no height.
struct CubeFrameTable {
    int split = 0;       // columns [0, split) show the left face
    int shadeLeft = 0;
    int shadeRight = 0;
    std::vector<CubeColumn> columns;
};
CubeFrameTable BuildCubeFrameTable(int n, int h, int progress, bool movingLeft);

// Draws one frame into target over area (target coordinates): left and right are snapshots of the
// area's size. Returns false, drawing nothing, when the table is empty or a snapshot is missing or
// of another size.
bool DrawCubeFrame(PixelBuffer* target, const PixelBuffer* left, const PixelBuffer* right, const RECT& area,
                   int progress, bool movingLeft);
