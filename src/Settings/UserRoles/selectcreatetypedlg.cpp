/*
 * Lets the administrator choose the rights mask a new role starts from: the empty one or that of a
 * listed role. execSelect fills the combo box, with the mask as each entry's data, and runs the
 * dialog; startMask then reads the answer from the controls, so it is meant to be called after
 * execSelect returned true.
 */
#include "Settings/UserRoles/selectcreatetypedlg.h"

#include "records/rightsmask.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

SelectCreateTypeDlg::SelectCreateTypeDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Создание роли..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* frame = new QGroupBox(tr("Создать"), this);
    auto* frameLayout = new QVBoxLayout(frame);
    m_fromScratch = new QRadioButton(tr("Создать новую роль"), frame);
    m_basedOn = new QRadioButton(tr("Создать роль на основе: "), frame);
    m_roles = new QComboBox(frame);
    m_roles->setAccessibleName(tr("Роль-образец"));
    m_roles->setMinimumContentsLength(20);
    frameLayout->addWidget(m_fromScratch);
    auto* basedRow = new QHBoxLayout;
    basedRow->addWidget(m_basedOn);
    basedRow->addWidget(m_roles, 1);
    frameLayout->addLayout(basedRow);
    layout->addWidget(frame);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* create = new QPushButton(tr("Создать"), this);
    auto* cancel = new QPushButton(tr("Отмена"), this);
    create->setDefault(true);
    buttons->addWidget(create);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(create, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked is emitted for the user's clicks but not for setChecked, so execSelect calls the
    // slot itself.
    connect(m_fromScratch, &QRadioButton::clicked, this, &SelectCreateTypeDlg::slotTypeChanged);
    connect(m_basedOn, &QRadioButton::clicked, this, &SelectCreateTypeDlg::slotTypeChanged);
}

bool SelectCreateTypeDlg::execSelect(const QList<QPair<QString, QString>>& roles)
{
    // Entries are appended without clearing, so a dialog object serves one call; a second would
    // list the roles twice.
    for (const auto& role : roles)
        m_roles->addItem(role.first, role.second);
    // Without roles the second choice cannot be picked, so startMask does not read an empty combo
    // box.
    m_basedOn->setEnabled(!roles.isEmpty());
    m_roles->setEnabled(!roles.isEmpty());
    m_fromScratch->setChecked(true);
    slotTypeChanged();
    return exec() == QDialog::Accepted;
}

QString SelectCreateTypeDlg::startMask() const
{
    if (m_fromScratch->isChecked())
        return RightsMask::emptyMask();
    return m_roles->currentData().toString();
}

void SelectCreateTypeDlg::slotTypeChanged()
{
    m_roles->setEnabled(m_basedOn->isChecked());
}
