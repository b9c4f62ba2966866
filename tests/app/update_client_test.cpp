// The update and notice client: its frames, the replies it keeps, and whole requests against a
// fake server on 127.0.0.1 in this process; then the main window's offer box and the notice hand-off
// with real events, and the window's exit while a request is blocked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/album_page.h"
#include "app/contracts/application_data.h"
#include "app/main_window.h"
#include "app/update_client.h"
#include "app_test_support.h"
#include "core/byte_io.h"
#include "core/text16.h"
#include "platform/web_address.h"
#include "support/wait_until.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/settings_store.h"

namespace update_client_test {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::WaitUntil;

Bytes Utf16Bytes(std::u16string_view text, bool terminated = true)
{
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminated)
        out.insert(out.end(), {0, 0});
    return out;
}

// A header written by hand, so that a test can make it lie.
Bytes RawFrame(const char* magic, uint16_t command, uint32_t first, uint32_t second, const Bytes& payload)
{
    Bytes frame(17, 0);
    std::memcpy(frame.data(), magic, 4);
    StoreLE16(frame.data() + 4, command);
    StoreLE32(frame.data() + 6, first);
    StoreLE32(frame.data() + 11, second);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes Frame(uint16_t command, const Bytes& payload)
{
    const auto n = static_cast<uint32_t>(payload.size());
    return RawFrame("SENT", command, n, n, payload);
}

Bytes OfferPayload(uint16_t version, std::u16string_view text)
{
    Bytes payload(2);
    StoreLE16(payload.data(), version);
    const Bytes rest = Utf16Bytes(text);
    payload.insert(payload.end(), rest.begin(), rest.end());
    return payload;
}

Bytes NoticePayload(std::u16string_view headline, std::u16string_view message, std::u16string_view link)
{
    Bytes payload = Utf16Bytes(headline);
    for (const Bytes& part : {Utf16Bytes(message), Utf16Bytes(link)})
        payload.insert(payload.end(), part.begin(), part.end());
    return payload;
}

// One listening socket on an ephemeral port of 127.0.0.1. Each connection gets its request read
// (one whole frame), recorded, and answered with the current reply; then the connection closes,
// or, for a silent server, stays open without a word until the client lets go.
class FakeServer {
public:
    FakeServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "the fake server cannot listen";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeServer()
    {
        if (thread_.joinable()) {
            stop_ = true;
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }

    uint16_t port() const { return port_; }
    void Reply(Bytes bytes, bool silent = false)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        reply_ = std::move(bytes);
        silent_ = silent;
    }
    std::vector<Bytes> Requests()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    int Accepted() const { return accepted_.load(); }

private:
    // Waits for fd or the stop signal; false on stop.
    bool WaitFor(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR)
                return false;
        return fds[1].revents == 0;
    }
    void Run()
    {
        while (WaitFor(listener_)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++accepted_;
            Serve(connection);
            ::close(connection);
        }
    }
    void Serve(int connection)
    {
        Bytes request;
        uint8_t chunk[4096];
        while (request.size() < 17 || request.size() < 17 + LoadLE32(request.data() + 6)) {
            if (!WaitFor(connection))
                return;
            const ssize_t n = ::recv(connection, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return;
            request.insert(request.end(), chunk, chunk + n);
        }
        Bytes reply;
        bool silent = false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.push_back(request);
            reply = reply_;
            silent = silent_;
        }
        if (!reply.empty())
            (void)!::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Silent: holds the connection until the client closes it (or the test ends).
        while (silent && WaitFor(connection) && ::recv(connection, chunk, sizeof(chunk), 0) > 0) {
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    Bytes reply_;
    bool silent_ = false;
    std::vector<Bytes> requests_;
};

// The last declined version a request carried.
uint16_t SentDeclined(const Bytes& request)
{
    return request.size() >= 21 ? LoadLE16(request.data() + 19) : 0;
}

}  // namespace

TEST(UpdateFrames, RequestsHaveTheExactLayout)
{
    const Bytes request = BuildVersionRequest(912);
    ASSERT_EQ(request.size(), 68u);
    const Bytes frame = BuildFrame(kVersionCheckRequest, request.data(), request.size());
    ASSERT_EQ(frame.size(), 85u);
    Bytes expected = {'S', 'E', 'N', 'T', 201, 0, 68, 0, 0, 0, 0, 68, 0, 0, 0, 0, 0, 0x64, 0x03, 0x90, 0x03};
    expected.resize(85, 0);
    EXPECT_EQ(frame, expected);

    const Bytes notice = BuildFrame(kNoticeRequest, nullptr, 0);
    EXPECT_EQ(notice, (Bytes{'S', 'E', 'N', 'T', 205, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The send buffer holds 4096 bytes, header included.
    const Bytes big(4079, 1);
    EXPECT_EQ(BuildFrame(1, big.data(), big.size()).size(), 4096u);
    EXPECT_TRUE(BuildFrame(1, big.data(), big.size() + 1).empty());
}

TEST(UpdateFrames, DeclinedVersionsBelow810AreSentAs810)
{
    const std::pair<std::optional<uint32_t>, uint16_t> cases[] = {
        {std::nullopt, 810}, {0u, 810}, {500u, 810}, {809u, 810}, {810u, 810}, {900u, 900}, {70000u, 0xFFFF}};
    for (const auto& [stored, sent] : cases)
        EXPECT_EQ(DeclinedVersionToSend(stored), sent) << (stored ? *stored : -1);
}

TEST(UpdateFrames, TheReaderBelievesOnlySoundHeaders)
{
    const Bytes good = Frame(201, OfferPayload(912, u"x"));
    struct Case {
        const char* name;
        Bytes bytes;
        FrameReader::Status status;
    };
    const Bytes full(4096, 7);
    const Case cases[] = {
        {"good", good, FrameReader::Status::Complete},
        {"trailing bytes ignored", [&] { Bytes b = good; b.insert(b.end(), {1, 2, 3}); return b; }(),
         FrameReader::Status::Complete},
        {"4096-byte payload", Frame(205, full), FrameReader::Status::Complete},
        {"empty payload", Frame(205, {}), FrameReader::Status::Complete},
        {"header only so far", Bytes(good.begin(), good.begin() + 17), FrameReader::Status::NeedMore},
        {"cut payload", Bytes(good.begin(), good.end() - 1), FrameReader::Status::NeedMore},
        {"wrong magic", RawFrame("SEND", 201, 4, 4, {1, 2, 3, 4}), FrameReader::Status::Bad},
        {"lengths differ", RawFrame("SENT", 201, 4, 5, {1, 2, 3, 4}), FrameReader::Status::Bad},
        {"oversized", RawFrame("SENT", 205, 4097, 4097, {}), FrameReader::Status::Bad},
        {"huge", RawFrame("SENT", 205, 0xFFFFFFFF, 0xFFFFFFFF, {}), FrameReader::Status::Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader whole;
        EXPECT_EQ(whole.Feed(c.bytes.data(), c.bytes.size()), c.status);
        // Byte by byte reaches the same verdict and, when complete, the same payload.
        FrameReader pieces;
        for (uint8_t byte : c.bytes)
            pieces.Feed(&byte, 1);
        EXPECT_EQ(pieces.status(), c.status);
        if (c.status == FrameReader::Status::Complete) {
            EXPECT_EQ(whole.payload(), pieces.payload());
            EXPECT_EQ(whole.payload(), Bytes(c.bytes.begin() + 17, c.bytes.begin() + 17 + whole.payload().size()));
        }
    }
}

TEST(UpdateFrames, KeptTextsEndWithinTheirBytes)
{
    // A text without a terminator ends at the kept area's last unit.
    std::array<uint8_t, kVersionReplySize> reply{};
    StoreLE16(reply.data(), 912);
    for (size_t i = 2; i + 1 < reply.size(); i += 2)
        reply[i] = 'a';
    const VersionOffer offer = ParseVersionReply(reply);
    EXPECT_EQ(offer.version, 912);
    EXPECT_EQ(offer.text, std::u16string(199, u'a'));

    std::array<uint8_t, kServerNewsSize> news{};
    const Bytes payload = NoticePayload(u"Head", u"Body text", u"https://example.org/n");
    std::copy(payload.begin(), payload.end(), news.begin());
    ServerNews notice = ParseServerNews(news);
    EXPECT_EQ(notice.headline, u"Head");
    EXPECT_EQ(notice.message, u"Body text");
    EXPECT_EQ(notice.link, u"https://example.org/n");

    news.fill('b');
    notice = ParseServerNews(news);
    EXPECT_EQ(notice.headline.size(), 836u);
    EXPECT_TRUE(notice.message.empty() && notice.link.empty());
}

TEST(UpdateFrames, MachineWideSettingsDecideTheServer)
{
    ScratchFolder scratch;
    const auto system = scratch.path() / "system";
    struct Case {
        const char* text;
        bool enabled;
        std::string host;
        uint16_t port;
    };
    const Case cases[] = {
        {"", true, "", 1480},
        {"[]\nUpdateHost=string:updates.example.org\n", true, "updates.example.org", 1480},
        {"[]\nAllowUpgrade=dword:0\nUpdateHost=string:h\nUpdatePort=dword:9000\n", false, "h", 9000},
        {"[]\nAllowUpgrade=dword:1\nUpdateHost=string:h\nUpdatePort=dword:70000\n", true, "", 1480},
        // A number where a text belongs is not a host.
        {"[]\nUpdateHost=dword:5\n", true, "", 1480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteBytes(system, Bytes(c.text, c.text + std::strlen(c.text)));
        const UpdateServerConfig config = ReadUpdateServerConfig(SettingsStore(scratch.path() / "user", system));
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.port, c.port);
    }
}

class UpdateClientTest : public ::testing::Test {
protected:
    void TearDown() override { client.Shutdown(); }

    UpdateServerConfig Config() const
    {
        UpdateServerConfig config;
        config.host = "127.0.0.1";
        config.port = server.port();
        return config;
    }
    void Start(const UpdateServerConfig& config)
    {
        ASSERT_TRUE(client.Start(
            config,
            [this](uint64_t wParam) {
                std::lock_guard<std::mutex> hold(mutex);
                posted.push_back(wParam);
                return true;
            },
            [this]() -> std::optional<uint32_t> { return declined; }));
    }
    // Posts the request and waits until the client has served it.
    void Serve(int code)
    {
        const int before = client.ServedRequests();
        ASSERT_TRUE(client.PostRequest(code));
        ASSERT_TRUE(WaitUntil([&] { return client.ServedRequests() > before; }));
    }
    std::vector<uint64_t> Posted()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return posted;
    }

    FakeServer server;
    CServerThread client;
    std::optional<uint32_t> declined;
    std::mutex mutex;
    std::vector<uint64_t> posted;
};

TEST_F(UpdateClientTest, AnOfferAboveTheDeclinedVersionIsKeptAndReported)
{
    server.Reply(Frame(201, OfferPayload(912, u"Faster tools")));
    Start(Config());
    Serve(kVersionCheckRequest);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], BuildFrame(201, BuildVersionRequest(810).data(), 68));
    EXPECT_EQ(Posted(), std::vector<uint64_t>{kServerOfferedVersion});
    const VersionOffer offer = client.Offer();
    EXPECT_EQ(offer.version, 912);
    EXPECT_EQ(offer.text, u"Faster tools");

    // Stored 900 is sent as 900, and an offer of 900 is not news.
    declined = 900;
    server.Reply(Frame(201, OfferPayload(900, u"Same")));
    Serve(kVersionCheckRequest);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(SentDeclined(server.Requests()[1]), 900);
    EXPECT_EQ(Posted().size(), 1u);
    EXPECT_EQ(client.Offer().version, 912);

    // A host by name: every address the name has is tried (the server listens on IPv4 only).
    client.Shutdown();
    UpdateServerConfig named = Config();
    named.host = "localhost";
    Start(named);
    server.Reply(Frame(201, OfferPayload(920, u"By name")));
    Serve(kVersionCheckRequest);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(Posted().size(), 2u);
    EXPECT_EQ(client.Offer().text, u"By name");
}

TEST_F(UpdateClientTest, ANoticeIsKeptAndReported)
{
    server.Reply(Frame(205, NoticePayload(u"New album themes", u"Read about them", u"https://example.org/themes")));
    Start(Config());
    Serve(kNoticeRequest);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], BuildFrame(205, nullptr, 0));
    EXPECT_EQ(Posted(), std::vector<uint64_t>{kServerNoticeArrived});
    const ServerNews notice = client.News();
    EXPECT_EQ(notice.headline, u"New album themes");
    EXPECT_EQ(notice.link, u"https://example.org/themes");
}

TEST_F(UpdateClientTest, BadRepliesPostNothingAndKeepNothing)
{
    const Bytes offer = Frame(201, OfferPayload(950, u"x"));
    struct Case {
        const char* name;
        int request;
        Bytes reply;
        bool silent;
    };
    const Case cases[] = {
        {"closed mid-frame", 201, Bytes(offer.begin(), offer.end() - 2), false},
        {"closed mid-header", 201, Bytes(offer.begin(), offer.begin() + 9), false},
        {"no reply at all", 205, {}, false},
        {"oversized", 205, RawFrame("SENT", 205, 5000, 5000, Bytes(5000, 'n')), false},
        {"lying lengths", 201, RawFrame("SENT", 201, 4, 3000, OfferPayload(950, u"x")), false},
        {"wrong magic", 201, RawFrame("TNES", 201, 4, 4, OfferPayload(950, u"")), false},
        {"other command", 201, Frame(205, OfferPayload(950, u"x")), false},
        {"under two bytes", 201, Frame(201, {0x07}), false},
        {"silent", 201, {}, true},
        {"silent after half a frame", 205, Bytes(offer.begin(), offer.begin() + 20), true},
    };
    UpdateServerConfig config = Config();
    config.receiveTimeoutMs = 300;  // the silent server's request ends by this timeout
    Start(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Reply(c.reply, c.silent);
        const size_t before = server.Requests().size();
        Serve(c.request);
        // A client that gave up on a silent server may finish before the server has read what it
        // sent: the request is waited for, and the next case's reply set only after it.
        EXPECT_TRUE(WaitUntil([&] { return server.Requests().size() == before + 1; }));
    }
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(client.Offer().version, 0);
    EXPECT_TRUE(client.News().headline.empty());
}

TEST_F(UpdateClientTest, SwitchedOffOrWithoutAHostItNeverConnects)
{
    UpdateServerConfig off = Config();
    off.enabled = false;
    UpdateServerConfig noHost = Config();
    noHost.host.clear();
    server.Reply(Frame(201, OfferPayload(999, u"x")));
    for (const UpdateServerConfig& config : {off, noHost}) {
        Start(config);
        Serve(kVersionCheckRequest);
        Serve(kNoticeRequest);
        EXPECT_EQ(client.ConnectAttempts(), 0);
        client.Shutdown();
    }
    EXPECT_EQ(server.Accepted(), 0);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(UpdateClientTest, NoServerListeningEndsTheRequestQuietly)
{
    UpdateServerConfig config = Config();
    {
        FakeServer gone;
        config.port = gone.port();
    }
    Start(config);
    Serve(kVersionCheckRequest);
    EXPECT_EQ(client.ConnectAttempts(), 1);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(UpdateClientTest, ShutdownJoinsARequestBlockedOnASilentServer)
{
    UpdateServerConfig config = Config();
    config.receiveTimeoutMs = 24 * 3600 * 1000;
    server.Reply({}, true);
    Start(config);
    ASSERT_TRUE(client.PostRequest(kVersionCheckRequest));
    ASSERT_TRUE(client.PostRequest(kNoticeRequest));
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }));
    client.Shutdown();
    EXPECT_FALSE(client.IsStarted());
    EXPECT_EQ(client.ServedRequests(), 1);  // the queued notice request was dropped
    EXPECT_FALSE(client.PostRequest(kNoticeRequest));
    EXPECT_TRUE(Posted().empty());
}

// The main window with the program's resources; its client is pointed at the fake server.
class UpdateWindowTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // One home per process: the process's temporary folder is opened once, inside it.
        static ScratchFolder home;
        home.UseAsHome();
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        ASSERT_TRUE(WriteSettingDword("Program", "LastCheckVersion", 0));
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        SetWebAddressHandler([this](const std::string& address) {
            opened.push_back(address);
            return !refuseAddresses;
        });
        RenderWindowOptions options;
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        options.startRenderThread = false;
        options.maximise = false;
        options.dpi = 96;
        options.width = 1024;
        options.height = 700;
        window = std::make_unique<COrvelleDlg>(options);
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        ASSERT_TRUE(WaitPumping([&] { return window->startupTicks >= 1; }));
        // The window started the client from this machine's settings; the test's client talks to
        // the fake server and reports to the window the same way.
        ServerThread.Shutdown();
        UpdateServerConfig config;
        config.host = "127.0.0.1";
        config.port = server.port();
        ASSERT_TRUE(ServerThread.Start(
            config, [this](uint64_t wParam) { return window->host().PostMessage(WM_SERVER_NOTIFY, wParam, 0); },
            [] { return UserSettings().ReadDword("Program", "LastCheckVersion"); }));
    }
    void TearDown() override
    {
        if (window && window->host().IsWindow())
            window->DestroyWindow();
        window.reset();
        ServerThread.Shutdown();
        SetWebAddressHandler(nullptr);
        UiTest::TearDown();
    }
    CSMessageDlg* OpenBox()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }
    // Posts the request and pumps until the client has served it and its report was handled.
    void Serve(int code)
    {
        const int before = ServerThread.ServedRequests();
        ASSERT_TRUE(ServerThread.PostRequest(code));
        ASSERT_TRUE(WaitPumping([&] { return ServerThread.ServedRequests() > before; }));
        PumpMessagesUntilIdle();
    }

    FakeServer server;
    std::unique_ptr<COrvelleDlg> window;
    std::vector<std::string> opened;
    bool refuseAddresses = false;
};

TEST_F(UpdateWindowTest, DecliningAnOfferStoresItAndTheNextRequestSendsIt)
{
    // The received text is shown as text, conversions and all.
    server.Reply(Frame(201, OfferPayload(912, u"Faster %s%n tools")));
    std::u16string shown;
    ScriptedResponder responder;
    responder.When([&] { return OpenBox() != nullptr; }, [&] {
        shown = OpenBox()->text;
        EXPECT_EQ(OpenBox()->buttonSet, kMessageButtonsYesNo);
        OpenBox()->EndDialog(kMessageNoId);
    });
    Serve(kVersionCheckRequest);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done(); }));
    EXPECT_NE(shown.find(u"9.12"), std::u16string::npos) << Utf16ToUtf8(shown);
    EXPECT_NE(shown.find(u"Faster %s%n tools"), std::u16string::npos) << Utf16ToUtf8(shown);
    EXPECT_EQ(UserSettings().ReadDword("Program", "LastCheckVersion"), 912u);
    EXPECT_TRUE(opened.empty());

    // The next request carries 912, and the same offer is not shown again.
    Serve(kVersionCheckRequest);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(SentDeclined(server.Requests()[0]), 810);
    EXPECT_EQ(SentDeclined(server.Requests()[1]), 912);
    EXPECT_EQ(OpenBox(), nullptr);

    // A newer one is; Yes opens the product page and keeps the declined version.
    server.Reply(Frame(201, OfferPayload(1000, u"")));
    responder.When([&] { return OpenBox() != nullptr; }, [&] {
        shown = OpenBox()->text;
        OpenBox()->EndDialog(kMessageYesId);
    });
    Serve(kVersionCheckRequest);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done(); }));
    EXPECT_NE(shown.find(u"10.00"), std::u16string::npos) << Utf16ToUtf8(shown);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], Utf16ToUtf8(Resources.Text(u"productpage")));
    EXPECT_EQ(UserSettings().ReadDword("Program", "LastCheckVersion"), 912u);

    // A desktop that cannot open the page: the user is told, and the offer stays open.
    refuseAddresses = true;
    server.Reply(Frame(201, OfferPayload(1001, u"")));
    std::vector<int> buttonSets;
    responder
        .When([&] { return OpenBox() != nullptr; },
              [&] {
                  buttonSets.push_back(OpenBox()->buttonSet);
                  OpenBox()->EndDialog(kMessageYesId);
              })
        .When([&] { return OpenBox() && OpenBox()->buttonSet == kMessageButtonsOk; }, [&] {
            buttonSets.push_back(OpenBox()->buttonSet);
            shown = OpenBox()->text;
            OpenBox()->EndDialog(1);
        });
    Serve(kVersionCheckRequest);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done(); }));
    EXPECT_EQ(buttonSets, (std::vector<int>{kMessageButtonsYesNo, kMessageButtonsOk}));
    EXPECT_NE(shown.find(Utf8ToUtf16(opened.back())), std::u16string::npos) << Utf16ToUtf8(shown);
    EXPECT_EQ(UserSettings().ReadDword("Program", "LastCheckVersion"), 912u);
}

TEST_F(UpdateWindowTest, ANoticeReachesTheAlbumAndExitJoinsABlockedRequest)
{
    server.Reply(Frame(205, NoticePayload(u"Headline", u"Message", u"https://example.org/")));
    Serve(kNoticeRequest);
    auto* album = dynamic_cast<CSAlbumPage*>(window->albumPage);
    ASSERT_NE(album, nullptr);
    ASSERT_TRUE(WaitPumping([&] { return album->hasServerNews; }));
    EXPECT_EQ(album->serverNews.headline, u"Headline");
    EXPECT_EQ(album->serverNews.message, u"Message");

    // A request waits on a server that never answers; closing the window stops and joins it.
    server.Reply({}, true);
    const size_t before = server.Requests().size();
    ASSERT_TRUE(ServerThread.PostRequest(kVersionCheckRequest));
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > before; }));
    window->DestroyWindow();
    EXPECT_FALSE(ServerThread.IsStarted());
    EXPECT_EQ(OpenBox(), nullptr);
}
}  // namespace update_client_test
