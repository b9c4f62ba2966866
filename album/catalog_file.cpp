#include "album/catalog_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "album/file_operations.h"
#include "album/user_file.h"
#include "core/own_files.h"
#include "core/program_folders.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    bool ReadU16(uint16_t* value)
    {
        if (size_ - position_ < 2) return false;
        *value = static_cast<uint16_t>(bytes_[position_] | bytes_[position_ + 1] << 8);
        position_ += 2;
        return true;
    }
    bool AtEnd() const { return position_ >= size_; }

    // One record of body length `length` and its subtree. Null when refused or cut short; then
    // `damaged` is set and the caller stops.
    std::unique_ptr<CSearchNode> ReadRecord(uint16_t length, int depth)
    {
        if (length < kMinCatalogBodyLength || length > kMaxCatalogBodyLength || size_ - position_ < length ||
            depth >= kMaxCatalogDepth) {
            damaged = true;
            return nullptr;
        }
        const uint8_t* body = bytes_ + position_;
        position_ += length;
        auto node = std::make_unique<CSearchNode>();
        node->hasCriteria = 1;
        node->isCatalog = 1;
        char16_t name[kCatalogNameUnits];
        std::memcpy(name, body, sizeof(name));
        size_t nameLength = 0;
        while (nameLength < kCatalogNameUnits && name[nameLength] != 0) ++nameLength;
        node->SetText(std::u16string_view(name, nameLength));
        std::memcpy(&node->criteria, body + 64, std::min<size_t>(length - 66, sizeof(SearchCriteria)));
        const uint16_t children = static_cast<uint16_t>(body[length - 2] | body[length - 1] << 8);
        for (uint16_t k = 0; k < children && !damaged; ++k) {
            uint16_t childLength;
            if (!ReadU16(&childLength)) {
                damaged = true;
                break;
            }
            std::unique_ptr<CSearchNode> child = ReadRecord(childLength, depth + 1);
            if (child) {
                child->parent = node.get();
                node->children.push_back(child.release());
            }
        }
        return node;
    }

    bool damaged = false;

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t position_ = 0;
};

// At most 65535 top-level catalogs with their subtrees: far more than a user makes by hand.
constexpr uint64_t kMaxCatalogFileBytes = 256 << 20;

void ReportCatalogs(FileOperationResponder* responder, const std::filesystem::path& item, const char16_t* key,
                    const std::string& detail)
{
    if (responder)
        responder->ReportError(item, key, detail);
}

void PutU16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(value & 0xFF);
    out->push_back(value >> 8);
}

void WriteRecord(const CSearchNode& node, std::vector<uint8_t>* out)
{
    PutU16(out, kCatalogBodyLength);
    char16_t name[kCatalogNameUnits] = {};
    const std::u16string label = node.text.value_or(u"");
    if (label.size() > 30) {
        label.copy(name, 29);
        name[29] = name[30] = u'.';
    } else {
        label.copy(name, label.size());
    }
    const auto* nameBytes = reinterpret_cast<const uint8_t*>(name);
    out->insert(out->end(), nameBytes, nameBytes + sizeof(name));
    const auto* block = reinterpret_cast<const uint8_t*>(&node.criteria);
    out->insert(out->end(), block, block + sizeof(SearchCriteria));
    std::vector<const CSearchNode*> children;
    for (const CTreeNode* child : node.children)
        if (const auto* catalog = dynamic_cast<const CSearchNode*>(child)) children.push_back(catalog);
    PutU16(out, static_cast<uint16_t>(std::min<size_t>(children.size(), 0xFFFF)));
    for (size_t k = 0; k < children.size() && k < 0xFFFF; ++k) WriteRecord(*children[k], out);
}

}  // namespace

bool ReadCatalogs(const uint8_t* bytes, size_t size, CSearchNode* root)
{
    Reader reader(bytes, size);
    uint16_t length;
    while (!reader.AtEnd()) {
        if (!reader.ReadU16(&length)) return false;
        std::unique_ptr<CSearchNode> node = reader.ReadRecord(length, 0);
        if (node) {
            node->parent = root;
            root->children.push_back(node.release());
        }
        if (reader.damaged) return false;
    }
    return true;
}

std::vector<uint8_t> WriteCatalogs(const CSearchNode& root)
{
    std::vector<uint8_t> out;
    for (const CTreeNode* child : root.children)
        if (const auto* catalog = dynamic_cast<const CSearchNode*>(child)) WriteRecord(*catalog, &out);
    return out;
}

std::filesystem::path CatalogFilePath()
{
    return UserDataFolder() / "UserSearchTree.db";
}

bool LoadCatalogs(CSearchNode* root, const std::filesystem::path& path, FileOperationResponder* responder)
{
    if (!root->children.empty()) return false;
    std::vector<uint8_t> bytes;
    std::string why;
    const UserFileRead read = ReadOwnUserFile(path, kMaxCatalogFileBytes, &bytes, &why);
    if (read == UserFileRead::Unreadable)
        ReportCatalogs(responder, path, u"catalogsUnreadable", why);
    else if (read == UserFileRead::Read && !ReadCatalogs(bytes.data(), bytes.size(), root))
        ReportCatalogs(responder, path, u"catalogsUnreadable", "damaged");
    return !root->children.empty();
}

bool SaveCatalogs(const CSearchNode& root, const std::filesystem::path& path, FileOperationResponder* responder)
{
    std::vector<uint8_t> old;
    std::string why;
    const UserFileRead read = ReadOwnUserFile(path, kMaxCatalogFileBytes, &old, &why);
    CSearchNode check;
    if (read == UserFileRead::Unreadable || (read == UserFileRead::Read && !ReadCatalogs(old.data(), old.size(), &check))) {
        ReportCatalogs(responder, path, u"catalogsUnreadable", why.empty() ? "damaged" : why);
        return false;
    }
    const std::vector<uint8_t> bytes = WriteCatalogs(root);
    std::string error;
    if (WriteOwnFile(path, bytes.data(), bytes.size(), &error)) return true;
    ReportCatalogs(responder, path, u"catalogsNotSaved", error);
    return false;
}
