// While another connection holds storage_db's write lock, the real server's
// command port goes on answering: an approval-sheet write, the sheet's read,
// a checking report and a journal query are in flight, and a login and a
// keep-alive on other connections are answered at once; the sheet write then
// answers with what it stored.
#include "commandclient.h"
#include "loggedinusers.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "waitmargin.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");
// Each on a connection of its own.
const qint64 kSheetWriter = 110;
const qint64 kSheetReader = 112;
const qint64 kReporter = 114;
const qint64 kJournalReader = 116;
const qint64 kKeepAlive = 118;
const QString kLateLogin = QStringLiteral("Late");
const qint64 kDoc = 2;

QString nameOf(qint64 id)
{
    return QStringLiteral("User%1").arg(id);
}

bool writeFixture(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    using namespace StorageDocRows;
    // Rights 0 (everything) and 47 (the access journal).
    QString rights(64, '0');
    rights[0] = '1';
    rights[47] = '1';
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    bool ok = db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                          "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + rights + "')"})
              && addEntry(db, 100, -1, Company, "Trust");
    for (qint64 id : {kSheetWriter, kSheetReader, kReporter, kJournalReader, kKeepAlive})
        ok = ok && addEntry(db, id, 100, User, nameOf(id), user) && addUserRole(db, id, 1);
    return ok && addEntry(db, 120, 100, User, kLateLogin, user) && addDocument(db, 1, -1, Folder, "Folder")
           && addDocument(db, kDoc, 1, Document, "Doc", {{"date", "20230105100000"}, {"status", 3}})
           // The document went into status 3 on the report's day.
           && db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                      "(2, 110, '20230105120000', 11, '0##1##3')")
           && db.execAll({"INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                          "version) VALUES (10, 2, 26, -2, 'Этап 1', 1, 0, 110, 1)",
                          "INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                          "version) VALUES (11, 2, 25, -2, 'a', 1, 1, 112, 1)"});
}

QString tagOf(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply);
    return document.documentElement().tagName();
}

} // namespace

class tst_WriteLockServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void heldWriteLockLeavesTheCommandPortAnswering();
    void sheetWriteTimedOutWritesNothing();

private:
    CommandClient& client(qint64 id) { return m_users.client(id); }
    QString request(qint64 id, const QString& root, const QString& attributes)
    {
        return QStringLiteral("<%1 session_id=\"%2\" %3/>").arg(root, m_users.session(id), attributes);
    }
    QStringList sheet()
    {
        return m_file.db().rows(QStringLiteral("SELECT stage || '.' || num_in_stage || ' ' || name FROM agreements "
                                               "WHERE parent_id = %1 ORDER BY stage, num_in_stage, id")
                                    .arg(kDoc));
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    LoggedInUsers m_users;
};

void tst_WriteLockServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeFixture(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_users.logIn(m_ports.cmd, kSheetWriter, SessionUsers::loginRequestFor(nameOf(kSheetWriter), kPassword)),
        ServerProcess::kWaitMs);
    for (qint64 id : {kSheetReader, kReporter, kJournalReader, kKeepAlive})
        QVERIFY(m_users.logIn(m_ports.cmd, id, SessionUsers::loginRequestFor(nameOf(id), kPassword)));
}

void tst_WriteLockServer::cleanupTestCase()
{
    m_users.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_WriteLockServer::heldWriteLockLeavesTheCommandPortAnswering()
{
    // Below the write's busy time-out of five seconds.
    const int kHoldMs = 3000;
    // An answer queued behind the four comes after the hold; beside them a
    // busy machine slows it by tenths of a second.
    const int kMarginMs = 1500;
    // A new first stage: the one there moves to stage 2 and is renamed.
    const QStringList written{"1.0 Новый", "2.0 Этап 2", "2.1 a"};

    // A login on a new connection and a keep-alive, sent together: the time
    // until both are answered, -1 when one is not.
    const auto pairAnswered = [this] {
        return WaitMargin::timed([&] {
            CommandClient late;
            return late.connectTo(m_ports.cmd) && late.send(SessionUsers::loginRequestFor(kLateLogin, kPassword))
                   && client(kKeepAlive).send(request(kKeepAlive, "command::is_alive", QString()))
                   && !ReplyShape::loginSessionId(late.nextReply(kHoldMs)).isEmpty()
                   && ReplyShape::of(client(kKeepAlive).nextReply(kHoldMs)) == QLatin1String("command::is_alive");
        });
    };
    const qint64 alone = WaitMargin::alone(pairAnswered);

    StorageSchemaTestDb holder(m_file.path(), false);
    QVERIFY(holder.isOpen());
    QElapsedTimer held;
    QVERIFY(holder.exec("BEGIN IMMEDIATE"));
    held.start();

    QVERIFY(client(kSheetWriter)
                .send(request(kSheetWriter, "command::create_agreement",
                              "parentId=\"2\" userId=\"110\" type=\"26\" name=\"Новый\" numStage=\"1\" stages=\"1\"")));
    QVERIFY(client(kSheetReader).send(request(kSheetReader, "command::get_doc_info", "id=\"2\" type=\"11\"")));
    QVERIFY(client(kReporter)
                .send(request(kReporter, "command::get_checking_report_data",
                              "type=\"3\" date_from=\"20230105\" date_to=\"20230105\" statuses=\"3\"")));
    QVERIFY(client(kJournalReader)
                .send(request(kJournalReader, "command::getAccessJournalInfo",
                              "dateStart=\"20000101000000\" dateEnd=\"29991231235959\"")));

    // The server reads requests in the order they come: these two wait
    // behind the four above unless those let the command thread go. They
    // are answered while the lock is still held.
    QVERIFY_WAIT(alone, pairAnswered(), kMarginMs);
    QVERIFY(held.elapsed() < kHoldMs);

    // The reads need no lock: they answer with the sheet as it was.
    const QStringList info = ReplyShape::lines(client(kSheetReader).nextReply());
    QCOMPARE(info.filter(QRegularExpression("^\\s*agreement ")).size(), 2);
    const QString report = client(kReporter).nextReply();
    QCOMPARE(tagOf(report), QString("command::checking_report_data"));
    QVERIFY2(report.contains("doc_id=\"2\""), qPrintable(report));
    QCOMPARE(tagOf(client(kJournalReader).nextReply()), QString("command::access_journal_info"));

    // The sheet write waits for the lock and has written nothing yet.
    QTest::qWait(int(qMax<qint64>(0, kHoldMs - held.elapsed())));
    QVERIFY(client(kSheetWriter).nextReply(50).isNull());
    QCOMPARE(sheet(), (QStringList{"1.0 Этап 1", "1.1 a"}));
    QVERIFY(holder.exec("COMMIT"));

    const QString created = client(kSheetWriter).nextReply();
    QCOMPARE(tagOf(created), QString("command::create_agreement"));
    QVERIFY2(created.contains("name=\"Новый\""), qPrintable(created));
    QCOMPARE(sheet(), written);
}

// Two sheet writes meet the held lock: the one that has started waits for the
// lock and is answered with what it stored once the lock goes; the one queued
// behind it is answered code 4 when its reply time runs out and is never
// stored. Which of the two starts is the server's order.
void tst_WriteLockServer::sheetWriteTimedOutWritesNothing()
{
    const QStringList before = sheet();
    writeServerSetting(QStringLiteral("queued_write_reply_ms"), 300);
    StorageSchemaTestDb holder(m_file.path(), false);
    QVERIFY(holder.isOpen());
    QVERIFY(holder.exec("BEGIN IMMEDIATE"));
    const QList<qint64> writers{kSheetWriter, kSheetReader};
    for (qint64 writer : writers) {
        QVERIFY(client(writer).send(request(writer, "command::create_agreement",
                                            QStringLiteral("parentId=\"2\" userId=\"112\" type=\"25\" name=\"w%1\" "
                                                           "numStage=\"2\" numInStage=\"1\"")
                                                .arg(writer))));
    }
    // Well within the time SQLite waits for a lock (5 s).
    qint64 dropped = 0;
    for (qint64 writer : writers) {
        const QString reply = client(writer).nextReply(1000);
        if (reply.isNull())
            continue;
        QCOMPARE(ReplyShape::of(reply), QString("information::storages_manage_error code=4"));
        QCOMPARE(dropped, 0);
        dropped = writer;
    }
    writeServerSetting(QStringLiteral("queued_write_reply_ms"), 30000);
    QVERIFY(holder.exec("COMMIT"));
    QVERIFY(dropped != 0);
    const qint64 stored = dropped == kSheetWriter ? kSheetReader : kSheetWriter;
    const QString created = client(stored).nextReply();
    QCOMPARE(tagOf(created), QString("command::create_agreement"));

    // Writes run in the order queued: once the next one is answered, the
    // refused one has had its turn.
    QCOMPARE(ReplyShape::of(client(kSheetWriter)
                                .request(request(kSheetWriter, "command::update_doc_comment_agreement",
                                                 "id=\"11\" parentId=\"2\" comments=\"seen\""))),
             QString("command::update_doc_comment_agreement comments=seen id=11 parentId=2"));
    QCOMPARE(sheet().size(), before.size() + 1);
    QCOMPARE(m_file.db().rows("SELECT name FROM agreements WHERE name LIKE 'w%'"),
             QStringList{QStringLiteral("w%1").arg(stored)});
}

QTEST_GUILESS_MAIN(tst_WriteLockServer)
#include "tst_writelockserver.moc"
