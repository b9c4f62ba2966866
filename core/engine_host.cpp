#include "core/engine_host.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace engine_host_detail {

// One installation of a host: calls in progress on it are counted so that replacing it can wait
// for them. A host installed twice in a row gets two installations; each is waited for on its own.
struct Installation {
    EngineHost* host = nullptr;
    int calls = 0;
};

}  // namespace engine_host_detail

namespace {

using engine_host_detail::Installation;

std::mutex installMutex;
std::condition_variable callEnded;
std::shared_ptr<Installation> installed;
int uninstallsWaiting = 0;

// Installations this thread is calling into (nested calls push one entry each): an uninstall made
// from inside a host call must not wait for itself.
thread_local std::vector<const Installation*> callsOfThisThread;

// Installs `host` in place of the current installation (only while that one is `expected`, when
// `onlyIfExpected`) and waits for the calls on the replaced one.
void Replace(EngineHost* host, bool onlyIfExpected, const EngineHost* expected)
{
    std::unique_lock<std::mutex> guard(installMutex);
    if (onlyIfExpected && (installed ? installed->host : nullptr) != expected)
        return;
    std::shared_ptr<Installation> replaced = std::move(installed);
    if (host) {
        installed = std::make_shared<Installation>();
        installed->host = host;
    }
    if (!replaced)
        return;
    const int own = static_cast<int>(std::count(callsOfThisThread.begin(), callsOfThisThread.end(), replaced.get()));
    ++uninstallsWaiting;
    callEnded.wait(guard, [&] { return replaced->calls <= own; });
    --uninstallsWaiting;
}

}  // namespace

EngineHost::~EngineHost()
{
    Replace(nullptr, true, this);
}

EngineHostCall::EngineHostCall()
{
    std::lock_guard<std::mutex> guard(installMutex);
    if (!installed)
        return;
    installation_ = installed;
    host_ = installation_->host;
    ++installation_->calls;
    callsOfThisThread.push_back(installation_.get());
}

EngineHostCall::~EngineHostCall()
{
    if (!installation_)
        return;
    std::lock_guard<std::mutex> guard(installMutex);
    auto own = std::find(callsOfThisThread.rbegin(), callsOfThisThread.rend(), installation_.get());
    if (own != callsOfThisThread.rend())
        callsOfThisThread.erase(std::next(own).base());
    if (--installation_->calls == 0)
        callEnded.notify_all();
}

void InstallEngineHost(EngineHost* host)
{
    Replace(host, false, nullptr);
}

EngineHostCall CurrentEngineHost()
{
    return EngineHostCall();
}

int EngineHostUninstallsWaiting()
{
    std::lock_guard<std::mutex> guard(installMutex);
    return uninstallsWaiting;
}

int PostEngineSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam, CSprite* sender)
{
    EngineHostCall host;
    return host ? host->PostSpriteMessage(target, message, wParam, lParam, sender) : 0;
}
