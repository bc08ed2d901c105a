// The reading commands of the document tree over the real server: the frame
// around a folder listing (a session that is not live, the command log's
// lines and their end, the log switched off) and the main answers a client
// gets, for a user whose root lies two levels down.
#include "commandclient.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QtTest>

#include <memory>

using namespace StorageDocRows;

namespace {

const QString kPassword = QStringLiteral("Пароль-1");

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// "Rooted" (111) sees the tree from "Top/Mid" down; "Plain" (112) all of it.
//   1 Top > 2 Mid > 3 Sub > 4 Doc (versions 1 and 2)
//                         > 6 Hidden (own entries: nobody)
//         > 5 Outside (own entries: nobody)
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    QVariantMap rooted = user;
    rooted.insert("root", "Top/Mid");
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "REPLACE INTO doc_permissions VALUES (-1, -1, 3)",
                       "REPLACE INTO doc_permissions VALUES (5, -1, 0)",
                       "REPLACE INTO doc_permissions VALUES (6, -1, 0)",
                       "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (4, 1, 112, '20240101000000')",
                       "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (4, 2, 112, '20240102000000')"})
           && addDocument(db, 1, -1, Folder, "Top") && addDocument(db, 2, 1, Folder, "Mid")
           && addDocument(db, 3, 2, Folder, "Sub") && addDocument(db, 4, 3, Document, "Doc")
           && addDocument(db, 5, 1, Folder, "Outside", {{"parent_perm", 0}})
           && addDocument(db, 6, 3, Document, "Hidden", {{"parent_perm", 0}})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, 111, 100, User, "Rooted", rooted)
           && addEntry(db, 112, 100, User, "Plain", user);
}

QString todaysLog()
{
    return QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"));
}

// The command log's raw lines from line from on, each with its line end.
// The lines of logins are left out: paced per address, the last of a burst
// comes once the burst has ended, among whatever other lines are written
// then.
QList<QByteArray> rawLogLines(int from = 0)
{
    QList<QByteArray> lines;
    const QByteArray text = readFile(todaysLog());
    int start = 0;
    for (int end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
        const QByteArray line = text.mid(start, end + 1 - start);
        if (!line.contains("\tLoginCommand "))
            lines << line;
        start = end + 1;
    }
    return lines.mid(from);
}

// Root tag, id, permissions, path and selection of a folder answer.
QString folderHead(const QString& reply)
{
    const QString head = ReplyShape::lines(reply).value(0);
    QStringList kept;
    for (const QString& part : head.split(' ')) {
        if (part.startsWith("command::") || part.startsWith("information::") || part.startsWith("id=")
            || part.startsWith("permissions=") || part.startsWith("path=") || part.startsWith("selected_id=")
            || part.startsWith("code=") || part.startsWith("removeTab=") || part.startsWith("first=")
            || part.startsWith("second=") || part.startsWith("path_id="))
            kept << part;
    }
    return kept.join(' ');
}

} // namespace

class tst_DocCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sessionNotLive();
    void displacedSession();
    void commandLogLines();
    void commandLogSwitchedOff();
    void answers_data();
    void answers();
    void listingOnTheFileChannel();

private:
    bool logIn(CommandClient& client, QString* sessionId, const QString& user)
    {
        if (!client.connectTo(m_ports.cmd))
            return false;
        *sessionId = ReplyShape::loginSessionId(client.request(login(user)));
        return !sessionId->isEmpty();
    }
    // Requests run one at a time: once a later one is answered, the earlier
    // one has written its lines. A keep-alive of no session writes none.
    static bool settled(CommandClient& client)
    {
        return ReplyShape::of(client.request("<command::is_alive/>"))
               == QLatin1String("command::session_not_found replaced=0");
    }
    static QString folderData(const QString& session, qint64 id)
    {
        return QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\" path=\"\"/>")
            .arg(session)
            .arg(id);
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    CommandClient m_rooted;
    QString m_rootedSession;
};

void tst_DocCommandsServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    m_ports = useFreePorts();
    writeServerSetting(QStringLiteral("use_command_log"), true);
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(logIn(m_rooted, &m_rootedSession, "Rooted"), ServerProcess::kWaitMs);
}

void tst_DocCommandsServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Answered "not found", with an error line naming the session, and not one
// line in the command log. Each comes from an address of its own, as the
// lines of requests without a live session are paced per address.
void tst_DocCommandsServer::sessionNotLive()
{
    QVERIFY(settled(m_rooted));
    const int before = rawLogLines().size();
    for (const QString& session : {QStringLiteral("1_111"), QString()}) {
        CommandClient client;
        QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_ports.cmd));
        const QByteArray errorsBefore = m_server->errors();
        QCOMPARE(ReplyShape::of(client.request(folderData(session, 2))),
                 QStringLiteral("command::session_not_found replaced=0"));
        QTRY_VERIFY(m_server->errors().mid(errorsBefore.size()).contains("invalid session:"));
        if (!session.isEmpty())
            QVERIFY(m_server->errors().mid(errorsBefore.size()).contains(session.toUtf8()));
    }
    QVERIFY(settled(m_rooted));
    QCOMPARE(rawLogLines(before), QList<QByteArray>());
}

// A second login of the same user ends the first session; its next request
// learns that it was displaced.
void tst_DocCommandsServer::displacedSession()
{
    CommandClient first;
    QString firstSession;
    QVERIFY(logIn(first, &firstSession, "Plain"));
    CommandClient second;
    QString secondSession;
    QVERIFY(logIn(second, &secondSession, "Plain"));
    QVERIFY(settled(first));
    const int before = rawLogLines().size();
    QCOMPARE(ReplyShape::of(first.request(folderData(firstSession, -1))),
             QStringLiteral("command::session_not_found replaced=1"));
    QVERIFY(settled(first));
    QCOMPARE(rawLogLines(before), QList<QByteArray>());
}

// "hh:mm:ss.zzz", a tab, the text; each line ends in a bare LF.
void tst_DocCommandsServer::commandLogLines()
{
    QVERIFY(settled(m_rooted));
    const int before = rawLogLines().size();
    QCOMPARE(folderHead(m_rooted.request(folderData(m_rootedSession, -1))),
             QStringLiteral("command::folder_data id=2 path= permissions=3 selected_id=-1"));
    QVERIFY(settled(m_rooted));
    const QList<QByteArray> lines = rawLogLines(before);
    QCOMPARE(lines.size(), 2);
    const QRegularExpression start("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\tGetFolderDataCommand start\\n$");
    const QRegularExpression done("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\tGetFolderDataCommand done\\t\\d+\\n$");
    QVERIFY2(start.match(QString::fromLatin1(lines[0])).hasMatch(), lines[0]);
    QVERIFY2(done.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1]);
}

// Read on every request: switched off, the requests run and leave no line;
// switched on again, the next one is logged.
void tst_DocCommandsServer::commandLogSwitchedOff()
{
    QVERIFY(settled(m_rooted));
    const int before = rawLogLines().size();
    writeServerSetting(QStringLiteral("use_command_log"), false);
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_rooted.request(folderData(m_rootedSession, 3)).contains("command::folder_data"));
    QVERIFY(settled(m_rooted));
    QCOMPARE(rawLogLines(before), QList<QByteArray>());
    writeServerSetting(QStringLiteral("use_command_log"), true);
    QVERIFY(m_rooted.request(folderData(m_rootedSession, 3)).contains("command::folder_data"));
    QVERIFY(settled(m_rooted));
    QCOMPARE(rawLogLines(before).size(), 2);
}

void tst_DocCommandsServer::answers_data()
{
    // SESSION stands for the rooted user's session.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    const QString root = "command::folder_data id=2 path= permissions=3 selected_id=-1";
    QTest::newRow("the root opens for the top") << folderData("SESSION", -1) << root;
    QTest::newRow("below the root, the path below it")
        << folderData("SESSION", 3) << "command::folder_data id=3 path=Sub/ permissions=3 selected_id=-1";
    QTest::newRow("outside without an entry of its own: the root") << folderData("SESSION", 5) << root;
    QTest::newRow("special -2") << folderData("SESSION", -2)
                                << "command::folder_data id=-2 path= permissions=1 selected_id=-1";
    QTest::newRow("special -7") << folderData("SESSION", -7)
                                << "command::folder_data id=-7 path=Top/Mid permissions=0 selected_id=-1";
    QTest::newRow("bread crumbs off the chain")
        << "<command::folder_data_bread_crumbs session_id=\"SESSION\" dest_id=\"4\" curr_id=\"4\"/>"
        << "information::error code=10 removeTab=1";
    QTest::newRow("bread crumbs select the child on the way")
        << "<command::folder_data_bread_crumbs session_id=\"SESSION\" dest_id=\"2\" curr_id=\"4\"/>"
        << "command::folder_data id=2 path= permissions=3 selected_id=3";
    // Answered as a document that does not exist: the way down would tell
    // that it does, and where.
    QTest::newRow("bread crumbs to a document the session may not read")
        << "<command::folder_data_bread_crumbs session_id=\"SESSION\" dest_id=\"2\" curr_id=\"6\"/>"
        << "information::error code=10 removeTab=1";
    QTest::newRow("last versions") << "<command::get_last_versions_for_diff session_id=\"SESSION\" doc_id=\"4\"/>"
                                   << "command::last_versions_for_diff first=2 second=1";
    QTest::newRow("show_item") << "<command::show_item session_id=\"SESSION\" id=\"4\"/>"
                               << "command::folder_data id=3 path=Sub/ permissions=3 selected_id=4";
    QTest::newRow("find_doc_by_path, not there")
        << "<command::find_doc_by_path session_id=\"SESSION\" path=\"Top/None\"/>"
        << "information::error code=10 removeTab=0";
    QTest::newRow("check_doc_path") << "<command::check_doc_path session_id=\"SESSION\" path=\" Top/Mid \"/>"
                                    << "command::doc_path_checked path_id=2";
}

void tst_DocCommandsServer::answers()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QCOMPARE(folderHead(m_rooted.request(QString(request).replace("SESSION", m_rootedSession))), answer);
}

// A listing asked as a text request of the file channel is the same answer,
// in a text frame.
void tst_DocCommandsServer::listingOnTheFileChannel()
{
    const QString request = folderData(m_rootedSession, 3);
    const QString onCommandPort = m_rooted.request(request);
    QVERIFY(onCommandPort.contains(QLatin1String("<item_info")));
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::textFrame(request)));
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QCOMPARE(answer.text(), onCommandPort);
}

QTEST_GUILESS_MAIN(tst_DocCommandsServer)
#include "tst_doccommandsserver.moc"
