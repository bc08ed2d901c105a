/*
 * Ties one check box to one ServerSettings flag: the box starts from the stored value, and a
 * toggle by the user writes it at once. After a refused write the box goes back to what is stored.
 */
#include "Settings/folderattributeswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

FolderAttributesWidget::FolderAttributesWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    m_showActs = new QCheckBox(QStringLiteral("Отображать раздел \"Акты\""), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_showActs);
    layout->addStretch();
    m_showActs->setChecked(ServerSettings::getShowFolderActs());
    // Connected after the box got its stored value, so that building the page writes nothing.
    connect(m_showActs, &QCheckBox::toggled, this, &FolderAttributesWidget::slotSaveShowActs);
}

QString FolderAttributesWidget::description() const
{
    return QStringLiteral("Можно отключить отображение актов для папок на вкладке \"Общее\" в СЭД. Изменения "
                          "вступят в силу только поле перезапуска сервера");
}

QString FolderAttributesWidget::title() const
{
    return QStringLiteral("Атрибуты для папки");
}

void FolderAttributesWidget::slotSaveShowActs()
{
    if (ServerSettings::setShowFolderActs(m_showActs->isChecked()))
        return;
    // Without the blocker, setting the box back would emit toggled and start another write from
    // within this slot.
    const QSignalBlocker blocker(m_showActs);
    m_showActs->setChecked(ServerSettings::getShowFolderActs());
    SettingsBoxes::showSaveFailure(this);
}
