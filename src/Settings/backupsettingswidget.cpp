/*
 * Edits the backup schedule and runs backups and restores on demand. The fields are loaded once
 * from ServerSettings and written back together by slotSaveSettings, which then sends the server a
 * command about its timer. A manual backup runs on a worker thread behind a dialog, while a
 * restore is called directly from its slot with the lock held. Success of a restore is passed on
 * through signalRestored.
 */
#include "Settings/backupsettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/unclosingprogressdlg.h"
#include "backuputils.h"
#include "serversettings.h"
#include "service/restorelock.h"
#include "service/servicerequests.h"
#include "texts.h"
#include "utils.h"

#include <QCheckBox>
#include <QDomDocument>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kBackupTitle = QStringLiteral("Создание резервной копии СЭД");
const QString kRestoreTitle = QStringLiteral("Восстановление резервных копий СЭД");

} // namespace

BackupSettingsWidget::BackupSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    auto* box = new QGroupBox(this);
    auto* grid = new QGridLayout(box);
    m_useTime = new QCheckBox(QStringLiteral("Выполнять резервное копирование в:"), box);
    m_time = new QTimeEdit(box);
    m_time->setDisplayFormat(QStringLiteral("hh:mm"));
    // The check box serves as the caption of the time field, so its text is reused as the field's
    // accessible name; the other fields have labels with buddies.
    m_time->setAccessibleName(m_useTime->text());
    grid->addWidget(m_useTime, 0, 0);
    grid->addWidget(m_time, 0, 1, Qt::AlignLeft);

    m_days = new QSpinBox(box);
    // The spin box clamps what is loaded into it: a stored 0 would show as 1 and a stored 120 as
    // 99, and the next save would write the shown number.
    m_days->setRange(1, 99);
    auto* daysLabel = new QLabel(QStringLiteral("Сколько дней хранить резервные копии:"), box);
    daysLabel->setBuddy(m_days);
    grid->addWidget(daysLabel, 1, 0);
    grid->addWidget(m_days, 1, 1, Qt::AlignLeft);

    auto* apply = new QPushButton(QStringLiteral("Применить"), box);
    grid->addWidget(apply, 2, 0, 1, 3, Qt::AlignRight);

    m_path = new QLineEdit(box);
    auto* pathLabel = new QLabel(QStringLiteral("Путь:"), box);
    pathLabel->setBuddy(m_path);
    auto* browse = new QPushButton(QStringLiteral("Обзор..."), box);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    grid->addLayout(pathRow, 3, 0, 1, 3);
    // The empty third column takes the spare width, which keeps the time and day fields next to
    // their captions.
    grid->setColumnStretch(2, 1);

    auto* backupNow = new QPushButton(QStringLiteral("Выполнить резервное копирование сейчас"), this);
    auto* restore = new QPushButton(QStringLiteral("Восстановить резервные копии..."), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(backupNow, 0, Qt::AlignLeft);
    layout->addWidget(restore, 0, Qt::AlignLeft);
    layout->addStretch();

    connect(m_useTime, &QCheckBox::toggled, m_time, &QWidget::setEnabled);
    connect(browse, &QPushButton::clicked, this, &BackupSettingsWidget::slotBackupPathChanged);
    connect(apply, &QPushButton::clicked, this, &BackupSettingsWidget::slotSaveSettings);
    connect(backupNow, &QPushButton::clicked, this, &BackupSettingsWidget::slotDoBackupNow);
    connect(restore, &QPushButton::clicked, this, &BackupSettingsWidget::slotRestore);

    // A stored time that is not valid is shown as 00:00.
    m_time->setTime(ServerSettings::getBackupTime().isValid() ? ServerSettings::getBackupTime() : QTime(0, 0));
    m_useTime->setChecked(ServerSettings::getUseBackupTime());
    // Set by hand because toggled fires only on a change: a new box is unticked, so loading false
    // emits nothing and would leave the time field enabled.
    m_time->setEnabled(m_useTime->isChecked());
    m_days->setValue(ServerSettings::getDayCountForStoring());
    m_path->setText(ServerSettings::getBackupPath());
}

QString BackupSettingsWidget::title() const
{
    return QStringLiteral("Настройка резервного копирования");
}

// The dialog opens at the stored path, not at one typed into the field since. Cancelling returns
// an empty string and keeps the field as it is; a chosen folder is only shown until the settings
// are applied.
void BackupSettingsWidget::slotBackupPathChanged()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Open Directory"),
                                                             ServerSettings::getBackupPath(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_path->setText(folder);
}

void BackupSettingsWidget::slotSaveSettings()
{
    QString path = m_path->text();
    // The setters run in this order and the chain stops at the first refusal. If the day count is
    // refused, the path is not attempted, while the two calls before it have already been made.
    const bool saved = ServerSettings::setUseBackupTime(m_useTime->isChecked())
                       && ServerSettings::setBackupTime(m_time->time())
                       && ServerSettings::setDayCountForStoring(m_days->value())
                       && ServerSettings::setBackupPath(path);
    if (!saved) {
        SettingsBoxes::showSaveFailure(this);
        return;
    }
    // Sent only after all four setters have succeeded. The request carries just a command name and
    // none of the new values, so they have to be stored before it goes out.
    QDomDocument request;
    request.appendChild(request.createElement(QStringLiteral("command::update_backup_timer")));
    Utils::sendCommandToServer(request.toString(1));
}

void BackupSettingsWidget::slotDoBackupNow()
{
    // The archive must be complete before anything may act on it: the
    // dialog waits for the job and cannot be closed before.
    UnclosingProgressDlg progress(this);
    progress.setLabelText(QStringLiteral("Пожалуйста, подождите.\nИдет создание резервной копии СЭД"));
    progress.setWindowTitle(kBackupTitle);
    // The job runs on a pool thread while exec keeps the window responsive. The connection is made
    // before setFuture so that the end of the job cannot be missed; the watcher reports it through
    // the event loop, so even a job that ends before exec starts closes the dialog.
    QFutureWatcher<bool> watcher;
    connect(&watcher, &QFutureWatcher<bool>::finished, &progress, &QDialog::accept);
    watcher.setFuture(QtConcurrent::run([] { return Utils::runBackup(); }));
    progress.exec();
    // Makes sure the result is read from a finished job, whatever made exec return.
    watcher.waitForFinished();
    if (watcher.result())
        QMessageBox::information(nullptr, kBackupTitle, QStringLiteral("Создание резервной копии СЭД завершено"));
    else
        QMessageBox::warning(nullptr, kBackupTitle,
                             QStringLiteral("Не удалось создать резервную копию СЭД. "
                                            "Подробности записаны в журнал сервера."));
}

void BackupSettingsWidget::slotRestore()
{
    // Held until the outcome is told: no server of the program directory
    // starts while the restore replaces its files.
    RestoreLock lock;
    // The lock is taken before the archive is chosen, so a refusal comes before the user has
    // picked anything. A running server gets the advice to stop the service, other causes get the
    // lock's own description, and the refusal text is added in both cases.
    if (!lock.tryLock()) {
        // Stopping the service mends only a running server.
        const QString text = lock.serverRuns()
                                 ? QStringLiteral("Перед восстановлением необходимо остановить службу сервера!")
                                 : lock.problem();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Внимание"), text, QMessageBox::Ok, this);
        box.setInformativeText(lock.refusal());
        box.exec();
        return;
    }
    // An empty name means no archive was chosen; the slot ends quietly and the lock goes with it.
    const QString archive = Utils::chooseBackupArchive();
    if (archive.isEmpty())
        return;
    // Built only now: a progress dialog shows itself by its own timer a few
    // seconds after it is made, and would cover the file dialog with a
    // restore that has not begun.
    UnclosingProgressDlg progress(this);
    progress.setLabelText(QStringLiteral("Пожалуйста, подождите.\nИдет восстановление резервных копий СЭД"));
    progress.setWindowTitle(kRestoreTitle);
    // The call receives the dialog and blocks this slot until it returns. The signal is sent on
    // success only, and while the lock is still held, since the lock is a local that lasts until
    // the slot ends; directly connected receivers therefore run under it.
    if (Utils::restoreFromBackup(archive, &progress))
        emit signalRestored();
}
