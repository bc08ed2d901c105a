// The session commands of the real server over its command port: the
// executable runs in a fresh program directory on free ports with the test's
// users in its storage database, and the test speaks to it as clients do.
#include "commandclient.h"
#include "peerconnections.h"
#include "serverports.h"
#include "replyshape.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// What the requests claim; the journal holds the connection's own address.
const QString kClaimedIp = QStringLiteral("10.66.66.66");
const QString kIp = QStringLiteral("127.0.0.1");

QString login(const QString& user, const QString& password, int clientType = 2)
{
    return QStringLiteral("<command::login client_type=\"%1\" protocol_version=\"10\" version=\"202201\" "
                          "login=\"%2\" password=\"%3\" host=\"pc-7\" system_login=\"ivanov\" ip=\"%4\"/>")
        .arg(clientType)
        .arg(user, password, kClaimedIp);
}

QString rightLogin(int clientType = 2)
{
    return login(QStringLiteral("Ivanov"), SessionUsers::password(), clientType);
}

QString isAlive(const QString& sessionId)
{
    return QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(sessionId);
}

QString logout(const QString& sessionId)
{
    return QStringLiteral("<command::logout session_id=\"%1\"/>").arg(sessionId);
}

QString error(int code)
{
    return QStringLiteral("information::error code=%1 removeTab=1").arg(code);
}

QString notFound(bool replaced)
{
    return QStringLiteral("command::session_not_found replaced=%1").arg(replaced ? 1 : 0);
}

} // namespace

class tst_SessionServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // The first runs while the caches load.
    void loginWhileCachesLoad();
    void refusals_data();
    void refusals();
    void fullAnswer();
    void secondLoginDisplacesTheFirst();
    void keepAliveAndLogout();
    void journalMessages_data();
    void journalMessages();
    void repeatedRefusalsArePaused();
    void overlongLoginsGrowTheJournalByCutRows();

private:
    // The rows of users' events written since markRowsSeen(), NULL written
    // as empty; the server's own error lines are left out.
    QStringList newRows() const
    {
        return m_file.db().rows(
            QStringLiteral("SELECT user_id, action, event_type, client_type, params, full_name, tag, add_info, ip "
                           "FROM access_history WHERE rowid > %1 AND event_type <> 11 ORDER BY rowid")
                .arg(m_seenRow))
            .replaceInStrings(QStringLiteral("NULL"), QString());
    }
    void markRowsSeen() { m_seenRow = m_file.db().value("SELECT max(rowid) FROM access_history").toLongLong(); }
    // On a connection of its own, from the address given (the test's usual
    // one when none is).
    QString request(const QString& text, const QHostAddress& from = QHostAddress())
    {
        CommandClient client;
        const bool connected = from.isNull() ? client.connectTo(m_ports.cmd)
                                             : connectFrom(client.socket(), from, m_ports.cmd);
        return connected ? client.request(text) : QStringLiteral("no connection");
    }
    QString loggedIn(CommandClient& client, int clientType = 2)
    {
        if (!client.connectTo(m_ports.cmd))
            return QString();
        return ReplyShape::loginSessionId(client.request(rightLogin(clientType)));
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    qint64 m_seenRow = 0;
};

namespace {

// The refused logins the rows journal: each row one, and as many as its
// extra information counts as left out before it.
int refusalsIn(const QStringList& rows)
{
    static const QRegularExpression leftOut(QStringLiteral("^\\((\\d+) more such rows"));
    int refusals = 0;
    for (const QString& row : rows)
        refusals += 1 + leftOut.match(row.section('|', 7, 7)).captured(1).toInt();
    return refusals;
}

} // namespace

void tst_SessionServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    QVERIFY(m_file.db().execAll(
        {"DELETE FROM access_history", "DELETE FROM statuses", "DELETE FROM vid_smets",
         "INSERT INTO statuses (id, name, period, receiver, remind_day_count, is_active, abilities, changer, ord, "
         "type, id_schema) VALUES (21, 'На проверке', 5, 2, 3, 1, 8, 1, 2, 1, 0)",
         "INSERT INTO vid_smets VALUES (4, 'Локальная', 10, 0, 1)",
         "UPDATE holidays SET excluded_workdays = '20240302', excluded_holidays = '20240308'"}));
    m_ports = useFreePorts();
    writeServerSetting("common_base_password", "base-pass");
    // The client product's server program holds the cache fill until the
    // test lets it finish.
    QVERIFY(QDir().mkpath("KL"));
    QFile program("KL/QKevraLumoServer");
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nwhile [ ! -e release ]; do sleep 0.05; done\n");
    program.close();
    QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
}

void tst_SessionServer::cleanupTestCase()
{
    QFile release("release");
    release.open(QIODevice::WriteOnly);
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Refused with 14 and not journalled while the caches load; taken once the
// fill has ended.
void tst_SessionServer::loginWhileCachesLoad()
{
    QCOMPARE(ReplyShape::of(request(rightLogin())), error(14));
    QFile release("release");
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->errors().contains("caches fiiled for:"), ServerProcess::kWaitMs);
    QVERIFY(!ReplyShape::loginSessionId(request(rightLogin())).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(newRows(), QStringList{"102|0|0|2|||||" + kIp}, ServerProcess::kWaitMs);
    markRowsSeen();
}

void tst_SessionServer::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("rows");
    const QString right = SessionUsers::password();
    QTest::newRow("version stamp") << QString(rightLogin(1)).replace("202201", "2022.01") << 6 << QStringList();
    QTest::newRow("protocol") << QString(rightLogin()).replace("protocol_version=\"10\"", "") << 6
                              << QStringList();
    // Without the address, which the test adds.
    // A wrong password is its account's; a name no account has stays a name.
    QTest::newRow("wrong password") << login("Ivanov", "guess") << 1 << QStringList{"102|5|0|2|||||"};
    QTest::newRow("unknown login") << login("Nobody", right) << 1 << QStringList{"-1|2|0|2|Nobody||||"};
    QTest::newRow("blocked user") << login("Blocked", right) << 13 << QStringList{"103|4|0|2|||||"};
}

// Each from an address of its own: the refusals of one address are
// journalled once a second.
void tst_SessionServer::refusals()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QStringList, rows);
    const QHostAddress peer = unusedLoopbackPeer();
    QCOMPARE(ReplyShape::of(request(text, peer)), error(code));
    // A login after it is journalled behind it, so the rows are complete.
    QVERIFY(!ReplyShape::loginSessionId(request(rightLogin(3))).isEmpty());
    QStringList expected;
    for (const QString& row : qAsConst(rows))
        expected << row + peer.toString();
    expected << "102|0|0|3|||||" + kIp;
    QTRY_COMPARE_WITH_TIMEOUT(newRows(), expected, ServerProcess::kWaitMs);
    markRowsSeen();
}

void tst_SessionServer::fullAnswer()
{
    const QString reply = request(rightLogin(4));
    const QString sessionId = ReplyShape::loginSessionId(reply);
    QVERIFY2(QRegularExpression("^\\d+_102$").match(sessionId).hasMatch(), qPrintable(reply));
    QCOMPARE(ReplyShape::lines(reply), (QStringList{
        "command::login_successfull check_params=3 client_id=0 document_code_mask= enabled_filetypes= "
        "enabled_filetypes_mode=0 notify_email=support@zimstorage.ru notify_phone=8-800-000-00-00 "
        "path_export_data_cp=0 session_id=" + sessionId + " smets_without_acts=1 smets_without_nds=1 "
        "smets_without_rz=1",
        "  modules mask=288",
        "  user_info company_id=100 fio=Иванов Иван group=Сметный отдел parent_id=101 permissions_mask="
            + SessionUsers::rightsMask() + " profession=Сметчик root=/trust save_with_exit=1 user_id=102 "
            "user_name=Ivanov",
        "  status_info ability=8 changer=1 id=21 id_schema=0 is_active=1 name=На проверке ord=2 period=5 "
        "receiver=2 remind_day_count=3",
        "  excl_days excl_holidays=20240308 excl_workdays=20240302",
        "  vid_smet_info id=4 name=Локальная ord=1",
        "  client_KL_info login=commonBase mySql_IP= mySql_Port=3306 pass=base-pass",
    }));
}

void tst_SessionServer::secondLoginDisplacesTheFirst()
{
    CommandClient first;
    CommandClient second;
    const QString firstId = loggedIn(first);
    const QString secondId = loggedIn(second);
    QVERIFY(!firstId.isEmpty() && !secondId.isEmpty());
    QCOMPARE(ReplyShape::of(first.request(isAlive(firstId))), notFound(true));
    QCOMPARE(second.request(isAlive(secondId)), QStringLiteral("<command::is_alive/>\n"));
}

// A logout is not answered: the keep-alive sent after it on the same
// connection gets the next reply.
void tst_SessionServer::keepAliveAndLogout()
{
    CommandClient client;
    const QString sessionId = loggedIn(client, 1);
    QVERIFY(!sessionId.isEmpty());
    QCOMPARE(client.request(isAlive(sessionId)), QStringLiteral("<command::is_alive/>\n"));
    markRowsSeen();
    QVERIFY(client.send(logout(sessionId)));
    QCOMPARE(ReplyShape::of(client.request(isAlive(sessionId))), notFound(false));
    QCOMPARE(ReplyShape::of(client.request(logout(sessionId))), notFound(false));
    QTRY_COMPARE_WITH_TIMEOUT(newRows().filter(QRegularExpression("^102\\|1\\|1\\|")),
                              QStringList{"102|1|1|1|||||" + kIp}, ServerProcess::kWaitMs);
    markRowsSeen();
}

void tst_SessionServer::journalMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("row");
    QTest::newRow("catalogue edit")
        << "<EditCatalogRequest tag=\"T\" name=\"Справочник\" id=\"7\" catalog=\"C\" action=\"2\" params=\"a##b\"/>"
        << "102|-1|14|2|a##b|Справочник|T|id=7;catalog=C;action=2|" + kIp;
    QTest::newRow("firm collection") << "<EditFirmSbRequest tag=\"T\" name=\"N\" id=\"7\" catalog=\"C\" action=\"1\"/>"
                                     << "102|-1|15|2||N|T|id=7;catalog=C;action=1|" + kIp;
    QTest::newRow("client error") << "<errorClientRequest typ=\"Сбой\" name=\"подробности\"/>"
                                  << "102|-1|12|2||Сбой||подробности|" + kIp;
    // A client chooses these texts: the journal keeps 4096 characters of each.
    QTest::newRow("client error of a megabyte")
        << QString("<errorClientRequest typ=\"%1\" name=\"%2\"/>").arg(QString(1 << 20, 'T'), QString(1 << 20, 'N'))
        << "102|-1|12|2||" + QString(4096, 'T') + "||" + QString(4096, 'N') + '|' + kIp;
}

void tst_SessionServer::journalMessages()
{
    QFETCH(QString, message);
    QFETCH(QString, row);
    CommandClient client;
    const QString sessionId = loggedIn(client);
    QVERIFY(!sessionId.isEmpty());
    QDomDocument document;
    QDomElement root = document.createElement("command::logMessageToServ");
    root.setAttribute("session_id", sessionId);
    root.setAttribute("logMessage", message);
    document.appendChild(root);
    QVERIFY(client.send(document.toString()));
    // Not answered: the keep-alive's reply is the next one.
    QCOMPARE(client.request(isAlive(sessionId)), QStringLiteral("<command::is_alive/>\n"));
    QTRY_COMPARE_WITH_TIMEOUT(newRows().filter(QRegularExpression("^102\\|-1\\|")),
                              QStringList{row}, ServerProcess::kWaitMs);
    markRowsSeen();
}

// After five refusals the next login is not checked, its password right or
// not: answered and journalled as not checked, never as a wrong password.
// The wrong ones are journalled under the account, once a
// second: their first row at once, and once the burst has ended a row
// counting the ones left out; the one not checked has a row of its own,
// naming the account.
void tst_SessionServer::repeatedRefusalsArePaused()
{
    markRowsSeen();
    const int wrong = 5;
    for (int i = 0; i < wrong; ++i)
        QCOMPARE(ReplyShape::of(request(login("Rooted", "guess"))), error(1));
    QCOMPARE(ReplyShape::of(request(login("Rooted", SessionUsers::password()))), error(14));
    // A user's login row may come late, its logins past a few a second.
    const auto refused = [this] {
        return newRows().filter(QRegularExpression(QStringLiteral("^%1\\|5\\|").arg(SessionUsers::kRooted)));
    };
    QTRY_COMPARE_WITH_TIMEOUT(refusalsIn(refused()), wrong, ServerProcess::kWaitMs);
    const QStringList rows = refused();
    QCOMPARE(rows.first(), QStringLiteral("%1|5|0|2|||||").arg(SessionUsers::kRooted) + kIp);
    QVERIFY2(rows.size() < wrong, qPrintable(rows.join('\n')));
    const QStringList unchecked =
        newRows().filter(QRegularExpression(QStringLiteral("^%1\\|8\\|").arg(SessionUsers::kRooted)));
    QCOMPARE(unchecked.size(), 1);
    QVERIFY2(unchecked.first().section('|', 7, 7).startsWith(QStringLiteral("Пароль не проверен")),
             qPrintable(unchecked.first()));
    markRowsSeen();
}

// A refused login of megabytes once cost its size in storage_db for two
// weeks; now each row holds the login cut to its bound. Each comes from an
// address of its own: their rows are bounded as a whole, and those left out
// are counted in a row, with their addresses, once the burst has ended.
void tst_SessionServer::overlongLoginsGrowTheJournalByCutRows()
{
    const int refusals = 20;
    const int cutLength = 256;
    markRowsSeen();
    // The pages the data takes, wherever they are: the write-ahead log
    // holds whole pages per commit and is reused, so its size is no growth.
    const auto storageBytes = [this] {
        return m_file.db().value("PRAGMA page_count").toLongLong() * m_file.db().value("PRAGMA page_size").toLongLong();
    };
    const qint64 before = storageBytes();
    const QString huge(2 << 20, QLatin1Char('M'));
    const QString cutLogin = "-1|2|0|2|" + QString(cutLength, QLatin1Char('M')) + "|||";
    QStringList peers;
    for (int i = 0; i < refusals; ++i) {
        const QHostAddress peer = unusedLoopbackPeer();
        QCOMPARE(ReplyShape::of(request(login(huge, "guess"), peer)), error(1));
        peers << peer.toString();
    }
    QVERIFY(!ReplyShape::loginSessionId(request(rightLogin())).isEmpty());
    const auto ofPeers = [&peers](const QStringList& rows) {
        QStringList kept;
        for (const QString& row : rows) {
            if (peers.contains(row.section('|', -1)))
                kept << row;
        }
        return kept;
    };
    QTRY_COMPARE_WITH_TIMEOUT(refusalsIn(ofPeers(newRows())), refusals, ServerProcess::kWaitMs);
    const QStringList rows = ofPeers(newRows());
    QTRY_VERIFY_WITH_TIMEOUT(newRows().contains("102|0|0|2|||||" + kIp), ServerProcess::kWaitMs);
    for (const QString& row : rows)
        QVERIFY2(row.startsWith(cutLogin), qPrintable(row.left(300)));
    // Each row: the cut login and some hundred bytes of columns and index;
    // SQLite grows its file by whole pages.
    const qint64 rowBound = cutLength + 512;
    const qint64 pageSlack = 16 * 4096;
    qInfo() << "storage_db grew by" << storageBytes() - before << "bytes for" << refusals << "refusals in"
            << rows.size() << "rows";
    QVERIFY2(storageBytes() - before <= refusals * rowBound + pageSlack,
             qPrintable(QStringLiteral("storage_db grew by %1 bytes").arg(storageBytes() - before)));
    markRowsSeen();
}

QTEST_GUILESS_MAIN(tst_SessionServer)
#include "tst_sessionserver.moc"
