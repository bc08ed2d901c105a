// The administration tools in-process: which tool a command line chooses,
// the file scrambler, the reload requests, the restore, its refusal while a
// server of the program directory runs or the lock cannot be taken, a
// server refused while a restore runs, and a tool's log removed as it ends.
// The tools' dialogs are answered by the dialog driver.
#include "backedupdata.h"
#include "backuputils.h"
#include "dialogwatcher.h"
#include "filesizelimit.h"
#include "logging.h"
#include "notrun.h"
#include "scrambler.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "service/restorelock.h"
#include "service/startup.h"
#include "stderrcapture.h"
#include "testfiles.h"
#include "servicetesthelpers.h"
#include "testprogramdir.h"
#include "texts.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

QStringList commandLine(const QStringList& switches)
{
    return QStringList{QStringLiteral("ZimStorageServer")} + switches;
}

} // namespace

class tst_StartupTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restoreRefusedWhileServiceRuns();
    void restoreRefusedWhileForegroundServerRuns_data();
    void restoreRefusedWhileForegroundServerRuns();
    void serverRefusedWhileRestoreRuns();
    void restoreRefusedForALockItCannotTake_data();
    void restoreRefusedForALockItCannotTake();
    void toolRemovesItsLogWhenItEnds_data();
    void toolRemovesItsLogWhenItEnds();
    void restoreWhileStopped();
    void restoreNotDoneExitsWithOne_data();
    void restoreNotDoneExitsWithOne();
    void encWritesScrambledCopy();
    void encCancelled();
    void encCopyNotWrittenIsSaid();
    void encOnAFullDiskLeavesNoCopy();
    void reloadWhileStopped_data();
    void reloadWhileStopped();
    void firstToolInOrderDecides_data();
    void firstToolInOrderDecides();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_StartupTools::init()
{
    m_dir = std::make_unique<TestProgramDir>();
}

void tst_StartupTools::cleanup()
{
    ServiceRunFiles(g_serviceName).removeOwnPid();
    m_dir.reset();
}

void tst_StartupTools::restoreRefusedWhileServiceRuns()
{
    ServiceTest::pretendServiceRuns();
    QString text;
    DialogWatcher watcher([&text](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (box)
            text = box->text();
        dialog->close();
    });
    QCOMPARE(runTool(commandLine({"-restore"})), 1);
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY2(text.contains(QStringLiteral("Остановите службу")), qPrintable(text));
}

void tst_StartupTools::restoreRefusedWhileForegroundServerRuns_data()
{
    QTest::addColumn<QString>("runDir");
    QTest::newRow("same run folder") << QString();
    QTest::newRow("another run folder") << "other-run";
}

// A server run by hand in the foreground counts as the running service,
// wherever the restore looks for run files: the restore is refused before
// it asks for an archive, and its box names the directory and the server.
void tst_StartupTools::restoreRefusedWhileForegroundServerRuns()
{
    QFETCH(QString, runDir);
    ServerProcess server;
    const ServerPorts ports = useFreePorts();
    QVERIFY2(server.start(ports.cmd), server.errors());
    QTRY_COMPARE_WITH_TIMEOUT(ServiceRunFiles(g_serviceName).livePid(), server.process().processId(),
                              ServerProcess::kWaitMs);
    if (!runDir.isEmpty())
        qputenv("ZIM_RUN_DIR", m_dir->filePath(runDir).toUtf8());
    QStringList shown;
    QString detail;
    DialogWatcher watcher([&shown, &detail](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        shown << (box ? box->text() : QString::fromLatin1(dialog->metaObject()->className()));
        if (box)
            detail = box->informativeText();
        dialog->close();
    });
    StderrCapture err(m_dir->filePath("stderr.txt"));
    QCOMPARE(runTool(commandLine({"-restore"})), 1);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("Остановите службу")), qPrintable(shown.first()));
    QCOMPARE(detail, QStringLiteral("С каталогом программы %1 работает сервер (pid %2).")
                         .arg(m_dir->path())
                         .arg(server.process().processId()));
    const QByteArray said = "ZimStorageServer: cannot restore: the program directory " + m_dir->path().toLocal8Bit()
                            + " is in use by the server with pid " + QByteArray::number(server.process().processId());
    QVERIFY2(err.text().contains(said), err.text());
    QCOMPARE(server.stop(), 0);
}

// While the archive is being chosen the restore holds the program
// directory: a server started then is refused, naming the directory and the
// restore.
void tst_StartupTools::serverRefusedWhileRestoreRuns()
{
    useFreePorts();
    ServiceTest::Run server;
    DialogWatcher watcher;
    watcher.answerNext([&server](QWidget* dialog) {
        server = ServiceTest::run(ServerProcess::executable(), {QStringLiteral("-e")});
        DialogWatcher::dismiss(dialog);
    });
    QCOMPARE(runTool(commandLine({"-restore"})), 1);
    QCOMPARE(watcher.shown().size(), 1);
    QCOMPARE(server.exitCode, 1);
    const QByteArray refusal = "ZimStorageServer: cannot start: the program directory " + m_dir->path().toLocal8Bit()
                               + " is in use by the restore of a backup with pid "
                               + QByteArray::number(QCoreApplication::applicationPid());
    QVERIFY2(server.err.startsWith(refusal), server.err);
    QVERIFY(!QFileInfo::exists(m_dir->filePath("bases/storage_db")));
}

void tst_StartupTools::restoreRefusedForALockItCannotTake_data()
{
    QTest::addColumn<QString>("inPlace");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("said");
    const QString lock = QStringLiteral("%1/ZimStorageServer.lock");
    const QString cannotOpen = "Не удалось открыть файл блокировки " + lock;
    const QString isDirectory = QString::fromLocal8Bit(std::strerror(EISDIR));
    QTest::newRow("a link") << "link"
                            << "на месте её файла ZimStorageServer.lock лежит символическая ссылка, а через "
                                "ссылку блокировка не берётся; удалите ссылку."
                            << cannotOpen + ": на его месте символическая ссылка (на %1/precious.txt), а по ссылке "
                                            "блокировка никогда не открывается; удалите ссылку"
                            << "cannot open " + lock + ": it is a symbolic link (to %1/precious.txt), which the "
                                                       "lock never follows; remove the link";
    QTest::newRow("a folder") << "folder" << "на месте её файла ZimStorageServer.lock лежит папка; уберите её."
                              << cannotOpen + " (владелец файла: %3): " + isDirectory
                              << "cannot open " + lock + ": " + isDirectory + " (owned by %3)";
    // A tool once run as root leaves root's files to the service's user:
    // the mend is said in Russian too. Run as root, which a user that the
    // machine does not know stands for.
    QTest::newRow("another user's folder")
        << "stranger's folder" << "на месте её файла ZimStorageServer.lock лежит папка; уберите её."
        << cannotOpen + " (владелец файла: uid 54321, а программа работает от имени root; исправьте от имени root "
                        "командой: chown -R root:root %1): "
               + isDirectory
        << "cannot open " + lock + ": " + isDirectory
               + " (owned by uid 54321, while this process runs as root; mend it as root with: chown -R root:root "
                 "%1)";
    QTest::newRow("another restore")
        << "restore" << "в нём уже идёт другое восстановление (pid %2)."
        << "С каталогом программы %1 работает другое восстановление резервных копий (pid %2, файл блокировки " + lock
               + ")."
        << "the program directory %1 is in use by the restore of a backup with pid %2 (lock " + lock + ")";
}

// Stopping the service would mend none of these: the box says why the lock
// cannot be taken, in Russian, and the tool says it on its error stream too,
// in English. The restore writes its pid into the lock, so a link's target
// stays untouched.
void tst_StartupTools::restoreRefusedForALockItCannotTake()
{
    QFETCH(QString, inPlace);
    QFETCH(QString, why);
    QFETCH(QString, detail);
    QFETCH(QString, said);
    const QString target = m_dir->filePath("precious.txt");
    QVERIFY(writeFile(target, "not the lock's"));
    const QString lock = m_dir->filePath("ZimStorageServer.lock");
    RestoreLock other;
    if (inPlace == "link") {
        QVERIFY(QFile::link(target, lock));
    } else if (inPlace == "folder") {
        QVERIFY(QDir().mkpath(lock));
    } else if (inPlace == "stranger's folder") {
        if (::geteuid() != 0)
            NOTRUN_SKIP("needs root, to give the folder to another user");
        QVERIFY(QDir().mkpath(lock));
        QVERIFY(::chown(QFile::encodeName(lock).constData(), 54321, 0) == 0);
    } else {
        QVERIFY(other.tryLock());
    }
    for (QString* text : {&why, &detail, &said})
        text->replace("%1", m_dir->path())
            .replace("%2", QString::number(QCoreApplication::applicationPid()))
            .replace("%3", QFileInfo(m_dir->path()).owner());
    why.prepend("Восстановление не может взять блокировку каталога программы " + m_dir->path() + ": ");

    QString text;
    QString shownDetail;
    DialogWatcher watcher([&text, &shownDetail](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            text = box->text();
            shownDetail = box->informativeText();
        }
        dialog->close();
    });
    StderrCapture err(m_dir->filePath("stderr.txt"));
    QCOMPARE(runTool(commandLine({"-restore"})), 1);
    QCOMPARE(watcher.shown().size(), 1);
    QCOMPARE(text, why);
    QCOMPARE(shownDetail, detail);
    QVERIFY2(err.text().contains("ZimStorageServer: cannot restore: " + said.toLocal8Bit() + "\n"), err.text());
    QCOMPARE(readFile(target), QByteArray("not the lock's"));
}

void tst_StartupTools::toolRemovesItsLogWhenItEnds_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("serviceRuns");
    QTest::newRow("restore refused: the service runs") << "-restore" << true;
    QTest::newRow("restore with no archive chosen") << "-restore" << false;
    QTest::newRow("scrambler with no file chosen") << "-enc" << false;
}

// Only a run that ends abnormally leaves its log: a tool run as root would
// otherwise leave root's files in log/ at every run.
void tst_StartupTools::toolRemovesItsLogWhenItEnds()
{
    QFETCH(QString, tool);
    QFETCH(bool, serviceRuns);
    if (serviceRuns)
        ServiceTest::pretendServiceRuns();
    Utils::initLogFile();
    qInstallMessageHandler(Utils::messageHandler);
    LOG_DBG << "before the tool";
    const QString log = Utils::getLogFilePath();
    QVERIFY2(QFileInfo::exists(log), qPrintable(log));

    DialogWatcher watcher([](QWidget* dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(dialog))
            files->reject();
        else
            dialog->close();
    });
    runTool(commandLine({tool}));
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY(!QFileInfo::exists(log));
}

// The archive is chosen in the file dialog, restored and the outcome told.
void tst_StartupTools::restoreWhileStopped()
{
    const QDateTime moment(QDate(2026, 3, 10), QTime(12, 0));
    QVERIFY(backUpSampleData(*m_dir, moment));
    QVERIFY(writeFile(m_dir->filePath("storage/doc.txt"), "changed"));

    DialogWatcher watcher;
    watcher.answerNext([&moment](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(BackupUtils::archivePath(moment));
        static_cast<QDialog*>(files)->accept();
    });
    watcher.answerNext(&DialogWatcher::dismiss);
    QCOMPARE(runTool(commandLine({"-restore"})), 0);
    QCOMPARE(watcher.shown().value(1),
             QStringLiteral("QMessageBox: Восстановление резервных копий СЭД успешно завершено"));
    QCOMPARE(readFile(m_dir->filePath("storage/doc.txt")), QByteArray("backed up"));
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_StartupTools::restoreNotDoneExitsWithOne_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("why");
    const QString failed = QStringLiteral("QMessageBox: Не удалось восстановить резервные копии СЭД");
    QTest::newRow("wrong archive password") << "password" << failed
                                            << "Причина: архив не открывается паролем резервных копий (настройка "
                                               "backup_archive_password): неверный пароль.";
    QTest::newRow("damaged archive") << "damaged" << failed << "Причина: 7z сообщает: ";
    QTest::newRow("no archive chosen") << "cancel" << QString() << QString();
}

// A script that restores and then starts the service learns from the exit
// status whether the data were restored; the administrator learns why from
// the box.
void tst_StartupTools::restoreNotDoneExitsWithOne()
{
    QFETCH(QString, failure);
    QFETCH(QString, told);
    QFETCH(QString, why);
    const QDateTime moment(QDate(2026, 3, 10), QTime(12, 0));
    QVERIFY(backUpSampleData(*m_dir, moment));
    const QString archive = BackupUtils::archivePath(moment);
    if (failure == "password")
        QVERIFY(ServerSettings::setBackupArchivePassword("another"));
    if (failure == "damaged")
        QVERIFY(writeFile(archive, readFile(archive).left(100)));
    QVERIFY(writeFile(m_dir->filePath("storage/doc.txt"), "changed"));

    DialogWatcher watcher;
    watcher.answerNext([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        if (failure == "cancel") {
            files->reject();
            return;
        }
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(archive);
        static_cast<QDialog*>(files)->accept();
    });
    QString detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (!told.isEmpty())
        watcher.answerNext(DialogWatcher::keepBoxDetail(&detail, &icon));
    QCOMPARE(runTool(commandLine({"-restore"})), 1);
    QCOMPARE(watcher.shown().value(1), told);
    QVERIFY2(detail.startsWith(why), qPrintable(detail));
    QCOMPARE(icon, told.isEmpty() ? QMessageBox::NoIcon : QMessageBox::Warning);
    QCOMPARE(readFile(m_dir->filePath("storage/doc.txt")), QByteArray("changed"));
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_StartupTools::encWritesScrambledCopy()
{
    const QByteArray content = QByteArray("plain text of a file to scramble ") + QByteArray(5000, 'x');
    QVERIFY(writeFile(m_dir->filePath("data.bin"), content));

    DialogWatcher watcher([this](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        // selectFile() leaves the name field alone while it has the focus.
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(m_dir->filePath("data.bin"));
        static_cast<QDialog*>(files)->accept();
    });
    QCOMPARE(runTool(commandLine({"-enc"})), 0);
    QCOMPARE(watcher.shown().size(), 1);

    QByteArray expected = content;
    Utils::scrambleBytes(expected, Utils::kFileKey);
    QCOMPARE(readFile(m_dir->filePath("data.bin_out")), expected);
}

void tst_StartupTools::encCancelled()
{
    QVERIFY(writeFile(m_dir->filePath("data.bin"), "content"));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files);

    DialogWatcher watcher([](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        files->reject();
    });
    QCOMPARE(runTool(commandLine({"-enc"})), 0);
    QCOMPARE(watcher.shown().size(), 1);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), before);
}

// The dialog closes the same way whether the copy was written or not: a copy
// that was not is said in a box with the system's reason, and the exit
// status tells a script.
void tst_StartupTools::encCopyNotWrittenIsSaid()
{
    const QString source = m_dir->filePath("data.bin");
    QVERIFY(writeFile(source, "content"));
    QVERIFY(QDir().mkpath(source + "_out"));

    DialogWatcher watcher;
    watcher.answerNext(DialogWatcher::typeFileName(source));
    QString detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    watcher.answerNext(DialogWatcher::keepBoxDetail(&detail, &icon));
    QCOMPARE(runTool(commandLine({"-enc"})), 1);
    QCOMPARE(watcher.shown().value(1), "QMessageBox: Не удалось преобразовать файл " + source);
    QVERIFY2(detail.startsWith("Причина: не удалось открыть " + source + "_out: "), qPrintable(detail));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(watcher.unexpected(), 0);
}

// A disk that fills up midway: the box gives the system's reason, and no
// copy cut short is left, under the copy's name or any other.
void tst_StartupTools::encOnAFullDiskLeavesNoCopy()
{
    const QString source = m_dir->filePath("data.bin");
    QVERIFY(writeFile(source, QByteArray(200 * 1024, 'x')));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);

    DialogWatcher watcher;
    watcher.answerNext(DialogWatcher::typeFileName(source));
    QString detail;
    watcher.answerNext(DialogWatcher::keepBoxDetail(&detail));
    {
        FileSizeLimit fullDisk(64 * 1024);
        QVERIFY(fullDisk.isSet());
        QCOMPARE(runTool(commandLine({"-enc"})), 1);
    }
    QCOMPARE(watcher.shown().value(1), "QMessageBox: Не удалось преобразовать файл " + source);
    QCOMPARE(detail, "Причина: не удалось записать " + source + "_out: " + QString::fromLocal8Bit(std::strerror(EFBIG))
                         + ".");
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_StartupTools::reloadWhileStopped_data()
{
    QTest::addColumn<QString>("tool");
    for (const char* tool : {"-reinit-perm-cache", "-reinit-users-cache", "-reinit-status-cache",
                             "-reinit-docs-cache", "-reinit-vidsmets-cache", "-reinit-attrs-cache"})
        QTest::newRow(tool) << QString::fromLatin1(tool);
}

// Nothing runs to receive the code; the tool still ends with 0 and shows
// nothing.
void tst_StartupTools::reloadWhileStopped()
{
    QFETCH(QString, tool);
    DialogWatcher watcher([](QWidget* dialog) { dialog->close(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runTool(commandLine({tool})), 0);
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(watcher.shown().size(), 0);
}

void tst_StartupTools::firstToolInOrderDecides_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("dialogClass");

    // The administrator dialogs come before the scrambler's file dialog.
    QTest::newRow("-enc -admins") << QStringList{"-enc", "-admins"} << 0 << QString();
    QTest::newRow("-enc -settings") << QStringList{"-enc", "-settings"} << 0 << QString();
    // The restore (refused: the service runs) comes before a reload.
    QTest::newRow("-reinit-docs-cache -restore")
        << QStringList{"-reinit-docs-cache", "-restore"} << 1 << QStringLiteral("QMessageBox");
    QTest::newRow("-enc word -restore") << QStringList{"-enc", "word", "-restore"} << 1
                                        << QStringLiteral("QMessageBox");
    // A reload before the scrambler: no dialog. The pretended service has no
    // control socket, so the code is not delivered, which is a failure.
    QTest::newRow("-enc -reinit-attrs-cache") << QStringList{"-enc", "-reinit-attrs-cache"} << 1 << QString();
    QTest::newRow("-enc alone") << QStringList{"x", "-enc"} << 0 << QStringLiteral("QFileDialog");
}

void tst_StartupTools::firstToolInOrderDecides()
{
    QFETCH(QStringList, switches);
    QFETCH(int, exitCode);
    QFETCH(QString, dialogClass);

    ServiceTest::pretendServiceRuns();
    QStringList classes;
    DialogWatcher watcher([&classes](QWidget* dialog) {
        classes << QString::fromLatin1(dialog->metaObject()->className());
        dialog->close();
    });
    QCOMPARE(runTool(commandLine(switches)), exitCode);
    QCOMPARE(classes, dialogClass.isEmpty() ? QStringList() : QStringList{dialogClass});
}

NOTRUN_MAIN(tst_StartupTools)
#include "tst_startuptools.moc"
