#pragma once

#include <QStyledItemDelegate>

// The password column of the domains table: shown as mask characters and
// edited in a masked line edit, so the password never appears on screen.
class UserItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit UserItemDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    QString displayText(const QVariant& value, const QLocale& locale) const override;

    // The password as the cell shows it: one mask character per character.
    static QString masked(const QString& password);
};
