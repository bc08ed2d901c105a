// The service pages of the settings window driven as a person would: fields
// filled, buttons clicked, the boxes they open answered by the dialog driver.
#include "../service/servicetesthelpers.h"
#include "Settings/addlocalsmetsettings.h"
#include "Settings/backupsettingswidget.h"
#include "Settings/blockingsettingswidget.h"
#include "Settings/checkingsettingswidget.h"
#include "Settings/connectionsettingswidget.h"
#include "Settings/enabledfiletypessettingswidget.h"
#include "Settings/exportdatacpwidget.h"
#include "Settings/folderattributeswidget.h"
#include "Settings/importwidget.h"
#include "Settings/smtpsettingswidget.h"
#include "Settings/unclosingprogressdlg.h"
#include "backedupdata.h"
#include "backuputils.h"
#include "dialogwatcher.h"
#include "serversettings.h"
#include "service/servicerunfiles.h"
#include "smtpsinkprocess.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Written as the watcher records a box: the window's class, a colon, the text. The connection,
// mail, backup and checking pages are all held to this one wording.
const QString kSaveFailure =
    QStringLiteral("QMessageBox: Не удалось сохранить настройки.\nВозможно, программа запущена без прав администратора");

// The field whose caption (buddy label) reads label, inside the group box
// titled group when one is named.
template <typename Field>
Field* field(QWidget* page, const QString& label, const QString& group = QString())
{
    // Without a group the whole page is searched. A group title that matches nothing also leaves
    // the whole page as the scope, so a misspelt group can return a field from another box.
    QWidget* scope = page;
    if (!group.isEmpty()) {
        for (QGroupBox* box : page->findChildren<QGroupBox*>()) {
            if (box->title() == group)
                scope = box;
        }
    }
    // The buddy must also be of the wanted type, so a label of the same text on another kind of
    // field is passed over. "Адрес:" occurs twice on the mail page with the same type, which is
    // why callers name the group there.
    for (QLabel* caption : scope->findChildren<QLabel*>()) {
        if (caption->text() == label && qobject_cast<Field*>(caption->buddy()))
            return qobject_cast<Field*>(caption->buddy());
    }
    // Fields without a buddy label are found by their accessible name, with the same caption text.
    // The result is null if neither way finds one.
    for (Field* candidate : scope->findChildren<Field*>()) {
        if (candidate->accessibleName() == label)
            return candidate;
    }
    return nullptr;
}

// Matches the complete text, trailing spaces and colons included. The type parameter lets a caller
// ask for a check box when it needs its state, while click() takes any button.
template <typename Button>
Button* button(QWidget* page, const QString& text)
{
    for (Button* candidate : page->findChildren<Button*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Clicks at most 8 pixels from the left edge, or in the middle of a narrow button: a width of 10
// gives 5. QVERIFY2 leaves this helper alone when the button is missing; the failure is recorded
// but the calling test runs on.
void click(QWidget* page, const QString& text)
{
    QAbstractButton* found = button<QAbstractButton>(page, text);
    QVERIFY2(found, qPrintable(text));
    // On the box or the button's face: a check box takes clicks only on its
    // indicator and text, not on the empty rest of its row.
    QTest::mouseClick(found, Qt::LeftButton, Qt::NoModifier, QPoint(qMin(8, found->width() / 2), found->height() / 2));
}

// Dismisses a message box and keeps its icon: a failure shows the warning
// icon, never the information one.
DialogWatcher::Answer keepIcon(QMessageBox::Icon* icon)
{
    // Windows of another kind are dismissed too, but leave the icon as it was. The caller's
    // variable is written when the box opens, so it must live as long as the watcher may answer.
    return [icon](QWidget* window) {
        if (auto* box = qobject_cast<QMessageBox*>(window))
            *icon = box->icon();
        DialogWatcher::dismiss(window);
    };
}

// Registry writes fail from here on: a folder stands where the file goes.
void blockStore(const TestProgramDir& dir)
{
    // Callers show their page first and block afterwards, so the page has read its values from a
    // working store and the write alone fails. The file has to be removed before mkpath() can put
    // a folder of the same name there.
    const QString path = dir.filePath("registry/HKEY_LOCAL_MACHINE/Software/ZimStorageServer.ini");
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
}

} // namespace

// Page tests put a widget up with show(), reach its controls by caption, and then compare the
// boxes recorded by the watcher with what landed in the settings or in the program folder. No
// settings window is involved: each page stands alone.
class tst_SettingsPages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectionUnchangedWritesNothing();
    void connectionSave_data();
    void connectionSave();
    void mailSaveStoresEveryValue();
    void mailSaveRefusedByStore();
    void testLetterReachesTheSink();
    void testLetterResponse_data();
    void testLetterResponse();
    void progressDialogIgnoresEscapeAndClose();
    void backupSave();
    void backupSaveRefusedByStore();
    void backupNow_data();
    void backupNow();
    void restoreRefusedWhileServiceRuns();
    void restoreRefusedForALockItCannotOpen();
    void restoreWaitsOnlyForAChosenArchive_data();
    void restoreWaitsOnlyForAChosenArchive();
    void importRefusals_data();
    void importRefusals();
    void ruleFlags_data();
    void ruleFlags();
    void fileTypes_data();
    void fileTypes();
    void exportPathWritesEveryText();
    void ruleWriteRefusedPutsControlBack();

private:
    // Takes ownership of the page and deletes the one shown before. The typed pointer is returned
    // because m_page knows it as a plain QWidget; it stays valid until the next show() or
    // cleanup().
    template <typename Page>
    Page* show(Page* page)
    {
        m_page.reset(page);
        page->show();
        return page;
    }

    // Declared ahead of the page, so the folder is destroyed after the widget that uses it.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<QWidget> m_page;
};

void tst_SettingsPages::init()
{
    // Released before the next one is created, so that two program folders never exist at once and
    // the old destructor cannot run after the new constructor.
    m_dir.reset();
    m_dir = std::make_unique<TestProgramDir>();
    // Drops the values cached from the previous test's folder before a page reads them.
    ServerSettings::loadCachedSettings();
}

void tst_SettingsPages::cleanup()
{
    // The page goes while its program folder still exists, as that is replaced only in the next
    // init().
    m_page.reset();
    // Run after each test, so one that made the service look as if it were running does not cause
    // refusals in the next.
    ServiceRunFiles(g_serviceName).removeOwnPid();
}

void tst_SettingsPages::connectionUnchangedWritesNothing()
{
    auto* page = show(new ConnectionSettingsWidget);
    // A write would now fail and say so.
    blockStore(*m_dir);
    // An empty list means no write was tried: with the store blocked, an attempt would have opened
    // the failure box.
    DialogWatcher watcher;
    click(page, "Применить");
    QCOMPARE(watcher.shown(), QStringList());
}

// Each row changes one field and names the single box that must follow. The box texts quote the
// field's caption without its colon, so the user can tell which port is meant.
void tst_SettingsPages::connectionSave_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("box");
    QTest::newRow("address only: all written")
        << "IP MYSQL сервера:" << "10.1.2.3" << false
        << "QMessageBox: Изменения вступят в силу только после перезапуска сервиса!";
    // A valid new port, so the refusal comes from the store and not from the range check.
    QTest::newRow("store refuses") << "Порт команд:" << "3100" << true << kSaveFailure;
    QTest::newRow("empty port named") << "Порт данных:" << "" << false
                                      << "QMessageBox: Укажите номер порта от 1 до 65535 в поле \"Порт данных\"";
    QTest::newRow("port 0 named") << "порт MYSQL сервера:" << "0" << false
                                  << "QMessageBox: Укажите номер порта от 1 до 65535 в поле \"порт MYSQL сервера\"";
    QTest::newRow("port past 65535 named") << "Порт SOAP:" << "70000" << false
                                           << "QMessageBox: Укажите номер порта от 1 до 65535 в поле \"Порт SOAP\"";
    // 21600 is already the command port, so entering it for SOAP makes two fields equal although
    // each number is in range.
    QTest::newRow("two ports alike") << "Порт SOAP:" << "21600" << false
                                     << "QMessageBox: В полях \"Порт команд\" и \"Порт SOAP\" указан один и тот же "
                                        "порт 21600: сервису нужен свой порт для каждого канала";
}

void tst_SettingsPages::connectionSave()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(bool, blocked);
    QFETCH(QString, box);
    auto* page = show(new ConnectionSettingsWidget);
    auto* edit = field<QLineEdit>(page, label);
    QVERIFY(edit);
    edit->setText(text);
    // Blocked after the page has loaded and the text is in, just before the save.
    if (blocked)
        blockStore(*m_dir);
    DialogWatcher watcher(&DialogWatcher::dismiss);
    click(page, "Применить");
    QCOMPARE(watcher.shown(), QStringList{box});
    // Reads the store again, so the checks below see what was written and not values left in the
    // cache.
    ServerSettings::loadCachedSettings();
    // Just the first row's box speaks of a restart, so it alone expects the new address. The other
    // rows expect the address still empty.
    const bool written = box.contains("перезапуска");
    QCOMPARE(ServerSettings::getMySqlIp(), written ? QString("10.1.2.3") : QString());
    // The ports keep their defaults in all rows: the refused values 3100, empty, 0, 70000 and the
    // doubled 21600 must not reach the store.
    QCOMPARE(ServerSettings::getCmdPort(), 21600);
    QCOMPARE(ServerSettings::getDataPort(), 21601);
    QCOMPARE(ServerSettings::getSoapPort(), 21602);
}

void tst_SettingsPages::mailSaveStoresEveryValue()
{
    auto* page = show(new SMTPSettingsWidget);
    field<QLineEdit>(page, "Сервер:", "Параметры отправки")->setText("smtp.example.com");
    field<QSpinBox>(page, "Порт:")->setValue(2525);
    field<QLineEdit>(page, "Логин:")->setText("почтальон");
    field<QLineEdit>(page, "Адрес:", "Параметры отправки")->setText("zim@example.com");
    field<QLineEdit>(page, "Пароль:")->setText("секрет");
    auto* auth = field<QComboBox>(page, "Метод аутентификации:");
    // findText() gives -1 for a missing entry, which would clear the choice and show up in the
    // stored mode below.
    auth->setCurrentIndex(auth->findText("NTLM"));
    auto* secure = field<QComboBox>(page, "Тип защиты:");
    secure->setCurrentIndex(secure->findText("SSL"));
    // Past the spin box's upper limit on purpose: setValue() cuts it to 99, and 99 is what must be
    // stored.
    field<QSpinBox>(page, "Отправлять письма каждые:")->setValue(150);
    // The check box and the time field share this caption, trailing space included; the type asked
    // for tells them apart.
    auto* check = button<QCheckBox>(page, "Отправлять уведомления о проверке в: ");
    check->setChecked(false);
    auto* time = field<QTimeEdit>(page, "Отправлять уведомления о проверке в: ");
    // The field is disabled with the box off, yet its time is still saved. It is set from code
    // here, which a disabled field allows.
    QVERIFY(!time->isEnabled());
    time->setTime(QTime(6, 45));
    field<QLineEdit>(page, "Адрес:", "Тестовое письмо")->setText("admin@example.com");

    DialogWatcher watcher;
    click(page, "Применить");
    QCOMPARE(watcher.shown(), QStringList());
    QCOMPARE(ServerSettings::getHost(), QString("smtp.example.com"));
    QCOMPARE(ServerSettings::getPort(), 2525);
    QCOMPARE(ServerSettings::getLogin(), QString("почтальон"));
    QCOMPARE(ServerSettings::getAddress(), QString("zim@example.com"));
    QCOMPARE(ServerSettings::getPass(), QString("секрет"));
    // The stored numbers are the page's values for the chosen entries: NTLM is kept as 4 and SSL
    // as 2.
    QCOMPARE(ServerSettings::getSmtpAuthMode(), 4);
    QCOMPARE(ServerSettings::getSmtpSecureMode(), 2);
    QCOMPARE(ServerSettings::getMCount(), 99);
    QCOMPARE(ServerSettings::getEnableCheckNotif(), false);
    QCOMPARE(ServerSettings::getCheckNotifTime(), QTime(6, 45));
    QCOMPARE(ServerSettings::getTestMail(), QString("admin@example.com"));
}

void tst_SettingsPages::mailSaveRefusedByStore()
{
    auto* page = show(new SMTPSettingsWidget);
    blockStore(*m_dir);
    DialogWatcher watcher(&DialogWatcher::dismiss);
    // Nothing was edited on the page, and the save still tries to write, unlike the unchanged
    // connection page.
    click(page, "Применить");
    QCOMPARE(watcher.shown(), QStringList{kSaveFailure});
}

// Sent with the values on the page, never saved.
void tst_SettingsPages::testLetterReachesTheSink()
{
    SmtpSinkProcess sink;
    // The sink must be running before the page is filled, since its port goes into the port field.
    QVERIFY(sink.start());
    QVERIFY(writeFile(m_dir->filePath("report.pdf"), "%PDF report"));
    auto* page = show(new SMTPSettingsWidget);
    field<QLineEdit>(page, "Сервер:", "Параметры отправки")->setText("127.0.0.1");
    field<QSpinBox>(page, "Порт:")->setValue(sink.port());
    auto* auth = field<QComboBox>(page, "Метод аутентификации:");
    auth->setCurrentIndex(auth->findText("Без аутентификации"));
    field<QLineEdit>(page, "Адрес:", "Параметры отправки")->setText("zim@example.com");
    field<QLineEdit>(page, "Адрес:", "Тестовое письмо")->setText("  admin@example.com ");
    field<QLineEdit>(page, "Вложение:")->setText(m_dir->filePath("report.pdf"));

    DialogWatcher watcher(&DialogWatcher::dismiss);
    click(page, "Отправить");
    // The list is in order of appearance: the progress window while the letter is on its way, then
    // the result.
    QCOMPARE(watcher.shown(), (QStringList{"UnclosingProgressDlg: Отправление тестового письма",
                                           "QMessageBox: Письмо успешно отправлено."}));
    const QList<QJsonObject> letters = sink.takeLetters();
    QCOMPARE(letters.size(), 1);
    QCOMPARE(letters.first().value("subject").toString(), QString("Тестовое письмо"));
    QCOMPARE(letters.first().value("rcpt_tos").toArray().first().toString(), QString("admin@example.com"));
    const QJsonArray attachments = letters.first().value("attachments").toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments.first()["filename"].toString(), QString("report.pdf"));
    // The sink reports attachments in base64, so the data is decoded before it is compared with
    // the file's bytes.
    QCOMPARE(QByteArray::fromBase64(attachments.first()["data"].toString().toLatin1()), QByteArray("%PDF report"));
    // The host typed on the page was used for sending and is still empty in the settings.
    QCOMPARE(ServerSettings::getHost(), QString());
}

// Covers how a result number turns into a box. 7 is success, 8, -1 and -2 have their own texts, 1
// and 6 stay silent, and the other numbers tried, 0 and 9, give a box without text.
void tst_SettingsPages::testLetterResponse_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("shown");
    const auto box = [](const QString& text) { return QStringList{"QMessageBox: " + text}; };
    QTest::newRow("sent") << 7 << box("Письмо успешно отправлено.");
    QTest::newRow("auth mode") << 8 << box("Выбранный тип аутентификации не поддерживается!");
    QTest::newRow("cancelled") << -2 << box("Отправка почты отменена.");
    // The second argument of the slot is appended after a line break for -1; the other rows pass
    // it too but their boxes do not show it.
    QTest::newRow("error") << -1 << box("Ошибка отправки письма:\n554 no");
    QTest::newRow("1: no box") << 1 << QStringList();
    QTest::newRow("6: no box") << 6 << QStringList();
    QTest::newRow("0: empty box") << 0 << box("");
    QTest::newRow("9: empty box") << 9 << box("");
}

void tst_SettingsPages::testLetterResponse()
{
    QFETCH(int, result);
    QFETCH(QStringList, shown);
    auto* page = show(new SMTPSettingsWidget);
    // Starts as NoIcon, so the comparison below also fails if no message box was seen.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    DialogWatcher watcher(keepIcon(&icon));
    // The slot is called directly, so result numbers can be tried without a mail server.
    page->slotTestMailResponse(result, "554 no");
    QCOMPARE(watcher.shown(), shown);
    // Success alone earns the information icon; a box without text, as for 0, carries the warning
    // one. Silent results have no icon to check.
    if (!shown.isEmpty())
        QCOMPARE(icon, result == 7 ? QMessageBox::Information : QMessageBox::Warning);
}

void tst_SettingsPages::progressDialogIgnoresEscapeAndClose()
{
    UnclosingProgressDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // close() returns false when the dialog refuses the close event.
    QVERIFY(!dialog.close());
    // Escape ends in reject() for a QDialog, so the direct call checks the same way out without
    // the key.
    dialog.reject();
    QVERIFY(dialog.isVisible());
    // accept() is the one call that takes the dialog down, which is how the finished job closes
    // it.
    dialog.accept();
    QVERIFY(!dialog.isVisible());
}

void tst_SettingsPages::backupSave()
{
    auto* page = show(new BackupSettingsWidget);
    auto* time = field<QTimeEdit>(page, "Выполнять резервное копирование в:");
    QVERIFY(!time->isEnabled());
    // The caption belongs to a check box that switches the time field on; the time field answers
    // to the same caption.
    click(page, "Выполнять резервное копирование в:");
    QVERIFY(time->isEnabled());
    time->setTime(QTime(3, 30));
    field<QSpinBox>(page, "Сколько дней хранить резервные копии:")->setValue(5);
    // An empty path is allowed and means the default folder.
    field<QLineEdit>(page, "Путь:")->clear();
    DialogWatcher watcher;
    click(page, "Применить");
    QCOMPARE(watcher.shown(), QStringList());
    QCOMPARE(ServerSettings::getUseBackupTime(), true);
    QCOMPARE(ServerSettings::getBackupTime(), QTime(3, 30));
    QCOMPARE(ServerSettings::getDayCountForStoring(), 5);
    // The store receives the full path of storageBackup in the program folder, while the field on
    // the page stays empty instead of showing that default.
    QCOMPARE(ServerSettings::getBackupPath(), QDir(m_dir->filePath("storageBackup")).absolutePath());
    QCOMPARE(field<QLineEdit>(page, "Путь:")->text(), QString());
}

void tst_SettingsPages::backupSaveRefusedByStore()
{
    auto* page = show(new BackupSettingsWidget);
    blockStore(*m_dir);
    DialogWatcher watcher(&DialogWatcher::dismiss);
    click(page, "Применить");
    QCOMPARE(watcher.shown(), QStringList{kSaveFailure});
}

// The database file decides the outcome: with it the archive is made, without it the backup has to
// fail and point to the server's log.
void tst_SettingsPages::backupNow_data()
{
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("text");
    QTest::newRow("made") << true << "Создание резервной копии СЭД завершено";
    QTest::newRow("failed") << false
                            << "Не удалось создать резервную копию СЭД. Подробности записаны в журнал сервера.";
}

void tst_SettingsPages::backupNow()
{
    QFETCH(bool, database);
    QFETCH(QString, text);
    QVERIFY(QDir().mkpath(m_dir->filePath("storage/1")));
    QVERIFY(writeFile(m_dir->filePath("storage/1/doc.txt"), "doc"));
    QVERIFY(QDir().mkpath(m_dir->filePath("bases")));
    // An empty file will do, as the backup needs the file to be there and not its contents. The
    // document folder exists in both rows, so the missing database is the only difference.
    if (database)
        QVERIFY(writeFile(m_dir->filePath("bases/storage_db"), QByteArray()));
    // A folder of its own for the archives, so counting the .7z files below finds nothing but this
    // run's result.
    QString folder = m_dir->filePath("archives");
    QVERIFY(ServerSettings::setBackupPath(folder));
    auto* page = show(new BackupSettingsWidget);
    DialogWatcher watcher;
    // Escape on the busy dialog does nothing: the box comes after the job.
    watcher.answerNext([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Answers are used in the order they are queued: Escape for the busy dialog, this one for the
    // message box after it.
    watcher.answerNext(keepIcon(&icon));
    click(page, "Выполнить резервное копирование сейчас");
    QCOMPARE(watcher.shown(), (QStringList{"UnclosingProgressDlg: Создание резервной копии СЭД",
                                           "QMessageBox: " + text}));
    QCOMPARE(icon, database ? QMessageBox::Information : QMessageBox::Warning);
    // A failed backup leaves no archive behind, not even a partial one under the final extension.
    QCOMPARE(QDir(folder).entryList({"*.7z"}, QDir::Files).size(), database ? 1 : 0);
}

void tst_SettingsPages::restoreRefusedWhileServiceRuns()
{
    ServiceTest::pretendServiceRuns();
    auto* page = show(new BackupSettingsWidget);
    DialogWatcher watcher(&DialogWatcher::dismiss);
    click(page, "Восстановить резервные копии...");
    // The refusal is the only window, so no file dialog was opened before it.
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Перед восстановлением необходимо остановить службу сервера!"});
}

// A folder in the lock's place: stopping the service would not help, so
// the box does not ask for it but names what is in the way.
void tst_SettingsPages::restoreRefusedForALockItCannotOpen()
{
    const QString lock = m_dir->filePath("ZimStorageServer.lock");
    // mkpath() makes a directory under the exact name the lock file would have, so the file cannot
    // be opened.
    QVERIFY(QDir().mkpath(lock));
    auto* page = show(new BackupSettingsWidget);
    QString detail;
    DialogWatcher watcher;
    // Keeps the box's detailed text, which the watcher's list does not contain.
    watcher.answerNext(DialogWatcher::keepBoxDetail(&detail));
    click(page, "Восстановить резервные копии...");
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Восстановление не может взять блокировку каталога программы "
                                          + m_dir->path()
                                          + ": на месте её файла ZimStorageServer.lock лежит папка; уберите её."});
    // In Russian, as the box; the system's words come after.
    QVERIFY2(detail.startsWith("Не удалось открыть файл блокировки " + lock + " (владелец файла: "),
             qPrintable(detail));
    // The file's owner stands between the two checked parts and differs by machine, so the text is
    // compared at its start and end. EISDIR is the system's error for opening a folder as a file
    // to write.
    QVERIFY2(detail.endsWith("): " + QString::fromLocal8Bit(std::strerror(EISDIR))), qPrintable(detail));
}

void tst_SettingsPages::restoreWaitsOnlyForAChosenArchive_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("archive chosen") << true;
    QTest::newRow("none chosen") << false;
}

// No wait box exists while the archive is asked for: a progress dialog shows
// itself by its own timer and would stand over the file dialog. It comes
// once an archive is chosen, while that archive is restored.
void tst_SettingsPages::restoreWaitsOnlyForAChosenArchive()
{
    QFETCH(bool, chosen);
    // A fixed moment, because the archive's path is worked out from it again when the file dialog
    // is answered.
    const QDateTime moment(QDate(2026, 3, 10), QTime(12, 0));
    QVERIFY(backUpSampleData(*m_dir, moment));
    // Changed after the backup, so the file's content tells whether a restore took place.
    QVERIFY(writeFile(m_dir->filePath("storage/doc.txt"), "changed"));
    auto* page = show(new BackupSettingsWidget);
    QSignalSpy restored(page, &BackupSettingsWidget::signalRestored);

    // Counts progress dialogs among all widgets, hidden ones included, since one that exists but
    // is not yet shown could still pop up by its timer. The cast accepts derived classes as well.
    const auto waitBoxes = [] {
        int count = 0;
        for (QWidget* widget : QApplication::allWidgets())
            count += qobject_cast<QProgressDialog*>(widget) ? 1 : 0;
        return count;
    };
    // -1 is a count that cannot occur, so the comparison with 0 also shows that the file dialog
    // was opened and answered.
    int waitBoxesWhileAsked = -1;
    DialogWatcher watcher;
    // The count is taken from inside the answer, while the file dialog is open. typeFileName()
    // returns an answer, which is then applied to that dialog.
    watcher.answerNext([&](QWidget* files) {
        waitBoxesWhileAsked = waitBoxes();
        if (chosen)
            DialogWatcher::typeFileName(BackupUtils::archivePath(moment))(files);
        else
            DialogWatcher::dismiss(files);
    });
    // The expected windows are collected next to the queued answers, so the two lists have to be
    // changed together.
    QStringList expected{"QFileDialog: Open File"};
    if (chosen) {
        // The wait box is left to the restore, which alone closes it.
        watcher.answerNext([](QWidget*) {});
        watcher.answerNext(&DialogWatcher::dismiss);
        expected << "UnclosingProgressDlg: Восстановление резервных копий СЭД"
                 << "QMessageBox: Восстановление резервных копий СЭД успешно завершено";
    }
    click(page, "Восстановить резервные копии...");
    QCOMPARE(waitBoxesWhileAsked, 0);
    QCOMPARE(watcher.shown(), expected);
    // No window came up beyond those an answer was queued for.
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(restored.count(), chosen ? 1 : 0);
    QCOMPARE(readFile(m_dir->filePath("storage/doc.txt")), QByteArray(chosen ? "backed up" : "changed"));
    // The wait box must be destroyed by the end and not merely hidden.
    QCOMPARE(waitBoxes(), 0);
}

// Each row breaks a condition and expects one refusal. The first breaks several at once and gets
// the service box, so that check comes ahead of the ones on the fields.
void tst_SettingsPages::importRefusals_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("file"); // relative to the program folder
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("text");
    QTest::newRow("service runs, nothing typed")
        << true << "" << "" << "Перед импортом необходимо остановить службу сервера!";
    QTest::newRow("no file") << false << "" << "ivanov" << "Укажите путь до базы";
    QTest::newRow("missing file") << false << "missing/smetdb_from_net" << "ivanov" << "Указанный файл не существует";
    QTest::newRow("no login") << false << "smetdb_from_net" << ""
                              << "Укажите логин пользователя, от которого будут добавляться документы";
    // The tree holds "ivanov", so the search for the login minds letter case.
    QTest::newRow("other letter case") << false << "smetdb_from_net" << "Ivanov" << "Логин не найден";
    // A group that has members is not taken as an author even though its name matches.
    QTest::newRow("group with members is no author") << false << "smetdb_from_net" << "builders" << "Логин не найден";
}

void tst_SettingsPages::importRefusals()
{
    QFETCH(bool, running);
    QFETCH(QString, file);
    QFETCH(QString, login);
    QFETCH(QString, text);
    if (running)
        ServiceTest::pretendServiceRuns();
    // The content is no database, yet the login rows still get their own message: the refusals
    // come before the file is opened. The "missing file" row points to another path.
    QVERIFY(writeFile(m_dir->filePath("smetdb_from_net"), "not opened before the import"));
    QTreeWidget users;
    // Role 258 holds the login the page searches for and 256 the user's id.
    auto* group = new QTreeWidgetItem(&users);
    group->setData(0, 258, "builders");
    auto* user = new QTreeWidgetItem(group);
    user->setData(0, 256, 7);
    user->setData(0, 258, "ivanov");
    auto* page = show(new ImportWidget(&users));
    // An empty entry is passed on as it is; joined to the program folder it would become the
    // folder's own path and no longer count as empty.
    field<QLineEdit>(page, "Путь до файла smetdb_from_net")->setText(file.isEmpty() ? file : m_dir->filePath(file));
    field<QLineEdit>(page, "Логин, для отображения в истории документов")->setText(login);
    DialogWatcher watcher(&DialogWatcher::dismiss);
    click(page, "Загрузить");
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: " + text});
}

// The checking rows show a sum of flags: folders add 1 and documents 2, starting from 3, so
// "Папки" off leaves 2. Blocking starts from 0 with 1 for the responsible person and 2 for the
// checker. The estimate and folder rules start on, so one click stores 0.
void tst_SettingsPages::ruleFlags_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("checking: folders off") << "checking" << QStringList{"Папки"} << "check_settings" << QVariant(2);
    QTest::newRow("checking: both off") << "checking" << QStringList{"Папки", "Документы"} << "check_settings"
                                        << QVariant(0);
    // Two clicks return to the starting value, which shows that the store follows the last click.
    QTest::newRow("checking: off and on") << "checking" << QStringList{"Документы", "Документы"}
                                          << "check_settings" << QVariant(3);
    QTest::newRow("blocking: checker") << "blocking" << QStringList{"Блокировка для проверяющего"} << "blockingMode"
                                       << QVariant(2);
    QTest::newRow("blocking: both") << "blocking"
                                    << QStringList{"Блокировка для ответственного", "Блокировка для проверяющего"}
                                    << "blockingMode" << QVariant(3);
    QTest::newRow("estimates: VAT") << "estimates" << QStringList{"Перенос смет в СЭД без учета НДС"}
                                    << "smetSumWithoutNds" << QVariant(0);
    QTest::newRow("estimates: RZ") << "estimates" << QStringList{"Перенос локальных смет в СЭД без учета РЗ"}
                                   << "smetSumWithoutRZ" << QVariant(0);
    QTest::newRow("estimates: acts") << "estimates"
                                     << QStringList{"Перенос локальных смет в СЭД без раздела \"Акты\""}
                                     << "smetWithoutActs" << QVariant(0);
    QTest::newRow("folder acts") << "folder" << QStringList{"Отображать раздел \"Акты\""} << "show_folder_acts"
                                 << QVariant(0);
}

void tst_SettingsPages::ruleFlags()
{
    QFETCH(QString, page);
    QFETCH(QStringList, clicks);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // Only the three names compared below pick their page; a row with another name gets the folder
    // page, so a new page needs a branch here.
    QWidget* widget = nullptr;
    if (page == "checking")
        widget = show(new CheckingSettingsWidget);
    else if (page == "blocking")
        widget = show(new BlockingSettingsWidget);
    else if (page == "estimates")
        widget = show(new AddLocalSmetSettings);
    else
        widget = show(new FolderAttributesWidget);
    // No save button is pressed: these pages write on each click.
    for (const QString& text : clicks)
        click(widget, text);
    // Opens the registry file itself with a new QSettings, so the check goes past the
    // ServerSettings cache and uses the stored key names.
    const QSettings stored(m_dir->filePath("registry/HKEY_LOCAL_MACHINE/Software/ZimStorageServer.ini"),
                           QSettings::IniFormat);
    QCOMPARE(stored.value(key).toInt(), value.toInt());
}

// Words may be parted by several blanks or by line breaks and are kept in lower case: "DOC  Pdf"
// becomes doc and pdf, with no empty entry from the double blank. Without a limit the stored list
// is one empty string, not a list of length zero.
void tst_SettingsPages::fileTypes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<QStringList>("types");
    QTest::newRow("white list, lower case") << "\"Белый\" список" << "DOC  Pdf" << 1 << QStringList{"doc", "pdf"};
    QTest::newRow("black list, lines") << "\"Черный\" список" << "exe\nbat" << 2 << QStringList{"exe", "bat"};
    QTest::newRow("no limit empties the list") << "Без ограничения" << "doc" << 0 << QStringList{""};
}

void tst_SettingsPages::fileTypes()
{
    QFETCH(QString, mode);
    QFETCH(QString, text);
    QFETCH(int, storedMode);
    QFETCH(QStringList, types);
    auto* page = show(new EnabledFiletypesSettingsWidget);
    auto* area = page->findChild<QPlainTextEdit*>();
    // The page starts without a limit, when the text field has no use.
    QVERIFY(!area->isEnabled());
    click(page, mode);
    QCOMPARE(area->isEnabled(), storedMode != 0);
    // Set from code, so the row without a limit gets text into the disabled field too and can show
    // that saving discards it.
    area->setPlainText(text);
    click(page, "Сохранить");
    QCOMPARE(ServerSettings::getEnabledFiletypesMode(), storedMode);
    QCOMPARE(ServerSettings::getEnabledFiletypes(), types);
    // The text is removed from the page as well as from the store.
    if (storedMode == 0)
        QCOMPARE(area->toPlainText(), QString());
}

void tst_SettingsPages::exportPathWritesEveryText()
{
    // Only "cp" exists, so the text passes from a missing folder to an existing one with a single
    // letter.
    QVERIFY(QDir().mkpath(m_dir->filePath("cp")));
    auto* page = show(new ExportDataCpWidget);
    auto* path = field<QLineEdit>(page, "Путь:");
    path->setText(m_dir->filePath("c"));
    // Stored at once and although the folder does not exist: the red text warns but does not hold
    // back the write.
    QCOMPARE(ServerSettings::getPathExportDataCp(), m_dir->filePath("c"));
    QCOMPARE(path->palette().color(QPalette::Text), QColor(Qt::red));
    // setText() leaves the cursor at the end, so the typed letter turns ".../c" into ".../cp".
    QTest::keyClick(path, Qt::Key_P);
    QCOMPARE(ServerSettings::getPathExportDataCp(), m_dir->filePath("cp"));
    QCOMPARE(path->palette().color(QPalette::Text), QColor(Qt::black));
}

void tst_SettingsPages::ruleWriteRefusedPutsControlBack()
{
    auto* page = show(new CheckingSettingsWidget);
    auto* folders = button<QCheckBox>(page, "Папки");
    // Starts checked, so the refused click has a state to fall back to.
    QVERIFY(folders->isChecked());
    blockStore(*m_dir);
    DialogWatcher watcher(&DialogWatcher::dismiss);
    click(page, "Папки");
    QCOMPARE(watcher.shown(), QStringList{kSaveFailure});
    // The click had unchecked the box; once the write is refused the page checks it again, so the
    // control keeps showing what is stored.
    QVERIFY(folders->isChecked());
}

QTEST_MAIN(tst_SettingsPages)
#include "tst_settingspages.moc"
