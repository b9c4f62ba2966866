#include "formats/project_file.h"

#include "core/byte_io.h"
#include "core/document.h"
#include "core/text16.h"
#include "formats/image_metadata.h"

bool WriteProjectStream(BlockStream* stream, COVDoc* doc, ImageMetadata* metadata)
{
    if (!stream || !doc)
        return false;
    uint8_t lead[4];
    StoreLE32(lead, metadata ? static_cast<uint32_t>(metadata->items.size()) : 0);
    if (!stream->Write(lead, sizeof lead) || !doc->Serialize(stream, false, true))
        return false;
    return !metadata || metadata->Serialize(stream, false);
}

ProjectWriteResult WriteProjectFile(const std::filesystem::path& path, COVDoc* doc, ImageMetadata* metadata,
                                    std::string* error)
{
    FileBlockStream file;
    // The file's own reason (a full disk, no right to write) comes first: it is what the user can act on.
    if (!file.OpenForWriting(path)) {
        if (error)
            *error = !file.WriteError().empty() ? file.WriteError() : std::string("the file cannot be created");
        return ProjectWriteResult::kCannotCreate;
    }
    // The stream is dropped without Close on failure: the temporary goes and the old file stays.
    if (!WriteProjectStream(&file, doc, metadata)) {
        if (error)
            *error = !file.WriteError().empty()      ? file.WriteError()
                     : doc && !doc->lastError.empty() ? doc->lastError
                                                      : std::string("the project could not be written");
        return ProjectWriteResult::kWriteFailed;
    }
    if (!file.Close()) {
        if (error)
            *error = !file.WriteError().empty() ? file.WriteError() : std::string("the project could not be put in place");
        return ProjectWriteResult::kWriteFailed;
    }
    return ProjectWriteResult::kWritten;
}

bool ProjectReader::Open(const std::filesystem::path& path, COVDoc* doc)
{
    if (!file_.OpenForReading(path)) {
        error_ = "the file cannot be opened";
        return false;
    }
    return Read(&file_, doc);
}

bool ProjectReader::Read(BlockStream* stream, COVDoc* doc)
{
    stream_ = stream;
    uint8_t lead[4] = {};
    if (!stream || !doc || stream->Read(lead, 4) != 4) {
        error_ = "the file is too short for a project";
        return false;
    }
    lead_ = LoadLE32(lead);
    if (!doc->Serialize(stream, true, true)) {
        error_ = doc->lastError.empty() ? std::string("the document block is damaged") : doc->lastError;
        return false;
    }
    return true;
}

void ProjectReader::ReadMetadata(ImageMetadata* record)
{
    if (record && stream_ && lead_ != 0)
        record->Serialize(stream_, true);
}

bool IsProjectFileName(const std::filesystem::path& path)
{
    return EqualIgnoringCase16(PathToUtf16(path.extension()), u".ovoc");
}
