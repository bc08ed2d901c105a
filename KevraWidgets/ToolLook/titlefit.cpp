#include "KevraWidgets/ToolLook/titlefit.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QWidget>
#include <QtMath>

namespace TitleFit {

// The title-bar font is the window manager's own and out of Qt's reach. Qt's
// name for it is the nearest guess; most window managers draw titles in bold,
// which is never narrower than the regular face.
int neededWidth(const QString& title)
{
    if (title.isEmpty())
        return 0;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    // Rounded up: a title a fraction of a pixel wider than its room is
    // elided.
    return qCeil(QFontMetricsF(font).horizontalAdvance(title)) + kFrameReserve;
}

bool hasTitleBar(const QWidget* widget)
{
    if (!widget->isWindow() || widget->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

void keepTitleWhole(QWidget* window)
{
    if (!hasTitleBar(window))
        return;
    int needed = neededWidth(window->windowTitle());
    if (const QScreen* screen = window->screen()) {
        const int frame = window->frameGeometry().width() - window->width();
        needed = qMin(needed, screen->availableGeometry().width() - frame);
    }
    if (window->minimumWidth() >= needed)
        return;
    // A message box fixes its size to its text each time it is shown: the
    // fixed width grows with the minimum.
    if (window->maximumWidth() < needed)
        window->setMaximumWidth(needed);
    window->setMinimumWidth(needed);
}

} // namespace TitleFit
