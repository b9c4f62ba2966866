// The project file (".ovoc"), the program's own layered format: a uint32 metadata item count N,
// the document block with its extras (header, path, selection, stored masks, layers; see
// core/project_block.h), then N metadata items as ImageMetadata::Serialize writes them. The file
// has no magic of its own.
//
// Readers take N only as a flag: after the document block they read items until the data ends.
// One reader serves every opener (the command line, the album, the tests), and the writer writes
// exactly what it reads.
//
// Threads: any thread; the document's own locks are taken by its Serialize.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/block_stream.h"

class COVDoc;
class ImageMetadata;

enum class ProjectWriteResult { kWritten, kCannotCreate, kWriteFailed };

// Writes the project through a temporary beside the target that replaces it only when complete:
// a failure leaves an existing file byte for byte as it was. metadata may be null (no items).
ProjectWriteResult WriteProjectFile(const std::filesystem::path& path, COVDoc* doc, ImageMetadata* metadata,
                                    std::string* error);
// The same container into any stream (the writer above and the tests).
bool WriteProjectStream(BlockStream* stream, COVDoc* doc, ImageMetadata* metadata);

// Whether a name is a project file's (".ovoc" in any letter case): what a drop opens as a project.
bool IsProjectFileName(const std::filesystem::path& path);

class ProjectReader {
public:
    // Reads the lead word and the document block into doc. False (doc unchanged, Error() says why)
    // when the file cannot be opened or the block is damaged.
    bool Open(const std::filesystem::path& path, COVDoc* doc);
    // The same from a stream the caller keeps alive while the reader is used.
    bool Read(BlockStream* stream, COVDoc* doc);
    // Whether the lead word announces metadata items.
    bool HasMetadata() const { return lead_ != 0; }
    // Reads the items after the document block into record (replacing its items); nothing is read
    // when the lead word is 0.
    void ReadMetadata(ImageMetadata* record);
    const std::string& Error() const { return error_; }

private:
    FileBlockStream file_;
    BlockStream* stream_ = nullptr;
    uint32_t lead_ = 0;
    std::string error_;
};
