#pragma once

#include "dialogwatcher.h"
#include "storageuserrows.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

// The users tree of the users page tests:
// Acme (1)
//   Team (2): ann (10, "Анна", "Сметчик", roles 1 and 2), bob (11, "Инженер"),
//             gone (14, deleted, not shown)
//   Empty (3)
// Beta (5)
//   Sales (6): L (12, "Лев", role 2), L(1) (13)
// Void (20)
//   Nobody (21)
namespace UserTreeFixture {

inline bool write(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    const QVariantMap user{{"password", md5("Пароль-1")}, {"mask", 256}, {"division", "Team"}};
    QVariantMap ann = user;
    ann.insert("fio", "Анна");
    ann.insert("profession", "Сметчик");
    QVariantMap bob = user;
    bob.insert("profession", "Инженер");
    QVariantMap lev = user;
    lev.insert("fio", "Лев");
    lev.insert("base_ids", "3;5");
    lev.insert("mask", 1313);
    lev.insert("division", "Sales");
    QVariantMap gone = user;
    gone.insert("is_deleted", 1);
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles"}) && addEntry(db, 1, -1, Company, "Acme")
           && addEntry(db, 2, 1, Group, "Team") && addEntry(db, 3, 1, Group, "Empty")
           && addEntry(db, 5, -1, Company, "Beta") && addEntry(db, 6, 5, Group, "Sales")
           && addEntry(db, 20, -1, Company, "Void") && addEntry(db, 21, 20, Group, "Nobody")
           && addEntry(db, 10, 2, User, "ann", ann) && addEntry(db, 11, 2, User, "bob", bob)
           && addEntry(db, 12, 6, User, "L", lev) && addEntry(db, 13, 6, User, "L(1)", user)
           && addEntry(db, 14, 2, User, "gone", gone) && addUserRole(db, 10, 1) && addUserRole(db, 10, 2)
           && addUserRole(db, 12, 2);
}

// The field whose buddy label shows caption.
template <typename Field>
Field* field(QWidget* window, const QString& caption)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == caption)
            return qobject_cast<Field*>(label->buddy());
    }
    return nullptr;
}

// Presses the dialog's OK button.
inline void pressOk(QWidget* window)
{
    QDialogButtonBox* buttons = window->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// The answer that types name (and a description, when given) into a group
// or company dialog and presses OK.
inline DialogWatcher::Answer nameAndOk(const QString& caption, const QString& name,
                                       const QString& desc = QString())
{
    return [caption, name, desc](QWidget* window) {
        auto* edit = field<QLineEdit>(window, caption);
        QVERIFY2(edit, qPrintable(caption));
        edit->setText(name);
        if (!desc.isNull())
            field<QPlainTextEdit>(window, QStringLiteral("Описание"))->setPlainText(desc);
        pressOk(window);
    };
}

inline QTreeWidgetItem* itemOf(QTreeWidget* tree, qint64 id)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toLongLong() == id)
            return *it;
    }
    return nullptr;
}

// The tree as "text" lines indented by two blanks a level.
inline QStringList shape(QTreeWidget* tree)
{
    QStringList lines;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
            ++depth;
        lines << QString(2 * depth, QLatin1Char(' ')) + (*it)->text(0);
    }
    return lines;
}

} // namespace UserTreeFixture
