/*
 * Builds a dialog's captioned form on a vertical layout that the constructor installs. The add
 * methods append rows in call order and return the new widget, which the dialog owns as parent.
 * Connecting signals is left to the caller.
 */
#include "Settings/Users/userformlayout.h"

#include "KevraWidgets/ToolLook/screenfit.h"
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QVBoxLayout>

UserFormLayout::UserFormLayout(QDialog* dialog)
    : m_dialog(dialog)
{
    auto* layout = new QVBoxLayout(dialog);
    m_form = new QFormLayout;
    m_form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    layout->addLayout(m_form);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/img/kevra.png")));
    // Only the width is chosen here. The layout's minimum size keeps the dialog from actually
    // being 0 high.
    dialog->resize(420, 0);
    ScreenFit::keepOnScreen(dialog);
}

QLineEdit* UserFormLayout::addLineEdit(const QString& caption)
{
    auto* edit = new QLineEdit(m_dialog);
    auto* label = new QLabel(caption, m_dialog);
    label->setBuddy(edit);
    m_form->addRow(label, edit);
    return edit;
}

QPlainTextEdit* UserFormLayout::addTextEdit(const QString& caption)
{
    auto* edit = new QPlainTextEdit(m_dialog);
    // Tab moves on to the next field instead of being typed into the text.
    edit->setTabChangesFocus(true);
    // Room for about five lines: a line spacing of 16 pixels gives 80.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 5);
    auto* label = new QLabel(caption, m_dialog);
    label->setBuddy(edit);
    m_form->addRow(label, edit);
    return edit;
}

QCheckBox* UserFormLayout::addCheckBox(const QString& text)
{
    auto* box = new QCheckBox(text, m_dialog);
    m_form->addRow(box);
    return box;
}

QDialogButtonBox* UserFormLayout::addButtons()
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, m_dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // The cast relies on the layout set in the constructor. Being added to the outer layout, the
    // buttons stay below the form even if rows are added later.
    static_cast<QVBoxLayout*>(m_dialog->layout())->addWidget(buttons);
    return buttons;
}
