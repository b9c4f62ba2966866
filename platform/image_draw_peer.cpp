#include "platform/image_draw_peer.h"

#include <QImage>
#include <QPainter>

bool DrawImageRectSmooth(const PixelBuffer* image, RECT from, PixelBuffer* target, RECT to)
{
    if (!image || !image->data || !target || !target->data || IsRectEmpty(from) || IsRectEmpty(to))
        return false;
    const QImage source(image->data, image->width, image->height, static_cast<qsizetype>(image->width) * 4,
                        QImage::Format_ARGB32_Premultiplied);
    QImage canvas(target->data, target->width, target->height, static_cast<qsizetype>(target->width) * 4,
                  QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(to.left, to.top, to.right - to.left, to.bottom - to.top), source,
                      QRectF(from.left, from.top, from.right - from.left, from.bottom - from.top));
    return painter.end();
}
