#pragma once

#include "dialogwatcher.h"
#include "serversettings.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

// What the user dialog tests share: a storage file with two roles, the
// bases list of "settings.ini", and the dialog's fields found by the
// captions a person reads.
namespace UserDlgFixture {

const int kReaderRole = 1;
const int kWriterRole = 2;

inline bool addRolesAndBases(const StorageSchemaTestDb& db)
{
    ServerSettings::writeIniValue(QStringLiteral("bases"), QStringLiteral("9"), QStringLiteral("База Юг"));
    ServerSettings::writeIniValue(QStringLiteral("bases"), QStringLiteral("7"), QStringLiteral("База Север"));
    ServerSettings::writeIniValue(QStringLiteral("bases"), QStringLiteral("8"), QStringLiteral("База Запад"));
    return db.exec(QStringLiteral("DELETE FROM roles"))
           && db.exec(QStringLiteral("INSERT INTO roles (id, name, mask) VALUES (1, 'Читатель', '0')"))
           && db.exec(QStringLiteral("INSERT INTO roles (id, name, mask) VALUES (2, 'Писатель', '0')"));
}

inline QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// The field whose buddy label reads caption.
template <typename Field = QLineEdit>
Field* field(QWidget* dialog, const QString& caption)
{
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == caption)
            return qobject_cast<Field*>(label->buddy());
    }
    return nullptr;
}

// The index-th module box of that caption ("Календарное планирование" is
// there twice).
inline QCheckBox* moduleBox(QWidget* dialog, const QString& caption, int index = 0)
{
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
        if (box->text() == caption && index-- == 0)
            return box;
    }
    return nullptr;
}

inline QCheckBox* disabledBox(QWidget* dialog)
{
    return moduleBox(dialog, QStringLiteral("Заблокированный пользователь"));
}

inline QTreeWidgetItem* baseItem(QWidget* dialog, qint64 id)
{
    auto* tree = dialog->findChild<QTreeWidget*>();
    for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
        if (tree->topLevelItem(0)->child(i)->data(0, Qt::UserRole).toLongLong() == id)
            return tree->topLevelItem(0)->child(i);
    }
    return nullptr;
}

inline QListWidgetItem* roleItem(QWidget* dialog, int id)
{
    auto* list = dialog->findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toInt() == id)
            return list->item(i);
    }
    return nullptr;
}

inline QStringList tabTexts(QWidget* dialog)
{
    auto* tabs = dialog->findChild<QTabWidget*>();
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

// The answer of a message box: its button of that text ("OK", "Yes", "No").
inline DialogWatcher::Answer press(const QString& text)
{
    return [text](QWidget* window) { DialogWatcher::clickButton(window, text); };
}

// Presses OK on the user dialog (the boxes it opens take the queued answers)
// and cancels a dialog that stayed open; stayedOpen tells which. A dialog
// that its filling closed already is left alone.
inline void save(QWidget* dialog, bool* stayedOpen = nullptr)
{
    if (!dialog->isVisible())
        return;
    DialogWatcher::clickButton(dialog, QStringLiteral("OK"));
    if (stayedOpen)
        *stayedOpen = dialog->isVisible();
    if (dialog->isVisible())
        DialogWatcher::clickButton(dialog, QStringLiteral("Отмена"));
}

// With ZIM_SCREENSHOT_DIR set, each tab of the dialog as a person sees it.
inline void grabTabs(QWidget* dialog, const QString& name)
{
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    auto* tabs = dialog->findChild<QTabWidget*>();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        const QImage image = dialog->grab().toImage();
        QVERIFY(!image.isNull());
        if (!folder.isEmpty())
            QVERIFY(image.save(QStringLiteral("%1/%2-%3.png").arg(folder, name).arg(i)));
    }
    tabs->setCurrentIndex(0);
}

} // namespace UserDlgFixture
