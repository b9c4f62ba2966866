#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/scoped_fd.h"
#include "core/text16.h"
#include "platform/volumes.h"

namespace {

std::string ReadMountTable(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0)
        return text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The kernel's removable flag of the device, read from its disk when it is a partition.
bool DeviceIsRemovable(unsigned major, unsigned minor)
{
    std::error_code error;
    std::filesystem::path device = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    if (!std::filesystem::exists(device, error))
        return false;
    if (std::filesystem::exists(device / "partition", error))
        device = std::filesystem::canonical(device, error).parent_path();
    std::ifstream flag(device / "removable");
    int value = 0;
    return static_cast<bool>(flag >> value) && value == 1;
}

std::vector<MountedVolume> VolumesOfTable(const std::string& table)
{
    std::map<std::string, MountedVolume> byPoint;
    for (const MountEntry& entry : ParseMountInfo(table)) {
        if (!IsUserVolume(entry)) {
            byPoint.erase(entry.mountPoint);  // a later mount hides what was mounted there before
            continue;
        }
        std::error_code error;
        const std::filesystem::path root = entry.mountPoint;
        // Files mounted over files (a container's host names) are no volumes.
        if (!std::filesystem::is_directory(root, error))
            continue;
        const QStorageInfo storage(QString::fromStdString(entry.mountPoint));
        if (!storage.isValid() || !storage.isReady())
            continue;
        MountedVolume volume;
        volume.root = root;
        volume.kind = ClassifyVolume(entry, DeviceIsRemovable(entry.deviceMajor, entry.deviceMinor));
        volume.name = storage.name().toStdU16String();
        byPoint[entry.mountPoint] = std::move(volume);
    }
    std::vector<MountedVolume> volumes;
    for (auto& [point, volume] : byPoint)
        volumes.push_back(std::move(volume));
    // "/" sorts first already: no other mount point is shorter or smaller.
    return volumes;
}

// Lists the volumes at start and again whenever the mount table changes (mountinfo raises a
// priority event on every mount and unmount).
class SystemVolumeSource : public VolumeSource {
public:
    SystemVolumeSource() { thread_ = std::thread([this] { Run(); }); }
    ~SystemVolumeSource() override
    {
        stop_ = true;
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        }
        if (thread_.joinable())
            thread_.join();
        if (wakeFd_ >= 0)
            close(wakeFd_);
    }

    std::vector<MountedVolume> Volumes(bool* ready) override
    {
        std::lock_guard<std::mutex> guard(listMutex_);
        if (ready)
            *ready = ready_;
        return volumes_;
    }
    int Subscribe(std::function<void()> handler) override
    {
        std::lock_guard<std::mutex> guard(handlerMutex_);
        handlers_[++lastToken_] = std::move(handler);
        return lastToken_;
    }
    void Unsubscribe(int token) override
    {
        std::lock_guard<std::mutex> guard(handlerMutex_);
        handlers_.erase(token);
    }

private:
    void Run()
    {
        const ScopedFd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        bool first = true;
        while (!stop_) {
            std::vector<MountedVolume> listed;
            if (table.get() >= 0)
                listed = VolumesOfTable(ReadMountTable(table.get()));
            bool changed = false;
            {
                std::lock_guard<std::mutex> guard(listMutex_);
                changed = first || listed != volumes_;
                volumes_ = std::move(listed);
                ready_ = true;
            }
            first = false;
            if (changed) {
                std::lock_guard<std::mutex> guard(handlerMutex_);
                for (auto& [token, handler] : handlers_)
                    if (handler)
                        handler();
            }
            if (table.get() < 0 || wakeFd_ < 0)
                return;
            pollfd waits[2] = {{table.get(), POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
            while (!stop_ && poll(waits, 2, -1) < 0 && errno == EINTR) {
            }
            if (waits[1].revents & POLLIN)
                return;
        }
    }

    std::thread thread_;
    int wakeFd_ = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stop_{false};
    std::mutex listMutex_;
    std::vector<MountedVolume> volumes_;
    bool ready_ = false;
    std::mutex handlerMutex_;
    std::map<int, std::function<void()>> handlers_;
    int lastToken_ = 0;
};

}  // namespace

std::vector<MountedVolume> ListMountedVolumes()
{
    const ScopedFd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    return table.get() >= 0 ? VolumesOfTable(ReadMountTable(table.get())) : std::vector<MountedVolume>{};
}

VolumeSource& SystemVolumes()
{
    static SystemVolumeSource source;
    return source;
}
