#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstring>
#include <mutex>

#include "platform/text_renderer.h"

namespace {

// Fonts of the classic desktop design and the face they become here. The dialogs are laid out for
// the design's widths; of the faces Debian offers, DejaVu Sans Condensed comes closest to them
// (the texts of the text table come out about 6 % wider, where DejaVu Sans is 17 % wider), with
// the same tall lower case, so labels keep to the room the layouts give them.
QString MappedFace(const std::u16string& face)
{
    if (face.empty() || face == u"Tahoma" || face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2")
        return QStringLiteral("DejaVu Sans Condensed");
    return QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size()));
}

class QtTextRenderer : public TextRenderer {
public:
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const QFont& qfont = FontFor(font);
        const QFontMetrics metrics(qfont);
        const QString qtext = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        *width = metrics.horizontalAdvance(qtext);
        *height = metrics.height();
        return true;
    }

    bool Draw(const TextFont& font, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        if (width <= 0 || height <= 0)
            return false;
        std::lock_guard<std::mutex> hold(mutex_);
        QImage image(width, height, QImage::Format_Grayscale8);
        if (image.isNull())
            return false;
        image.fill(0);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::TextAntialiasing, font.antialias);
            painter.setFont(FontFor(font));
            painter.setPen(Qt::white);
            const QFontMetrics metrics(painter.font());
            painter.drawText(0, metrics.ascent(), QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(coverage + static_cast<size_t>(y) * width, image.constScanLine(y), width);
        return true;
    }

private:
    // A GDI cell height becomes the largest pixel size whose line height fits in it.
    const QFont& FontFor(const TextFont& font)
    {
        if (hasFont_ && font == cachedFor_)
            return cached_;
        QFont qfont(MappedFace(font.face));
        qfont.setStyleStrategy(static_cast<QFont::StyleStrategy>(
            font.antialias ? QFont::PreferAntialias | QFont::NoSubpixelAntialias : QFont::NoAntialias));
        qfont.setHintingPreference(QFont::PreferNoHinting);
        qfont.setWeight(font.weight >= 700 ? QFont::Bold : QFont::Normal);
        qfont.setItalic(font.italic);
        qfont.setUnderline(font.underline);
        int pixelSize = font.size > 0 ? font.size : 14;
        const int cell = pixelSize;
        for (; pixelSize > 1; --pixelSize) {
            qfont.setPixelSize(pixelSize);
            if (QFontMetrics(qfont).height() <= cell)
                break;
        }
        qfont.setPixelSize(pixelSize);
        cached_ = qfont;
        cachedFor_ = font;
        hasFont_ = true;
        return cached_;
    }

    std::mutex mutex_;
    QFont cached_;
    TextFont cachedFor_;
    bool hasFont_ = false;
};

}  // namespace

TextRenderer& SystemTextRenderer()
{
    static QtTextRenderer renderer;
    return renderer;
}
