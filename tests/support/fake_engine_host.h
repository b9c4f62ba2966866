// An EngineHost for tests: records every posted sprite message and the thread events it handed out.
// It installs itself for its lifetime. It is final on purpose: a derived host would still be
// installed while its own part is destroyed, racing with the workers that call it; tests change
// its behaviour through the hooks instead.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine_host.h"

struct PostedMessage {
    CSprite* target;
    int32_t message;
    int64_t wParam;
    int64_t lParam;
    CSprite* sender;
    std::thread::id thread;
};

class FakeEngineHost final : public EngineHost {
public:
    // Runs on the posting thread before the message is recorded, outside the host's lock.
    using PostHook = std::function<void(const PostedMessage&)>;

    FakeEngineHost() { InstallEngineHost(this); }
    ~FakeEngineHost() override { InstallEngineHost(nullptr); }

    int PostSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam,
                          CSprite* sender) override
    {
        const PostedMessage posted{target, message, wParam, lParam, sender, std::this_thread::get_id()};
        PostHook hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = onPost_;
        }
        if (hook)
            hook(posted);
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back(posted);
        return 1;
    }

    std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::make_shared<AutoResetEvent>());
        return events_.back();
    }

    bool IsMainWindowAlive() override { return windowAlive.load(); }

    void KeepUiAlive() override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = onKeepUiAlive_;
        }
        if (hook)
            hook();
    }

    void SetPostHook(PostHook hook)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        onPost_ = std::move(hook);
    }

    void SetKeepUiAliveHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        onKeepUiAlive_ = std::move(hook);
    }

    std::vector<PostedMessage> Messages()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }

    std::vector<std::shared_ptr<AutoResetEvent>> Events()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.clear();
    }

    std::atomic<bool> windowAlive{true};

private:
    std::mutex mutex_;
    std::vector<PostedMessage> messages_;
    std::vector<std::shared_ptr<AutoResetEvent>> events_;
    PostHook onPost_;
    std::function<void()> onKeepUiAlive_;
};

// A distinct address to stand for a sprite; never dereferenced by the engine.
inline CSprite* FakeSprite(int n = 1)
{
    static char storage[16];
    return reinterpret_cast<CSprite*>(storage + n);
}
