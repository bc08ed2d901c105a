#include "KevraWidgets/ToolLook/toolstyle.h"

#include "KevraWidgets/ToolLook/titlefit.h"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

QRect ToolStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || subControl != SC_GroupBoxLabel || !box || box->text.isEmpty())
        return rect;
    const int painted = box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width();
    const int missing = qMin(painted - rect.width(), box->rect.width() - rect.width());
    if (missing <= 0)
        return rect;
    // Grown away from the edge the title keeps.
    const Qt::Alignment alignment = QStyle::visualAlignment(box->direction, box->textAlignment);
    if (alignment & Qt::AlignRight)
        rect.setLeft(rect.left() - missing);
    else if (alignment & Qt::AlignHCenter)
        rect.adjust(-missing / 2, 0, missing - missing / 2, 0);
    else
        rect.setRight(rect.right() + missing);
    return rect.intersected(box->rect);
}

void ToolStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (TitleFit::hasTitleBar(widget))
        widget->installEventFilter(this);
}

void ToolStyle::unpolish(QWidget* widget)
{
    widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

// Shown: the title and the size are the window's own by now. Resized: a
// message box sets its size in its own show handling, after this filter has
// seen the show, and again whenever its text changes.
bool ToolStyle::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::WindowTitleChange:
        if (watched->isWidgetType())
            TitleFit::keepTitleWhole(static_cast<QWidget*>(watched));
        break;
    default:
        break;
    }
    return QProxyStyle::eventFilter(watched, event);
}

void installToolStyle()
{
    // A style of its own underneath: the application deletes the style it
    // replaces, which must not be the proxy's base.
    QApplication::setStyle(new ToolStyle(QStyleFactory::create(QApplication::style()->objectName())));
}
