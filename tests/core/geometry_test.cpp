#include "core/geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/document.h"
#include "document_fixtures.h"
#include "support/image_fixtures.h"

namespace geometry_test {
namespace {

// A 400 x 300 document: patterned base, a 100 x 50 layer at (10, 20), a selection and a mask.
void MakeGeometryDocument(COVDoc* doc)
{
    ScopedPixelBuffer image;
    MakePatternBgra16(image, 400, 300);
    doc->AddLayer(image, u"base", -1);
    COVLayer* layer = AddFlatLayer(doc, 100, 50, Px(1, 2, 3));
    MakePatternBgra16(&layer->pixels, 100, 50, 7);
    layer->x = 10;
    layer->y = 20;
    AllocPlane8Buffer(&doc->selection, 400, 300);
    for (int i = 0; i < 400 * 300; ++i)
        doc->selection.data[i] = static_cast<uint8_t>(i % 251);
    auto mask = std::make_unique<DocMask>();
    AllocPlane8Buffer(&mask->mask, 30, 40);
    std::memset(mask->mask.data, 9, 1200);
    mask->x = 5;
    mask->y = 6;
    doc->masks.push_back(std::move(mask));
}

std::vector<uint8_t> Bytes(const PixelBuffer* b, size_t bytesPerPixel)
{
    return std::vector<uint8_t>(b->data, b->data + static_cast<size_t>(b->width) * b->height * bytesPerPixel);
}

TEST(Geometry, ImageTransformsMovePixelsAsDocumented)
{
    ScopedPixelBuffer image;
    MakePatternBgra16(image, 5, 3);
    std::vector<Bgra16Pixel> old(Bgra16Pixels(image), Bgra16Pixels(image) + 15);
    auto at = [&](int x, int y) { return old[static_cast<size_t>(y * 5 + x)]; };

    ScopedPixelBuffer cw;
    CopyBgra16Buffer(cw, image);
    ASSERT_TRUE(RotateImage90CW(cw));
    ASSERT_EQ(cw->width, 3);
    ASSERT_EQ(cw->height, 5);
    ScopedPixelBuffer ccw;
    CopyBgra16Buffer(ccw, image);
    ASSERT_TRUE(RotateImage90CCW(ccw));
    ScopedPixelBuffer mirrored;
    CopyBgra16Buffer(mirrored, image);
    ASSERT_TRUE(MirrorImage(mirrored));
    ScopedPixelBuffer flipped;
    CopyBgra16Buffer(flipped, image);
    ASSERT_TRUE(FlipImage(flipped));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_TRUE(SamePixel(Bgra16Row(cw, y)[x], at(y, 3 - 1 - x)));
            EXPECT_TRUE(SamePixel(Bgra16Row(ccw, y)[x], at(5 - 1 - y, x)));
        }
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_TRUE(SamePixel(Bgra16Row(mirrored, y)[x], at(4 - x, y)));
            EXPECT_TRUE(SamePixel(Bgra16Row(flipped, y)[x], at(x, 2 - y)));
        }
    RectI32 rect{3, 2, 1, 1};
    ASSERT_TRUE(CropImage(image, &rect));
    EXPECT_EQ(rect, (RectI32{1, 1, 3, 2}));
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_TRUE(SamePixel(Bgra16Row(image, 1)[2], at(3, 2)));
    RectI32 outside{0, 0, 3, 2};
    EXPECT_FALSE(CropImage(image, &outside));
}

TEST(Geometry, OnePixelWidePlanesTurnAndCrop)
{
    ScopedPixelBuffer plane;
    AllocPlane8Buffer(plane, 1, 4);
    for (int i = 0; i < 4; ++i)
        plane->data[i] = static_cast<uint8_t>(10 + i);
    ASSERT_TRUE(RotateMask90CW(plane));
    EXPECT_EQ(plane->width, 4);
    EXPECT_EQ(plane->height, 1);
    EXPECT_EQ(plane->data[0], 13);
    ASSERT_TRUE(MirrorMask(plane));
    EXPECT_EQ(plane->data[0], 10);
    ASSERT_TRUE(RotateMask90CCW(plane));
    EXPECT_EQ(plane->data[0], 13);
    ASSERT_TRUE(FlipMask(plane));
    EXPECT_EQ(plane->data[0], 10);
    RectI32 rect{0, 1, 0, 2};
    ASSERT_TRUE(CropMask(plane, &rect));
    EXPECT_EQ(plane->height, 2);
    EXPECT_EQ(plane->data[0], 11);
}

TEST(Geometry, RigidDocumentOffsets)
{
    COVDoc doc;
    MakeGeometryDocument(&doc);
    COVLayer* layer = doc.GetLayer(1);
    ASSERT_TRUE(RotateDocument90CW(&doc));
    EXPECT_EQ(doc.width, 300);
    EXPECT_EQ(doc.height, 400);
    EXPECT_EQ(layer->pixels.width, 50);
    EXPECT_EQ(layer->pixels.height, 100);
    EXPECT_EQ(layer->x, 230);
    EXPECT_EQ(layer->y, 10);
    EXPECT_EQ(doc.GetLayer(0)->x, 0);
    EXPECT_EQ(doc.selection.width, 300);
    EXPECT_EQ(doc.masks[0]->x, 300 - 6 - 40);
    EXPECT_EQ(doc.masks[0]->y, 5);
    ASSERT_TRUE(RotateDocument90CCW(&doc));
    EXPECT_EQ(layer->x, 10);
    EXPECT_EQ(layer->y, 20);

    COVDoc mirrored;
    AddFlatLayer(&mirrored, 400, 300, Px(0, 0, 0));
    COVLayer* narrow = AddFlatLayer(&mirrored, 100, 10, Px(0, 0, 0));
    narrow->x = 10;
    ASSERT_TRUE(MirrorDocument(&mirrored));
    EXPECT_EQ(narrow->x, 290);
    ASSERT_TRUE(MirrorDocument(&mirrored));
    EXPECT_EQ(narrow->x, 10);
    narrow->y = 7;
    ASSERT_TRUE(FlipDocument(&mirrored));
    EXPECT_EQ(narrow->y, 300 - 7 - 10);
    EXPECT_EQ(narrow->x, 10);
}

TEST(Geometry, FourQuarterTurnsAreTheIdentity)
{
    COVDoc doc;
    MakeGeometryDocument(&doc);
    const auto base = Bytes(&doc.GetLayer(0)->pixels, 8);
    const auto upper = Bytes(&doc.GetLayer(1)->pixels, 8);
    const auto selection = Bytes(&doc.selection, 1);
    for (auto turn : {RotateDocument90CW, RotateDocument90CCW}) {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(turn(&doc));
        EXPECT_EQ(doc.width, 400);
        EXPECT_EQ(doc.GetLayer(1)->x, 10);
        EXPECT_EQ(doc.GetLayer(1)->y, 20);
        EXPECT_EQ(doc.masks[0]->x, 5);
        EXPECT_EQ(doc.masks[0]->y, 6);
        EXPECT_EQ(Bytes(&doc.GetLayer(0)->pixels, 8), base);
        EXPECT_EQ(Bytes(&doc.GetLayer(1)->pixels, 8), upper);
        EXPECT_EQ(Bytes(&doc.selection, 1), selection);
    }
}

// A document that cannot be turned whole (here its top layer has no pixels) is left exactly as it
// was: the editor keeps no copy to put it back.
TEST(Geometry, AFailedDocumentTurnChangesNothing)
{
    using Turn = bool (*)(COVDoc*);
    for (Turn turn : {Turn{RotateDocument90CW}, Turn{RotateDocument90CCW}, Turn{MirrorDocument}, Turn{FlipDocument}}) {
        COVDoc doc;
        MakeGeometryDocument(&doc);
        COVLayer* empty = AddFlatLayer(&doc, 10, 10, Px(0, 0, 0));
        FreePixelBuffer(&empty->pixels);
        const auto base = Bytes(&doc.GetLayer(0)->pixels, 8);
        const auto upper = Bytes(&doc.GetLayer(1)->pixels, 8);
        const auto selection = Bytes(&doc.selection, 1);
        EXPECT_FALSE(turn(&doc));
        EXPECT_EQ(doc.width, 400);
        EXPECT_EQ(doc.height, 300);
        EXPECT_EQ(doc.GetLayer(1)->x, 10);
        EXPECT_EQ(doc.GetLayer(1)->y, 20);
        EXPECT_EQ(doc.masks[0]->x, 5);
        EXPECT_EQ(Bytes(&doc.GetLayer(0)->pixels, 8), base);
        EXPECT_EQ(Bytes(&doc.GetLayer(1)->pixels, 8), upper);
        EXPECT_EQ(Bytes(&doc.selection, 1), selection);
    }
}

TEST(Geometry, CropDocumentCases)
{
    COVDoc doc;
    MakeGeometryDocument(&doc);
    COVLayer* inside = AddFlatLayer(&doc, 200, 200, Px(0, 0, 0));
    inside->x = 150;
    inside->y = 100;
    COVLayer* left = AddFlatLayer(&doc, 50, 50, Px(0, 0, 0));
    left->x = 20;
    left->y = 60;
    COVLayer* column = AddFlatLayer(&doc, 1, 300, Px(0, 0, 0));  // one column inside: empty
    column->x = 120;
    column->y = 0;
    doc.GetLayer(1)->x = 90;  // partly left of the rectangle
    doc.GetLayer(1)->y = 60;
    doc.currentLayer = 4;

    RectI32 whole{0, 0, 399, 299};
    ASSERT_TRUE(CropDocument(&doc, &whole));
    EXPECT_EQ(doc.LayerCount(), 5);

    RectI32 rect{199, 149, 100, 50};  // reversed: normalised first
    ASSERT_TRUE(CropDocument(&doc, &rect));
    EXPECT_EQ(rect, (RectI32{100, 50, 199, 149}));
    EXPECT_EQ(doc.width, 100);
    EXPECT_EQ(doc.height, 100);
    ASSERT_EQ(doc.LayerCount(), 3);
    EXPECT_EQ(doc.GetLayer(0)->pixels.width, 100);
    EXPECT_EQ(doc.GetLayer(2), inside);
    EXPECT_EQ(inside->pixels.width, 50);
    EXPECT_EQ(inside->pixels.height, 50);
    EXPECT_EQ(inside->x, 50);
    EXPECT_EQ(inside->y, 50);
    const COVLayer* partly = doc.GetLayer(1);
    EXPECT_EQ(partly->x, 0);
    EXPECT_EQ(partly->y, 10);
    EXPECT_EQ(partly->pixels.width, 90);
    EXPECT_EQ(doc.currentLayer, 2);
    EXPECT_EQ(doc.selection.width, 100);
    EXPECT_EQ(doc.selection.data[0], (50 * 400 + 100) % 251);
    EXPECT_TRUE(doc.masks.empty());  // the mask lay at (5, 6) of 30 x 40
}

TEST(Geometry, CropDropsEmptySelectionAndRefusesBadRectangles)
{
    COVDoc doc;
    AddFlatLayer(&doc, 20, 20, Px(0, 0, 0));
    AllocPlane8Buffer(&doc.selection, 20, 20);
    std::memset(doc.selection.data, 0, 400);
    doc.selection.data[0] = 255;
    for (RectI32 bad : {RectI32{5, 5, 5, 10}, RectI32{-1, 0, 10, 10}, RectI32{0, 0, 20, 10}}) {
        EXPECT_FALSE(CropDocument(&doc, &bad));
        EXPECT_EQ(doc.width, 20);
        EXPECT_EQ(doc.LayerCount(), 1);
    }
    RectI32 rect{2, 2, 9, 9};
    ASSERT_TRUE(CropDocument(&doc, &rect));
    EXPECT_EQ(doc.selection.data, nullptr);
    EXPECT_EQ(doc.width, 8);
}

TEST(Geometry, FreeCrop)
{
    QuadMapping quad;
    const QuadPoint rect[4] = {{0, 0}, {99, 0}, {0, 49}, {99, 49}};
    quad.ComputeSize(rect);
    EXPECT_EQ(quad.outputWidth, 99);
    EXPECT_EQ(quad.outputHeight, 49);

    COVDoc doc;
    COVLayer* base = AddFlatLayer(&doc, 120, 60, Px(0, 0, 0));
    MakePatternBgra16(&base->pixels, 120, 60);
    AllocPlane8Buffer(&doc.selection, 120, 60);
    doc.masks.push_back(std::make_unique<DocMask>());
    const QuadPoint thin[4] = {{0, 0}, {4, 0}, {0, 99}, {4, 99}};
    EXPECT_FALSE(FreeCropDocument(&quad, &doc, thin));
    EXPECT_EQ(doc.width, 120);
    EXPECT_NE(doc.selection.data, nullptr);

    const Bgra16Pixel origin = Bgra16Pixels(&base->pixels)[0];
    const Bgra16Pixel p21 = Bgra16Row(&base->pixels, 1)[2];
    ASSERT_TRUE(FreeCropDocument(&quad, &doc, rect));
    EXPECT_EQ(doc.width, 99);
    EXPECT_EQ(doc.height, 49);
    EXPECT_EQ(base->pixels.width, 99);
    EXPECT_EQ(doc.selection.data, nullptr);
    EXPECT_TRUE(doc.masks.empty());
    EXPECT_EQ(doc.dirty, 1);
    // Output (0, 0) maps to source (0, 0) with full weight.
    EXPECT_EQ(Bgra16Pixels(&base->pixels)[0].g, origin.g);
    EXPECT_EQ(Bgra16Pixels(&base->pixels)[0].a, 65535);
    // Output (2, 1) maps to source (2 * 99 / 99, 49 / 49) = (2, 1).
    EXPECT_EQ(Bgra16Row(&base->pixels, 1)[2].b, p21.b);
}

TEST(Geometry, FreeCropOfOnePixelWideLayerStaysInside)
{
    COVDoc doc;
    AddFlatLayer(&doc, 1, 30, Px(100, 200, 300));
    QuadMapping quad;
    const QuadPoint corners[4] = {{-20, -5}, {40, 0}, {0, 40}, {60, 50}};
    ASSERT_TRUE(FreeCropDocument(&quad, &doc, corners));
    const COVLayer* layer = doc.GetLayer(0);
    for (int i = 0; i < layer->pixels.width * layer->pixels.height; ++i)
        ASSERT_EQ(Bgra16Pixels(&layer->pixels)[i].g, 200);
}

TEST(Geometry, ResizeCanvasMovesEverythingByTheOffset)
{
    COVDoc doc;
    AddFlatLayer(&doc, 100, 100, Px(7, 7, 7));
    COVLayer* layer = AddFlatLayer(&doc, 10, 10, Px(0, 0, 0));
    layer->x = 0;
    layer->y = 0;
    AllocPlane8Buffer(&doc.selection, 100, 100);
    std::memset(doc.selection.data, 255, 10000);
    auto mask = std::make_unique<DocMask>();
    mask->x = 1;
    doc.masks.push_back(std::move(mask));
    doc.dirty = 0;

    const uint64_t fill = (uint64_t{65535} << 48) | (uint64_t{3} << 32) | (uint64_t{2} << 16) | 1;
    ASSERT_TRUE(ResizeCanvas(&doc, 120, 110, 10, 5, fill));
    EXPECT_EQ(doc.width, 120);
    EXPECT_EQ(doc.height, 110);
    EXPECT_EQ(doc.dirty, 1);
    const PixelBuffer* base = &doc.GetLayer(0)->pixels;
    EXPECT_EQ(base->width, 120);
    EXPECT_TRUE(SamePixel(Bgra16Row(base, 5)[10], Px(7, 7, 7)));
    EXPECT_TRUE(SamePixel(Bgra16Row(base, 104)[109], Px(7, 7, 7)));
    EXPECT_TRUE(SamePixel(Bgra16Row(base, 4)[10], Px(1, 2, 3)));
    EXPECT_TRUE(SamePixel(Bgra16Row(base, 5)[9], Px(1, 2, 3)));
    EXPECT_TRUE(SamePixel(Bgra16Row(base, 105)[110], Px(1, 2, 3)));
    EXPECT_EQ(layer->x, 10);
    EXPECT_EQ(layer->y, 5);
    EXPECT_EQ(doc.masks[0]->x, 11);
    EXPECT_EQ(doc.selection.data[5 * 120 + 10], 255);
    EXPECT_EQ(doc.selection.data[5 * 120 + 9], 0);

    EXPECT_TRUE(ResizeCanvas(&doc, 120, 110, 3, 3, fill));  // same size: nothing moves
    EXPECT_EQ(layer->x, 10);
    COVDoc empty;
    EXPECT_FALSE(ResizeCanvas(&empty, 10, 10, 0, 0, fill));
}

}  // namespace
}  // namespace geometry_test
