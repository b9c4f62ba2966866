#include "app/update_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/byte_io.h"
#include "core/text16.h"
#include "platform/web_address.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"

CServerThread ServerThread;

namespace {

using UpdateClock = std::chrono::steady_clock;

constexpr char16_t kNewVersionFallback[] =
    u"Version %.2f is available.\n%s\nDo you want to open its web page?";

class SocketCloser {
public:
    explicit SocketCloser(int fd) : fd_(fd) {}
    ~SocketCloser()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int fd_;
};

}  // namespace

UpdateServerConfig ReadUpdateServerConfig(const SettingsStore& store)
{
    UpdateServerConfig config;
    if (const auto allow = store.ReadDword("", "AllowUpgrade", false))
        config.enabled = *allow != 0;
    if (const auto host = store.ReadString("", "UpdateHost", false))
        config.host = Utf16ToUtf8(*host);
    if (const auto port = store.ReadDword("", "UpdatePort", false)) {
        if (*port == 0 || *port > 0xFFFF)
            config.host.clear();
        else
            config.port = static_cast<uint16_t>(*port);
    }
    return config;
}

UpdateServerConfig ReadUpdateServerConfig()
{
    return ReadUpdateServerConfig(UserSettings());
}

CServerThread::~CServerThread()
{
    Shutdown();
}

bool CServerThread::Start(const UpdateServerConfig& config, Notify notify, DeclinedReader declined)
{
    if (thread_.joinable())
        return false;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    config_ = config;
    notify_ = std::move(notify);
    declined_ = std::move(declined);
    stopping_ = false;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        requests_.clear();
    }
    enabled_ = config_.enabled;
    try {
        thread_ = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error&) {
        ::close(wakeRead_);
        ::close(wakeWrite_);
        wakeRead_ = wakeWrite_ = -1;
        enabled_ = false;
        return false;
    }
    return true;
}

void CServerThread::Shutdown()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        stopping_ = true;
        requests_.clear();
    }
    queueChanged_.notify_all();
    const char byte = 1;
    // The pipe is non-blocking; a full pipe already wakes the thread.
    (void)!::write(wakeWrite_, &byte, 1);
    thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    enabled_ = false;
}

bool CServerThread::PostRequest(int code)
{
    if (!thread_.joinable())
        return false;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        if (stopping_)
            return false;
        requests_.push_back(code);
    }
    queueChanged_.notify_one();
    return true;
}

VersionOffer CServerThread::Offer() const
{
    std::lock_guard<std::mutex> hold(keptMutex_);
    return ParseVersionReply(versionReply_);
}

ServerNews CServerThread::News() const
{
    std::lock_guard<std::mutex> hold(keptMutex_);
    return ParseServerNews(serverNews_);
}

void CServerThread::ThreadMain()
{
    for (;;) {
        int code = 0;
        {
            std::unique_lock<std::mutex> hold(queueMutex_);
            queueChanged_.wait(hold, [this] { return stopping_.load() || !requests_.empty(); });
            if (stopping_)
                return;
            code = requests_.front();
            requests_.pop_front();
        }
        OnRequest(code);
        ++served_;
    }
}

void CServerThread::OnRequest(int code)
{
    if (!enabled_)
        return;
    if (code == kVersionCheckRequest)
        CheckVersion();
    else if (code == kNoticeRequest)
        FetchNews();
}

void CServerThread::CheckVersion()
{
    const int socket = Connect();
    if (socket < 0)
        return;
    SocketCloser closer(socket);
    const uint16_t declined = DeclinedVersionToSend(declined_ ? declined_() : std::nullopt);
    const std::vector<uint8_t> payload = BuildVersionRequest(declined);
    if (!SendFrame(kVersionCheckRequest, payload.data(), payload.size(), socket))
        return;
    FrameReader reader;
    if (!ReceiveFrame(socket, &reader) || reader.command() != kVersionCheckRequest)
        return;
    // A reply without a whole version offers nothing.
    const std::vector<uint8_t>& reply = reader.payload();
    if (reply.size() < 2 || LoadLE16(reply.data()) <= declined)
        return;
    {
        std::lock_guard<std::mutex> hold(keptMutex_);
        versionReply_.fill(0);
        std::copy_n(reply.begin(), std::min(reply.size(), kVersionReplySize), versionReply_.begin());
    }
    if (!stopping_ && notify_)
        notify_(kServerOfferedVersion);
}

void CServerThread::FetchNews()
{
    const int socket = Connect();
    if (socket < 0)
        return;
    SocketCloser closer(socket);
    if (!SendFrame(kNoticeRequest, nullptr, 0, socket))
        return;
    FrameReader reader;
    if (!ReceiveFrame(socket, &reader) || reader.command() != kNoticeRequest)
        return;
    const std::vector<uint8_t>& reply = reader.payload();
    {
        std::lock_guard<std::mutex> hold(keptMutex_);
        serverNews_.fill(0);
        std::copy_n(reply.begin(), std::min(reply.size(), kServerNewsSize), serverNews_.begin());
    }
    if (!stopping_ && notify_)
        notify_(kServerNoticeArrived);
}

bool CServerThread::WaitSocket(int socket, short events, UpdateClock::time_point deadline)
{
    for (;;) {
        if (stopping_)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - UpdateClock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{socket, events, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

addrinfo* CServerThread::Resolve(UpdateClock::time_point deadline)
{
    // The lookup runs in the resolver's own thread so that a stuck name server holds up neither
    // the connect timeout nor Shutdown.
    struct Lookup {
        std::string host;
        std::string port;
        addrinfo hints{};
        gaicb request{};
    };
    auto* lookup = new Lookup{config_.host, std::to_string(config_.port)};
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lookup;
        return nullptr;
    }
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        if (stopping_ || UpdateClock::now() >= deadline) {
            // A lookup the resolver has already started cannot be taken back: its record stays
            // with it (a few bytes, once per abandoned lookup).
            const int cancelled = ::gai_cancel(&lookup->request);
            if (cancelled == EAI_ALLDONE && ::gai_error(&lookup->request) == 0)
                ::freeaddrinfo(lookup->request.ar_result);
            if (cancelled != EAI_NOTCANCELED)
                delete lookup;
            return nullptr;
        }
        timespec slice{0, 50 * 1000 * 1000};
        ::gai_suspend(list, 1, &slice);
    }
    addrinfo* found = ::gai_error(&lookup->request) == 0 ? lookup->request.ar_result : nullptr;
    delete lookup;
    return found;
}

int CServerThread::Connect()
{
    if (config_.host.empty() || stopping_)
        return -1;
    ++connects_;
    const auto deadline = UpdateClock::now() + std::chrono::milliseconds(config_.connectTimeoutMs);
    addrinfo* found = Resolve(deadline);
    if (!found)
        return -1;
    int connected = -1;
    for (addrinfo* a = found; a && connected < 0 && !stopping_; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        int error = errno;
        if (error == EINPROGRESS && WaitSocket(fd, POLLOUT, deadline)) {
            socklen_t size = sizeof(error);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                connected = fd;
                break;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

bool CServerThread::SendFrame(uint16_t command, const uint8_t* payload, size_t length, int socket)
{
    const std::vector<uint8_t> frame = BuildFrame(command, payload, length);
    if (frame.empty())
        return false;
    const auto deadline = UpdateClock::now() + std::chrono::milliseconds(config_.receiveTimeoutMs);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitSocket(socket, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool CServerThread::ReceiveFrame(int socket, FrameReader* reader)
{
    const auto deadline = UpdateClock::now() + std::chrono::milliseconds(config_.receiveTimeoutMs);
    uint8_t chunk[kFrameBufferSize];
    while (reader->status() == FrameReader::Status::NeedMore) {
        if (!WaitSocket(socket, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(socket, chunk, sizeof(chunk), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;  // failed, or closed before the whole frame arrived
        reader->Feed(chunk, static_cast<size_t>(n));
    }
    return reader->status() == FrameReader::Status::Complete;
}

void ShowVersionOffer(const VersionOffer& offer)
{
    if (offer.version == 0)
        return;
    const char16_t* format = Resources.Text(u"newversionfind");
    // The received text is an argument only; a text full of conversions stays plain text.
    const std::u16string text =
        FormatText(format ? format : kNewVersionFallback, {offer.version / 100.0, offer.text});
    const int answer = ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsYesNo);
    if (answer == kMessageYesId) {
        const char16_t* page = Resources.Text(u"productpage");
        const std::string address = page ? Utf16ToUtf8(page) : std::string();
        if (!OpenWebAddress(address)) {
            const char16_t* failed = Resources.Text(u"pageOpenFailed");
            const std::u16string told =
                FormatText(failed ? failed : u"The page cannot be opened: %s", {Utf8ToUtf16(address)});
            ShowMessageBox(told.c_str(), kMessageIconInfo, kMessageButtonsOk);
        }
    } else if (answer == kMessageNoId) {
        WriteSettingDword("Program", "LastCheckVersion", offer.version);
    }
}
