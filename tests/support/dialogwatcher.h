#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the modal dialogs, message boxes and popup menus that the code
// under test opens and waits on; the one driver of such windows in the
// tests. Needs the test to link Qt5::Widgets.
//
// A window is handed to its answer as soon as the event loop it blocks in
// runs, and again every 20 ms while it stays open: a file dialog may ignore
// an answer until it has read its folder. The answer is either the one given
// to the constructor, for every window, or the next one queued with
// answerNext(); a window that no queued answer awaits is closed (a dialog
// rejected, a menu dismissed) so that a test never hangs, and counted as
// unexpected. Every window shown is recorded: its class, then a message
// box's text, a menu's entries ("[x] " before a checked one) or the window
// title.
class DialogWatcher : public QObject
{
public:
    using Answer = std::function<void(QWidget*)>;

    DialogWatcher() { qApp->installEventFilter(this); }
    explicit DialogWatcher(Answer everyWindow)
        : m_everyWindow(std::move(everyWindow))
    {
        qApp->installEventFilter(this);
    }
    ~DialogWatcher() override { qApp->removeEventFilter(this); }

    void answerNext(Answer answer) { m_answers.enqueue(std::move(answer)); }

    // Queued answers that no window has taken yet.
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

    // An answer for a message box: keeps its detail (informative text) and,
    // when asked, its icon, and closes it. Anything else fails the test.
    static Answer keepBoxDetail(QString* detail, QMessageBox::Icon* icon = nullptr)
    {
        return [detail, icon](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            QVERIFY2(box, qPrintable(describe(window)));
            *detail = box->informativeText();
            if (icon)
                *icon = box->icon();
            dismiss(window);
        };
    }

    // An answer for a file dialog: types the path into its name field, as a
    // user does, and accepts it.
    static Answer typeFileName(const QString& path)
    {
        return [path](QWidget* window) {
            auto* dialog = qobject_cast<QDialog*>(window);
            QVERIFY2(dialog, qPrintable(describe(window)));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY2(name, qPrintable(describe(window)));
            name->setText(path);
            dialog->accept();
        };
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
        QString text = QString::fromLatin1(window->metaObject()->className()) + QStringLiteral(": ");
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            text += box->text();
        } else if (auto* menu = qobject_cast<QMenu*>(window)) {
            QStringList entries;
            for (const QAction* action : menu->actions())
                entries << (action->isChecked() ? QStringLiteral("[x] ") : QString()) + action->text();
            text += entries.join(QStringLiteral(", "));
        } else {
            text += window->windowTitle();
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
            if (modalDialog || popupMenu)
                shownNow(window);
        }
        return false;
    }

private:
    void shownNow(QWidget* window)
    {
        m_shown << describe(window);
        Answer answer = m_everyWindow;
        if (!answer && !m_answers.isEmpty())
            answer = m_answers.dequeue();
        if (!answer) {
            ++m_unexpected;
            answer = &DialogWatcher::dismiss;
        }
        // Posted, so that it runs inside the window's own event loop.
        QPointer<QWidget> shownWindow(window);
        QMetaObject::invokeMethod(
            this, [this, shownWindow, answer] { give(shownWindow, answer); }, Qt::QueuedConnection);
    }

    void give(const QPointer<QWidget>& window, const Answer& answer)
    {
        if (!window || !window->isVisible())
            return;
        answer(window);
        if (window && window->isVisible())
            QTimer::singleShot(20, this, [this, window, answer] { give(window, answer); });
    }

    Answer m_everyWindow;
    QQueue<Answer> m_answers;
    QStringList m_shown;
    int m_unexpected = 0;
};
