// A QPainter drawing of list rows, for comparing the item list's frame time with the toolkit's
// peer: each visible row is a darkened band with its text, on black.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ListPaintPeer {
public:
    ListPaintPeer(int width, int height);
    ~ListPaintPeer();
    // Paints the rows visible at the scroll offset; false when the image could not be made.
    bool Paint(const std::vector<std::u16string>& rows, int rowHeight, int scrollY);

private:
    struct Image;
    std::unique_ptr<Image> image_;
};
