#include "KevraWidgets/ToolLook/screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTimer>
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

// The frame a window manager adds around the window.
QMargins decorationOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

void fitNow(QWidget* window)
{
    const QScreen* screen = screenOf(window);
    if (!screen)
        return;
    // The frame a window manager adds stays on the screen too.
    const QRect inner = window->geometry();
    const QMargins decoration = decorationOf(window);
    const QRect placed = ScreenFit::fitted(window->frameGeometry(), screen->availableGeometry());
    const QRect client = placed.marginsRemoved(decoration);
    if (client.size() != inner.size())
        window->resize(client.size());
    if (client.topLeft() != inner.topLeft())
        window->move(placed.topLeft());
}

// A window manager frames a window only once it is mapped, after the show:
// fitted at the show as if it had no frame, a window as wide as the screen
// then has its frame's right edge past it. No event says that the frame
// came; the window learns it at its next move, resize or paint, and is then
// fitted again, after the event. A move or a resize of the person's own,
// which leaves the frame as it is, is left alone.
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
        if (watched != parent())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            m_fittedDecoration = decorationOf(window);
            fitNow(window);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
            if (window->isVisible() && decorationOf(window) != m_fittedDecoration) {
                m_fittedDecoration = decorationOf(window);
                QTimer::singleShot(0, window, [window] { fitNow(window); });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QMargins m_fittedDecoration;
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
