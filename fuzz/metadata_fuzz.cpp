// Metadata reader and writer from arbitrary bytes: JPEG, PNG and TIFF containers, their tag
// directories, the XMP (a JPEG's extended XMP joined to it, and any packet split and joined again),
// IPTC, profile, comment, text and resolution blocks beside them (read, written back into the same
// bytes and read again), the decoded fields (maker notes and dates among them),
// the project-file items, and a rewrite of the tree followed by a second read; and the Orientation
// the bytes record, with the turn that stands a picture up by it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/block_stream.h"
#include "formats/carried_metadata.h"
#include "formats/extended_xmp.h"
#include "formats/image_metadata.h"
#include "formats/metadata_container.h"
#include "formats/picture_orientation.h"
#include "formats/tag_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const ContainerInfo info = InspectContainer(data, size);
    ImageMetadata md;
    if (info.hasTree) {
        AppendItemsFromTree(info.tree, &md);
        DecodeMetadataItems(&md);
        md.EstimateSize(1);
        md.EstimateSize(2);

        // Edit fields the way the EXIF dialog does and write the tree back into the same bytes.
        TagTree tree = info.tree;
        md.keywords = u"fuzz words";
        md.isoSpeed = 321;
        md.fNumber = {28, 10};
        md.dateTimeOriginal = {2020, 1, 0, 2, 3, 4, 5, 0};
        ApplyFieldsToTree(md, &tree, size & 1);
        std::vector<uint8_t> file(data, data + size);
        std::vector<uint8_t> rewritten;
        std::string error;
        if (ReplaceTagTree(file, tree, &rewritten, &error)) {
            const ContainerInfo again = InspectContainer(rewritten.data(), rewritten.size());
            if (!again.hasTree)
                __builtin_trap();   // what we wrote must read back
        }
    }
    // A small picture stood up as the bytes say: its sides are exchanged exactly when the turn says
    // so, and every pixel lands somewhere.
    const int orientation = RecordedOrientation(data, size);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();
    for (const int asked : {orientation, size > 0 ? static_cast<int>(data[0]) : 0}) {
        ScopedPixelBuffer picture;
        if (!AllocBgra8Buffer(picture.get(), 3, 2))
            continue;
        for (int i = 0; i < 6; ++i)
            reinterpret_cast<uint32_t*>(picture.get()->data)[i] = static_cast<uint32_t>(i + 1);
        if (!TurnUpright(picture.get(), 4, asked))
            continue;
        const bool exchanged = UprightTurnOf(asked).SwapsSides();
        if (picture.get()->width != (exchanged ? 2 : 3) || picture.get()->height != (exchanged ? 3 : 2))
            __builtin_trap();
        uint32_t seen = 0;
        for (int i = 0; i < 6; ++i)
            seen |= 1u << reinterpret_cast<const uint32_t*>(picture.get()->data)[i];
        if (seen != 0x7Eu)
            __builtin_trap();
    }
    CarriedMetadata carried;
    ReadCarriedMetadata(data, size, &carried);
    if (!carried.Empty()) {
        std::vector<uint8_t> file(data, data + size), rewritten;
        std::string error;
        if (WriteCarriedMetadata(file, carried, &rewritten, &error)) {
            CarriedMetadata again;
            ReadCarriedMetadata(rewritten.data(), rewritten.size(), &again);
            if (again.icc != carried.icc)
                __builtin_trap();   // a profile written must read back whole
        }
        // Any packet split as for a JPEG: the main part names the rest by its digest, and the two
        // join again.
        std::string main, rest, joined;
        if (SplitExtendedXmp(carried.xmp, carried.xmp.size() / 2 + 200, &main, &rest) &&
            (ExtendedXmpGuidOf(main) != Md5HexUpper(rest) || !JoinExtendedXmp(main, rest, 1 << 24, &joined)))
            __builtin_trap();
    }
    // The same bytes as a bare EXIF block, a maker note, a date and a project-file item list.
    TagTree bare;
    std::string error;
    if (ParseTagTree(data, size, TagBlockKind::Exif, &bare, &error)) {
        std::vector<uint8_t> block;
        WriteTagTree(bare, TagBlockKind::Exif, 0, &block);
    }
    ImageMetadata note;
    note.ParseMakerNote(data, static_cast<uint32_t>(size));
    std::string text(reinterpret_cast<const char*>(data), size);
    ParseExifDate(text.c_str());
    MemoryBlockStream stream(data, size);
    ImageMetadata items;
    items.Serialize(&stream, true);
    return 0;
}
