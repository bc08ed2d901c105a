// Edit requests carrying a list at its bound, sent by a user with every
// right to the real server's command port: a login on another connection is
// answered while each runs, and each is done as before: its answer, its
// rows and its journal.
#include "commandclient.h"
#include "records/requestlist.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "waitmargin.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

const int kBound = RequestList::kMaxEntries;
const qint64 kFolder = 1;
const qint64 kFirstUser = 1000;
const qint64 kFirstDoc = 100;
// A login queued behind the work would wait for all of it: a second and more,
// four and more on a busy machine of two cores. Beside the work the command
// thread's own slices of it hold a login up to 0.9 s there; a login may take
// longer than alone by this, and by less than three quarters of the work's
// own time, which a login queued behind a short work reaches.
const qint64 kMarginMs = 1500;

QString listOf(const std::function<QString(int)>& item)
{
    QString text;
    for (int i = 0; i < kBound; ++i)
        text += item(i);
    return text;
}

} // namespace

class tst_EditListsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listAtItsBoundHoldsNoLogin_data();
    void listAtItsBoundHoldsNoLogin();

private:
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_session;
};

// Ivanov with every right; as many other users, and as many documents in
// his folder, each of them watched by him, as a list may name.
void tst_EditListsServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) ");
    QVERIFY(db.execAll(
        {"UPDATE roles SET mask='" + QString(64, '1') + "' WHERE id=1", "BEGIN",
         numbers.arg(kFirstUser).arg(kFirstUser + kBound - 1)
             + QStringLiteral("INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id, "
                              "fio, mask) SELECT i, %1, 0, 'u' || i, 'u' || i, 0, -1, 'User ' || i, %2 FROM n")
                   .arg(SessionUsers::kGroup)
                   .arg(SessionUsers::kModules),
         "COMMIT"}));
    QVERIFY(addDocument(db, kFolder, -1, Folder, "Folder", {{"owner", SessionUsers::kIvanov}}));
    QVERIFY(addNumberedRows(db, kFirstDoc, kBound, kFolder, Document, false, QStringLiteral("doc ")));
    QVERIFY(db.exec(numbers.arg(kFirstDoc).arg(kFirstDoc + kBound - 1)
                    + QStringLiteral("INSERT INTO subscribe (id_doc, id_user, mask_subscribe, mask_types_changes, "
                                     "auto_subscribe) SELECT i, %1, 1, 32767, 0 FROM n")
                          .arg(SessionUsers::kIvanov)));

    m_ports = useFreePorts();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!m_session.isEmpty());
}

void tst_EditListsServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// In this order: the deletion takes the documents the others name.
void tst_EditListsServer::listAtItsBoundHoldsNoLogin_data()
{
    QTest::addColumn<QString>("request");
    // The shape of the answer, or empty for a request answered with nothing.
    QTest::addColumn<QString>("answer");
    // What the storage file holds then.
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("counted");

    const QString users = QStringLiteral("id_user BETWEEN %1 AND %2").arg(kFirstUser).arg(kFirstUser + kBound - 1);
    QTest::newRow("permissions of every user")
        << QStringLiteral("<command::set_doc_permissions session_id=\"@\" id=\"%1\" parent_permissions=\"0\">%2"
                          "</command::set_doc_permissions>")
               .arg(kFolder)
               .arg(listOf([](int i) { return QStringLiteral("<permission user_id=\"%1\" mask=\"1\"/>").arg(kFirstUser + i); }))
        << QStringLiteral("command::set_doc_permissions doc_id=%1 mask=7 parent_perm=0").arg(kFolder)
        << QStringLiteral("SELECT count(*) FROM doc_permissions WHERE doc_id=%1 AND perm_mask=1").arg(kFolder)
        << QString::number(kBound);
    QTest::newRow("every user subscribed")
        << QStringLiteral("<command::set_doc_subscribe session_id=\"@\" id=\"%1\">%2</command::set_doc_subscribe>")
               .arg(kFolder)
               .arg(listOf([](int i) {
                   return QStringLiteral("<subscribe user_id=\"%1\" mask_subscribe=\"1\" mask_types_changes=\"1\"/>")
                       .arg(kFirstUser + i);
               }))
        << QString() << QStringLiteral("SELECT count(*) FROM subscribe WHERE id_doc=%1 AND %2").arg(kFolder).arg(users)
        << QString::number(kBound);
    QTest::newRow("every watched document unchecked")
        << QStringLiteral("<command::save_notification_settings session_id=\"@\" email=\"ivanov@example.com\">%1"
                          "</command::save_notification_settings>")
               .arg(listOf([](int i) { return QStringLiteral("<unchecked_id id=\"%1\"/>").arg(kFirstDoc + i); }))
        << QStringLiteral("command::notification_status_off")
        << QStringLiteral("SELECT count(*) || ' ' || (SELECT email FROM users WHERE id=%1) FROM subscribe "
                          "WHERE id_user=%1")
               .arg(SessionUsers::kIvanov)
        << "0 ivanov@example.com";
    QTest::newRow("every document deleted")
        << QStringLiteral("<command::delete_doc session_id=\"@\" id=\"%1\"/>")
               .arg(listOf([](int i) { return QString::number(kFirstDoc + i) + (i + 1 < kBound ? ";" : ""); }))
        << QStringLiteral("command::delete_doc")
        // Each journalled.
        << QStringLiteral("SELECT (SELECT count(*) FROM documents WHERE parent_id=%1) || ' ' || (SELECT count(*) "
                          "FROM access_history WHERE event_type=4)")
               .arg(kFolder)
        << QStringLiteral("0 %1").arg(kBound);
}

// Logins on other connections from the moment the request goes until its
// answer (or, for a request answered with nothing, the answer of the one
// after it) comes: none waits behind the list.
void tst_EditListsServer::listAtItsBoundHoldsNoLogin()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, count);
    QFETCH(QString, counted);

    const qint64 alone = WaitMargin::alone(
        [this] { return SessionUsers::timedLoginAs(m_ports.cmd, QStringLiteral("Rooted"), SessionUsers::password()); });
    CommandClient worker;
    QVERIFY(worker.connectTo(m_ports.cmd));
    QVERIFY(worker.send(request.replace(QStringLiteral("session_id=\"@\""),
                                        QStringLiteral("session_id=\"%1\"").arg(m_session))));
    QVERIFY(worker.send(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(m_session)));
    QStringList replies;
    const SessionUsers::LoginsMeanwhile logins =
        SessionUsers::loginsUntil(m_ports.cmd, QStringLiteral("Rooted"), SessionUsers::password(), [&] {
            for (QString reply; !(reply = worker.nextReply(10)).isNull();)
                replies << reply;
            return replies.join(QString()).contains(QStringLiteral("command::is_alive"));
        });
    QVERIFY2(logins.slowestMs >= 0, "a login failed");
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);

    QCOMPARE(replies.size(), answer.isEmpty() ? 1 : 2);
    if (!answer.isEmpty()) {
        const QString reply = replies.first();
        QVERIFY2(ReplyShape::of(reply).startsWith(answer), qPrintable(reply.left(200)));
        // Each id of the list comes back.
        if (answer.endsWith(QLatin1String("delete_doc")))
            QCOMPARE(ReplyShape::of(reply).count(QLatin1Char(';')), kBound - 1);
        if (answer.endsWith(QLatin1String("status_off")))
            QCOMPARE(reply.count(QStringLiteral("<item ")), kBound);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_file.db().value(count).toString(), counted, 10000);
}

QTEST_GUILESS_MAIN(tst_EditListsServer)
#include "tst_editlistsserver.moc"
