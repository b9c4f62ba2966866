// What the cut-out editor's two parameter pages share: the chroma-key page's
// (masking/blue_mask_param_page.h) and the inside/outside page's (masking/inout_param_page.h). Both
// build their buttons from the tool strips, label their controls from the text table, and map
// every alpha of a finished run through their mask-level curve (masking/mask_level_box.h).
//
// Threads: UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "platform/window_types.h"
#include "ui/button.h"
#include "ui/static_text.h"

// Cells of "inouttool.png".
constexpr int kInOutToolCell = 24;
constexpr uint32_t kTintGreen = 0x00C000;  // 0xRRGGBB
constexpr uint32_t kTintBlue = 0x0000FF;
constexpr uint32_t kTintRed = 0xC00000;

// A copy of a Bgra8 icon whose bottom-right 5 x 5 pixels (not the first or last column) move
// towards colour (0xRRGGBB) by their alpha, a fully transparent pixel counting as opaque.
bool TintIconCorner(const PixelBuffer* icon, uint32_t colour, PixelBuffer* out);
// A strip's cell, or null past its end.
const PixelBuffer* ParamStripCell(const ImageList& list, size_t index);
// Copies the image into the button (nothing for a missing image).
void SetParamButtonImage(CSButton* button, const PixelBuffer* image);
// Enables or greys a button.
void EnableParamButton(CSButton* button, bool enable);
// Makes a label with the text of key at rect and adds it to parent; false when it cannot be made.
bool AddParamText(CSprite* parent, CSStaticText* text, const RECT& rect, const char16_t* key);

struct AppServices;

// Fills the services' parameter page makers with this library's pages, unless one is set already.
void InstallParamPages(AppServices& services);
