// Black-box tests of a running server ("-e") whose surroundings change under
// it: settings edited by hand in its settings file, and a storage database
// that refuses the journal's rows.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

// The value of the first element of the reply that carries the attribute.
QString attributeOf(const QString& reply, const QString& name)
{
    QDomDocument document;
    if (!document.setContent(reply))
        return QStringLiteral("<no XML>");
    QList<QDomElement> open{document.documentElement()};
    while (!open.isEmpty()) {
        const QDomElement element = open.takeFirst();
        if (element.hasAttribute(name))
            return element.attribute(name);
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
            open << child;
    }
    return QStringLiteral("<missing>");
}

} // namespace

class tst_RunningServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void handEditedSettingTakesEffectAsTheReadmeSays_data();
    void handEditedSettingTakesEffectAsTheReadmeSays();
    void journalStoreThatRefusesRowsKeepsTheLogBounded();

private:
    QString login();

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_RunningServer::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_RunningServer::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    m_ports = useFreePorts();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are answered once the caches are filled.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->errors().contains("caches fiiled for:"), ServerProcess::kWaitMs);
}

void tst_RunningServer::cleanup()
{
    m_server.reset();
    m_file.remove();
}

void tst_RunningServer::cleanupTestCase()
{
    m_file.remove();
}

QString tst_RunningServer::login()
{
    CommandClient client;
    if (!client.connectTo(m_ports.cmd))
        return QString();
    return client.request(SessionUsers::loginRequest());
}

void tst_RunningServer::handEditedSettingTakesEffectAsTheReadmeSays_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("readAtEachUse");
    QTest::newRow("smetSumWithoutNds, at each use") << "smetSumWithoutNds" << "smets_without_nds" << "0" << true;
    QTest::newRow("enabledFiletypesMode, at each use")
        << "enabledFiletypesMode" << "enabled_filetypes_mode" << "2" << true;
    QTest::newRow("mySql_IP, at start") << "mySql_IP" << "mySql_IP" << "10.1.2.3" << false;
}

// Written into the settings file while the server runs, between two logins:
// a setting read at each use shows in the next login's reply, one read at
// start does not.
void tst_RunningServer::handEditedSettingTakesEffectAsTheReadmeSays()
{
    QFETCH(QString, key);
    QFETCH(QString, attribute);
    QFETCH(QString, stored);
    QFETCH(bool, readAtEachUse);

    const QString reply = login();
    const QString before = attributeOf(reply, attribute);
    QVERIFY2(before != stored && !before.startsWith(QLatin1Char('<')), qPrintable(reply));
    writeServerSetting(key, stored);
    QCOMPARE(attributeOf(login(), attribute), readAtEachUse ? stored : before);
}

// Every login adds a journal row, and the store refuses each one alike: the
// failures are logged one line a second with their count, not one line
// each, and the server goes on answering.
void tst_RunningServer::journalStoreThatRefusesRowsKeepsTheLogBounded()
{
    QVERIFY(m_file.db().exec(QStringLiteral("CREATE TRIGGER refuse_journal BEFORE INSERT ON access_history "
                                            "BEGIN SELECT RAISE(FAIL, 'journal refused'); END")));
    const int logins = 12;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < logins; ++i)
        QVERIFY(!ReplyShape::loginSessionId(login()).isEmpty());
    const qint64 seconds = elapsed.elapsed() / 1000;
    // The last failure may still be on its way to the log: another login
    // queues one more behind it, and its answer comes after it was written.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->errors().contains("journal refused"), ServerProcess::kWaitMs);

    const int lines = m_server->errors().count("journal refused");
    QVERIFY2(lines >= 1 && lines <= seconds + 2 && lines < logins, m_server->errors());
    QVERIFY(!ReplyShape::loginSessionId(login()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_RunningServer)
#include "tst_runningserver.moc"
