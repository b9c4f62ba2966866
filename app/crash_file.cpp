#include "app/crash_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <zlib.h>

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
    contents.damaged = true;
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

CrashStepWindow CrashListedWindow(const std::vector<HistoryStep>& steps, int current)
{
    const size_t size = steps.size();
    const size_t shown = current < 0 || static_cast<size_t>(current) >= size ? size - 1 : static_cast<size_t>(current);
    if (size <= kCrashMaxSteps)
        return {0, size};
    // Replays begin at a whole-document step, and a step's data lies where it always did: the
    // newest steps from such a step rebuild the page's state as well as all of them would.
    for (size_t first = size - kCrashMaxSteps; first <= shown; ++first)
        if (steps[first].kind == kStepDocument)
            return {first, size - first};
    // The user went back further than the newest steps reach: the steps from the whole-document
    // step before the one shown.
    for (size_t first = shown + 1; first-- > 0 && shown - first < kCrashMaxSteps;)
        if (steps[first].kind == kStepDocument || first == 0)
            return {first, std::min<size_t>(kCrashMaxSteps, size - first)};
    return {};
}

namespace {

void StoreText(std::vector<uint8_t>* out, const std::u16string& text)
{
    Store16(out, static_cast<uint16_t>(text.size()));
    for (char16_t unit : text)
        Store16(out, static_cast<uint16_t>(unit));
}

uint32_t SectionCheck(const uint8_t* data, size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// Appends a section: tag, length, the payload, and the check of all three.
void StoreSection(std::vector<uint8_t>* out, uint16_t tag, const std::vector<uint8_t>& payload)
{
    const size_t start = out->size();
    Store16(out, tag);
    Store32(out, static_cast<uint32_t>(payload.size()));
    out->insert(out->end(), payload.begin(), payload.end());
    Store32(out, SectionCheck(out->data() + start, out->size() - start));
}

// A path for a field of the list: empty when it does not fit (the field holds fewer units than a
// path buffer).
std::u16string FieldText(const std::filesystem::path& path)
{
    std::u16string text = PathToUtf16(path);
    return text.size() < kCrashPathUnits ? text : std::u16string();
}

}  // namespace

std::vector<uint8_t> EncodeCrashFile(const std::vector<CrashPageSource>& pages)
{
    struct Kept {
        const CrashPageSource* page;
        CrashStepWindow window;
        size_t current;  // in the window
        const std::vector<uint8_t>* masks;  // null when the page has none kept
        uint16_t flags;
    };
    std::vector<Kept> kept;
    for (const CrashPageSource& page : pages) {
        const std::u16string path = PathToUtf16(page.historyPath);
        if (!page.steps || page.steps->empty() || path.empty() || path.size() >= kCrashPathUnits)
            continue;
        const CrashStepWindow window = CrashListedWindow(*page.steps, page.current);
        if (window.count == 0)
            continue;
        if (kept.size() == kCrashMaxPages)
            break;
        const size_t size = page.steps->size();
        const size_t shown =
            page.current < 0 || static_cast<size_t>(page.current) >= size ? size - 1 : static_cast<size_t>(page.current);
        kept.push_back({&page, window, shown - window.first,
                        page.storedMasks && !page.storedMasks->empty() ? page.storedMasks : nullptr, 0});
    }
    // Masks beyond what a reader takes are left out rather than make the whole list unreadable.
    size_t extras = 0;
    for (Kept& k : kept) {
        if (!k.masks)
            continue;
        const size_t bytes = kCrashSectionFrameBytes + 2 + k.masks->size();
        if (k.masks->size() > UINT32_MAX - 16 || extras + bytes > kCrashExtrasMaxBytes) {
            k.masks = nullptr;
            continue;
        }
        extras += bytes;
    }
    std::vector<uint8_t> out;
    if (kept.empty())
        return out;
    for (Kept& k : kept)
        k.flags = static_cast<uint16_t>((k.page->pathIsProposal ? kCrashPagePathIsProposal : 0) |
                                        (k.masks ? kCrashPageHasMasks : 0));
    out.insert(out.end(), std::begin(kCrashListMarker), std::end(kCrashListMarker));
    std::vector<uint8_t> payload;
    Store16(&payload, static_cast<uint16_t>(kept.size()));
    for (const Kept& k : kept) {
        Store16(&payload, k.flags);
        StoreText(&payload, PathToUtf16(k.page->historyPath));
        StoreText(&payload, FieldText(k.page->documentPath));
    }
    StoreSection(&out, kCrashSectionIndex, payload);
    uint8_t record[kHistoryStepBytes];
    for (size_t index = 0; index < kept.size(); ++index) {
        const Kept& k = kept[index];
        payload.clear();
        Store16(&payload, static_cast<uint16_t>(index));
        Store16(&payload, k.flags);
        Store16(&payload, static_cast<uint16_t>(k.current));
        Store16(&payload, static_cast<uint16_t>(k.window.count));
        const std::vector<HistoryStep>& steps = *k.page->steps;
        for (size_t i = k.window.first; i < k.window.first + k.window.count; ++i) {
            EncodeHistoryStep(steps[i], record);
            payload.insert(payload.end(), record, record + kHistoryStepBytes);
        }
        StoreText(&payload, PathToUtf16(k.page->historyPath));
        StoreText(&payload, FieldText(k.page->documentPath));
        StoreText(&payload, FieldText(k.page->recordSource));
        StoreSection(&out, kCrashSectionPage, payload);
    }
    for (size_t index = 0; index < kept.size(); ++index) {
        if (!kept[index].masks)
            continue;
        payload.clear();
        Store16(&payload, static_cast<uint16_t>(index));
        payload.insert(payload.end(), kept[index].masks->begin(), kept[index].masks->end());
        StoreSection(&out, kCrashSectionMasks, payload);
    }
    return out;
}

namespace {

// A step read from a list: a larger parameter block lived on the heap of the run that wrote it;
// without it the step cannot be replayed from its parameters.
HistoryStep ListedStep(const uint8_t* record)
{
    HistoryStep step = DecodeHistoryStep(record);
    if (step.paramSize < 0 || static_cast<size_t>(step.paramSize) > kStepParamBytes) {
        step.replayable = 0;
        step.paramSize = 0;
    }
    return step;
}

// Reads the fields of a section's payload in order; any read past its end marks it bad.
class FieldReader {
public:
    FieldReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint16_t U16()
    {
        if (size_ - at_ < 2) {
            bad_ = true;
            return 0;
        }
        at_ += 2;
        return Load16(data_ + at_ - 2);
    }
    const uint8_t* Bytes(size_t count)
    {
        if (size_ - at_ < count) {
            bad_ = true;
            return nullptr;
        }
        at_ += count;
        return data_ + at_ - count;
    }
    std::filesystem::path Path()
    {
        const size_t units = U16();
        if (units >= kCrashPathUnits) {
            bad_ = true;
            return {};
        }
        const uint8_t* bytes = Bytes(2 * units);
        if (!bytes)
            return {};
        std::u16string text(units, u'\0');
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(Load16(bytes + 2 * i));
        if (text.find(u'\0') != std::u16string::npos) {
            bad_ = true;
            return {};
        }
        return PathFromUtf16(text);
    }
    bool Whole() const { return !bad_ && at_ == size_; }
    size_t Left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool bad_ = false;
};

struct IndexEntry {
    uint16_t flags = 0;
    std::filesystem::path historyPath;
    std::filesystem::path documentPath;
};

// A section whose frame and check hold at `at`: its tag and the span of its payload.
bool SectionAt(const uint8_t* data, size_t size, size_t at, uint16_t* tag, size_t* payload, size_t* length)
{
    if (at > size || size - at < kCrashSectionFrameBytes)
        return false;
    const uint32_t stated = Load32(data + at + 2);
    if (stated > size - at - kCrashSectionFrameBytes)
        return false;
    const size_t checked = 6 + static_cast<size_t>(stated);
    if (Load32(data + at + checked) != SectionCheck(data + at, checked))
        return false;
    *tag = Load16(data + at);
    *payload = at + 6;
    *length = stated;
    return true;
}

CrashFileContents ParseCheckedList(const uint8_t* data, size_t size, const fs::path& folder)
{
    CrashFileContents contents;
    contents.checkedLayout = true;
    std::vector<std::string> problems;
    bool haveIndex = false;
    std::vector<IndexEntry> index;
    std::map<size_t, CrashPage> entries;
    std::map<size_t, std::vector<uint8_t>> masks;
    bool cut = false;
    size_t at = sizeof kCrashListMarker;
    while (at < size) {
        uint16_t tag = 0;
        size_t payload = 0, length = 0;
        if (!SectionAt(data, size, at, &tag, &payload, &length)) {
            // A section whose check fails is passed over by its stated length only when a whole
            // section (or the end) follows there: the length is then as written.
            const bool framed = size - at >= kCrashSectionFrameBytes &&
                                Load32(data + at + 2) <= size - at - kCrashSectionFrameBytes;
            const size_t next = framed ? at + kCrashSectionFrameBytes + Load32(data + at + 2) : size;
            uint16_t nextTag = 0;
            size_t nextPayload = 0, nextLength = 0;
            if (framed && (next == size || SectionAt(data, size, next, &nextTag, &nextPayload, &nextLength))) {
                problems.push_back("the section at byte " + std::to_string(at) + " fails its check");
                at = next;
                continue;
            }
            problems.push_back("the list is cut or damaged from byte " + std::to_string(at));
            cut = true;
            break;
        }
        at = payload + length + 4;
        FieldReader in(data + payload, length);
        if (tag == kCrashSectionIndex) {
            if (haveIndex || payload != sizeof kCrashListMarker + 6) {
                problems.push_back("an index that is not the list's first section");
                continue;
            }
            const size_t count = in.U16();
            std::vector<IndexEntry> read;
            for (size_t p = 0; p < count && p <= kCrashMaxPages && in.Left() > 0; ++p) {
                IndexEntry entry;
                entry.flags = in.U16();
                entry.historyPath = in.Path();
                entry.documentPath = in.Path();
                read.push_back(std::move(entry));
            }
            if (!in.Whole() || count < 1 || count > kCrashMaxPages || read.size() != count) {
                problems.push_back("the index does not hold what it counts");
                continue;
            }
            haveIndex = true;
            index = std::move(read);
        } else if (tag == kCrashSectionPage) {
            CrashPage page;
            page.listIndex = in.U16();
            const uint16_t flags = in.U16();
            page.current = in.U16();
            const size_t steps = in.U16();
            const uint8_t* records = steps <= kCrashMaxSteps ? in.Bytes(steps * kHistoryStepBytes) : nullptr;
            page.historyPath = in.Path();
            page.documentPath = in.Path();
            page.recordSource = in.Path();
            const std::string which = "the entry of page " + std::to_string(page.listIndex + 1);
            if (!records || !in.Whole() || steps < 1 || page.current >= steps || page.listIndex >= kCrashMaxPages) {
                problems.push_back(which + " does not hold what it counts");
                continue;
            }
            if (!InsideFolder(page.historyPath, folder)) {
                problems.push_back(which + " names a history outside its folder");
                continue;
            }
            if (entries.count(page.listIndex)) {
                problems.push_back(which + " is there twice");
                continue;
            }
            page.pathIsProposal = (flags & kCrashPagePathIsProposal) != 0;
            page.masksLost = (flags & kCrashPageHasMasks) != 0;  // until its masks are found
            page.steps.reserve(steps);
            for (size_t s = 0; s < steps; ++s)
                page.steps.push_back(ListedStep(records + s * kHistoryStepBytes));
            entries.emplace(page.listIndex, std::move(page));
        } else if (tag == kCrashSectionMasks) {
            const size_t owner = in.U16();
            const size_t held = in.Left();
            const uint8_t* bytes = in.Bytes(held);
            if (!in.Whole()) {
                problems.push_back("a section of stored masks names no page");
                continue;
            }
            if (masks.count(owner)) {
                problems.push_back("the stored masks of page " + std::to_string(owner + 1) + " are there twice");
                continue;
            }
            masks[owner].assign(bytes, bytes + held);
        }
        // Other tags are a later writer's: passed over.
    }
    // The pages as the index lists them; each entry must agree with it.
    const auto place = [&](CrashPage page) {
        const auto found = masks.find(page.listIndex);
        if (found != masks.end() && page.masksLost) {
            page.storedMasks = std::move(found->second);
            page.masksLost = false;
        }
        if (page.masksLost)
            problems.push_back("the stored masks of page " + std::to_string(page.listIndex + 1) + " are missing");
        contents.pages.push_back(std::move(page));
    };
    if (haveIndex) {
        for (size_t p = 0; p < index.size(); ++p) {
            const auto found = entries.find(p);
            const bool agrees = found != entries.end() && found->second.historyPath == index[p].historyPath &&
                                found->second.documentPath == index[p].documentPath;
            if (agrees) {
                place(std::move(found->second));
                continue;
            }
            if (found != entries.end())
                problems.push_back("the entry of page " + std::to_string(p + 1) + " does not match the index");
            else if (!cut)
                problems.push_back("the entry of page " + std::to_string(p + 1) + " is missing");
            LostCrashPage lost;
            lost.listIndex = p;
            if (InsideFolder(index[p].historyPath, folder))
                lost.historyPath = index[p].historyPath;
            lost.documentPath = index[p].documentPath;
            contents.lostPages.push_back(std::move(lost));
        }
        for (const auto& [p, page] : entries)
            if (p >= index.size())
                problems.push_back("an entry for page " + std::to_string(p + 1) + " beyond the count");
    } else {
        // Without the index the count is not known: the pages whose entries hold are read, and
        // any others are lost without a name.
        problems.push_back("the index of the list cannot be read");
        for (auto& [p, page] : entries)
            place(std::move(page));
        contents.endedEarly = true;
    }
    if (!problems.empty()) {
        contents.damaged = true;
        for (const std::string& problem : problems)
            contents.error += (contents.error.empty() ? "" : "; ") + problem;
    }
    if (contents.pages.empty()) {
        contents.rejected = true;
        contents.damaged = true;
        contents.lostPages.clear();
        contents.endedEarly = false;
        if (contents.error.empty())
            contents.error = "the list holds no page";
    }
    return contents;
}

// A list of the earlier layout, without checks.
CrashFileContents ParseEarlierList(const uint8_t* data, size_t size, const fs::path& folder)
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
        contents.damaged = true;
        contents.error = std::move(why);
        return std::move(contents);
    };
    // The pages' tagged entries are of no use once their framing is damaged: every page comes back
    // without them rather than with another page's, or a cut, entry.
    const auto entriesDamaged = [&contents](std::string why) {
        for (CrashPage& page : contents.pages)
            page.storedMasks.clear();
        contents.entriesDropped = true;
        contents.damaged = true;
        contents.error = std::move(why);
        return std::move(contents);
    };
    const int count = Load16(data);
    if (count < 1 || count > kCrashMaxPages) {
        contents.endedEarly = true;
        contents.damaged = true;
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
            contents.damaged = true;
            contents.error = "page " + std::to_string(p + 1) + " counts " + std::to_string(steps) + " steps";
            return contents;
        }
        if ((size - at) / kHistoryStepBytes < static_cast<size_t>(steps))
            return torn("the crash file ends inside the steps of page " + std::to_string(p + 1));
        CrashPage page;
        page.listIndex = static_cast<size_t>(p);
        page.current = static_cast<size_t>(steps) - 1;
        if (length == kCrashPathUnits)
            return torn("the history path of page " + std::to_string(p + 1) + " is not terminated");
        page.historyPath = PathFromUtf16(std::u16string_view(units, length));
        if (!InsideFolder(page.historyPath, folder))
            return torn("the history path of page " + std::to_string(p + 1) + " is outside its folder");
        page.steps.reserve(static_cast<size_t>(steps));
        for (int s = 0; s < steps; ++s, at += kHistoryStepBytes)
            page.steps.push_back(ListedStep(data + at));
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

}  // namespace

CrashFileContents ParseCrashFile(const uint8_t* data, size_t size, const fs::path& folder)
{
    if (size >= sizeof kCrashListMarker && std::memcmp(data, kCrashListMarker, sizeof kCrashListMarker) == 0)
        return ParseCheckedList(data, size, folder);
    return ParseEarlierList(data, size, folder);
}

CrashFileContents ReadCrashFile(const fs::path& file)
{
    struct stat named;
    if (::lstat(file.c_str(), &named) == 0 && S_ISLNK(named.st_mode))
        return Rejected("the crash file is a link");
    if (::lstat(file.c_str(), &named) == 0 && S_ISDIR(named.st_mode))
        return Rejected("the crash file is a folder");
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
    const fs::path temp = NewCrashFile(file);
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
        // A list of any kind is there to be read or told of (a folder or a link in its place is
        // damage too); a write a kill cut short may be all there is.
        const fs::path file = it->path() / kCrashFileName;
        if (fs::exists(fs::symlink_status(file, ignored)) || fs::exists(fs::symlink_status(NewCrashFile(file), ignored)))
            found.push_back(file);
    }
    std::sort(found.begin(), found.end());
    return found;
}

fs::path NewCrashFile(const fs::path& file)
{
    fs::path temp = file;
    temp += kCrashTempSuffix;
    return temp;
}

bool SettleInterruptedWrite(const fs::path& file)
{
    const fs::path temp = NewCrashFile(file);
    struct stat info;
    if (::lstat(temp.c_str(), &info) == 0) {
        // Only a list of the checked layout shows that it was written whole.
        const CrashFileContents read = ReadCrashFile(temp);
        const bool whole = read.checkedLayout && !read.rejected && !read.damaged;
        if (!whole || ::rename(temp.c_str(), file.c_str()) != 0) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
    }
    struct stat listed;
    return ::lstat(file.c_str(), &listed) == 0;
}
