#include "album/catalog_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "album_test_folder.h"
#include "album_test_support.h"

namespace catalog_file_test {
namespace {

void Put16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(value & 0xFF);
    out->push_back(value >> 8);
}

// One record by hand: length, name, `blockBytes` bytes of block (slot 0 mode = tag), child count.
std::vector<uint8_t> HandRecord(const std::u16string& name, uint8_t tag, uint16_t children,
                                size_t blockBytes = sizeof(SearchCriteria))
{
    std::vector<uint8_t> out;
    Put16(&out, static_cast<uint16_t>(64 + blockBytes + 2));
    for (int k = 0; k < 32; ++k) Put16(&out, k < static_cast<int>(name.size()) ? name[k] : 0);
    std::vector<uint8_t> block(blockBytes, 0);
    if (blockBytes >= 4) block[0] = tag;
    if (blockBytes >= 3500 + 6) {
        block[3500] = 'c';
        block[3502] = 'a';
        block[3504] = 't';
        block[4012] = 1;
    }
    out.insert(out.end(), block.begin(), block.end());
    Put16(&out, children);
    return out;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const CSearchNode* Child(const CSearchNode& node, size_t k)
{
    return dynamic_cast<const CSearchNode*>(node.children.at(k));
}

}  // namespace

TEST(CatalogFile, HandMadeTreeRoundTripsByteForByte)
{
    const auto file = Join({HandRecord(u"Holidays", 1, 2), HandRecord(u"Sea", 2, 1), HandRecord(u"Boats", 3, 0),
                            HandRecord(u"Hills", 4, 0), HandRecord(u"Cats", 5, 0)});
    CSearchNode root;
    ASSERT_TRUE(ReadCatalogs(file.data(), file.size(), &root));
    ASSERT_EQ(root.children.size(), 2u);
    const CSearchNode& holidays = *Child(root, 0);
    EXPECT_EQ(holidays.text, u"Holidays");
    EXPECT_TRUE(holidays.hasCriteria && holidays.isCatalog);
    EXPECT_EQ(holidays.criteria.slots[0].mode, 1);
    EXPECT_EQ(holidays.criteria.TagText(), u"cat");
    EXPECT_EQ(holidays.criteria.allTags, 1);
    ASSERT_EQ(holidays.children.size(), 2u);
    EXPECT_EQ(Child(holidays, 0)->text, u"Sea");
    EXPECT_EQ(Child(*Child(holidays, 0), 0)->text, u"Boats");
    EXPECT_EQ(Child(*Child(holidays, 0), 0)->parent, Child(holidays, 0));
    EXPECT_EQ(Child(holidays, 1)->text, u"Hills");
    EXPECT_EQ(Child(root, 1)->criteria.slots[0].mode, 5);
    EXPECT_EQ(WriteCatalogs(root), file);

    AlbumTestFolder folder;
    ASSERT_TRUE(SaveCatalogs(root, folder / "UserSearchTree.db"));
    EXPECT_EQ(ReadAlbumTestFile(folder / "UserSearchTree.db"), file);
    CSearchNode loaded;
    ASSERT_TRUE(LoadCatalogs(&loaded, folder / "UserSearchTree.db"));
    EXPECT_EQ(WriteCatalogs(loaded), file);
    // Read once: a root with catalogs is left alone.
    EXPECT_FALSE(LoadCatalogs(&loaded, folder / "UserSearchTree.db"));
    EXPECT_EQ(loaded.children.size(), 2u);
    CSearchNode none;
    EXPECT_FALSE(LoadCatalogs(&none, folder / "missing.db"));
    EXPECT_TRUE(none.children.empty());
}

TEST(CatalogFile, LongLabelsAreCutAndShortBlocksLeaveSlotsZero)
{
    CSearchNode root;
    auto* node = new CSearchNode;
    node->SetText(u"A label of more than thirty characters");
    node->parent = &root;
    root.children.push_back(node);
    const auto bytes = WriteCatalogs(root);
    ASSERT_EQ(bytes.size(), 2u + kCatalogBodyLength);
    CSearchNode reread;
    ASSERT_TRUE(ReadCatalogs(bytes.data(), bytes.size(), &reread));
    EXPECT_EQ(Child(reread, 0)->text, u"A label of more than thirty c..");

    // An older, shorter block: three slots only; its children follow as usual.
    const auto older = Join({HandRecord(u"Old", 1, 1, 3 * 140), HandRecord(u"Kid", 2, 0, 3 * 140)});
    CSearchNode root2;
    ASSERT_TRUE(ReadCatalogs(older.data(), older.size(), &root2));
    const CSearchNode& old = *Child(root2, 0);
    EXPECT_EQ(old.criteria.slots[0].mode, 1);
    EXPECT_EQ(old.criteria.slots[3].mode, 0);
    EXPECT_EQ(old.criteria.TagText(), u"");
    EXPECT_EQ(Child(old, 0)->text, u"Kid");
}

TEST(CatalogFile, DamagedFilesEndTheLoadWithWhatWasRead)
{
    const auto good = HandRecord(u"Good", 1, 0);
    auto withLength = [](uint16_t length) {
        std::vector<uint8_t> out;
        Put16(&out, length);
        out.resize(2 + 5000, 0);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t topLevelKept;
    };
    auto cut = good;
    cut.resize(cut.size() - 10);
    auto parentOfMissing = HandRecord(u"Parent", 1, 3);
    const Case cases[] = {
        {"length 0", Join({good, withLength(0), good}), 1},
        {"length 65", Join({good, withLength(65), good}), 1},
        {"length 4097", Join({good, withLength(4097), good}), 1},
        {"cut short", Join({good, cut}), 1},
        {"odd byte at the end", Join({good, {7}}), 1},
        // A parent whose children are missing keeps the ones that were there.
        {"missing children", Join({parentOfMissing, HandRecord(u"Kid", 2, 0)}), 1},
        {"child count with nothing after it", HandRecord(u"Parent", 1, 65535), 1},
    };
    for (const Case& c : cases) {
        CSearchNode root;
        EXPECT_FALSE(ReadCatalogs(c.bytes.data(), c.bytes.size(), &root)) << c.what;
        EXPECT_EQ(root.children.size(), c.topLevelKept) << c.what;
    }
    CSearchNode root;
    const auto parentBytes = Join({parentOfMissing, HandRecord(u"Kid", 2, 0)});
    ReadCatalogs(parentBytes.data(), parentBytes.size(), &root);
    EXPECT_EQ(Child(root, 0)->children.size(), 1u);

    // A body of the largest accepted length reads its 4016 block bytes and ignores the rest.
    auto widest = HandRecord(u"Wide", 1, 0, 4096 - 66);
    CSearchNode wideRoot;
    EXPECT_TRUE(ReadCatalogs(widest.data(), widest.size(), &wideRoot));
    EXPECT_EQ(Child(wideRoot, 0)->criteria.slots[0].mode, 1);
}

TEST(CatalogFile, NestingIsBounded)
{
    std::vector<uint8_t> deep;
    const int levels = 200;
    for (int k = 0; k < levels; ++k) {
        const auto record = HandRecord(u"Level", 1, k + 1 < levels ? 1 : 0);
        deep.insert(deep.end(), record.begin(), record.end());
    }
    CSearchNode root;
    EXPECT_FALSE(ReadCatalogs(deep.data(), deep.size(), &root));
    int depth = 0;
    for (const CTreeNode* at = &root; !at->children.empty(); at = at->children.front()) ++depth;
    EXPECT_EQ(depth, kMaxCatalogDepth);
}

// A damaged or unreadable catalog file is told and never replaced by the part that could be read.
TEST(CatalogFile, AnUnreadableFileIsToldAndLeftAsItIs)
{
    AlbumTestFolder folder;
    const auto path = folder / "UserSearchTree.db";
    std::vector<uint8_t> damaged = Join({HandRecord(u"Good", 1, 0), {0, 0}, HandRecord(u"Lost", 2, 0)});
    for (const bool isFolder : {false, true}) {
        SCOPED_TRACE(isFolder ? "a folder in its place" : "a record of length 0");
        if (isFolder)
            std::filesystem::create_directory(path);
        else
            ASSERT_TRUE(WriteAlbumTestFile(path, damaged));
        album_test::ReportList reports;
        CSearchNode root;
        EXPECT_EQ(LoadCatalogs(&root, path, &reports), !isFolder);
        EXPECT_EQ(root.children.size(), isFolder ? 0u : 1u);
        ASSERT_EQ(reports.keys, std::vector<std::u16string>{u"catalogsUnreadable"});
        EXPECT_EQ(reports.items[0], path);

        auto* added = new CSearchNode;
        added->SetText(u"New");
        added->parent = &root;
        root.children.push_back(added);
        EXPECT_FALSE(SaveCatalogs(root, path, &reports));
        EXPECT_EQ(reports.keys.back(), u"catalogsUnreadable");
        if (isFolder)
            EXPECT_TRUE(std::filesystem::is_directory(path));
        else
            EXPECT_EQ(ReadAlbumTestFile(path), damaged);
        std::filesystem::remove_all(path);
    }
    album_test::ReportList reports;
    CSearchNode root;
    EXPECT_FALSE(SaveCatalogs(root, folder / "gone" / "UserSearchTree.db", &reports));
    EXPECT_EQ(reports.keys, std::vector<std::u16string>{u"catalogsNotSaved"});
}
}  // namespace catalog_file_test
