#include "album/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/own_files.h"

UserFileRead ReadUserFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                          std::string* why)
{
    bytes->clear();
    why->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return UserFileRead::Missing;
        *why = std::strerror(errno);
        return UserFileRead::Unreadable;
    }
    struct stat st{};
    UserFileRead result = UserFileRead::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        result = UserFileRead::Unreadable;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        *why = "too large";
        result = UserFileRead::Unreadable;
    } else {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *why = std::strerror(errno);
                result = UserFileRead::Unreadable;
                break;
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes->resize(done);
    }
    ::close(fd);
    if (result != UserFileRead::Read)
        bytes->clear();
    return result;
}

UserFileRead ReadOwnUserFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                             std::string* why)
{
    switch (ReadOwnFile(path, maxBytes, bytes, why)) {
    case OwnFileRead::kMissing:
        return UserFileRead::Missing;
    case OwnFileRead::kRead:
        return UserFileRead::Read;
    case OwnFileRead::kRefused:
        break;
    }
    return UserFileRead::Unreadable;
}
