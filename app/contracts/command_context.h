// What an editor command's opener is handed: the document, history and page the command is for,
// and the page's seams a command may use. The editor's dispatcher (CEditorCommands in
// app/editor_commands.h) is built on it; openers are registered in the services (services.h).
//
// Threads: UI thread only; an opener runs inside the dispatch of a menu choice.
#pragma once

#include <functional>
#include <string>

class CAlgorithm;
class COVDoc;
class EditPageFace;
class HistoryStore;
struct PixelBuffer;

class EditorCommandContext {
public:
    // The page's document and history, and the page itself; each may be null (a menu opened
    // outside an editor page).
    COVDoc* doc = nullptr;
    HistoryStore* history = nullptr;
    EditPageFace* page = nullptr;

    // Seams to the page's other parts; each may be empty.
    std::function<void()> dropTool;
    // Stores the selection as a named mask (the masks panel); the default stores it in the
    // document's masks itself.
    std::function<bool(const char16_t* name)> storeDocMask;
    std::function<void(int command)> forwardToView;   // 16001..16998, 18001, 18002, 20001, 20002
    std::function<void(int button)> historyButton;    // 1 undo, 2 redo, 3 robot
    std::function<void()> inpaintSelection;          // smart erase
    std::function<void()> changed;                   // the document changed: redraw
    std::function<void()> closePage;                 // closes the page (later, never mid-message)
    std::function<void(const std::u16string& name)> storeLanguage;
    // Questions and messages; defaults show the program's boxes.
    std::function<bool(char16_t* buffer, int maximum, const char16_t* title, const char16_t* prompt)> askString;
    std::function<int(const char16_t* text, int icon, int buttons)> showMessage;
    // Runs an algorithm that reads the current layer and writes a new image, modally; true when it
    // finished (the result is then applied to the layer by the caller).
    std::function<bool(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* result, void* params,
                       const char16_t* label)> runAlgorithm;
};

// Opens a dialog, selects a tool or runs a main-window operation for one command.
using EditorCommandOpener = std::function<void(EditorCommandContext& commands)>;

// Runs an algorithm modally from the layer's pixels into a new image; true when it finished.
using EditorAlgorithmRunner = std::function<bool(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* result,
                                                 void* params, const char16_t* label)>;
