/*
 * Keeps one folder path in ServerSettings and writes it on each change of the field, with no save
 * button. The browse button only fills the field; its textChanged signal brings typed and chosen
 * paths alike to slotPathChanged, which colours the text, stores it and puts the stored path back
 * when the write is refused.
 */
#include "Settings/exportdatacpwidget.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

ExportDataCpWidget::ExportDataCpWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    auto* label = new QLabel(QStringLiteral("Путь:"), this);
    m_path = new QLineEdit(this);
    label->setBuddy(m_path);
    auto* browse = new QPushButton(QStringLiteral("Обзор..."), this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_path, 1);
    row->addWidget(browse);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addStretch();

    connect(browse, &QPushButton::clicked, this, &ExportDataCpWidget::slotExport);
    connect(m_path, &QLineEdit::textChanged, this, &ExportDataCpWidget::slotPathChanged);
    // Set after the connection, so a stored path passes through slotPathChanged and gets its
    // colour at once. An empty one changes nothing in the field and emits no signal.
    m_path->setText(ServerSettings::getPathExportDataCp());
}

QString ExportDataCpWidget::description() const
{
    return QStringLiteral(
        "Можно сформировать отчёт в формате «.csv» с данными по Календарному плану. Если поле «Путь» будет "
        "заполнено, то в рабочей области СЭД для документов КП будет добавлен пункт «Выгрузить данные» в "
        "контекстном меню");
}

QString ExportDataCpWidget::title() const
{
    return QStringLiteral("Настройка выгрузки данных КП");
}

void ExportDataCpWidget::slotExport()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Выбор каталога"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty string; the path in the field then stays.
    if (!folder.isEmpty())
        m_path->setText(folder);
}

void ExportDataCpWidget::slotPathChanged(const QString& path)
{
    QPalette palette = m_path->palette();
    // Red does not stop the write: a path that is no existing folder is stored all the same, as
    // happens while "D:/export" is being typed letter by letter.
    palette.setColor(QPalette::Text, QFileInfo(path).isDir() ? Qt::black : Qt::red);
    m_path->setPalette(palette);
    if (ServerSettings::setPathExportDataCp(path))
        return;
    // Back to what is stored, without writing it again.
    const QSignalBlocker blocker(m_path);
    m_path->setText(ServerSettings::getPathExportDataCp());
    SettingsBoxes::showSaveFailure(this);
}
