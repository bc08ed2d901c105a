/*
 * Edits a two-bit blocking mode through two checkboxes. The constructor loads the stored mode
 * before it connects the boxes, and from then on a user's click writes the combined mode to
 * ServerSettings at once, with no apply button. If the write fails, the boxes go back to the
 * stored mode and a message is shown.
 */
#include "Settings/blockingsettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {

// Bit flags joined with OR: both boxes ticked give 1 | 2 = 3, none gives 0.
const unsigned int kResponsible = 1;
const unsigned int kChecker = 2;

} // namespace

BlockingSettingsWidget::BlockingSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    m_checker = new QCheckBox(QStringLiteral("Блокировка для проверяющего"), this);
    m_responsible = new QCheckBox(QStringLiteral("Блокировка для ответственного"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_checker);
    layout->addWidget(m_responsible);
    layout->addStretch();
    showStored();
    // clicked comes from user action and not from setChecked(), so showStored() can set the boxes
    // without starting another save.
    connect(m_checker, &QCheckBox::clicked, this, &BlockingSettingsWidget::slotSaveEnabledBlockingSettings);
    connect(m_responsible, &QCheckBox::clicked, this, &BlockingSettingsWidget::slotSaveEnabledBlockingSettings);
}

QString BlockingSettingsWidget::description() const
{
    return QStringLiteral(
        "Можно блокировать отправку лота на повторную проверку, при просрочке времени, данного на исправление "
        "замечаний Заказчиком, с возможностью разблокировки только администраторами проверки.Блокировать можно "
        "просрочку ответственного и проверяющего отдельно или вместе.");
}

QString BlockingSettingsWidget::title() const
{
    return QStringLiteral("Блокировка отправки");
}

void BlockingSettingsWidget::showStored()
{
    const unsigned int stored = ServerSettings::getBlockingMode();
    m_checker->setChecked(stored & kChecker);
    m_responsible->setChecked(stored & kResponsible);
}

void BlockingSettingsWidget::slotSaveEnabledBlockingSettings()
{
    const unsigned int value =
        (m_checker->isChecked() ? kChecker : 0) | (m_responsible->isChecked() ? kResponsible : 0);
    if (ServerSettings::setBlockingMode(value))
        return;
    showStored();
    SettingsBoxes::showSaveFailure(this);
}
