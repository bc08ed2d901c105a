#include "KevraWidgets/ToolLook/screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

QScreen* screenOf(const QWidget* window)
{
    // The widget's own screen is the primary one until it is placed; the
    // point it is placed at says better where it will show.
    if (QScreen* atPosition = QGuiApplication::screenAt(window->geometry().center()))
        return atPosition;
    return window->screen();
}

void fitNow(QWidget* window)
{
    const QScreen* screen = screenOf(window);
    if (!screen)
        return;
    // The frame a window manager adds stays on the screen too.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins decoration(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                              frame.bottom() - inner.bottom());
    const QRect placed = ScreenFit::fitted(frame, screen->availableGeometry());
    const QRect client = placed.marginsRemoved(decoration);
    if (client.size() != inner.size())
        window->resize(client.size());
    if (client.topLeft() != inner.topLeft())
        window->move(placed.topLeft());
}

class ShowWatcher : public QObject
{
public:
    explicit ShowWatcher(QWidget* window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            fitNow(static_cast<QWidget*>(watched));
        return false;
    }
};

} // namespace

namespace ScreenFit {

QRect fitted(const QRect& wanted, const QRect& available)
{
    QRect result(wanted.topLeft(), wanted.size().boundedTo(available.size()));
    if (result.right() > available.right())
        result.moveRight(available.right());
    if (result.bottom() > available.bottom())
        result.moveBottom(available.bottom());
    if (result.left() < available.left())
        result.moveLeft(available.left());
    if (result.top() < available.top())
        result.moveTop(available.top());
    return result;
}

void keepOnScreen(QWidget* window)
{
    fitNow(window);
    new ShowWatcher(window);
}

} // namespace ScreenFit
