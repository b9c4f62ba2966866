#include "app/crash_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/scoped_fd.h"
#include "core/text16.h"
namespace fs = std::filesystem;

namespace {

constexpr const char* kCrashTempSuffix = ".new";

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Load32(const uint8_t* p) { return static_cast<uint32_t>(Load16(p)) | (static_cast<uint32_t>(Load16(p + 2)) << 16); }

void Store16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void Store32(std::vector<uint8_t>* out, uint32_t value)
{
    Store16(out, static_cast<uint16_t>(value & 0xFFFF));
    Store16(out, static_cast<uint16_t>(value >> 16));
}

CrashFileContents Rejected(std::string why)
{
    CrashFileContents contents;
    contents.rejected = true;
    contents.error = std::move(why);
    return contents;
}

// A history path is used only when it names a plain file name directly inside the crash file's
// folder: no "..", no other folder, no empty name.
bool InsideFolder(const fs::path& path, const fs::path& folder)
{
    if (!path.is_absolute() || !path.has_filename())
        return false;
    const fs::path name = path.filename();
    if (name == "." || name == "..")
        return false;
    return path.lexically_normal() == (folder / name).lexically_normal() &&
           path.parent_path().lexically_normal() == folder.lexically_normal();
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

size_t CrashListedSteps(const std::vector<HistoryStep>& steps)
{
    if (steps.size() <= kCrashMaxSteps)
        return steps.size();
    // Replays begin at a whole-document step, and a step's data lies where it always did: the
    // newest steps from such a step rebuild the page's last state as well as all of them would.
    for (size_t first = steps.size() - kCrashMaxSteps; first < steps.size(); ++first)
        if (steps[first].kind == kStepDocument)
            return steps.size() - first;
    return 0;
}

std::vector<uint8_t> EncodeCrashFile(const std::vector<CrashPageSource>& pages)
{
    struct Kept {
        const CrashPageSource* page;
        size_t steps;
        const std::vector<uint8_t>* masks;  // null when the page's entry is left out
    };
    std::vector<Kept> kept;
    for (const CrashPageSource& page : pages) {
        const std::u16string path = PathToUtf16(page.historyPath);
        const size_t listed = page.steps ? CrashListedSteps(*page.steps) : 0;
        if (listed == 0 || path.empty() || path.size() >= kCrashPathUnits)
            continue;
        if (kept.size() == kCrashMaxPages)
            break;
        kept.push_back({&page, listed, page.storedMasks && !page.storedMasks->empty() ? page.storedMasks : nullptr});
    }
    // Masks beyond what a reader takes are left out rather than make the whole list unreadable.
    size_t extras = 0;
    bool anyExtras = false;
    for (Kept& k : kept) {
        if (!k.masks)
            continue;
        const size_t bytes = 6 + k.masks->size();
        if (k.masks->size() > UINT32_MAX || extras + bytes > kCrashExtrasMaxBytes - 4 - 2 * kept.size()) {
            k.masks = nullptr;
            continue;
        }
        extras += bytes;
        anyExtras = true;
    }
    std::vector<uint8_t> out;
    if (kept.empty())
        return out;
    Store16(&out, static_cast<uint16_t>(kept.size()));
    uint8_t record[kHistoryStepBytes];
    for (const Kept& k : kept) {
        const std::u16string path = PathToUtf16(k.page->historyPath);
        for (size_t i = 0; i < kCrashPathUnits; ++i)
            Store16(&out, i < path.size() ? static_cast<uint16_t>(path[i]) : 0);
        Store16(&out, static_cast<uint16_t>(k.steps));
        const std::vector<HistoryStep>& steps = *k.page->steps;
        for (size_t i = steps.size() - k.steps; i < steps.size(); ++i) {
            EncodeHistoryStep(steps[i], record);
            out.insert(out.end(), record, record + kHistoryStepBytes);
        }
        Store16(&out, k.page->pathIsProposal ? kCrashPagePathIsProposal : 0);
        std::u16string source = PathToUtf16(k.page->recordSource);
        if (source.size() >= kCrashPathUnits)
            source.clear();
        for (size_t i = 0; i < kCrashPathUnits; ++i)
            Store16(&out, i < source.size() ? static_cast<uint16_t>(source[i]) : 0);
    }
    if (!anyExtras)
        return out;
    out.insert(out.end(), std::begin(kCrashExtrasMarker), std::end(kCrashExtrasMarker));
    for (const Kept& k : kept) {
        Store16(&out, k.masks ? 1 : 0);
        if (!k.masks)
            continue;
        Store16(&out, kCrashEntryStoredMasks);
        Store32(&out, static_cast<uint32_t>(k.masks->size()));
        out.insert(out.end(), k.masks->begin(), k.masks->end());
    }
    return out;
}

CrashFileContents ParseCrashFile(const uint8_t* data, size_t size, const fs::path& folder)
{
    if (size < 2)
        return Rejected("the crash file is too short");
    CrashFileContents contents;
    // A list damaged past its first page still holds the pages before the damage whole: they are
    // offered, and only a list without one whole page is not read at all.
    const auto torn = [&contents](std::string why) {
        if (contents.pages.empty())
            return Rejected(std::move(why));
        contents.endedEarly = true;
        contents.error = std::move(why);
        return std::move(contents);
    };
    // The pages' tagged entries are of no use once their framing is damaged: every page comes back
    // without them rather than with another page's, or a cut, entry.
    const auto entriesDamaged = [&contents](std::string why) {
        for (CrashPage& page : contents.pages)
            page.storedMasks.clear();
        contents.entriesDropped = true;
        contents.error = std::move(why);
        return std::move(contents);
    };
    const int count = Load16(data);
    if (count < 1 || count > kCrashMaxPages) {
        contents.endedEarly = true;
        contents.error = "the crash file counts " + std::to_string(count) + " pages";
        return contents;
    }
    size_t at = 2;
    for (int p = 0; p < count; ++p) {
        if (size - at < kCrashPathBytes + 2)
            return torn("the crash file ends inside page " + std::to_string(p + 1));
        char16_t units[kCrashPathUnits];
        for (size_t i = 0; i < kCrashPathUnits; ++i)
            units[i] = static_cast<char16_t>(Load16(data + at + 2 * i));
        const size_t length = Text16Length(units, kCrashPathUnits);
        at += kCrashPathBytes;
        const int steps = Load16(data + at);
        at += 2;
        if (steps < 1 || steps > kCrashMaxSteps) {
            contents.endedEarly = true;
            contents.error = "page " + std::to_string(p + 1) + " counts " + std::to_string(steps) + " steps";
            return contents;
        }
        if ((size - at) / kHistoryStepBytes < static_cast<size_t>(steps))
            return torn("the crash file ends inside the steps of page " + std::to_string(p + 1));
        CrashPage page;
        if (length == kCrashPathUnits)
            return torn("the history path of page " + std::to_string(p + 1) + " is not terminated");
        page.historyPath = PathFromUtf16(std::u16string_view(units, length));
        if (!InsideFolder(page.historyPath, folder))
            return torn("the history path of page " + std::to_string(p + 1) + " is outside its folder");
        page.steps.reserve(static_cast<size_t>(steps));
        for (int s = 0; s < steps; ++s) {
            HistoryStep step = DecodeHistoryStep(data + at);
            at += kHistoryStepBytes;
            // A larger block lived on the heap of the run that wrote it; without it the step cannot
            // be replayed from its parameters.
            if (step.paramSize < 0 || static_cast<size_t>(step.paramSize) > kStepParamBytes) {
                step.replayable = 0;
                step.paramSize = 0;
            }
            page.steps.push_back(std::move(step));
        }
        if (size - at < kCrashPageTailBytes)
            return torn("the crash file ends after the steps of page " + std::to_string(p + 1));
        page.pathIsProposal = (Load16(data + at) & kCrashPagePathIsProposal) != 0;
        at += 2;
        for (size_t i = 0; i < kCrashPathUnits; ++i)
            units[i] = static_cast<char16_t>(Load16(data + at + 2 * i));
        at += kCrashPathBytes;
        const size_t sourceLength = Text16Length(units, kCrashPathUnits);
        if (sourceLength == kCrashPathUnits)
            return torn("the record source of page " + std::to_string(p + 1) + " is not terminated");
        // Only ever read as a photo's metadata, which trusts no file.
        page.recordSource = PathFromUtf16(std::u16string_view(units, sourceLength));
        contents.pages.push_back(std::move(page));
    }
    if (at == size)
        return contents;
    if (size - at < sizeof kCrashExtrasMarker || std::memcmp(data + at, kCrashExtrasMarker, sizeof kCrashExtrasMarker) != 0)
        return entriesDamaged("the crash file has " + std::to_string(size - at) + " bytes after its last page");
    at += sizeof kCrashExtrasMarker;
    for (CrashPage& page : contents.pages) {
        if (size - at < 2)
            return entriesDamaged("the crash file ends inside the entries of its pages");
        const int entries = Load16(data + at);
        at += 2;
        for (int e = 0; e < entries; ++e) {
            if (size - at < 6)
                return entriesDamaged("the crash file ends inside the entries of its pages");
            const uint16_t tag = Load16(data + at);
            const uint32_t length = Load32(data + at + 2);
            at += 6;
            if (size - at < length)
                return entriesDamaged("the crash file ends inside the entries of its pages");
            if (tag == kCrashEntryStoredMasks)
                page.storedMasks.assign(data + at, data + at + length);
            at += length;
        }
    }
    if (at != size)
        return entriesDamaged("the crash file has " + std::to_string(size - at) + " bytes after the entries of its pages");
    return contents;
}

CrashFileContents ReadCrashFile(const fs::path& file)
{
    ScopedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return Rejected("the crash file cannot be opened: " + std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return Rejected("the crash file is not a regular file");
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kCrashFileMaxBytes)
        return Rejected("the crash file is larger than any list of pages");
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Rejected("the crash file cannot be read whole");
        have += static_cast<size_t>(got);
    }
    return ParseCrashFile(bytes.data(), bytes.size(), file.parent_path());
}

bool WriteCrashFile(const fs::path& file, const std::vector<CrashPageSource>& pages, std::string* error)
{
    const std::vector<uint8_t> bytes = EncodeCrashFile(pages);
    if (bytes.empty()) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return true;
    }
    fs::path temp = file;
    temp += kCrashTempSuffix;
    ::unlink(temp.c_str());
    ScopedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        *error = "cannot create " + temp.string() + ": " + std::strerror(errno);
        return false;
    }
    // The rename is what keeps a kill from mixing two lists; the history files it names are not
    // synced either, so neither is this.
    if (!WriteAll(fd.get(), bytes.data(), bytes.size())) {
        *error = "cannot write " + temp.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        *error = "cannot replace " + file.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::vector<fs::path> FindCrashFiles(const fs::path& root, const fs::path& ownFolder)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_directory(ignored) || it->is_symlink(ignored) ||
            it->path().filename().string().rfind(kKeptRunPrefix, 0) == 0)
            continue;
        if (!ownFolder.empty() && fs::equivalent(it->path(), ownFolder, ignored))
            continue;
        const fs::path file = it->path() / kCrashFileName;
        if (fs::is_regular_file(fs::symlink_status(file, ignored)))
            found.push_back(file);
    }
    std::sort(found.begin(), found.end());
    return found;
}

