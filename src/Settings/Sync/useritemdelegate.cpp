/*
 * Paints a cell's text as mask characters and edits it in a password line edit. The model keeps
 * the real text, which the base class carries into the editor and back.
 */
#include "Settings/Sync/useritemdelegate.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyle>

UserItemDelegate::UserItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QWidget* UserItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setEchoMode(QLineEdit::Password);
    editor->setAccessibleName(tr("Пароль"));
    editor->setGeometry(option.rect);
    return editor;
}

QString UserItemDelegate::displayText(const QVariant& value, const QLocale&) const
{
    return masked(value.toString());
}

// The mask character is the one a password line edit shows.
QString UserItemDelegate::masked(const QString& password)
{
    const int mask = QApplication::style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter);
    // The mask shows the length: "abc" gives three mask characters, an empty password an empty
    // cell.
    return QString(password.size(), QChar(mask));
}
