// Requests of more nodes than a request's tree may hold, over the real
// server's ports with request_max_nodes lowered: each is refused before its
// tree is built as a list past its bound is, with its command's failure or
// with no answer where the command gives none, and changes nothing; the
// connection goes on with its next request.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "zimpath.h"

#include <QtTest>

#include <memory>

namespace {

const int kMaxNodes = 32;
const qint64 kFolder = 1;

// The rows a removal of storages names: ten make 32 nodes with the root
// and its session.
QString storageItems(int count)
{
    QString items;
    for (int id = 1; id <= count; ++id)
        items += QStringLiteral("<s id=\"%1\" timestamp=\"5\"/>").arg(id);
    return items;
}

// Empty elements past the bound, whatever else the request holds.
QString filler()
{
    return QStringLiteral("<x/>").repeated(kMaxNodes);
}

} // namespace

class tst_RequestNodesServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void refusedAsAListPastItsBound_data();
    void refusedAsAListPastItsBound();
    void refusedOnTheFileChannelToo();

private:
    // What the databases hold that the requests would change: storages,
    // and permission rows of the folder.
    QString state() const
    {
        return m_wealth->rows(QStringLiteral("SELECT count(*) FROM storages")).value(0) + QLatin1Char('|')
               + m_file.db().rows(QStringLiteral("SELECT count(*) FROM doc_permissions WHERE doc_id=%1").arg(kFolder))
                     .value(0);
    }

    StorageDbFile m_file;
    std::unique_ptr<StorageSchemaTestDb> m_wealth;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_session;
};

// Twelve storages, a folder of Ivanov's without permission rows, and
// Ivanov logged in.
void tst_RequestNodesServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    QVERIFY(StorageDocRows::addDocument(m_file.db(), kFolder, -1, StorageDocRows::Folder, "Folder",
                                        {{"owner", SessionUsers::kIvanov}}));
    m_ports = useFreePorts();
    writeServerSetting(QStringLiteral("request_max_nodes"), kMaxNodes);
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    QTRY_VERIFY_WITH_TIMEOUT(!(m_session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"))).isEmpty(),
                             ServerProcess::kWaitMs);
    m_wealth = std::make_unique<StorageSchemaTestDb>(zimPath::getPath(zimPath::WealthDb), false);
    QVERIFY(m_wealth->isOpen());
    QVERIFY(m_wealth->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
                                          "INSERT INTO storages (id, name, is_empty, timestamp) "
                                          "SELECT i, 'Склад ' || i, 1, 5 FROM n")));
    QCOMPARE(state(), QStringLiteral("12|0"));
}

void tst_RequestNodesServer::cleanupTestCase()
{
    m_wealth.reset();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// In this order: the removal within the bound takes ten storages.
void tst_RequestNodesServer::refusedAsAListPastItsBound_data()
{
    QTest::addColumn<QString>("request");
    // The shape of the answer, or empty for none.
    QTest::addColumn<QString>("answer");
    // state() afterwards.
    QTest::addColumn<QString>("after");

    const QString removal = QStringLiteral("<command::remove_storages session_id=\"{session}\">%1</command::remove_storages>");
    QTest::newRow("warehouse rows past the bound") << removal.arg(storageItems(11))
                                                   << "information::storages_manage_error code=4" << "12|0";
    QTest::newRow("warehouse rows within it")
        << removal.arg(storageItems(10))
        << "command::remove_storages data=1,2,3,4,5,6,7,8,9,10 success=1" << "2|0";
    QTest::newRow("permissions past the bound")
        << QStringLiteral("<command::set_doc_permissions session_id=\"{session}\" id=\"%1\" parent_permissions=\"0\">"
                          "%2</command::set_doc_permissions>")
               .arg(kFolder)
               .arg(QStringLiteral("<permission user_id=\"%1\" mask=\"7\"/>").arg(SessionUsers::kRooted).repeated(10))
        << "information::error code=4 removeTab=1" << "2|0";
    QTest::newRow("a users' removal past the bound")
        << "<command::remove_user session_id=\"{session}\" user_id=\"999\">" + filler() + "</command::remove_user>"
        << "command::remove_user error_code=4 user_id=" << "2|0";
    QTest::newRow("dependency keys, which get no answer")
        << "<command::update_depend_hash session_id=\"{session}\">" + QStringLiteral("<item id=\"11\" value=\"h\"/>").repeated(11)
               + "</command::update_depend_hash>"
        << "" << "2|0";
    QTest::newRow("a command without lists gets no answer")
        << "<command::is_alive session_id=\"{session}\">" + filler() + "</command::is_alive>" << "" << "2|0";
    QTest::newRow("a session that is not live")
        << "<command::remove_storages session_id=\"1_110\">" + storageItems(11) + "</command::remove_storages>"
        << "command::session_not_found replaced=0" << "2|0";
}

// A keep-alive behind each request shows what the request was answered,
// and that its connection goes on.
void tst_RequestNodesServer::refusedAsAListPastItsBound()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, after);
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QVERIFY(client.send(QString(request).replace(QLatin1String("{session}"), m_session)));
    QVERIFY(client.send(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(m_session)));
    QStringList replies{ReplyShape::of(client.nextReply())};
    if (!answer.isEmpty())
        replies << ReplyShape::of(client.nextReply());
    QCOMPARE(replies, (answer.isEmpty() ? QStringList() : QStringList{answer}) + QStringList{"command::is_alive"});
    QCOMPARE(state(), after);
}

// The file channel's text requests are read by the same parser.
void tst_RequestNodesServer::refusedOnTheFileChannelToo()
{
    const QString before = state();
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::textFrame(
        QStringLiteral("<command::remove_storages session_id=\"%1\">%2</command::remove_storages>")
            .arg(m_session, storageItems(11)))));
    QCOMPARE(ReplyShape::of(client.nextAnswer().text()), QStringLiteral("information::storages_manage_error code=4"));
    QCOMPARE(state(), before);
}

QTEST_GUILESS_MAIN(tst_RequestNodesServer)
#include "tst_requestnodesserver.moc"
