// The estimate kinds page against the running service: what the page stores
// reaches a client's login answer once "-reinit-vidsmets-cache" has run, not
// before.
#include "Settings/vidsmetsettingswidget.h"
#include "replyshape.h"
#include "serverports.h"
#include "serviceprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

// Starts the real service on a storage database holding one kind, then changes the kinds through
// the settings page inside the test process. Each check logs in with a new client and reads the
// kinds from that answer, so it sees what the service hands out at that moment. The order matters:
// log in, edit, log in again to find the old kinds, run the reload tool, then log in until the new
// ones appear.
class tst_VidSmetServer : public QObject
{
    Q_OBJECT

private slots:
    void loginShowsKindsAfterReload();
};

void tst_VidSmetServer::loginShowsKindsAfterReload()
{
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    QVERIFY(SessionUsers::write(file.db()));
    QVERIFY(file.db().execAll({"DELETE FROM vid_smets", "INSERT INTO vid_smets VALUES (4, 'Локальная', 10, 0, 1)"}));
    const ServerPorts ports = useFreePorts();
    ServiceProcess service;
    QVERIFY(service.start(ports.cmd));

    QStringList kinds;
    // Overwrites kinds on each call. A failed connection gives an empty reply, so kinds is emptied
    // and the result is false, which lets the retrying checks call it again.
    const auto login = [&] {
        CommandClient client;
        const QStringList reply = client.connectTo(ports.cmd)
                                      ? ReplyShape::lines(client.request(SessionUsers::loginRequest()))
                                      : QStringList();
        kinds = reply.filter(QStringLiteral("vid_smet_info"));
        return !reply.filter(QStringLiteral("login_successfull")).isEmpty();
    };
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(login(), ServerProcess::kWaitMs);
    QCOMPARE(kinds, QStringList{"  vid_smet_info id=4 name=Локальная ord=1"});

    VidSmetSettingsWidget page;
    page.show();
    auto* table = page.findChild<QTableWidget*>();
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Добавить"))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    // Checked before the cells are read, since item(1, 0) is null when no second row was added.
    QCOMPARE(table->rowCount(), 2);
    table->item(1, 0)->setText(QStringLiteral("Сводная"));
    table->item(0, 0)->setText(QStringLiteral("Локальная смета"));
    const qint64 added = table->item(1, 0)->data(Qt::UserRole).toLongLong();
    QVERIFY(added > 4);
    // The service keeps the kinds it loaded.
    QVERIFY(login());
    QCOMPARE(kinds, QStringList{"  vid_smet_info id=4 name=Локальная ord=1"});

    QCOMPARE(ServiceProcess::runTool({QStringLiteral("-reinit-vidsmets-cache")}), 0);
    const QStringList expected{QStringLiteral("  vid_smet_info id=4 name=Локальная смета ord=1"),
                               QStringLiteral("  vid_smet_info id=%1 name=Сводная ord=2").arg(added)};
    // The comma expression logs in anew on each retry and then compares kinds, so the new kinds
    // may arrive after the tool has returned. The added kind has ord 2, one above the 1 already
    // stored.
    QTRY_COMPARE_WITH_TIMEOUT((login(), kinds), expected, ServerProcess::kWaitMs);
    QVERIFY(service.stop());
}

QTEST_MAIN(tst_VidSmetServer)
#include "tst_vidsmetserver.moc"
