/*
 * Draws each picture with QPainter on a small transparent pixmap and wraps it in an icon. make()
 * is the way in; it hands its arguments to draw(), which picks the strokes by shape and uses
 * drawCheck() for the two check box pictures. Colour and letter matter to the sheet alone, the
 * other shapes having fixed colours.
 */
#include "accessMonitoring/gui/journalicons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace JournalIcons {

namespace {

// Side of the square in pixels. The coordinates below are written for 16 and do not scale with it.
const int kSize = 16;

// Sets its own pen and brush and leaves them changed in the painter.
void drawCheck(QPainter& painter, const QRectF& box, bool checked)
{
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(box);
    if (!checked)
        return;
    painter.setPen(QPen(QColor(20, 110, 40), 1.6));
    // Left, bottom and right points of the tick, set in from the frame. For the box at 1.5, 1.5
    // with side 8 they are (3, 5.5), (5.1, 8) and (8.5, 3).
    painter.drawPolyline(QPolygonF({box.topLeft() + QPointF(1.5, box.height() / 2),
                                    QPointF(box.left() + box.width() * 0.45, box.bottom() - 1.5),
                                    box.topRight() + QPointF(-1, 1.5)}));
}

QPixmap draw(Shape shape, const QColor& colour, const QString& letter)
{
    QPixmap pixmap(kSize, kSize);
    // A new pixmap's content is undefined until filled; transparent lets the background show
    // around the shape.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // There is no default: a shape added to the enum without a case here comes out fully
    // transparent.
    switch (shape) {
    case Shape::Folder: {
        painter.setPen(QColor(150, 110, 20));
        painter.setBrush(QColor(240, 200, 90));
        QPainterPath path;
        path.moveTo(1.5, 3.5);
        path.lineTo(6.5, 3.5);
        path.lineTo(8, 5.5);
        path.lineTo(14.5, 5.5);
        path.lineTo(14.5, 13.5);
        path.lineTo(1.5, 13.5);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Shape::Sheet:
        // Outline, fill and letter are shades of one colour, so the caller must pass a valid one
        // for a sheet.
        painter.setPen(colour.darker(160));
        painter.setBrush(colour.lighter(170));
        painter.drawRect(QRectF(2.5, 1.5, 11, 13));
        painter.setPen(colour.darker(200));
        painter.setFont(QFont(QStringLiteral("Sans"), 7, QFont::Bold));
        painter.drawText(QRectF(2.5, 2, 11, 13), Qt::AlignCenter, letter);
        break;
    case Shape::Calendar:
        painter.setPen(QColor(70, 70, 90));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(1.5, 2.5, 13, 12));
        painter.setBrush(QColor(200, 60, 50));
        painter.drawRect(QRectF(1.5, 2.5, 13, 3));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(90, 90, 110));
        // Twelve day marks under the red strip. The last starts at x 3 + 9 = 12, y 7 + 5 = 12 and
        // ends at 13.6, inside the frame's 14.5.
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 4; ++column)
                painter.drawRect(QRectF(3 + column * 3, 7 + row * 2.5, 1.6, 1.6));
        }
        break;
    case Shape::User:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(60, 110, 170));
        painter.drawEllipse(QRectF(5, 1.5, 6, 6));
        painter.drawRoundedRect(QRectF(2.5, 8.5, 11, 6.5), 3, 3);
        break;
    case Shape::CheckAll:
        drawCheck(painter, QRectF(1.5, 1.5, 8, 8), true);
        // Drawn second, so its white fill covers the first box's corner where they overlap, from
        // 6.5 to 9.5.
        drawCheck(painter, QRectF(6.5, 6.5, 8, 8), true);
        break;
    case Shape::UncheckAll:
        drawCheck(painter, QRectF(1.5, 1.5, 8, 8), false);
        drawCheck(painter, QRectF(6.5, 6.5, 8, 8), false);
        break;
    case Shape::Window:
        painter.setPen(QColor(30, 60, 100));
        painter.setBrush(QColor(80, 130, 190));
        painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Sans"), 8, QFont::Bold));
        painter.drawText(QRectF(1.5, 1.5, 13, 13), Qt::AlignCenter, QStringLiteral("Z"));
        break;
    }
    return pixmap;
}

} // namespace

QIcon make(Shape shape, const QColor& colour, const QString& letter)
{
    return QIcon(draw(shape, colour, letter));
}

} // namespace JournalIcons
