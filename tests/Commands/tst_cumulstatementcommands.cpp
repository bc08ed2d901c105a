// The cumulative-statement commands in process, where the news journal can be
// read: a created statement is announced as its own news event.
#include "Cache/userscache.h"
#include "Commands/CumulStatementCommands/cumulstatementcommands.h"
#include "Notifications/newscontroller.h"
#include "sessions/sessionregistry.h"
#include "cachedstorage.h"
#include "sessioncommandtest.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtTest>

namespace {

const qint64 kAdmin = 110; // right 0
const QString kSession = QStringLiteral("7001_110");

QStringList fixture()
{
    // The mask is a string of 64 characters; a '1' at index 0 gives the role that right alone.
    QString admin(64, '0');
    admin[0] = '1';
    // Users and roles are deleted first so that the fixed ids can be inserted again; user 110 gets
    // its right through role 1, and document 1 is the folder the new statement goes into.
    return {"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
            "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
            "INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id) "
            "VALUES (100, -1, 2, 'Trust', 'trust', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id) "
            "VALUES (110, 100, 0, 'Admin', 'admin', 0, -1)",
            "INSERT INTO user_roles VALUES (110, 1)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
            "VALUES (1, -1, 0, 'Folder', 0, 1, 0)"};
}

} // namespace

// The storage starts once, while each test gets a fresh fixture and a registered session. The
// command runs through its factory, and the id in its reply is then used to ask NewsController, in
// the same process, for the news of that document.
class tst_CumulStatementCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_storage.start()); }
    void cleanupTestCase() { m_storage.stop(); }
    void init()
    {
        // The reset has to come before getUser: user 110 comes from the fixture, and the session
        // is built from that user.
        QVERIFY(m_storage.reset(fixture()));
        SessionRegistry* registry = SessionRegistry::instance();
        registry->setServerState(SessionRegistry::StateRunning);
        SessionUserInfo session = SessionUserInfo::fromUser(UsersCache::instance()->getUser(kAdmin));
        session.clientType = 2;
        QCOMPARE(registry->addUser(kSession, session), 0);
    }
    void cleanup() { SessionRegistry::instance()->removeUser(kSession); }

    void createdStatementIsAnnounced();

private:
    CachedStorage m_storage;
    QBuffer m_socket;
};

void tst_CumulStatementCommands::createdStatementIsAnnounced()
{
    const QStringList replies = runRequest<CreateCumulativeStatementCmdFactory>(
        QStringLiteral("<command::create_cumulative_statement session_id=\"%1\" parent_id=\"1\" name=\"Новая\"/>")
            .arg(kSession),
        &m_socket);
    QCOMPARE(replies.size(), 1);
    QDomDocument reply;
    QVERIFY(reply.setContent(replies.first()));
    const qint64 id = reply.documentElement().attribute("id").toLongLong();
    // The fixture's folder has id 1, so a new document lies above it; a missing or unreadable id
    // converts to 0 and fails here too.
    QVERIFY(id > 1);
    QList<NewsItem> items;
    NewsController::instance()->getDocNews(id, QStringLiteral("20000101000000"), items, 0x7fff);
    // Its first version is announced as any version is; the statement
    // itself once more, as action 23.
    QStringList events;
    for (const NewsItem& item : qAsConst(items))
        events << QStringLiteral("%1|%2|%3").arg(item.action).arg(item.id_user).arg(item.params);
    // Sorting makes the comparison independent of the order of the news; as text, "1|110|1" comes
    // before "23|110|1".
    events.sort();
    QCOMPARE(events, QStringList({"1|110|1", "23|110|1"}));
}

QTEST_GUILESS_MAIN(tst_CumulStatementCommands)
#include "tst_cumulstatementcommands.moc"
