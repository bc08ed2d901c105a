// User requests carrying a list at its bound, over the real server's command
// port, from a user with every right: while one runs, a login on another
// connection is answered at once, and the request is still done whole.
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

#include <memory>

namespace {

// Users and documents at the size that held the old server's command
// thread for a second with a removal of every user (each id was taken out
// of every document's permission entries on its own), for half a second
// with an edit of every user (each id was looked for among all rows read,
// the users list rebuilt through a DOM) and for a third of a second with a
// report that lists every user.
const int kUsers = RequestList::kMaxEntries;
const int kDocuments = 10000;
const qint64 kFirstUser = 1000;
const qint64 kFirstDoc = 100;
const qint64 kFolder = 1;
// The one base each user may use.
const qint64 kBase = 7;
// A login queued behind the work would wait for all of it: half a second to
// two, several times that on a busy machine of two cores, where the command
// thread's own slices of the work hold a login up to 0.4 s. A login may take
// longer than alone by this, and by less than three quarters of the work's
// own time, which a login queued behind a short work reaches.
const qint64 kMarginMs = 1000;

QString userIds(const QString& separator)
{
    QStringList ids;
    for (int i = 0; i < kUsers; ++i)
        ids << QString::number(kFirstUser + i);
    return ids.join(separator);
}

} // namespace

class tst_UserListsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // In this order: the edit gives the users roles the access report
    // leaves out, and the removal leaves no user to edit.
    void reportOnEveryUserHoldsNoLogin_data();
    void reportOnEveryUserHoldsNoLogin();
    void editOfEveryUserHoldsNoLogin();
    void removalOfEveryUserHoldsNoLogin();

private:
    // Logs in on other connections, one after another, until the worker's
    // reply comes.
    static SessionUsers::LoginsMeanwhile loginsUntilReply(CommandClient& worker, quint16 port, QString* reply);
    // The same login with no work under way.
    qint64 loginAlone() const;

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_session;
};

void tst_UserListsServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    // Role 1 of Ivanov grants every right; each user holds an entry on every
    // document, so that a removal has them to take out.
    QVERIFY(db.execAll(
        {"UPDATE roles SET mask='" + QString(64, '1') + "' WHERE id=1", "BEGIN",
         QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                        "INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id, fio, mask, "
                        "base_ids, is_disabled) SELECT i, %3, 0, 'u' || i, 'u' || i, 0, -1, 'User ' || i, %4, '%5', 0 "
                        "FROM n")
             .arg(kFirstUser)
             .arg(kFirstUser + kUsers - 1)
             .arg(SessionUsers::kGroup)
             .arg(SessionUsers::kModules)
             .arg(kBase),
         "COMMIT"}));
    QVERIFY(StorageDocRows::addDocument(db, kFolder, -1, 0, "Folder", {{"owner", SessionUsers::kIvanov}}));
    QVERIFY(StorageDocRows::addNumberedRows(db, kFirstDoc, kDocuments, kFolder, 1, false, "doc "));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO doc_permissions SELECT d.id, u.id, 1 FROM documents d, users u "
                                   "WHERE d.id >= %1 AND d.id < %2 AND u.id >= %3 AND u.id < %4")
                        .arg(kFirstDoc)
                        .arg(kFirstDoc + 2)
                        .arg(kFirstUser)
                        .arg(kFirstUser + kUsers)));
    // A login of each user today, so that the access report lists them all
    // and the start's purge of old history keeps them.
    QVERIFY(db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                                   "INSERT INTO access_history (user_id, action, date) "
                                   "SELECT i, 0, strftime('%Y%m%d%H%M%S', 'now') FROM n")
                        .arg(kFirstUser)
                        .arg(kFirstUser + kUsers - 1)));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(!(m_session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"))).isEmpty(),
                             ServerProcess::kWaitMs);
}

void tst_UserListsServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

SessionUsers::LoginsMeanwhile tst_UserListsServer::loginsUntilReply(CommandClient& worker, quint16 port,
                                                                   QString* reply)
{
    return SessionUsers::loginsUntilReply(worker, port, QStringLiteral("Rooted"), SessionUsers::password(), reply);
}

qint64 tst_UserListsServer::loginAlone() const
{
    return WaitMargin::alone(
        [this] { return SessionUsers::timedLoginAs(m_ports.cmd, QStringLiteral("Rooted"), SessionUsers::password()); });
}

// Every user gets a new name: no login waits behind the edit, every row is
// written, the reply lists every user and the users list that clients
// download carries the new names under a new version.
void tst_UserListsServer::editOfEveryUserHoldsNoLogin()
{
    const qint64 alone = loginAlone();
    CommandClient worker;
    QVERIFY(worker.connectTo(m_ports.cmd));
    const QString versionBefore = ReplyShape::lines(worker.request(
        QStringLiteral("<command::get_users_and_groups session_id=\"%1\" version=\"\"/>").arg(m_session)))
                                      .value(0);
    QString items;
    for (int i = 0; i < kUsers; ++i)
        items += QStringLiteral("<user_info user_id=\"%1\" login=\"u%1\" fio=\"Edited %1\" mask=\"%2\"/>")
                     .arg(kFirstUser + i)
                     .arg(SessionUsers::kModules);
    QVERIFY(worker.send(QStringLiteral("<command::edit_user session_id=\"%1\">%2</command::edit_user>").arg(m_session, items)));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = loginsUntilReply(worker, m_ports.cmd, &reply);
    QVERIFY2(logins.slowestMs >= 0, "a login failed");
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);
    const QStringList lines = ReplyShape::lines(reply);
    QCOMPARE(lines.value(0), QStringLiteral("command::edit_user"));
    QCOMPARE(lines.size(), kUsers + 1);
    QVERIFY2(lines.last().contains(QStringLiteral(" fio=Edited %1 ").arg(kFirstUser + kUsers - 1)),
             qPrintable(lines.last()));
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT count(*) FROM users WHERE id >= %1 AND fio = 'Edited ' || id")
                                  .arg(kFirstUser)),
             QStringList{QString::number(kUsers)});
    const QString listed = worker.request(
        QStringLiteral("<command::get_users_and_groups session_id=\"%1\" version=\"\"/>").arg(m_session));
    QVERIFY(ReplyShape::lines(listed).value(0) != versionBefore);
    QVERIFY(listed.contains(QStringLiteral("fio=\"Edited %1\"").arg(kFirstUser)));
}

void tst_UserListsServer::reportOnEveryUserHoldsNoLogin_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("storedRows");

    QTest::newRow("access report") << QStringLiteral("<command::get_access_users_data session_id=\"{session}\" users=\"%1\" "
                                                     "roles=\"\"/>")
                                          .arg(userIds(QStringLiteral(",")))
                                   << QString();
    QTest::newRow("bases report") << QStringLiteral("<command::get_bases_users_data session_id=\"{session}\" users=\"%1\" "
                                                    "bases=\"%2\"/>")
                                         .arg(userIds(QStringLiteral(",")))
                                         .arg(kBase)
                                  << QString();
    // Estimates of every user, reported by Ivanov under his connection's
    // session.
    QString estimates;
    for (int i = 0; i < kUsers; ++i)
        estimates += QStringLiteral("<user_smets_info user_id=\"%1\" loc_id=\"%2\" name=\"Estimate %2 of the %1 user, "
                                    "with its sections and their works\" date=\"20240305\" summ=\"1.5\"/>")
                         .arg(kFirstUser + i)
                         .arg(i + 1);
    QTest::newRow("estimates") << QStringLiteral("<command::send_user_smets user_id=\"%1\">%2</command::send_user_smets>")
                                      .arg(SessionUsers::kIvanov)
                                      .arg(estimates)
                               << QStringLiteral("SELECT count(*) FROM user_smets WHERE date = '20240305'");
}

// A reply that lists every user: no login waits behind it being made, and
// it lists them all.
void tst_UserListsServer::reportOnEveryUserHoldsNoLogin()
{
    QFETCH(QString, request);
    QFETCH(QString, storedRows);
    const qint64 alone = loginAlone();
    CommandClient worker;
    QVERIFY(worker.connectTo(m_ports.cmd));
    // Ivanov's new session ends his earlier one.
    m_session = ReplyShape::loginSessionId(
        worker.request(SessionUsers::loginRequestFor(QStringLiteral("Ivanov"), SessionUsers::password())));
    QVERIFY(!m_session.isEmpty());
    QVERIFY(worker.send(QString(request).replace(QLatin1String("{session}"), m_session)));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = loginsUntilReply(worker, m_ports.cmd, &reply);
    QVERIFY2(logins.slowestMs >= 0, "a login failed");
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);
    QCOMPARE(ReplyShape::lines(reply).size(), kUsers + 1);
    if (!storedRows.isEmpty())
        QCOMPARE(m_file.db().rows(storedRows), QStringList{QString::number(kUsers)});
}

// Logins on other connections from the moment the removal goes until it is
// answered: none waits behind it, and every user is removed.
void tst_UserListsServer::removalOfEveryUserHoldsNoLogin()
{
    const qint64 alone = loginAlone();
    CommandClient worker;
    QVERIFY(worker.connectTo(m_ports.cmd));
    const QString ids = userIds(QStringLiteral(";"));
    QVERIFY(worker.send(QStringLiteral("<command::remove_user session_id=\"%1\" user_id=\"%2\"/>").arg(m_session, ids)));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = loginsUntilReply(worker, m_ports.cmd, &reply);
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);
    QCOMPARE(ReplyShape::of(reply), QStringLiteral("command::remove_user error_code=0 user_id=") + ids);
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT count(*) FROM users WHERE id >= %1 AND is_deleted = 0")
                                  .arg(kFirstUser)),
             QStringList{QStringLiteral("0")});
    // A removed user's login is free again.
    const QString login = QStringLiteral("u%1").arg(kFirstUser);
    const QString created = worker.request(
        QStringLiteral("<command::create_user session_id=\"%1\" login=\"%2\" parent_id=\"%3\"/>")
            .arg(m_session, login)
            .arg(SessionUsers::kGroup));
    QVERIFY2(created.contains(QStringLiteral("<command::create_user")), qPrintable(created.left(200)));
}

QTEST_GUILESS_MAIN(tst_UserListsServer)
#include "tst_userlistsserver.moc"
