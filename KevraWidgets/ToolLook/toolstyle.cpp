#include "KevraWidgets/ToolLook/toolstyle.h"

#include <QApplication>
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

void installToolStyle()
{
    // A style of its own underneath: the application deletes the style it
    // replaces, which must not be the proxy's base.
    QApplication::setStyle(new ToolStyle(QStyleFactory::create(QApplication::style()->objectName())));
}
