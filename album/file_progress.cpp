#include "album/file_progress.h"

#include <chrono>
#include <functional>
#include <string>

#include "album/album_prompts.h"
#include "platform/ui_application.h"
#include "ui/dialog_sprite.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

// The progress template: a title and a bar (its OK and Cancel are hidden).
constexpr int kFileProgressTemplateId = 160;
constexpr int32_t SM_FILE_PROGRESS_START = 11030;
constexpr int kDialogWidth = 300;
constexpr int kDialogHeight = 70;
constexpr RECT kBarRect{10, 40, 290, 60};
// The window is given its events at most this often while files are written.
constexpr auto kPumpInterval = std::chrono::milliseconds(40);

class CFileProgressDlg final : public CDialogSprite {
public:
    CFileProgressDlg(bool move, std::function<void()> work) : move_(move), work_(std::move(work)) {}

    bool OnInitDialog() override
    {
        const RECT r = rect.Load();
        SetRect((r.left + r.right) / 2 - kDialogWidth / 2, (r.top + r.bottom) / 2 - kDialogHeight / 2, kDialogWidth,
                kDialogHeight);
        width = kDialogWidth;
        height = kDialogHeight;
        closeButton.SetRect(kDialogWidth - 27, 7, 20, 20);
        HideControl(1);
        HideControl(2);
        ShowCount();
        // The work starts from the dialog's own loop, once it is open.
        return PostSpriteMessage(this, SM_FILE_PROGRESS_START, 0, 0) != 0;
    }

    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (message && message->message == SM_FILE_PROGRESS_START && message->target == this) {
            if (!started_) {
                started_ = true;
                work_();
                if (EndCode() == 0)
                    EndDialog(1);
            }
            return 1;
        }
        return CDialogSprite::OnSpriteMessage(message);
    }

    // Takes the count and lets the window handle what waits; false once the user stopped it.
    bool Step(int done, int total)
    {
        done_ = done;
        total_ = total;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPump_ >= kPumpInterval) {
            lastPump_ = now;
            ShowCount();
            dirty = 1;
            ProcessPendingMessages();
        }
        return EndCode() == 0;
    }

    bool Draw(DWORD now) override
    {
        if (!CDialogSprite::Draw(now))
            return false;
        const int length = kBarRect.right - kBarRect.left;
        const int filled = total_ > 0 ? static_cast<int>(int64_t{done_} * length / total_) : 0;
        RECT whole = kBarRect;
        FillRectBlend(&backBuffer, &whole, 0x000000, 255);
        RECT part{kBarRect.left, kBarRect.top, kBarRect.left + filled, kBarRect.bottom};
        FillRectBlend(&backBuffer, &part, 0x909090, 255);
        return true;
    }

private:
    void ShowCount()
    {
        const char16_t* key = move_ ? u"fileop_moving" : u"fileop_copying";
        const char16_t* format = Resources.Text(key);
        if (!format)
            format = move_ ? u"Moving: %d of %d" : u"Copying: %d of %d";
        const std::u16string text = FormatText(format, {done_, total_});
        SetTitle(text.c_str(), false);
    }

    bool move_;
    std::function<void()> work_;
    bool started_ = false;
    int done_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point lastPump_{};
};

// Answers as the program's message boxes and reports the progress to the dialog.
class ProgressAnswers final : public FileOperationResponder {
public:
    ProgressAnswers(FileOperationResponder* answers, CFileProgressDlg* dialog) : answers_(answers), dialog_(dialog) {}
    ReplaceAnswer AskReplace(const std::filesystem::path& source, const std::filesystem::path& target) override
    {
        return answers_->AskReplace(source, target);
    }
    void ReportError(const std::filesystem::path& item, const char16_t* key, const std::string& detail) override
    {
        answers_->ReportError(item, key, detail);
    }
    bool Proceed(int done, int total) override
    {
        return answers_->Proceed(done, total) && dialog_->Step(done, total);
    }

private:
    FileOperationResponder* answers_;
    CFileProgressDlg* dialog_;
};

bool WorthShowing(const std::vector<std::filesystem::path>& items)
{
    if (items.size() >= kFileProgressMinItems)
        return true;
    for (const std::filesystem::path& item : items) {
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(item, error)))
            return true;
    }
    return false;
}

}  // namespace

FileOperationResult TransferFilesShowingProgress(const std::vector<std::filesystem::path>& items,
                                                 const std::filesystem::path& folder, bool move,
                                                 FileOperationResponder* responder)
{
    const auto run = [&](FileOperationResponder* answers) {
        return move ? MoveFiles(items, folder, answers) : CopyFiles(items, folder, answers);
    };
    if (responder != MessageBoxResponder() || !WorthShowing(items) || !CurrentRenderWindow.created.load())
        return run(responder);
    FileOperationResult result;
    bool ran = false;
    ProgressAnswers* answers = nullptr;
    CFileProgressDlg dialog(move, [&] {
        ran = true;
        result = run(answers);
    });
    ProgressAnswers progress(responder, &dialog);
    answers = &progress;
    RECT centred{0, 0, 0, 0};
    const int code = dialog.Create(kFileProgressTemplateId, &centred) ? dialog.DoModal() : 0;
    if (ran)
        return result;
    // Stopped before the first file: nothing was done. A dialog that could not be shown leaves
    // the work to be done without it.
    if (code == 2) {
        result.cancelled = true;
        return result;
    }
    return run(responder);
}
