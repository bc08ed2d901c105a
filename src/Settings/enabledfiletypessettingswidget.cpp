/*
 * Lets the administrator choose one of three upload modes and edit a list of file types, both kept
 * in ServerSettings. showStored fills the form from the store, at the start and again after a
 * failed save; slotModeChanged locks the list while no limit is chosen. Edits stay in the form
 * until the save button writes them.
 */
#include "Settings/enabledfiletypessettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// The numbers go to the settings as they are, so changing one gives modes already stored another
// meaning.
const int kAny = 0;
const int kWhiteList = 1;
const int kBlackList = 2;

} // namespace

EnabledFiletypesSettingsWidget::EnabledFiletypesSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    m_any = new QRadioButton(QStringLiteral("Без ограничения"), this);
    m_white = new QRadioButton(QStringLiteral("\"Белый\" список"), this);
    m_black = new QRadioButton(QStringLiteral("\"Черный\" список"), this);
    m_types = new QPlainTextEdit(this);
    m_types->setAccessibleName(QStringLiteral("Типы файлов"));
    auto* save = new QPushButton(QStringLiteral("Сохранить"), this);

    auto* modes = new QHBoxLayout;
    modes->addWidget(m_any);
    modes->addWidget(m_white);
    modes->addWidget(m_black);
    modes->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(modes);
    layout->addWidget(m_types);
    layout->addLayout(buttons);
    layout->addStretch();

    showStored();
    for (QRadioButton* mode : {m_any, m_white, m_black})
        connect(mode, &QRadioButton::clicked, this, &EnabledFiletypesSettingsWidget::slotModeChanged);
    connect(save, &QPushButton::clicked, this, &EnabledFiletypesSettingsWidget::slotSaveEnabledFiletypesListSettings);
}

QString EnabledFiletypesSettingsWidget::description() const
{
    return QStringLiteral(
        "Можно ограничить типы загружаемых файлов. При выборе режима \"белого\" списка можно будет загружать "
        "только файлы типов, приведенных в списке. При выборе режима \"черного\" списка разрешено загружать "
        "файлы всех типов, кроме приведенных в списке. Типы файлов можно указать через пробел либо с новой "
        "строки");
}

QString EnabledFiletypesSettingsWidget::title() const
{
    return QStringLiteral("Ограничение типов загружаемых файлов");
}

int EnabledFiletypesSettingsWidget::chosenMode() const
{
    if (m_white->isChecked())
        return kWhiteList;
    if (m_black->isChecked())
        return kBlackList;
    return kAny;
}

void EnabledFiletypesSettingsWidget::showStored()
{
    const int mode = ServerSettings::getEnabledFiletypesMode();
    m_white->setChecked(mode == kWhiteList);
    m_black->setChecked(mode == kBlackList);
    // Just one of the three calls passes true, and the buttons, sharing a parent, exclude each
    // other. A stored number other than 1 and 2, say 7, shows as no limit.
    m_any->setChecked(mode != kWhiteList && mode != kBlackList);
    m_types->setPlainText(ServerSettings::getEnabledFiletypes().join(QLatin1Char(' ')));
    // The buttons are connected by clicked, which setChecked does not emit, so the list is locked
    // or unlocked from here.
    slotModeChanged();
}

void EnabledFiletypesSettingsWidget::slotModeChanged()
{
    m_types->setEnabled(chosenMode() != kAny);
}

void EnabledFiletypesSettingsWidget::slotSaveEnabledFiletypesListSettings()
{
    const int mode = chosenMode();
    // Saving without a limit drops the typed list; it is not kept for a later return to a list
    // mode.
    if (mode == kAny)
        m_types->clear();
    // Types are stored in lower case, and a run of whitespace counts as one separator: "PDF
    // Docx", on one line or on two, gives pdf and docx.
    const QStringList types = m_types->toPlainText().toLower().split(QRegularExpression(QStringLiteral("\\s+")));
    if (ServerSettings::setEnabledFiletypesMode(mode) && ServerSettings::setEnabledFiletypes(types))
        return;
    // The mode is written before the list and may be stored though the list was refused, so the
    // form is read back from the store.
    showStored();
    SettingsBoxes::showSaveFailure(this);
}
