// The daily domain synchronisation inside the running service: while it waits
// on a directory that takes the connection and never answers, the clients on
// the command port are served as ever.
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "texts.h"

#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serviceprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "waitmargin.h"

#include <QTcpServer>
#include <QTime>
#include <QtTest>

namespace {

const int kLdapTimeoutMs = 3000;
// Queued behind the synchronisation the requests would wait out the
// directory's time-out.
const int kMarginMs = kLdapTimeoutMs / 2;

} // namespace

class tst_UsersSyncServer : public QObject
{
    Q_OBJECT

private slots:
    void silentDirectoryHoldsNoLogin();
};

void tst_UsersSyncServer::silentDirectoryHoldsNoLogin()
{
    // Takes the directory's connections and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    QVERIFY(SessionUsers::write(file.db(), QStringLiteral("127.0.0.1:%1").arg(silent.serverPort())));
    const ServerPorts ports = useFreePorts();
    writeServerSetting("ldap_timeout_ms", kLdapTimeoutMs);
    writeServerSetting("auto_sync", true);
    ServiceProcess service;
    QVERIFY(service.start(ports.cmd));
    CommandClient keeper;
    const QString sessionId =
        SessionUsers::logInOn(keeper, ports.cmd, SessionUsers::loginRequest(), ServerProcess::kWaitMs);
    QVERIFY(!sessionId.isEmpty());
    // Another user's login on a new connection, then a keep-alive.
    const auto othersAnswered = [&] {
        return WaitMargin::timed([&] {
            CommandClient other;
            return other.connectTo(ports.cmd)
                   && !ReplyShape::loginSessionId(
                           other.request(SessionUsers::loginRequestFor("Rooted", SessionUsers::password())))
                           .isEmpty()
                   && keeper.request(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(sessionId))
                          == QLatin1String("<command::is_alive/>\n");
        });
    };
    const qint64 alone = WaitMargin::alone(othersAnswered);

    // Planned two seconds ahead and re-armed, as the domain page does.
    writeServerSetting("sync_time", QTime::currentTime().addSecs(2).toString("hh:mm:ss"));
    QVERIFY(QtServiceController(g_serviceName).sendCommand(ServiceControlCode::ReinitDomainSync));
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), ServerProcess::kWaitMs);

    QVERIFY_WAIT(alone, othersAnswered(), kMarginMs);

    QVERIFY(service.stop());
}

QTEST_GUILESS_MAIN(tst_UsersSyncServer)
#include "tst_userssyncserver.moc"
