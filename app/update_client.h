// The update and notice client: a background thread that asks the update server whether a newer
// version exists (request 201) and fetches a one-line notice for the album (request 205). The main
// window posts it requests; it answers with WM_SERVER_NOTIFY posted back (wParam 0 a newer version
// was offered, 1 a notice arrived), and the window then reads the kept reply or notice.
//
// Each request is one short TCP exchange of framed messages (update_frames.h). A reply with an
// unsound header, a closed connection, a silent server or a timeout ends the request without a
// trace: nothing is posted and nothing changes.
//
// The server's host and port are machine-wide settings; there is no default host, so a stock
// install contacts no one. Machine-wide "AllowUpgrade" 0 switches the client off. Texts received
// are only ever shown, as arguments of the checked formatter; links open only when they are http
// or https addresses; nothing received is run.
//
// Threads: Start, PostRequest and Shutdown on the UI thread; the network work on the client's own
// thread. The kept reply and notice are guarded by a mutex and copied out to the reader.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/update_frames.h"

class SettingsStore;
struct addrinfo;

struct UpdateServerConfig {
    bool enabled = true;
    std::string host;  // empty: no server, nothing is ever contacted
    uint16_t port = kDefaultUpdatePort;
    int connectTimeoutMs = 5000;
    // For the whole reply, from the request sent to the last byte.
    int receiveTimeoutMs = 10000;
};
// The machine-wide values: "AllowUpgrade" (0 switches the client off), "UpdateHost" and
// "UpdatePort" in the root section. A port of 0 or above 65535 leaves the client without a server.
UpdateServerConfig ReadUpdateServerConfig(const SettingsStore& store);
// The same from this machine's settings.
UpdateServerConfig ReadUpdateServerConfig();

class CServerThread {
public:
    // Posts WM_SERVER_NOTIFY with the wParam to the main window; false when it is gone.
    using Notify = std::function<bool(uint64_t wParam)>;
    // The last declined version as stored (Program "LastCheckVersion"); read on the client's
    // thread at each version check.
    using DeclinedReader = std::function<std::optional<uint32_t>()>;

    CServerThread() = default;
    ~CServerThread();
    CServerThread(const CServerThread&) = delete;
    CServerThread& operator=(const CServerThread&) = delete;

    // Starts the thread with its settings. False when it already runs or cannot be started.
    bool Start(const UpdateServerConfig& config, Notify notify, DeclinedReader declined);
    // Stops a request in progress (its socket is dropped at once), drops the pending ones and
    // joins the thread. Nothing is posted afterwards. The object may be started again.
    void Shutdown();
    bool IsStarted() const { return thread_.joinable(); }
    bool IsEnabled() const { return enabled_.load(); }

    // Queues a request (201 or 205); other codes are ignored when they are served. False when the
    // thread does not run.
    bool PostRequest(int code);

    // What the window reads after the matching report.
    VersionOffer Offer() const;
    ServerNews News() const;

    // Requests served (successful or not) and connections attempted, for the window's tests.
    int ServedRequests() const { return served_.load(); }
    int ConnectAttempts() const { return connects_.load(); }

private:
    void ThreadMain();
    void OnRequest(int code);
    void CheckVersion();
    void FetchNews();
    // The server's addresses (freeaddrinfo them), or null when the name is not found before the
    // deadline or the client stops.
    addrinfo* Resolve(std::chrono::steady_clock::time_point deadline);
    // A connected socket, or -1.
    int Connect();
    bool SendFrame(uint16_t command, const uint8_t* payload, size_t length, int socket);
    // Reads one frame; false on any failure.
    bool ReceiveFrame(int socket, FrameReader* reader);
    // Waits for the socket (POLLIN or POLLOUT) until the deadline; false on timeout or shutdown.
    bool WaitSocket(int socket, short events, std::chrono::steady_clock::time_point deadline);

    UpdateServerConfig config_;
    Notify notify_;
    DeclinedReader declined_;
    std::thread thread_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<int> requests_;

    mutable std::mutex keptMutex_;
    std::array<uint8_t, kVersionReplySize> versionReply_{};
    std::array<uint8_t, kServerNewsSize> serverNews_{};

    std::atomic<int> served_{0};
    std::atomic<int> connects_{0};
};

// The one client of the process.
extern CServerThread ServerThread;

// The offer box of the main window: "newversionfind" formatted with the version / 100 and the
// offer's text, Yes and No. Yes opens "productpage" (web addresses only; a page that cannot be
// opened is told); No stores the version as
// Program "LastCheckVersion" so that it is not offered again. Nothing for version 0.
void ShowVersionOffer(const VersionOffer& offer);
