// The backup page against the running service: a saved time reaches the
// service's backup timer, which makes the archive at that time.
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
#include <QPushButton>
#include <QTimeEdit>
#include <QtTest>

class tst_BackupServer : public QObject
{
    Q_OBJECT

private slots:
    void savedTimeMakesTheArchive();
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

QTEST_MAIN(tst_BackupServer)
#include "tst_backupserver.moc"
