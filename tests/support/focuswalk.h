#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <QtTest>

// The keyboard's road through a window as a person follows it: where the
// focus is, by the caption a person reads, and where Tab takes it.
namespace FocusWalk {

// What a person reads for the widget that has the focus: its caption, a
// button's text, or its accessible name.
inline QString focusedCaption(QWidget* dialog)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return QStringLiteral("(none)");
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy() == focused)
            return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(focused))
        return button->text().remove(QLatin1Char('&'));
    return focused->accessibleName().isEmpty() ? QString::fromLatin1(focused->metaObject()->className())
                                               : focused->accessibleName();
}

// The captions the focus visits from where the window put it, pressing Tab
// steps times.
inline QStringList tabWalk(QWidget* dialog, int steps)
{
    dialog->activateWindow();
    if (!QTest::qWaitForWindowActive(dialog))
        return {QStringLiteral("(window not active)")};
    QStringList visited{focusedCaption(dialog)};
    for (int step = 0; step < steps && QApplication::focusWidget(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusedCaption(dialog);
    }
    return visited;
}

} // namespace FocusWalk
