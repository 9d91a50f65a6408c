#include "desktop/ApplicationIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QPixmap>
#include <array>

// A strip of film with a play mark: drawn rather than stored, so every size is sharp. A picture
// rather than a pixmap, so that it is drawn without a display too.
QImage ApplicationIconPicture(int size)
{
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal unit = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x3a, 0x68));
    painter.drawRoundedRect(QRectF(0.5 * unit, 1.5 * unit, 15 * unit, 13 * unit), 1.5 * unit, 1.5 * unit);

    painter.setBrush(QColor(0xf2, 0xf2, 0xf2));
    for (int hole = 0; hole < 4; ++hole) {
        const qreal x = (1.5 + 3.5 * hole) * unit;
        painter.drawRect(QRectF(x, 2.5 * unit, 2 * unit, 1.2 * unit));
        painter.drawRect(QRectF(x, 12.3 * unit, 2 * unit, 1.2 * unit));
    }

    QPainterPath play;
    play.moveTo(6 * unit, 5 * unit);
    play.lineTo(11.5 * unit, 8 * unit);
    play.lineTo(6 * unit, 11 * unit);
    play.closeSubpath();
    painter.setBrush(QColor(0xff, 0xb3, 0x1a));
    painter.drawPath(play);
    painter.end();
    return picture;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : std::array{48, 32, 16})
        icon.addPixmap(QPixmap::fromImage(ApplicationIconPicture(size)));
    return icon;
}
