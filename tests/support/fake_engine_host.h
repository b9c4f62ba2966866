// An EngineHost for tests: records every posted sprite message and the thread events it handed out.
#pragma once

#include <atomic>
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

class FakeEngineHost : public EngineHost {
public:
    FakeEngineHost() { InstallEngineHost(this); }
    ~FakeEngineHost() override { InstallEngineHost(nullptr); }

    int PostSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam,
                          CSprite* sender) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back({target, message, wParam, lParam, sender, std::this_thread::get_id()});
        return 1;
    }

    std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::make_shared<AutoResetEvent>());
        return events_.back();
    }

    bool IsMainWindowAlive() override { return windowAlive.load(); }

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
};

// A distinct address to stand for a sprite; never dereferenced by the engine.
inline CSprite* FakeSprite(int n = 1)
{
    static char storage[16];
    return reinterpret_cast<CSprite*>(storage + n);
}
