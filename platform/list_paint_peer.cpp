#include "platform/list_paint_peer.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

struct ListPaintPeer::Image {
    QImage pixels;
};

ListPaintPeer::ListPaintPeer(int width, int height) : image_(std::make_unique<Image>())
{
    image_->pixels = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
}

ListPaintPeer::~ListPaintPeer() = default;

bool ListPaintPeer::Paint(const std::vector<std::u16string>& rows, int rowHeight, int scrollY)
{
    QImage& target = image_->pixels;
    if (target.isNull() || rowHeight <= 0)
        return false;
    QPainter painter(&target);
    painter.fillRect(target.rect(), Qt::black);
    QFont font(QStringLiteral("DejaVu Sans Condensed"));  // the toolkit's face
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(183, 183, 183));
    const int first = scrollY / rowHeight;
    for (int i = first; i < static_cast<int>(rows.size()); ++i) {
        const int top = i * rowHeight - scrollY;
        if (top >= target.height())
            break;
        const QRect band(0, top, target.width() - 2, rowHeight);
        painter.fillRect(band, QColor(0, 0, 0, 128));
        const std::u16string& text = rows[static_cast<size_t>(i)];
        painter.drawText(band.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    }
    return true;
}
