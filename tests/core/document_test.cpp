#include "core/document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text_layer.h"
#include "document_fixtures.h"

namespace document_test {
namespace {

TEST(Document, FirstLayerBecomesBaseAndFixesSize)
{
    COVDoc doc;
    std::memcpy(doc.path, u"/x.jpg", 14);
    ASSERT_NE(AddFlatLayer(&doc, 400, 300, Px(1, 2, 3)), nullptr);
    EXPECT_EQ(doc.width, 400);
    EXPECT_EQ(doc.height, 300);
    const COVLayer* base = doc.GetLayer(0);
    EXPECT_EQ(base->positioned, 0);
    EXPECT_EQ(base->x, 0);
    EXPECT_EQ(base->y, 0);
    EXPECT_EQ(doc.currentLayer, 0);
    EXPECT_EQ(doc.path[0], 0);
    EXPECT_EQ(doc.dirty, 0);
}

TEST(Document, LaterLayersAreCentredAndInsertedWhereAsked)
{
    COVDoc doc;
    AddFlatLayer(&doc, 400, 300, Px(0, 0, 0));
    COVLayer* second = AddFlatLayer(&doc, 101, 51, Px(0, 0, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->x, 149);
    EXPECT_EQ(second->y, 124);
    EXPECT_EQ(second->positioned, 1);
    EXPECT_EQ(doc.currentLayer, 1);
    EXPECT_EQ(doc.dirty, 1);
    AddFlatLayer(&doc, 10, 10, Px(0, 0, 0));

    ScopedPixelBuffer image;
    MakeFlatBgra16(image, 8, 8, Px(5, 5, 5));
    ASSERT_TRUE(doc.AddLayer(image, u"inserted", 1));
    EXPECT_EQ(doc.LayerCount(), 4);
    EXPECT_EQ(doc.currentLayer, 1);
    EXPECT_EQ(std::u16string(doc.GetLayer(1)->name), u"inserted");
    EXPECT_EQ(doc.GetLayer(2), second);
}

TEST(Document, LongLayerNamesAreCutVisibly)
{
    COVDoc doc;
    ASSERT_NE(AddFlatLayer(&doc, 4, 4, Px(0, 0, 0), u"a name that is far too long for the field"), nullptr);
    const std::u16string name = doc.GetLayer(0)->name;
    EXPECT_EQ(name.size(), 31u);
    EXPECT_EQ(name.substr(29), u"..");
}

TEST(Document, CurrentLayerClampsAndMarksDirty)
{
    COVDoc doc;
    EXPECT_EQ(doc.GetCurrentLayer(), nullptr);
    for (int i = 0; i < 3; ++i)
        AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
    doc.dirty = 0;
    doc.SetCurrentLayer(99);
    EXPECT_EQ(doc.currentLayer, 2);
    EXPECT_EQ(doc.dirty, 0);  // already 2
    doc.SetCurrentLayer(-5);
    EXPECT_EQ(doc.currentLayer, 0);
    EXPECT_EQ(doc.dirty, 1);
    EXPECT_EQ(doc.GetLayer(3), nullptr);
    EXPECT_EQ(doc.GetLayer(-1), nullptr);
    EXPECT_EQ(doc.FindLayerByImage(&doc.GetLayer(1)->pixels), 1);
    ScopedPixelBuffer other;
    EXPECT_EQ(doc.FindLayerByImage(other), -1);
}

TEST(Document, DeletingLayersKeepsTheRightLayerCurrent)
{
    COVDoc doc;
    for (int i = 0; i < 4; ++i)
        AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
    const COVLayer* third = doc.GetLayer(2);
    doc.DeleteLayer(3);  // the current top layer
    EXPECT_EQ(doc.currentLayer, 2);
    doc.DeleteLayer(0);  // below the current one
    EXPECT_EQ(doc.currentLayer, 1);
    EXPECT_EQ(doc.GetCurrentLayer(), third);
    doc.DeleteLayer(7);
    EXPECT_EQ(doc.LayerCount(), 2);
    doc.DeleteLayer(0);
    doc.DeleteLayer(0);
    EXPECT_EQ(doc.currentLayer, -1);
}

TEST(Document, LayerIdsCountUpAlsoWhenCopyingADocument)
{
    COVDoc doc;
    COVLayer* a = AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
    COVLayer* b = AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
    EXPECT_EQ(b->id, a->id + 1);
    COVDoc copy;
    ASSERT_TRUE(COVDoc::CopyFrom(&copy, &doc));
    EXPECT_EQ(copy.GetLayer(0)->id, b->id + 1);
    EXPECT_EQ(copy.GetLayer(1)->id, b->id + 2);
}

TEST(Document, CopyIsDeepAndKeepsTextLayersAndMasks)
{
    COVDoc doc;
    AddFlatLayer(&doc, 6, 4, Px(1, 2, 3));
    auto text = std::make_unique<CTextLayer>();
    MakeFlatBgra16(&text->pixels, 2, 2, Px(9, 9, 9));
    std::memcpy(text->text, u"Hello", 12);
    text->settings.size = 42;
    text->x = 3;
    doc.layers.push_back(std::move(text));
    AllocPlane8Buffer(&doc.selection, 6, 4);
    std::memset(doc.selection.data, 7, 24);
    auto mask = std::make_unique<DocMask>();
    AllocPlane8Buffer(&mask->mask, 2, 3);
    std::memset(mask->mask.data, 200, 6);
    mask->x = 1;
    mask->canvasWidth = 6;
    std::memcpy(mask->name, u"m", 4);
    doc.masks.push_back(std::move(mask));
    std::u16string longPath(1100, u'p');
    std::memcpy(doc.path, longPath.data(), 1023 * 2);
    doc.path[1023] = 0;
    doc.currentLayer = 1;

    COVDoc copy;
    AddFlatLayer(&copy, 2, 2, Px(0, 0, 0));  // replaced by the copy
    ASSERT_TRUE(COVDoc::CopyFrom(&copy, &doc));
    ASSERT_EQ(copy.LayerCount(), 2);
    EXPECT_EQ(copy.width, 6);
    EXPECT_EQ(copy.currentLayer, 1);
    EXPECT_EQ(copy.dirty, 0);
    auto* copiedText = dynamic_cast<CTextLayer*>(copy.GetLayer(1));
    ASSERT_NE(copiedText, nullptr);
    EXPECT_EQ(std::u16string(copiedText->text), u"Hello");
    EXPECT_EQ(copiedText->settings.size, 42);
    EXPECT_EQ(copiedText->x, 3);
    EXPECT_NE(copiedText->pixels.data, doc.GetLayer(1)->pixels.data);
    ASSERT_NE(copy.selection.data, nullptr);
    EXPECT_NE(copy.selection.data, doc.selection.data);
    EXPECT_EQ(copy.selection.data[23], 7);
    ASSERT_EQ(copy.masks.size(), 1u);
    EXPECT_EQ(copy.masks[0]->mask.data[5], 200);
    EXPECT_EQ(copy.masks[0]->x, 1);
    EXPECT_EQ(copy.masks[0]->canvasWidth, 6);
    const std::u16string path = copy.path;
    EXPECT_EQ(path.size(), 1023u);
    EXPECT_EQ(path.substr(1021), u"..");
}

TEST(Document, ClearKeepsPathAndSizeClearLayersKeepsSelection)
{
    COVDoc doc;
    AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
    AddFlatLayer(&doc, 2, 2, Px(0, 0, 0));
    AllocPlane8Buffer(&doc.selection, 4, 4);
    doc.path[0] = u'x';
    doc.ClearLayers();
    EXPECT_EQ(doc.LayerCount(), 0);
    EXPECT_NE(doc.selection.data, nullptr);
    EXPECT_EQ(doc.dirty, 0);
    doc.Clear();
    EXPECT_EQ(doc.selection.data, nullptr);
    EXPECT_EQ(doc.width, 4);
    EXPECT_EQ(doc.path[0], u'x');
}

TEST(Document, TrimShrinksToTheOpaquePixels)
{
    COVDoc doc;
    AddFlatLayer(&doc, 400, 300, Px(0, 0, 0));
    COVLayer* layer = AddFlatLayer(&doc, 100, 100, Px(0, 0, 0, 0));
    layer->x = 10;
    layer->y = 20;
    Bgra16Row(&layer->pixels, 40)[30] = Px(1, 2, 3, 9);
    ASSERT_TRUE(layer->TrimToContent());
    EXPECT_EQ(layer->pixels.width, 1);
    EXPECT_EQ(layer->pixels.height, 1);
    EXPECT_EQ(layer->x, 40);
    EXPECT_EQ(layer->y, 60);
    EXPECT_TRUE(SamePixel(Bgra16Pixels(&layer->pixels)[0], Px(1, 2, 3, 9)));

    COVLayer* clear = AddFlatLayer(&doc, 10, 10, Px(0, 0, 0, 0));
    ASSERT_TRUE(clear->TrimToContent());
    EXPECT_EQ(clear->pixels.width, 10);
    COVLayer* base = doc.GetLayer(0);
    Bgra16Pixels(&base->pixels)[0].a = 0;
    ASSERT_TRUE(base->TrimToContent());
    EXPECT_EQ(base->pixels.width, 400);
    COVLayer empty;
    EXPECT_FALSE(empty.TrimToContent());
}

TEST(Document, MergeIntoBaseKeepsBaseGeometryAndLowerAttributes)
{
    COVDoc doc;
    COVLayer* base = AddFlatLayer(&doc, 4, 3, Px(100, 100, 100), u"base");
    base->opacity = 200;
    const uint32_t baseId = base->id;
    COVLayer* upper = AddFlatLayer(&doc, 4, 4, Px(60000, 50000, 40000), u"upper");
    upper->x = 2;
    upper->y = 1;
    Bgra16Row(&upper->pixels, 0)[0].a = 0;  // this pixel leaves the base unchanged
    ASSERT_TRUE(COVDoc::MergeLayerDown(&doc, 1));
    ASSERT_EQ(doc.LayerCount(), 1);
    const COVLayer* merged = doc.GetLayer(0);
    EXPECT_EQ(merged->pixels.width, 4);
    EXPECT_EQ(merged->pixels.height, 3);
    EXPECT_EQ(merged->x, 0);
    EXPECT_EQ(merged->positioned, 0);
    EXPECT_EQ(merged->id, baseId);
    EXPECT_EQ(merged->opacity, 200);
    EXPECT_EQ(std::u16string(merged->name), u"base");
    EXPECT_EQ(doc.currentLayer, 0);
    // Opacity 255 and alpha 65535 in normal mode: the upper pixel, alpha 65535.
    EXPECT_TRUE(SamePixel(Bgra16Row(&merged->pixels, 2)[3], Px(60000, 50000, 40000)));
    EXPECT_TRUE(SamePixel(Bgra16Row(&merged->pixels, 1)[2], Px(100, 100, 100)));
    EXPECT_TRUE(SamePixel(Bgra16Row(&merged->pixels, 0)[0], Px(100, 100, 100)));
}

TEST(Document, MergeArithmeticAndUnionOfContent)
{
    COVDoc doc;
    AddFlatLayer(&doc, 20, 20, Px(0, 0, 0));
    COVLayer* lower = AddFlatLayer(&doc, 2, 1, Px(1000, 2000, 3000, 40000), u"lower");
    lower->x = 5;
    lower->y = 5;
    lower->blendMode = kBlendScreen;
    lower->visible = 0;
    COVLayer* upper = AddFlatLayer(&doc, 3, 1, Px(60000, 30000, 0, 30000), u"upper");
    upper->x = 6;
    upper->y = 5;
    upper->opacity = 128;
    upper->blendMode = kBlendMultiply;
    ASSERT_TRUE(COVDoc::MergeLayerDown(&doc, 2));
    ASSERT_EQ(doc.LayerCount(), 2);
    const COVLayer* m = doc.GetLayer(1);
    EXPECT_EQ(m->x, 5);
    EXPECT_EQ(m->y, 5);
    EXPECT_EQ(m->pixels.width, 4);
    EXPECT_EQ(m->pixels.height, 1);
    EXPECT_EQ(m->blendMode, kBlendScreen);
    EXPECT_EQ(m->visible, 0);
    const Bgra16Pixel* row = Bgra16Row(&m->pixels, 0);
    EXPECT_TRUE(SamePixel(row[0], Px(1000, 2000, 3000, 40000)));
    // Both present: multiply colour, a = 128 * 30000 / 255 = 15058, b = 40000,
    // A = (15058 * 65535 + 40000 * 50477) / 65535 = 45867, w = 15058 * 65535 / 45867 = 21515.
    const int64_t a = 128 * 30000 / 255, b = 40000;
    const int64_t A = (a * 65535 + b * (65535 - a)) / 65535;
    const int64_t w = a * 65535 / A;
    EXPECT_EQ(A, 45867);
    const int64_t mb = (60000LL * 1000 + 32767) >> 16;
    EXPECT_EQ(row[1].b, (mb * w + 1000 * (65535 - w) + 32767) / 65535);
    EXPECT_EQ(row[1].a, A);
    // Only the upper layer: its opacity goes into its alpha (128 * 30000 / 255), as where both are.
    EXPECT_TRUE(SamePixel(row[3], Px(60000, 30000, 0, a)));
}

// A logo at half strength merged into a text layer that lies elsewhere on the photo: the photo
// must look the same after the merge as before, the logo still at half strength.
TEST(Document, MergeKeepsTheUpperOpacityWhereTheLowerLayerDoesNotReach)
{
    COVDoc doc;
    AddFlatLayer(&doc, 16, 8, Px(10000, 20000, 30000), u"photo");
    COVLayer* text = AddFlatLayer(&doc, 3, 2, Px(65535, 65535, 65535), u"text");
    text->x = 1;
    text->y = 1;
    COVLayer* logo = AddFlatLayer(&doc, 4, 4, Px(0, 0, 65535), u"logo");
    logo->x = 10;
    logo->y = 3;
    logo->opacity = 128;
    ScopedPixelBuffer before;
    ASSERT_TRUE(doc.Composite(before, 0));
    ASSERT_TRUE(COVDoc::MergeLayerDown(&doc, 2));
    ASSERT_EQ(doc.LayerCount(), 2);
    ScopedPixelBuffer after;
    ASSERT_TRUE(doc.Composite(after, 0));
    ASSERT_EQ(after->width, before->width);
    ASSERT_EQ(after->height, before->height);
    int differing = 0;
    for (int y = 0; y < before->height; ++y)
        for (int x = 0; x < before->width; ++x)
            if (!SamePixel(Bgra16Row(before.get(), y)[x], Bgra16Row(after.get(), y)[x]))
                ++differing;
    EXPECT_EQ(differing, 0);
    // The logo's corner, composited: half of the logo's red over the photo, not the logo itself.
    const Bgra16Pixel corner = Bgra16Row(after.get(), 3)[10];
    EXPECT_GT(corner.b, 0);
    EXPECT_LT(corner.r, 65535);
}

TEST(Document, MergingTwoTransparentLayersGivesATransparentLayer)
{
    COVDoc doc;
    AddFlatLayer(&doc, 20, 20, Px(0, 0, 0));
    COVLayer* lower = AddFlatLayer(&doc, 3, 2, Px(0, 0, 0, 0));
    AddFlatLayer(&doc, 5, 5, Px(0, 0, 0, 0));
    const int lx = lower->x;
    ASSERT_TRUE(COVDoc::MergeLayerDown(&doc, 2));
    const COVLayer* m = doc.GetLayer(1);
    EXPECT_EQ(m->pixels.width, 3);
    EXPECT_EQ(m->pixels.height, 2);
    EXPECT_EQ(m->x, lx);
    EXPECT_EQ(Bgra16Pixels(&m->pixels)[0].a, 0);
    EXPECT_TRUE(COVDoc::MergeLayerDown(&doc, 0));  // nothing to merge
    EXPECT_TRUE(COVDoc::MergeLayerDown(&doc, 5));
    EXPECT_EQ(doc.LayerCount(), 2);
}

}  // namespace
}  // namespace document_test
