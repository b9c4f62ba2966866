#include "output/mpo_layout.h"

#include <algorithm>
#include <limits>

#include "core/byte_io.h"

namespace {

bool Fail(std::string* error, const char* what)
{
    if (error)
        *error = what;
    return false;
}

// SOI, then APP0 of length 16 carrying "JFIF\0": the only head whose marker may be re-marked APP1
// without changing what follows.
bool HasJfifHead(const std::vector<uint8_t>& s)
{
    static const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    return s.size() >= kMpoStreamHeadBytes && std::equal(std::begin(head), std::end(head), s.begin());
}

}  // namespace

bool SplitMpoTemplate(const uint8_t* data, size_t size, MpoTemplate* out, std::string* error)
{
    if (!data || !out)
        return Fail(error, "no template");
    const size_t n = std::min(size, kMpoTemplateMaxBytes);
    size_t k = 1;
    while (k < n && data[k] != 0xFF)
        ++k;
    if (k >= n)
        return Fail(error, "the MP template has no second segment");
    if (k < kMpoMinimumIndexBytes)
        return Fail(error, "the MP template's index segment is too short");
    out->index.assign(data, data + k);
    out->attributes.assign(data + k, data + n);
    return true;
}

size_t FindFirstQuantTable(const uint8_t* stream, size_t size)
{
    for (size_t i = kMpoStreamHeadBytes; i + 1 < size; ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDB)
            return i;
    return 0;
}

bool PatchMpoIndex(std::vector<uint8_t>* index, size_t leftTail, size_t attributesBytes, size_t rightTail)
{
    if (!index || index->size() < kMpoMinimumIndexBytes)
        return false;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    const uint64_t image1 = static_cast<uint64_t>(kMpoStreamHeadBytes) + index->size() + leftTail;
    const uint64_t image2 = static_cast<uint64_t>(kMpoStreamHeadBytes) + attributesBytes + rightTail;
    // Image 2's start counts from the index's byte-order mark, 8 bytes into the segment.
    const uint64_t start2 = static_cast<uint64_t>(index->size()) + leftTail - 8;
    if (image1 > kMax || image2 > kMax || start2 > kMax)
        return false;
    StoreLE32(index->data() + kMpoImage1SizeOffset, static_cast<uint32_t>(image1));
    StoreLE32(index->data() + kMpoImage2SizeOffset, static_cast<uint32_t>(image2));
    StoreLE32(index->data() + kMpoImage2StartOffset, static_cast<uint32_t>(start2));
    return true;
}

bool AssembleMpo(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, const MpoTemplate& layout,
                 std::vector<uint8_t>* file, std::string* error)
{
    if (!file)
        return Fail(error, "no output");
    if (!HasJfifHead(left) || !HasJfifHead(right))
        return Fail(error, "a view's JPEG stream does not begin with a JFIF head");
    const size_t leftTable = FindFirstQuantTable(left.data(), left.size());
    const size_t rightTable = FindFirstQuantTable(right.data(), right.size());
    if (leftTable == 0 || rightTable == 0)
        return Fail(error, "a view's JPEG stream has no quantisation table");
    MpoTemplate patched = layout;
    if (!PatchMpoIndex(&patched.index, left.size() - leftTable, patched.attributes.size(), right.size() - rightTable))
        return Fail(error, "the MP index cannot describe these images");
    file->clear();
    file->reserve(2 * kMpoStreamHeadBytes + patched.index.size() + patched.attributes.size() + left.size() +
                  right.size());
    auto appendImage = [file](const std::vector<uint8_t>& stream, const std::vector<uint8_t>& segment, size_t tail) {
        const size_t head = file->size();
        file->insert(file->end(), stream.begin(), stream.begin() + kMpoStreamHeadBytes);
        (*file)[head + 3] = 0xE1;
        file->insert(file->end(), segment.begin(), segment.end());
        file->insert(file->end(), stream.begin() + static_cast<std::ptrdiff_t>(tail), stream.end());
    };
    appendImage(left, patched.index, leftTable);
    appendImage(right, patched.attributes, rightTable);
    return true;
}
