// Mounted volumes: the program's drives. The file systems a user keeps files on are read from the
// kernel's mount table (pseudo file systems, loop devices and system folders left out), each
// classified as removable, fixed, network, CD or RAM disk and labelled with its name and mount
// point. A VolumeSource keeps the latest list and says when it changed; the system's source
// watches /proc/self/mountinfo from a thread of its own.
//
// Threads: the parsing and lookup helpers are pure. ListMountedVolumes asks every volume for its
// name and whether it answers (statfs), which blocks on a dead network mount: only the watcher
// thread calls it, never the user-interface thread. A VolumeSource's calls may come from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Volume kinds; the numbers are the drive types the folder tree keeps in its nodes.
constexpr int kVolumeRemovable = 2;
constexpr int kVolumeFixed = 3;
constexpr int kVolumeNetwork = 4;
constexpr int kVolumeCdRom = 5;
constexpr int kVolumeRamDisk = 6;

// One line of /proc/self/mountinfo, with the mount point's octal escapes decoded.
struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string device;
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    bool readOnly = false;
};

struct MountedVolume {
    std::filesystem::path root;  // the mount point, absolute, without a trailing '/' (except "/")
    std::u16string name;         // the file system's label; empty when it has none
    int kind = kVolumeFixed;
    bool operator==(const MountedVolume& other) const = default;
};

// The entries of a mountinfo text in its order; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// True for a file system the user keeps files on: not a kernel or system pseudo file system, not
// a loop device (packaged software), not under /proc, /sys, /dev, /run (except /run/media),
// /var/run, /var/lock or /snap, and not a read-only RAM disk (a mask over a folder).
bool IsUserVolume(const MountEntry& entry);
// Network and CD file systems by type, RAM disks (tmpfs, ramfs), removable devices (the device's
// sysfs flag, or a mount under /media or /run/media), else fixed.
int ClassifyVolume(const MountEntry& entry, bool removableDevice);
// What the tree shows for a volume: "name (mount point)", or the mount point alone.
std::u16string VolumeLabel(const MountedVolume& volume);
// The volume holding a path: the one whose root is the longest leading part of it, whole
// components only; null when none holds it.
const MountedVolume* VolumeOfPath(const std::vector<MountedVolume>& volumes, const std::filesystem::path& path);

// The user's volumes now: "/" first, then by mount point; a later mount over the same point
// replaces the earlier one. Blocking (see above).
std::vector<MountedVolume> ListMountedVolumes();

// A list of volumes that changes. Volumes never blocks; handlers run on the source's own thread
// (or the caller's, for a test's fake) after the list changed, and must only post a notice.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The latest list; *ready (when given) is false while the first listing is still running.
    virtual std::vector<MountedVolume> Volumes(bool* ready = nullptr) = 0;
    // Returns a token for Unsubscribe, which waits for a running call of the handler to end.
    virtual int Subscribe(std::function<void()> handler) = 0;
    virtual void Unsubscribe(int token) = 0;
};

// The system's volumes. The watcher thread starts on first use and stops at exit.
VolumeSource& SystemVolumes();
