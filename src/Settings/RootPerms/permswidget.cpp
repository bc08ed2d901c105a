/*
 * Keeps three check boxes consistent through their own stateChanged signals: ticking one ticks the
 * next lower right, and clearing one clears the next higher, each step triggering the following
 * slot. The signal is sent only on a real change, so the chain ends by itself.
 */
#include "Settings/RootPerms/permswidget.h"

#include <QCheckBox>
#include <QVBoxLayout>

PermsWidget::PermsWidget(QWidget* parent)
    : QWidget(parent)
    , m_read(new QCheckBox(tr("Чтение"), this))
    , m_readWrite(new QCheckBox(tr("Чтение и запись"), this))
    , m_full(new QCheckBox(tr("Полный доступ"), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_read);
    layout->addWidget(m_readWrite);
    layout->addWidget(m_full);
    connect(m_read, &QCheckBox::stateChanged, this, &PermsWidget::slotReadChanged);
    connect(m_readWrite, &QCheckBox::stateChanged, this, &PermsWidget::slotReadWriteChanged);
    connect(m_full, &QCheckBox::stateChanged, this, &PermsWidget::slotFullChanged);
}

// The slots run during these calls and complete an inconsistent mask: from empty boxes, 4 ticks
// full access, which ticks read and write, which ticks read, so mask() then returns 7.
void PermsWidget::setMask(int mask)
{
    m_read->setChecked(mask & 1);
    m_readWrite->setChecked(mask & 2);
    m_full->setChecked(mask & 4);
}

int PermsWidget::mask() const
{
    return (m_read->isChecked() ? 1 : 0) + (m_readWrite->isChecked() ? 2 : 0) + (m_full->isChecked() ? 4 : 0);
}

void PermsWidget::slotReadChanged(int state)
{
    if (state == Qt::Unchecked)
        m_readWrite->setChecked(false);
}

void PermsWidget::slotReadWriteChanged(int state)
{
    if (state == Qt::Checked)
        m_read->setChecked(true);
    else if (state == Qt::Unchecked)
        m_full->setChecked(false);
}

void PermsWidget::slotFullChanged(int state)
{
    if (state == Qt::Checked)
        m_readWrite->setChecked(true);
}
