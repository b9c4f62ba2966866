#include "output/mpo_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/safe_file.h"
#include "formats/codecs/raster_image.h"
#include "formats/image_codec.h"
#include "output/mpo_layout.h"

namespace {

bool WriterFail(std::string* error, const std::string& what)
{
    if (error)
        *error = what;
    return false;
}

}  // namespace

bool EncodeCroppedJpeg(const PixelBuffer* view, const RectI32& rect, std::vector<uint8_t>* out)
{
    if (!view || !view->data || !out || rect.left < 0 || rect.top < 0 || rect.right > view->width ||
        rect.bottom > view->height || rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ScopedPixelBuffer crop;
    if (!AllocBgra8Buffer(crop, w, h))
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(Bgra8PixelAddress(crop, 0, y), Bgra8PixelAddress(view, rect.left, rect.top + y),
                    static_cast<size_t>(w) * 4);
    CRasterImage image(kRasterJpeg);
    if (!RasterImageFromBuffer(crop, &image))
        return false;
    image.info.quality = kMpoJpegQuality;
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    if (!image.EncodeToMemory(&bytes, &length))
        return false;
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(bytes, &std::free);
    if (length <= 0)
        return false;
    out->assign(bytes, bytes + length);
    return true;
}

bool LoadMpoTemplate(const std::filesystem::path& path, MpoTemplate* out, std::string* error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return WriterFail(error, "the MP template " + path.string() + " cannot be read");
    uint8_t data[kMpoTemplateMaxBytes];
    const size_t n = std::fread(data, 1, sizeof data, file);
    std::fclose(file);
    return SplitMpoTemplate(data, n, out, error);
}

bool WriteMpoFile(const std::filesystem::path& path, const PixelBuffer* left, const PixelBuffer* right,
                  const StereoOffset& offset, const std::filesystem::path& templatePath, std::string* error)
{
    if (!left || !right || !left->data || !right->data || left->width != right->width ||
        left->height != right->height)
        return WriterFail(error, "the two views differ in size");
    const RectI32 leftRect = StereoOverlap(offset, left->width, left->height);
    const RectI32 rightRect{leftRect.left + offset.dx, leftRect.top + offset.dy, leftRect.right + offset.dx,
                            leftRect.bottom + offset.dy};
    if (leftRect.right <= leftRect.left || leftRect.bottom <= leftRect.top)
        return WriterFail(error, "the views do not overlap");
    std::vector<uint8_t> leftJpeg, rightJpeg;
    if (!EncodeCroppedJpeg(left, leftRect, &leftJpeg) || !EncodeCroppedJpeg(right, rightRect, &rightJpeg))
        return WriterFail(error, "a view could not be encoded");
    MpoTemplate layout;
    if (!LoadMpoTemplate(templatePath, &layout, error))
        return false;
    std::vector<uint8_t> file;
    if (!AssembleMpo(leftJpeg, rightJpeg, layout, &file, error))
        return false;
    std::string why;
    if (!WriteFileSafely(path, file.data(), file.size(), &why))
        return WriterFail(error, why.empty() ? "the file could not be written" : why);
    return true;
}
