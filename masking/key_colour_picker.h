// The chroma-key page's key-colour picker (CColorPicker): a cut-out tool that picks the key from
// the reference picture.
//
// Threads: UI thread.
#pragma once

#include "masking/cutout_page.h"
#include "masking/mask_tool.h"

// A left press inside the picture posts the image point to the page (message 10133).
class CColorPicker : public CMaskTool {
public:
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    void Deactivate(CMaskTool* next) override;

    // The page the picked points go to.
    void SetPage(CCutoutPage* owner) { page = owner; }
    // The view mode to go back to when the picker is left.
    int RememberedMode() const { return rememberedMode; }
    void RememberMode(int mode) { rememberedMode = mode; }

private:
    CCutoutPage* page = nullptr;
    int rememberedMode = 1;
};
