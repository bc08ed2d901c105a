// A warehouse database the server cannot bring up stops nothing: the real
// server installs and starts beside it, says so in its log, answers the
// warehouse requests as without a database and leaves the file untouched.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "storagedbfile.h"
#include "storageschematestdb.h"
#include "testfiles.h"
#include "zimpath.h"

#include <QtTest>

class tst_WarehouseStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unusableDatabaseStopsNothing();

private:
    StorageDbFile m_file;
};

void tst_WarehouseStart::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
}

void tst_WarehouseStart::cleanupTestCase()
{
    m_file.remove();
}

void tst_WarehouseStart::unusableDatabaseStopsNothing()
{
    // An existing file without the version table: not the server's to change.
    const QString path = zimPath::getPath(zimPath::WealthDb);
    {
        StorageSchemaTestDb foreign(path, true);
        QVERIFY(foreign.isOpen());
        QVERIFY(foreign.execAll({"CREATE TABLE kept (x INTEGER)", "INSERT INTO kept VALUES (7)"}));
    }
    const QByteArray before = readFile(path);
    QVERIFY(!before.isEmpty());

    const ServerPorts ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());
    const QString session = SessionUsers::logIn(ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!session.isEmpty());
    CommandClient client;
    QVERIFY(client.connectTo(ports.cmd));
    for (const QString& request : {QStringLiteral("command::create_storage name=\"x\""),
                                   QStringLiteral("command::get_wealth_list storage_id=\"-1\"")}) {
        const QString reply = client.request(QStringLiteral("<%1 session_id=\"%2\"/>").arg(request, session));
        QCOMPARE(ReplyShape::of(reply), QStringLiteral("information::storages_manage_error code=4"));
    }
    QCOMPARE(server.stop(), 0);
    const QByteArray log = server.errors();
    QVERIFY2(log.contains(":DB_Err:") && log.contains("wealth_db"), log.constData());
    QCOMPARE(readFile(path), before);
}

QTEST_GUILESS_MAIN(tst_WarehouseStart)
#include "tst_warehousestart.moc"
