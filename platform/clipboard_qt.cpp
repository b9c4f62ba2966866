#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

bool PutClipboardText(std::u16string_view text)
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard)
        return false;
    clipboard->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Clipboard);
    return true;
}

bool ReadClipboardText(std::u16string* out)
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard || !out)
        return false;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return false;
    const QString text = data->text();
    out->assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
    return true;
}

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <climits>
#include <cstdlib>
#include <cstring>

#ifdef DV_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "core/algorithm.h"
#include "core/text16.h"
#include "platform/file_list_text.h"

namespace {

const QString kUriListType = QStringLiteral("text/uri-list");
const QString kGnomeCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCutSelectionType = QStringLiteral("application/x-kde-cutselection");

QClipboard* SystemClipboard()
{
    return qGuiApp ? QGuiApplication::clipboard() : nullptr;
}

const QMimeData* OfferedData()
{
    QClipboard* clipboard = SystemClipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

// Picture types the platform decodes, best first; "image/bmp" is read by our own code.
QStringList DecodableImageTypes(const QMimeData* data)
{
    QStringList found;
    if (!data)
        return found;
    const QStringList formats = data->formats();
    if (formats.contains(QStringLiteral("image/png")))
        found << QStringLiteral("image/png");
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& format : formats)
        if (format.startsWith(QStringLiteral("image/")) && format != QStringLiteral("image/bmp") &&
            format != QStringLiteral("image/png") && readable.contains(format.toLatin1()))
            found << format;
    return found;
}

}  // namespace

namespace {

// A picture this program offers: the pixels are kept as given; the PNG and BMP files are made
// when the first reader asks for them.
class OwnImageData : public QMimeData {
public:
    OwnImageData(std::vector<uint8_t>&& bgra, int width, int height, MakeBmpFile makeBmp)
        : pixels(std::move(bgra)), width(width), height(height), makeBmp_(std::move(makeBmp))
    {
    }
    QStringList formats() const override
    {
        QStringList types{QStringLiteral("image/png")};
        if (makeBmp_)
            types << QStringLiteral("image/bmp");
        return types;
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

    std::vector<uint8_t> pixels;
    int width;
    int height;

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type == QStringLiteral("image/png")) {
            if (png_.isEmpty())
                png_ = EncodePng();
            return png_;
        }
        if (type == QStringLiteral("image/bmp") && makeBmp_) {
            if (bmp_.isEmpty()) {
                const std::string file = makeBmp_(pixels.data(), width, height);
                bmp_ = QByteArray(file.data(), static_cast<qsizetype>(file.size()));
            }
            return bmp_;
        }
        return {};
    }

private:
    QByteArray EncodePng() const
    {
        // Format_ARGB32 holds straight alpha in native 32-bit words: B, G, R, A bytes on this machine.
        const QImage image(pixels.data(), width, height, width * 4, QImage::Format_ARGB32);
        QByteArray png;
        QBuffer buffer(&png);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return {};
        return png;
    }

    MakeBmpFile makeBmp_;
    mutable QByteArray png_;
    mutable QByteArray bmp_;
};

}  // namespace

bool PutClipboardImage(const uint8_t* bgra, int width, int height, MakeBmpFile makeBmp)
{
    if (!bgra || width <= 0 || height <= 0)
        return false;
    std::vector<uint8_t> pixels;
    try {
        pixels.assign(bgra, bgra + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A photo's copy is a hundred megabytes: huge pages spare most of its page faults.
    AdviseTransparentHugePages(pixels.data(), pixels.size());
    return PutClipboardImage(std::move(pixels), width, height, std::move(makeBmp));
}

bool PutClipboardImage(std::vector<uint8_t>&& bgra, int width, int height, MakeBmpFile makeBmp)
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard || width <= 0 || height <= 0 ||
        bgra.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return false;
    OwnImageData* data = nullptr;
    try {
        data = new OwnImageData(std::move(bgra), width, height, std::move(makeBmp));
    } catch (const std::bad_alloc&) {
        return false;
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // The X server may refuse the selection (a request older than the current owner's claim).
    return clipboard->ownsClipboard() || clipboard->mimeData(QClipboard::Clipboard) == data;
}

const uint8_t* OwnClipboardImage(int* width, int* height)
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return nullptr;
    const auto* data = dynamic_cast<const OwnImageData*>(clipboard->mimeData(QClipboard::Clipboard));
    if (!data || data->pixels.empty())
        return nullptr;
    *width = data->width;
    *height = data->height;
    return data->pixels.data();
}

bool ReadClipboardMime(const char* mimeType, std::string* out)
{
    const QMimeData* data = OfferedData();
    const QString type = QString::fromLatin1(mimeType);
    if (!data || !out || !data->hasFormat(type))
        return false;
    const QByteArray bytes = data->data(type);
    // A photo's bitmap is a hundred megabytes: its fresh memory asks for huge pages before the copy
    // first touches it.
    out->clear();
    out->reserve(static_cast<size_t>(bytes.size()));
    AdviseTransparentHugePages(out->data(), out->capacity());
    out->assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

size_t ClipboardMimeSize(const char* mimeType)
{
    const QMimeData* data = OfferedData();
    const QString type = QString::fromLatin1(mimeType);
    return data && data->hasFormat(type) ? static_cast<size_t>(data->data(type).size()) : 0;
}

bool ReadClipboardDecodedImage(std::vector<uint8_t>* bgra, int* width, int* height)
{
    const QMimeData* data = OfferedData();
    for (const QString& type : DecodableImageTypes(data)) {
        QImage image;
        if (!image.loadFromData(data->data(type)) || image.isNull())
            continue;
        image = image.convertToFormat(QImage::Format_ARGB32);
        const size_t rowBytes = static_cast<size_t>(image.width()) * 4;
        bgra->resize(rowBytes * static_cast<size_t>(image.height()));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(bgra->data() + rowBytes * static_cast<size_t>(y), image.constScanLine(y), rowBytes);
        *width = image.width();
        *height = image.height();
        return true;
    }
    return false;
}

bool ClipboardDecodedImageSize(int* width, int* height)
{
    const QMimeData* data = OfferedData();
    for (const QString& type : DecodableImageTypes(data)) {
        QByteArray bytes = data->data(type);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.width() > 0 && size.height() > 0) {
            *width = size.width();
            *height = size.height();
            return true;
        }
    }
    return false;
}

bool ReadClipboardFilePaths(std::vector<std::u16string>* paths)
{
    const QMimeData* data = OfferedData();
    if (!data || !paths)
        return false;
    std::vector<std::string> local;
    bool cut = false;
    if (data->hasFormat(kUriListType)) {
        const QByteArray text = data->data(kUriListType);
        local = ParseUriList(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } else if (data->hasFormat(kGnomeCopiedFilesType)) {
        const QByteArray text = data->data(kGnomeCopiedFilesType);
        if (!ParseCopiedFiles(std::string_view(text.constData(), static_cast<size_t>(text.size())), &cut, &local))
            return false;
    } else {
        return false;
    }
    paths->clear();
    for (const std::string& path : local)
        paths->push_back(PathBytesToUtf16(path));
    return true;
}

bool PutClipboardFileList(const std::vector<std::u16string>& paths, bool cut)
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard || paths.empty())
        return false;
    std::vector<std::string> local;
    for (const std::u16string& path : paths)
        local.push_back(PathBytesFromUtf16(path));
    const std::string uriList = MakeUriList(local);
    const std::string copied = MakeCopiedFiles(local, cut);
    auto* data = new QMimeData;
    data->setData(kUriListType, QByteArray(uriList.data(), static_cast<qsizetype>(uriList.size())));
    data->setData(kGnomeCopiedFilesType, QByteArray(copied.data(), static_cast<qsizetype>(copied.size())));
    data->setData(kKdeCutSelectionType, QByteArray(cut ? "1" : "0"));
    clipboard->setMimeData(data, QClipboard::Clipboard);
    return clipboard->ownsClipboard() || clipboard->mimeData(QClipboard::Clipboard) == data;
}

int ReadClipboardDropEffect()
{
    const QMimeData* data = OfferedData();
    if (!data)
        return 0;
    if (data->hasFormat(kGnomeCopiedFilesType)) {
        const QByteArray text = data->data(kGnomeCopiedFilesType);
        bool cut = false;
        std::vector<std::string> ignored;
        if (ParseCopiedFiles(std::string_view(text.constData(), static_cast<size_t>(text.size())), &cut, &ignored))
            return cut ? 2 : 1;
    }
    if (data->hasFormat(kKdeCutSelectionType))
        return data->data(kKdeCutSelectionType).startsWith('1') ? 2 : 1;
    return 0;
}

void EmptyClipboard()
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return;
#ifdef DV_HAVE_XCB
    // Another program's offer: the toolkit would give the selection up with the time of the last
    // event it saw, and the X server ignores that when the other program took the selection later.
    // "Now" is never too early.
    auto* x11 = QGuiApplication::platformName() == QStringLiteral("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    if (!clipboard->ownsClipboard() && x11 && x11->connection()) {
        xcb_connection_t* connection = x11->connection();
        static const char kName[] = "CLIPBOARD";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
        if (atom) {
            xcb_set_selection_owner(connection, XCB_NONE, atom->atom, XCB_CURRENT_TIME);
            xcb_flush(connection);
            std::free(atom);
            return;
        }
    }
#endif
    clipboard->clear(QClipboard::Clipboard);
}
