#include "platform/volumes.h"

#include <algorithm>
#include <iterator>
#include <charconv>

#include "core/text16.h"

namespace {

// Kernel, container and desktop plumbing that holds no files of the user's.
constexpr std::string_view kVolumePseudoTypes[] = {
    "proc",     "sysfs",       "devtmpfs",   "devpts",     "cgroup",     "cgroup2",         "securityfs",
    "debugfs",  "tracefs",     "pstore",     "bpf",        "autofs",     "mqueue",          "hugetlbfs",
    "fusectl",  "configfs",    "binfmt_misc", "efivarfs",  "rpc_pipefs", "nsfs",            "selinuxfs",
    "squashfs", "fuse.portal", "fuse.lxcfs", "rootfs",     "fuse.snapfuse", "fuse.gvfsd-fuse"};

constexpr std::string_view kVolumeSystemFolders[] = {"/proc", "/sys", "/dev", "/run", "/var/run", "/var/lock", "/snap"};

constexpr std::string_view kVolumeNetworkTypes[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "davfs", "fuse.sshfs", "sshfs",
    "fuse.rclone", "fuse.davfs2", "fuse.s3fs"};

bool VolumeIsUnder(std::string_view path, std::string_view folder)
{
    return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                              path[folder.size()] == '/');
}

// mountinfo writes space, tab, newline and backslash in a path as \ and three octal digits.
std::string VolumeUnescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> VolumeSplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool VolumeHasOption(std::string_view options, std::string_view option)
{
    size_t at = 0;
    while (at <= options.size()) {
        const size_t end = std::min(options.find(',', at), options.size());
        if (options.substr(at, end - at) == option)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text)
{
    std::vector<MountEntry> entries;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::vector<std::string_view> fields = VolumeSplitFields(text.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
            continue;
        MountEntry entry;
        const std::string_view numbers = fields[2];
        const size_t colon = numbers.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::from_chars(numbers.data(), numbers.data() + colon, entry.deviceMajor);
        std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), entry.deviceMinor);
        entry.mountPoint = VolumeUnescape(fields[4]);
        entry.readOnly = VolumeHasOption(fields[5], "ro");
        entry.fsType = std::string(dash[1]);
        entry.device = VolumeUnescape(dash[2]);
        if (entry.mountPoint.empty() || entry.mountPoint[0] != '/')
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool IsUserVolume(const MountEntry& entry)
{
    const std::string_view point = entry.mountPoint;
    if (point == "/")
        return true;
    if (std::find(std::begin(kVolumePseudoTypes), std::end(kVolumePseudoTypes), entry.fsType) != std::end(kVolumePseudoTypes))
        return false;
    // Container layers mount their own file systems all over the system's folders.
    if (entry.fsType == "overlay")
        return false;
    if (entry.device.rfind("/dev/loop", 0) == 0)
        return false;
    if ((entry.fsType == "tmpfs" || entry.fsType == "ramfs") && entry.readOnly)
        return false;
    for (std::string_view folder : kVolumeSystemFolders)
        if (VolumeIsUnder(point, folder) && !VolumeIsUnder(point, "/run/media"))
            return false;
    return true;
}

int ClassifyVolume(const MountEntry& entry, bool removableDevice)
{
    const std::string_view type = entry.fsType;
    if (std::find(std::begin(kVolumeNetworkTypes), std::end(kVolumeNetworkTypes), type) != std::end(kVolumeNetworkTypes))
        return kVolumeNetwork;
    if (type == "iso9660" || type == "udf")
        return kVolumeCdRom;
    if (type == "tmpfs" || type == "ramfs")
        return kVolumeRamDisk;
    if (removableDevice || VolumeIsUnder(entry.mountPoint, "/media") || VolumeIsUnder(entry.mountPoint, "/run/media"))
        return kVolumeRemovable;
    return kVolumeFixed;
}

std::u16string VolumeLabel(const MountedVolume& volume)
{
    const std::u16string root = PathToUtf16(volume.root);
    return volume.name.empty() ? root : volume.name + u" (" + root + u")";
}

const MountedVolume* VolumeOfPath(const std::vector<MountedVolume>& volumes, const std::filesystem::path& path)
{
    const std::string text = path.lexically_normal().string();
    const MountedVolume* best = nullptr;
    size_t bestLength = 0;
    for (const MountedVolume& volume : volumes) {
        const std::string root = volume.root.string();
        const bool holds = root == "/" ? !text.empty() && text[0] == '/' : VolumeIsUnder(text, root);
        if (holds && (!best || root.size() > bestLength)) {
            best = &volume;
            bestLength = root.size();
        }
    }
    return best;
}
