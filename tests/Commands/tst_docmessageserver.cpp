// Document messages over the real server's command port: three users log in
// and write, resend, read and delete messages about one document as clients
// do, and the DVK checking record moves as the messages say.
#include "commandclient.h"
#include "docmessagereplyxml.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "waitmargin.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kAdmin = 110;    // right 0
const qint64 kAssigner = 112; // right 12
const qint64 kPlain = 114;    // no rights

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

bool writeUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    QString admin(64, '0');
    admin[0] = '1';
    QString assigner(64, '0');
    assigner[12] = '1';
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                       "INSERT INTO roles (id, name, mask) VALUES (3, 'assigner', '" + assigner + "')"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kAdmin, 100, User, "Admin", user)
           && addEntry(db, kAssigner, 100, User, "Assigner", user) && addEntry(db, kPlain, 100, User, "Plain", user)
           && addUserRole(db, kAdmin, 1) && addUserRole(db, kAssigner, 3);
}

using namespace DocMessageReplyXml;

} // namespace

class tst_DocMessageServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void checkingGoesOnAndOff();
    void readAndDelete();
    void heldWriteLeavesOthersAnswered();
    void failedWriteRepliesAndPutsCachesBack();

private:
    // A client of the user's own, logged in.
    bool logIn(CommandClient& client, const QString& user, QString* sessionId)
    {
        if (!client.connectTo(m_ports.cmd))
            return false;
        *sessionId = ReplyShape::loginSessionId(client.request(login(user)));
        return !sessionId->isEmpty();
    }
    QString create(qint64 by, qint64 to, bool statusOn, bool again = false)
    {
        return m_clients[by]->request(createRequest(by, to, statusOn, again));
    }
    QString createRequest(qint64 by, qint64 to, bool statusOn, bool again = false)
    {
        return QStringLiteral("<command::create_doc_message session_id=\"%1\" doc_id=\"2\" to_id=\"%2\" "
                           "message=\"о смете\" status_on=\"%3\" resend=\"%4\" with_attaches=\"1\"/>")
                .arg(m_sessions[by])
                .arg(to)
                .arg(statusOn ? 1 : 0)
            .arg(again ? 1 : 0);
    }
    QString dvkInfo(qint64 by)
    {
        return m_clients[by]->request(
            QStringLiteral("<command::get_doc_dvk_checking_info session_id=\"%1\" doc_id=\"2\"/>").arg(m_sessions[by]));
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
};

void tst_DocMessageServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeUsers(m_file.db()));
    QVERIFY(m_file.db().execAll({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                                 "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
                                 "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                                 "VALUES (2, 1, 1, 'Doc', 0, 1, 0)",
                                 // A message stored before: new ids continue above it.
                                 "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                                 "VALUES (40, 1, '20240101000000', 110, 112, 'earlier')"}));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    for (qint64 id : {kAdmin, kAssigner, kPlain}) {
        const QString name = id == kAdmin ? "Admin" : id == kAssigner ? "Assigner" : "Plain";
        QTRY_VERIFY_WITH_TIMEOUT(logIn(*(m_clients[id] = std::make_shared<CommandClient>()), name, &m_sessions[id]),
                                 ServerProcess::kWaitMs);
    }
}

void tst_DocMessageServer::cleanupTestCase()
{
    m_clients.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_DocMessageServer::checkingGoesOnAndOff()
{
    // Off: only an administrator may write.
    QCOMPARE(ReplyShape::of(create(kAssigner, kPlain, true)), QString("information::error code=12 removeTab=1"));

    const QString first = create(kAdmin, kAssigner, true);
    QCOMPARE(tagOf(first), QString("command::create_doc_message"));
    QCOMPARE(dvkOf(first), QString("110|112|1"));
    QVERIFY(parsed(first).documentElement().attribute("id").toLongLong() > 40);
    QCOMPARE(parsed(first).documentElement().attribute("message"), QString("о смете"));

    // On: the assigner writes, the recipient becomes the counterpart.
    QCOMPARE(dvkOf(create(kAssigner, kPlain, false)), QString("110|114|1"));
    // A resend moves the counterpart and never the switch.
    const QString resent = create(kPlain, kAssigner, false, true);
    QCOMPARE(tagOf(resent), QString("command::create_resend_doc_message"));
    QCOMPARE(dvkOf(resent), QString("110|112|1"));

    QCOMPARE(dvkOf(create(kAdmin, kAssigner, false)), QString("110|112|0"));
    QCOMPARE(ReplyShape::of(create(kPlain, kAssigner, false, true)), QString("information::error code=12 removeTab=1"));
    QCOMPARE(m_file.db().rows("SELECT id_from || '>' || id_to FROM doc_messages WHERE doc_id = 2 ORDER BY id"),
             (QStringList{"110>112", "112>114", "114>112", "110>112"}));
}

// Reads and deletes the messages checkingGoesOnAndOff has written.
void tst_DocMessageServer::readAndDelete()
{
    const QString info = m_clients[kPlain]->request(
        QStringLiteral("<command::get_doc_dvk_checking_info session_id=\"%1\" doc_id=\"2\"/>").arg(m_sessions[kPlain]));
    QCOMPARE(tagOf(info), QString("command::dvk_checking_info"));
    QCOMPARE(dvkOf(info), QString("110|112|0"));
    // The plain user sees only what he sent or received, newest first.
    QStringList seen;
    const QDomDocument infoDocument = parsed(info);
    for (QDomElement item = infoDocument.documentElement().firstChildElement("message_info"); !item.isNull();
         item = item.nextSiblingElement("message_info"))
        seen << item.attribute("from_id") + ">" + item.attribute("to_id");
    QCOMPARE(seen, (QStringList{"114>112", "112>114"}));

    const QString adminsFirst =
        m_file.db().value("SELECT min(id) FROM doc_messages WHERE doc_id = 2 AND id_from = 110").toString();
    const QString removal = QStringLiteral("<command::delete_doc_message session_id=\"%1\" id=\"%2\"/>");
    QCOMPARE(ReplyShape::of(m_clients[kPlain]->request(removal.arg(m_sessions[kPlain], adminsFirst))),
             QString("information::error code=12 removeTab=1"));
    QCOMPARE(ReplyShape::of(m_clients[kAdmin]->request(removal.arg(m_sessions[kAdmin], adminsFirst))),
             "command::delete_doc_message id=" + adminsFirst);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM doc_messages WHERE id = " + adminsFirst).toInt(), 0);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM doc_messages").toInt(), 4);
}

// Another connection holds storage_db's write lock for two seconds: the
// message waits for it, and meanwhile a keep-alive and another user's read
// are answered at once; the message then replies with what was stored.
void tst_DocMessageServer::heldWriteLeavesOthersAnswered()
{
    const int kHoldMs = 2000;
    // Far below the hold: an answer this quick was not queued behind it.
    const int kMarginMs = 1000;
    // A keep-alive and another user's read, one after the other: the time
    // until both are answered, -1 when one is not.
    const auto othersAnswered = [this] {
        return WaitMargin::timed([this] {
            return ReplyShape::of(m_clients[kAssigner]->request(
                       QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(m_sessions[kAssigner])))
                       == QLatin1String("command::is_alive")
                   && tagOf(dvkInfo(kPlain)) == QLatin1String("command::dvk_checking_info");
        });
    };
    const qint64 alone = WaitMargin::alone(othersAnswered);
    StorageSchemaTestDb holder(m_file.path(), false);
    QVERIFY(holder.isOpen());
    QElapsedTimer held;
    QVERIFY(holder.exec("BEGIN IMMEDIATE"));
    held.start();
    QVERIFY(m_clients[kAdmin]->send(createRequest(kAdmin, kAssigner, true)));
    // The message has reached the server and waits for the lock.
    QVERIFY(m_clients[kAdmin]->nextReply(300).isNull());

    QVERIFY_WAIT(alone, othersAnswered(), kMarginMs);
    QVERIFY(held.elapsed() < kHoldMs);

    QTest::qWait(int(kHoldMs - held.elapsed()));
    QVERIFY(m_clients[kAdmin]->nextReply(50).isNull());
    QVERIFY(holder.exec("COMMIT"));
    const QString stored = m_clients[kAdmin]->nextReply();
    QCOMPARE(tagOf(stored), QString("command::create_doc_message"));
    QCOMPARE(dvkOf(stored), QString("110|112|1"));
    const QString id = parsed(stored).documentElement().attribute("id");
    QCOMPARE(m_file.db().value("SELECT id_from || '>' || id_to FROM doc_messages WHERE id = " + id).toString(),
             QString("110>112"));
}

// The database refuses the message: the writer is told it was not stored and
// the DVK checking record it would have moved is as before.
void tst_DocMessageServer::failedWriteRepliesAndPutsCachesBack()
{
    const QString checking = dvkOf(dvkInfo(kPlain));
    QVERIFY(!checking.isEmpty());
    const int before = m_file.db().value("SELECT count(*) FROM doc_messages").toInt();
    QVERIFY(m_file.db().exec("CREATE TRIGGER refuse_messages BEFORE INSERT ON doc_messages "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Written, the record would name the plain user.
    const QString refused = create(kAdmin, kPlain, false);
    QVERIFY(m_file.db().exec("DROP TRIGGER refuse_messages"));
    QCOMPARE(ReplyShape::of(refused), QString("information::error code=4 removeTab=1"));
    QCOMPARE(dvkOf(dvkInfo(kPlain)), checking);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM doc_messages").toInt(), before);
    QCOMPARE(m_file.db()
                 .value("SELECT id_from || '|' || id_to || '|' || checking_on FROM doc_dvk_checking WHERE doc_id = 2")
                 .toString(),
             checking);
}

QTEST_GUILESS_MAIN(tst_DocMessageServer)
#include "tst_docmessageserver.moc"
