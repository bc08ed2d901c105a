/*
 * Edits a two-bit check setting through a folder box and a document box. The constructor ticks the
 * boxes from the value in ServerSettings, and a click on either one sends both states back as a
 * single number straight away. When the save is refused, the slot reads the stored value again and
 * resets the boxes before it reports the failure.
 */
#include "Settings/checkingsettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {

// Separate bits, so one number holds both choices: documents alone are 2, folders and documents
// together 3.
const unsigned int kFolders = 1;
const unsigned int kDocuments = 2;

} // namespace

CheckingSettingsWidget::CheckingSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    auto* box = new QGroupBox(QStringLiteral("Проверяемые элементы"), this);
    m_folders = new QCheckBox(QStringLiteral("Папки"), box);
    m_documents = new QCheckBox(QStringLiteral("Документы"), box);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(m_folders);
    boxLayout->addWidget(m_documents);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();

    const unsigned int stored = ServerSettings::getCheckSettings();
    m_folders->setChecked(stored & kFolders);
    m_documents->setChecked(stored & kDocuments);
    // Both boxes share one slot, which rereads both states; clicked is not emitted by
    // setChecked(), so resetting the boxes there does not call the slot again.
    connect(m_folders, &QCheckBox::clicked, this, &CheckingSettingsWidget::slotSaveCheckSettings);
    connect(m_documents, &QCheckBox::clicked, this, &CheckingSettingsWidget::slotSaveCheckSettings);
}

QString CheckingSettingsWidget::description() const
{
    return QStringLiteral(
        "В группе \"Проверяемые элементы\" можно настроить проверку для документов и папок СЭД. Если "
        "поставлена галка \"Папки\", то существует возможность осуществлять проверку папок, то есть, для "
        "папок будет активна вкладка \"Проверка\", а на вкладке \"Подписка\" будет столбец для получения "
        "оповещений о проверке папок. Если эта галка снята, то вкладки \"Проверка\" не будет, а на вкладке "
        "\"Подписка\" не будет столбца \"Подписка на процесс проверки\". Аналогично работает галка для "
        "проверки документов.\n\n");
}

QString CheckingSettingsWidget::title() const
{
    return QStringLiteral("Настройки проверки");
}

void CheckingSettingsWidget::slotSaveCheckSettings()
{
    // A box that is off adds 0, so clearing both stores 0.
    const unsigned int value = (m_folders->isChecked() ? kFolders : 0) | (m_documents->isChecked() ? kDocuments : 0);
    if (ServerSettings::setCheckSettings(value))
        return;
    // The boxes show what is stored, not what was asked for.
    const unsigned int stored = ServerSettings::getCheckSettings();
    m_folders->setChecked(stored & kFolders);
    m_documents->setChecked(stored & kDocuments);
    SettingsBoxes::showSaveFailure(this);
}
