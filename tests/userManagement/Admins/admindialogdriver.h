#pragma once

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

// What the administrator dialogs' tests do as a person would: find a field by
// the caption of its label (so every field must have one), type, click, and
// keep a picture of the window in the build folder.
namespace AdminDialogDriver {

inline QLineEdit* field(QWidget* window, const QString& caption)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == caption)
            return qobject_cast<QLineEdit*>(label->buddy());
    }
    return nullptr;
}

inline void type(QWidget* window, const QString& caption, const QString& text)
{
    QLineEdit* edit = field(window, caption);
    QVERIFY2(edit, qPrintable(caption));
    edit->setText(text);
}

inline QString text(QWidget* window, const QString& caption)
{
    QLineEdit* edit = field(window, caption);
    return edit ? edit->text() : QStringLiteral("<no field %1>").arg(caption);
}

inline void save(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("ZIM_TEST_BINARY_DIR", QDir::tempPath());
    QVERIFY(window->grab().save(QStringLiteral("%1/%2.png").arg(folder, name)));
}

} // namespace AdminDialogDriver
