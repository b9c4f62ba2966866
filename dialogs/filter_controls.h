// Pieces the restoration and sharpening dialogs share: sliders set up from a table, a slider's
// contribution to a block, radio buttons shown from a value, and a one-shot timer that reaches a
// dialog as a sprite message.
//
// Threads: UI thread, except the timer's waiting thread, which only posts its message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "dialogs/dialog_helpers.h"
#include "ui/check_box.h"
#include "ui/dialog_sprite.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

struct FilterSliderSpec {
    int id, minimum, maximum, start, divisor;
    const char16_t* unit;
};

// Sets up one slider and renders its label; false when the template has no such slider.
inline bool SetFilterSlider(CDialogSprite* dialog, int id, int minimum, int maximum, int start, int divisor = 1,
                            const char16_t* unit = nullptr)
{
    CSliderSprite* slider = DialogSlider(dialog, id);
    if (!slider)
        return false;
    slider->SetRange(minimum, maximum, start, divisor, unit);
    slider->UpdateValueText();
    slider->dirty = 1;
    return true;
}

// Sets up every slider of the table; false when one is missing from the template.
template <size_t N>
bool SetUpFilterSliders(CDialogSprite* dialog, const FilterSliderSpec (&specs)[N])
{
    for (const FilterSliderSpec& s : specs)
        if (!SetFilterSlider(dialog, s.id, s.minimum, s.maximum, s.start, s.divisor, s.unit))
            return false;
    return true;
}

// int(value / divisor) of a slider (the divisor the caller names); 0 for a missing slider.
inline int FilterSliderField(CDialogSprite* dialog, int id, int divisor = 1)
{
    CSliderSprite* slider = DialogSlider(dialog, id);
    return slider ? slider->Value() / divisor : 0;
}

// Shows a radio button (or check box) on or off.
inline void ShowChecked(CDialogSprite* dialog, int id, bool on)
{
    if (auto* box = dynamic_cast<CSCheckBox*>(dialog->GetControl(id))) {
        box->checked = on ? 1 : 0;
        box->dirty = 1;
    }
}

// Enables or disables a template control.
inline void EnableControl(CDialogSprite* dialog, int id, bool on)
{
    if (auto* control = dynamic_cast<CMessageSprite*>(dialog->GetControl(id))) {
        control->enabled = on ? 1 : 0;
        control->dirty = 1;
    }
}

// Posts one sprite message to its target after a delay unless stopped first. The message is
// delivered by the target's window like any other, so a target that is gone by then gets nothing.
class OneShotTimer {
public:
    OneShotTimer() = default;
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;
    ~OneShotTimer() { Stop(); }

    void Start(CSprite* target, int32_t message, int delayMs)
    {
        Stop();
        stopped_ = false;
        thread_ = std::thread([this, target, message, delayMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wake_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopped_; }))
                PostSpriteMessage(target, message, 0, 0, nullptr);
        });
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};
