// The main window as the pages and the plug-in folders see it: the current editor page, the album,
// opening a document copy and closing a tab. The main window implements it; MainShell() finds it
// while it exists.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <string>

class COVDoc;
class CSTabPage;
class EditPageFace;

class ShellFace {
public:
    // The current tab's editor page; null when the current tab is not an editor page.
    virtual EditPageFace* ActiveEditPage() = 0;
    // The album's tab; null in a host plug-in mode, which has none.
    virtual CSTabPage* Album() = 0;
    // Opens a copy of a document in memory that no file holds yet (a merge, a pasted picture) in a
    // new editor page named after path, which only proposes a name: a file there is not the page's,
    // and nothing replaces it without asking. The page's metadata is that of recordSource, the photo
    // it was made from (empty: none). The page is unsaved: closing it or the program asks to save
    // it. A failure is told to the user and adds nothing.
    virtual void OpenCopy(const std::u16string& path, const COVDoc* doc, const std::filesystem::path& recordSource) = 0;
    // Whether page is one of the window's tabs (a page may have gone since it was remembered).
    virtual bool HoldsPage(const CSTabPage* page) = 0;
    // Closes a page as the window does: an editor page asks its own question first (false: the
    // user kept it); the album is never removed (true). The page may be deleted here.
    virtual bool ClosePage(CSTabPage* page) = 0;
    // Closes a page as the tab strip's close button does (the strip's own closer when it has one,
    // else ClosePage). The page may be deleted here.
    virtual bool CloseTab(CSTabPage* page) = 0;

protected:
    ShellFace() = default;
    ~ShellFace() = default;
};

// The main window while it exists (it registers itself); null otherwise.
ShellFace* MainShell();
// Called by the main window as it is made (itself) and as it goes (null).
void SetMainShell(ShellFace* shell);
