#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QtTest>

#include <functional>

// Answers the modal dialogs, message boxes and popup menus that the code
// under test opens and waits on. Each one that shows is handed to the next
// queued answer as soon as the event loop it blocks in runs; one that no
// answer awaits is closed (a dialog rejected, a menu dismissed) so that a
// test never hangs, and counted as unexpected. Every one is recorded: its
// class, then its window title, a message box's text or a menu's entries.
// Needs the test to link Qt5::Widgets.
class DialogWatcher : public QObject
{
public:
    using Answer = std::function<void(QWidget*)>;

    DialogWatcher() { qApp->installEventFilter(this); }
    ~DialogWatcher() override { qApp->removeEventFilter(this); }

    void answerNext(Answer answer) { m_answers.enqueue(std::move(answer)); }

    // Answers that no window has taken yet.
    int pendingAnswers() const { return m_answers.size(); }
    int unexpected() const { return m_unexpected; }
    QStringList shown() const { return m_shown; }

    // Clicks the button of the window that shows that text.
    static void clickButton(QWidget* window, const QString& text)
    {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->text().remove(QLatin1Char('&')) == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button \"%1\" in %2").arg(text, describe(window))));
    }

    // Chooses the menu entry with that text by a click, as a user does.
    static void chooseMenuEntry(QWidget* window, const QString& text)
    {
        auto* menu = qobject_cast<QMenu*>(window);
        QVERIFY2(menu, qPrintable(describe(window)));
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no entry \"%1\" in %2").arg(text, describe(window))));
    }

    static void dismiss(QWidget* window)
    {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
    }

    static QString describe(QWidget* window)
    {
        QString text = QString::fromLatin1(window->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            text += QStringLiteral(": ") + box->text();
        } else if (auto* menu = qobject_cast<QMenu*>(window)) {
            QStringList entries;
            for (const QAction* action : menu->actions())
                entries << (action->isChecked() ? QStringLiteral("[x] ") : QString()) + action->text();
            text += QStringLiteral(": ") + entries.join(QStringLiteral(", "));
        } else {
            text += QStringLiteral(": ") + window->windowTitle();
        }
        return text;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            const bool modalDialog = qobject_cast<QDialog*>(window) && window->isModal();
            const bool popupMenu = qobject_cast<QMenu*>(window) && window->isWindow();
            if (modalDialog || popupMenu) {
                m_shown << describe(window);
                // Answered from the window's own event loop, once it runs.
                QPointer<QWidget> shownWindow(window);
                QMetaObject::invokeMethod(
                    this, [this, shownWindow] { answer(shownWindow); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    void answer(QWidget* window)
    {
        if (!window || !window->isVisible())
            return;
        if (m_answers.isEmpty()) {
            ++m_unexpected;
            dismiss(window);
            return;
        }
        m_answers.dequeue()(window);
    }

    QQueue<Answer> m_answers;
    QStringList m_shown;
    int m_unexpected = 0;
};
