// The plug-in run of the main window (see app/plugin_exchange.h for the host's side): opening the
// host's picture in a page, and writing the result back before the program ends. The cut-out page
// for the host's picture comes from the services' pluginMaskPageOpener.
//
// Threads: UI thread only.
#pragma once

#include "app/plugin_exchange.h"
#include "core/pixel_buffer.h"

class CMaskPage;
class EditPageFace;
struct AppServices;

// Reads the main window's exchange file into *image (Bgra16) and deletes the file; sets the
// window's PSD write-back flag for a 3-channel picture in modes 2 and 3. False (file kept, reason
// logged and, when asked, in *failure) when there is no main window or the file cannot be read;
// the window then notes that the run is to end with exit code 1.
bool ReadPluginExchangeFile(PixelBuffer* image, ExchangeReadFailure* failure = nullptr);
// Writes image back to the exchange file and ends the program (exit code 0). When it cannot be
// written, the user is told the file and why (what lies at its name now, a folder that takes no new
// file, or the system's reason), the program goes on and the result is false.
bool WritePluginExchangeFile(const PixelBuffer* image);
// Writes image as a layered PSD file beside the exchange file (its path followed by ".24bit.psd")
// and ends the program; on failure told as above, the program goes on, false.
bool WritePluginPsd(const PixelBuffer* image);
// Mode 1: the exchange picture as the one layer ("pluginLayer") of a new host editor page. When
// the file cannot be read, a message names it and says why: no such file, not allowed to read,
// reading failed (with the system's reason), not a file, no picture of the host's kind, cut short,
// too large, or no memory.
void OpenPluginLayer();
// Modes 2 and 3: the exchange picture in a cut-out page of kind mode - 2, through the services'
// pluginMaskPageOpener. A file that cannot be read is told as in mode 1; "unexpect" when no page
// could be opened.
void OpenPluginMaskPage();
// What a confirmed cut-out does in plug-in mode, given the page's result image: no image, or
// nothing cut away (every alpha 0xFFFF), ends the program without writing; otherwise the result is
// written (the PSD file when the flag is set, else the exchange file) and the program ends. 1 when
// the program ends, 0 when the write failed and the page stays.
int FinishPluginCutout(const PixelBuffer* result);
// The page's hand-back to the host: its picture (the base layer, or all layers composited when
// there are more) written through WritePluginExchangeFile. False when it was not written (the
// user was told why).
bool ApplyPageToHost(EditPageFace* page);
// The cut-out page's result callback in plug-in mode: FinishPluginCutout with the page's image.
int OnPluginMaskDone(CMaskPage* page);
// Fills the services' plug-in parts: ApplyPageToHost as the editor pages' hand-back, the opening
// of the host's picture at start-up (mode 1 OpenPluginLayer, modes 2 and 3 OpenPluginMaskPage)
// and, unless one is there already, the cut-out pages as the plug-in modes' page opener
// (OnPluginMaskDone as their callback).
void InstallPluginModeHooks(AppServices& services);
