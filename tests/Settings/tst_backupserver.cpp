// The backup page against the running service: a saved time reaches the
// service's backup timer, which makes the archive at that time; the page's
// restore and a server of the program directory never run together.
#include "../service/servicetesthelpers.h"
#include "Settings/backupsettingswidget.h"
#include "dialogwatcher.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QtTest>

class tst_BackupServer : public QObject
{
    Q_OBJECT

private slots:
    void savedTimeMakesTheArchive();
    void restoreAndServerExcludeEachOther();
};

// The timer plans by whole minutes: the test waits for the next one.
void tst_BackupServer::savedTimeMakesTheArchive()
{
    TestProgramDir dir;
    const ServerPorts ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());
    ServerSettings::loadCachedSettings();
    // The page tells only a service that the service manager sees running;
    // the foreground server stands in for it, on the port it listens on.
    ServiceTest::pretendServiceRuns();

    BackupSettingsWidget page;
    page.show();
    QCheckBox* use = page.findChild<QCheckBox*>();
    QTest::mouseClick(use, Qt::LeftButton, Qt::NoModifier, QPoint(8, use->height() / 2));
    QVERIFY(use->isChecked());
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime target(now.date(), QTime(now.time().hour(), now.time().minute()));
    target = target.addSecs(now.time().second() < 57 ? 60 : 120);
    page.findChild<QTimeEdit*>()->setTime(target.time());
    const QString folder = dir.filePath("archives");
    page.findChild<QLineEdit*>()->setText(folder);
    DialogWatcher watcher;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == "Применить")
            QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(watcher.shown(), QStringList());

    QTRY_VERIFY_WITH_TIMEOUT(server.errors().contains("backup timer armed for"), ServerProcess::kWaitMs);
    const int waitMs = int(QDateTime::currentDateTime().msecsTo(target)) + ServerProcess::kWaitMs;
    QTRY_VERIFY_WITH_TIMEOUT(server.errors().contains("backup finished successfull"), waitMs);
    QCOMPARE(QDir(folder).entryList({"*.7z"}, QDir::Files).size(), 1);
    ServiceRunFiles(g_serviceName).removeOwnPid();
}

// The server runs with run files elsewhere, where the page cannot see it:
// the program directory's lock refuses the restore all the same, before the
// archive is asked for. Once it has stopped, the restore holds the lock while
// the archive is chosen, and a server started then is refused.
void tst_BackupServer::restoreAndServerExcludeEachOther()
{
    TestProgramDir dir;
    const ServerPorts ports = useFreePorts();
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());
    qputenv("ZIM_RUN_DIR", dir.filePath("page-run").toUtf8());
    BackupSettingsWidget page;
    page.show();

    QString detail;
    DialogWatcher watcher;
    watcher.answerNext(DialogWatcher::keepBoxDetail(&detail));
    DialogWatcher::clickButton(&page, "Восстановить резервные копии...");
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Перед восстановлением необходимо остановить службу сервера!"});
    QCOMPARE(detail, QStringLiteral("С каталогом программы %1 работает сервер (pid %2).")
                         .arg(dir.path())
                         .arg(server.process().processId()));
    QCOMPARE(server.stop(), 0);

    ServiceTest::Run second;
    watcher.answerNext([&second](QWidget* dialog) {
        second = ServiceTest::run(ServerProcess::executable(), {QStringLiteral("-e")});
        DialogWatcher::dismiss(dialog);
    });
    DialogWatcher::clickButton(&page, "Восстановить резервные копии...");
    QCOMPARE(watcher.shown().size(), 2);
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains("is in use by the restore of a backup with pid "
                                 + QByteArray::number(QCoreApplication::applicationPid())),
             second.err);
    QCOMPARE(watcher.unexpected(), 0);
}

QTEST_MAIN(tst_BackupServer)
#include "tst_backupserver.moc"
