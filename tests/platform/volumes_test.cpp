// The volumes the folder tree shows: the mount table read and filtered, each volume's kind, the
// volume that holds a path, and the system's list as the watcher thread makes it.
#include <gtest/gtest.h>

#include "platform/volumes.h"
#include "support/wait_until.h"

namespace volumes_test {
namespace {

// A desktop's table: the system's plumbing, a packaged program on a loop device, a stick, a
// network share, a RAM disk, a read-only mask, a container layer and a name with a space.
constexpr const char* kMountInfo =
    "22 1 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "23 1 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "26 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "27 26 0:26 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,size=3270200k\n"
    "30 26 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw\n"
    "31 26 7:3 / /snap/core/123 ro,nodev shared:3 - squashfs /dev/loop3 ro\n"
    "32 26 8:17 / /media/ana/STICK rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
    "33 26 0:50 / /mnt/share rw shared:10 - cifs //nas/share rw\n"
    "34 26 0:51 / /mnt/ram rw shared:11 - tmpfs tmpfs rw\n"
    "35 26 0:52 / /opt/masked ro shared:12 - tmpfs tmpfs ro\n"
    "36 26 0:53 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "37 26 8:33 / /run/media/ana/My\\040Disk rw - ext4 /dev/sdc1 rw\n"
    "38 26 11:0 / /mnt/cd ro - iso9660 /dev/sr0 ro\n"
    "39 26 0:54 / /home/ana/remote rw - fuse.sshfs ana@host: rw\n"
    "bad line\n";

}  // namespace

TEST(Volumes, MountTableIsFilteredToTheUsersVolumesAndClassified)
{
    const std::vector<MountEntry> entries = ParseMountInfo(kMountInfo);
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(entries[13].mountPoint, "/home/ana/remote");
    EXPECT_EQ(entries[11].mountPoint, "/run/media/ana/My Disk");
    EXPECT_EQ(entries[6].deviceMajor, 8u);
    EXPECT_EQ(entries[6].deviceMinor, 17u);
    EXPECT_TRUE(entries[9].readOnly);
    struct Case {
        const char* point;
        bool listed;
        int kind;  // with the device's removable flag clear
    };
    const Case cases[] = {
        {"/sys", false, 0},
        {"/proc", false, 0},
        {"/", true, kVolumeFixed},
        {"/run", false, 0},
        {"/boot/efi", true, kVolumeFixed},
        {"/snap/core/123", false, 0},
        {"/media/ana/STICK", true, kVolumeRemovable},
        {"/mnt/share", true, kVolumeNetwork},
        {"/mnt/ram", true, kVolumeRamDisk},
        {"/opt/masked", false, 0},
        {"/var/lib/docker/overlay2/x/merged", false, 0},
        {"/run/media/ana/My Disk", true, kVolumeRemovable},
        {"/mnt/cd", true, kVolumeCdRom},
        {"/home/ana/remote", true, kVolumeNetwork},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].point);
        ASSERT_EQ(entries[i].mountPoint, cases[i].point);
        EXPECT_EQ(IsUserVolume(entries[i]), cases[i].listed);
        if (cases[i].listed)
            EXPECT_EQ(ClassifyVolume(entries[i], false), cases[i].kind);
    }
    // A disk the kernel calls removable is, wherever it is mounted.
    EXPECT_EQ(ClassifyVolume(entries[4], true), kVolumeRemovable);
}

TEST(Volumes, APathBelongsToTheLongestMountPointThatHoldsItWhole)
{
    const std::vector<MountedVolume> volumes = {
        {"/", u"", kVolumeFixed}, {"/home", u"", kVolumeFixed}, {"/media/ana/STICK", u"STICK", kVolumeRemovable}};
    const auto root = [&](const char* path) {
        const MountedVolume* volume = VolumeOfPath(volumes, path);
        return volume ? volume->root.string() : std::string("none");
    };
    EXPECT_EQ(root("/media/ana/STICK/DCIM/a.jpg"), "/media/ana/STICK");
    EXPECT_EQ(root("/media/ana/STICK/"), "/media/ana/STICK");
    EXPECT_EQ(root("/media/ana/STICK2/a.jpg"), "/");
    EXPECT_EQ(root("/home/ana"), "/home");
    EXPECT_EQ(root("/homework"), "/");
    EXPECT_EQ(root("relative"), "none");
    EXPECT_EQ(VolumeLabel(volumes[2]), u"STICK (/media/ana/STICK)");
    EXPECT_EQ(VolumeLabel(volumes[0]), u"/");
}

TEST(Volumes, TheSystemListStartsWithTheRootVolume)
{
    bool ready = false;
    std::vector<MountedVolume> volumes;
    ASSERT_TRUE(test_support::WaitUntil([&] {
        volumes = SystemVolumes().Volumes(&ready);
        return ready;
    }));
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].root, std::filesystem::path("/"));
    for (const MountedVolume& volume : volumes)
        EXPECT_TRUE(volume.root.is_absolute()) << volume.root;
}

}  // namespace volumes_test
