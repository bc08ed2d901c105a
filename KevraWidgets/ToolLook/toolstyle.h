#pragma once

#include <QProxyStyle>

// The style of the administration tools: the application's own, with the
// title of every group box given the width its text takes when painted.
// Fusion sizes the title by the ink of its glyphs, which can be a few pixels
// narrower, and clips the painted text to that: the last letter of a title
// such as "Настройки подключения" was cut off.
//
// Being the style every widget is polished by, it also keeps the title of
// every window and dialog whole in its title bar (TitleFit), message boxes
// and Qt's own dialogs included.
class ToolStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;

    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Puts ToolStyle over the application's style; called once by every tool
// before its first window.
void installToolStyle();
