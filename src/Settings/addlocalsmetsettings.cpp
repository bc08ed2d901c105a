/*
 * Shows three independent switches for carrying estimates over and stores each one as soon as it
 * is clicked, with no apply button. The constructor fills the boxes from ServerSettings. Each box
 * then has its own slot, which passes the box and its setter and getter to the shared save, so the
 * handling of a refused write exists once.
 */
#include "Settings/addlocalsmetsettings.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QCheckBox>
#include <QVBoxLayout>

AddLocalSmetSettings::AddLocalSmetSettings(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    m_withoutNds = new QCheckBox(QStringLiteral("Перенос смет в СЭД без учета НДС"), this);
    m_withoutRZ = new QCheckBox(QStringLiteral("Перенос локальных смет в СЭД без учета РЗ"), this);
    m_withoutActs = new QCheckBox(QStringLiteral("Перенос локальных смет в СЭД без раздела \"Акты\""), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_withoutNds);
    layout->addWidget(m_withoutRZ);
    layout->addWidget(m_withoutActs);
    layout->addStretch();
    m_withoutNds->setChecked(ServerSettings::getSmetSumWithoutNds());
    m_withoutRZ->setChecked(ServerSettings::getSmetSumWithoutRZ());
    m_withoutActs->setChecked(ServerSettings::getSmetWithoutActs());
    // The boxes report clicked, which setChecked does not emit. Neither the initial values above
    // nor the correction in save can therefore start another write.
    connect(m_withoutNds, &QCheckBox::clicked, this, &AddLocalSmetSettings::slotSaveParamsSettings);
    connect(m_withoutRZ, &QCheckBox::clicked, this, &AddLocalSmetSettings::slotSaveWithoutRZ);
    connect(m_withoutActs, &QCheckBox::clicked, this, &AddLocalSmetSettings::slotSaveWithoutActs);
}

QString AddLocalSmetSettings::description() const
{
    return QStringLiteral(
        "При поставленной галке \"Перенос смет в СЭД без учета НДС\" локальные,объектные и сводные сметы "
        "будут переноситься в СЭД без учета концовок с типом НДС.\nПри поставленной галке \"Перенос смет в "
        "СЭД без учета РЗ\" локальные сметы будут переноситься в СЭД без стоимости ресурсов Заказчика, если "
        "концовка \"Возвратные суммы от РЗ\" отсутствует\nПри поставленной галке \"Перенос локальных смет в "
        "СЭД без раздела \"Акты\"\" локальные сметы будут переноситься без отображения раздела \"Акты\" во "
        "вкладке \"Общее\"");
}

QString AddLocalSmetSettings::title() const
{
    return QStringLiteral("Правила переноса смет");
}

// By the time clicked arrives the box has already changed, so isChecked is the value the user
// wants. If a box is ticked and the setter returns false, the getter supplies the state to go back
// to and the failure is shown.
void AddLocalSmetSettings::save(QCheckBox* box, bool (*setter)(bool), bool (*getter)())
{
    if (setter(box->isChecked()))
        return;
    box->setChecked(getter());
    SettingsBoxes::showSaveFailure(this);
}

// The box, setter and getter must belong to the same setting in each of these three slots. The
// signatures are identical, so the compiler would accept a mixed set that writes one flag and
// restores another.
void AddLocalSmetSettings::slotSaveParamsSettings()
{
    save(m_withoutNds, &ServerSettings::setSmetSumWithoutNds, &ServerSettings::getSmetSumWithoutNds);
}

void AddLocalSmetSettings::slotSaveWithoutRZ()
{
    save(m_withoutRZ, &ServerSettings::setSmetSumWithoutRZ, &ServerSettings::getSmetSumWithoutRZ);
}

void AddLocalSmetSettings::slotSaveWithoutActs()
{
    save(m_withoutActs, &ServerSettings::setSmetWithoutActs, &ServerSettings::getSmetWithoutActs);
}
