// The users commands in process. The administration tools' requests as the
// running service takes them: each changes the users cache (and so the users
// document clients download) or the root folder's permissions as the tools
// stored them, keeps no password, and answers nothing. And what the users
// commands answer when the storage database cannot be opened.
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "Commands/UserCommands/remoteusercommands.h"
#include "Commands/UserCommands/userscachecommands.h"
#include "Commands/UserCommands/usersreportcommands.h"
#include "cachedstorage.h"
#include "logcapture.h"
#include "records/sessionuserinfo.h"
#include "replyshape.h"
#include "sessioncommandtest.h"
#include "sessions/sessionregistry.h"

#include <QBuffer>
#include <QtTest>

namespace {

// Two groups and two users: Ann (10) and Bob (11) sit in Team (2), which sits in Acme (1). The
// parent ids matter, because the delete and move rows in cacheFollows check what happens along
// this chain.
const QStringList kFixture{
    "DELETE FROM users",
    "DELETE FROM user_roles",
    "INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id) VALUES "
    "(1, -1, 2, 'Acme', 'acme', 0, -1), (2, 1, 1, 'Team', 'team', 0, -1), "
    "(10, 2, 0, 'Ann', 'ann', 0, -1), (11, 2, 0, 'Bob', 'bob', 0, -1)",
};

// The cached entries of interest as "id:login:parent:deleted", then the
// logins the cache knows.
QString cacheState()
{
    const UsersCache* cache = UsersCache::instance();
    QStringList entries;
    // The fixture's four ids come first, then those the requests name: 12 is added, 13 and 14 are
    // copy targets, and 99 exists nowhere, so it shows up if a command creates an entry for an
    // unknown user.
    for (qint64 id : {1, 2, 10, 11, 12, 13, 14, 99}) {
        const UserInfo user = cache->getUser(id);
        // An unset type counts as no entry. A deleted user that the cache still holds is therefore
        // listed with a trailing 1, while one that is gone leaves no text at all.
        if (user.type != UserInfo::TypeUnset)
            entries << QStringLiteral("%1:%2:%3:%4").arg(id).arg(user.login).arg(user.parent_id).arg(int(user.is_deleted));
    }
    QStringList logins;
    for (const char* login : {"ann", "bob", "anna", "cara", "ann2", "ghost"}) {
        // Asked separately from the entries, since a deleted user can stay cached while the login
        // is free again.
        if (cache->isLoginTaken(QLatin1String(login)))
            logins << QLatin1String(login);
    }
    // With no login taken the text still ends in " | ", so the expected strings of the delete rows
    // keep that trailing space.
    return entries.join(' ') + " | " + logins.join(',');
}

template <typename Factory>
QStringList run(const QString& request)
{
    // Each call gets its own buffer in place of a client's connection, so nothing carries over
    // between requests.
    QBuffer socket;
    return runRequest<Factory>(request, &socket);
}

QStringList runAny(const QString& request)
{
    // Cuts the root element's name out of the request. "<command::update_users_in_cache><user_info
    // user_id=..." is cut at the first space, loses its "<", and is then cut at ">", giving
    // "command::update_users_in_cache". The cut at "/" serves a root closed at once without
    // attributes.
    const QString root = request.section(' ', 0, 0).mid(1).section('/', 0, 0).section('>', 0, 0);
    if (root == "command::add_user_to_cache")
        return run<AddUserToCacheCmdFactory>(request);
    if (root == "command::update_users_in_cache")
        return run<UpdateUserInCacheCmdFactory>(request);
    if (root == "command::copy_users_in_cache")
        return run<CopyUsersInCacheCmdFactory>(request);
    if (root == "command::change_user_password_in_cache")
        return run<ChangeUserPasswordInCacheCmdFactory>(request);
    if (root == "command::delete_users_from_cache")
        return run<DeleteUsersFromCacheCmdFactory>(request);
    if (root == "command::move_users_in_cache")
        return run<MoveUsersInCacheCmdFactory>(request);
    // Not an empty list, so a mistyped request fails the comparison in cacheFollows and shows its
    // name there.
    return {"unknown root " + root};
}

} // namespace

class tst_UserCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_storage.start()); }
    // Qt Test calls this before each data row as well as each function, so every row starts from
    // the fixture and does not depend on the rows before it.
    void init() { QVERIFY(m_storage.reset(kFixture)); }
    void cleanupTestCase() { m_storage.stop(); }

    void cacheFollows_data();
    void cacheFollows();
    void rootPermissions_data();
    void rootPermissions();
    void withoutDatabase_data();
    void withoutDatabase();

private:
    CachedStorage m_storage;
};

void tst_UserCommands::cacheFollows_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("newVersion");
    // The entries of the untouched fixture. Rows that only append an entry, or change none, build
    // their expected state from it.
    const QString before = "1:Acme:-1:0 2:Team:1:0 10:Ann:2:0 11:Bob:2:0";
    QTest::newRow("add") << "<command::add_user_to_cache user_id=\"12\" parent_id=\"2\" login=\"Cara\" type=\"0\" "
                            "password=\"secret\" bases=\"3\"/>"
                         << before + " 12:Cara:2:0 | ann,bob,cara" << true;
    QTest::newRow("update a cached user") << "<command::update_users_in_cache><user_info user_id=\"10\" parent_id=\"2\" "
                                             "login=\"Anna\" type=\"0\" password=\"secret\"/></command::update_users_in_cache>"
                                          << "1:Acme:-1:0 2:Team:1:0 10:Anna:2:0 11:Bob:2:0 | bob,anna" << true;
    // The list stays as it was, yet the version is still expected to change: an update request
    // renews it even when no entry matched.
    QTest::newRow("update adds nobody") << "<command::update_users_in_cache><user_info user_id=\"99\" login=\"Ghost\" "
                                           "type=\"0\"/></command::update_users_in_cache>"
                                        << before + " | ann,bob" << true;
    // The unknown source 99 comes first, so the row also shows that skipping it does not stop the
    // copy after it: 14 is absent, while 13 appears under parent 1 with the login from the
    // request.
    QTest::newRow("copy, unknown source skipped")
        << "<command::copy_users_in_cache><user_info src_id=\"99\" dest_id=\"14\" dest_parent_id=\"2\" login=\"Ghost\"/>"
           "<user_info src_id=\"10\" dest_id=\"13\" dest_parent_id=\"1\" login=\"Ann2\" mask=\"5\" bases=\"1;2\"/>"
           "</command::copy_users_in_cache>"
        << before + " 13:Ann2:1:0 | ann,bob,ann2" << true;
    // Deleting group 2 drops its own entry, but its members Ann and Bob stay with parent 2 and the
    // deleted flag set, and both logins become free.
    QTest::newRow("delete a group") << "<command::delete_users_from_cache user_id=\"2\"/>"
                                    << "1:Acme:-1:0 10:Ann:2:1 11:Bob:2:1 | " << true;
    // "10;;11" splits into 10, an empty piece and 11. The empty piece must neither stop the list
    // nor touch another entry, so Acme and Team are unchanged.
    QTest::newRow("delete with an empty piece") << "<command::delete_users_from_cache user_id=\"10;;11\"/>"
                                                << "1:Acme:-1:0 2:Team:1:0 10:Ann:2:1 11:Bob:2:1 | " << true;
    QTest::newRow("move") << "<command::move_users_in_cache user_ids=\"10;11;99\" dest_id=\"1\"/>"
                          << "1:Acme:-1:0 2:Team:1:0 10:Ann:1:0 11:Bob:1:0 | ann,bob" << true;
    // The only row that expects the same version: a password change alters nothing in the list of
    // entries.
    QTest::newRow("password") << "<command::change_user_password_in_cache user_id=\"10\" password=\"secret\"/>"
                              << before + " | ann,bob" << false;
}

void tst_UserCommands::cacheFollows()
{
    QFETCH(QString, request);
    QFETCH(QString, state);
    QFETCH(bool, newVersion);
    // Read before the request runs, as only the comparison with the later value tells whether the
    // version moved.
    const QString version = UsersCache::instance()->getUsersVersion();
    QCOMPARE(runAny(request), QStringList());
    QCOMPARE(cacheState(), state);
    QCOMPARE(UsersCache::instance()->getUsersVersion() != version, newVersion);
    // Has force in the rows whose request carries password="secret" (add, update and password);
    // the others pass it trivially.
    QVERIFY(!UsersCache::instance()->getUsersXml().contains("secret"));
}

void tst_UserCommands::rootPermissions_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("mask");
    QTest::newRow("write for all") << "all_mask=\"3\" owner_mask=\"7\"" << 3;
    QTest::newRow("read only") << "all_mask=\"1\" owner_mask=\"7\"" << 1;
    // Without all_mask the result is 0. In none of the rows does the owner's 7 come through for
    // Bob, whose permission follows all_mask alone.
    QTest::newRow("no all_mask") << "owner_mask=\"7\"" << 0;
}

// What a new folder in the root needs: the write bit of the root entry.
void tst_UserCommands::rootPermissions()
{
    QFETCH(QString, attributes);
    QFETCH(int, mask);
    const SessionUserInfo user = SessionUserInfo::fromUser(UsersCache::instance()->getUser(11));
    QCOMPARE(run<RootPermsCmdFactory>("<command::set_root_perms " + attributes + "/>"), QStringList());
    QCOMPARE(PermissionsMgr::instance()->getPermission(-1, user), mask);
}

void tst_UserCommands::withoutDatabase_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");
    // The "%1" is filled with the session id in withoutDatabase. The empty user_id in the answer
    // means that nobody is reported as removed.
    QTest::newRow("remove") << "<command::remove_user session_id=\"%1\" user_id=\"10\"/>"
                            << "command::remove_user error_code=-10 user_id=" << "db could not open!";
    QTest::newRow("access report") << "<command::get_access_users_data session_id=\"%1\" users=\"10\" roles=\"\"/>"
                                   << "information::error code=4 removeTab=1" << "db is null!";
    QTest::newRow("bases report") << "<command::get_bases_users_data session_id=\"%1\" users=\"10\" bases=\"1\"/>"
                                  << "information::error code=4 removeTab=1" << "db is null!";
}

void tst_UserCommands::withoutDatabase()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, error);
    const QString sessionId = QStringLiteral("7001_10");
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateRunning);
    SessionUserInfo session = SessionUserInfo::fromUser(UsersCache::instance()->getUser(10));
    session.clientType = 2;
    // A mask of 64 characters with only the first one set.
    session.rightsMask = QStringLiteral("1") + QString(63, QLatin1Char('0'));
    QCOMPARE(registry->addUser(sessionId, session), 0);
    const QString path = StorageDbFile::path();
    // The session is built from the cached user and registered before the file moves away, so the
    // missing database is met by the command itself and not by this preparation.
    QVERIFY(QFile::rename(path, path + ".away"));
    LogCapture log;
    QStringList replies;
    // Picks the factory by a word in the request; anything with neither "remove_user" nor "access"
    // goes to the bases report, so a row for another command needs its own branch.
    if (request.contains("remove_user"))
        replies = run<RemoveUserCmdFactory>(request.arg(sessionId));
    else if (request.contains("access"))
        replies = run<GetAccessUsersReportDataCmdFactory>(request.arg(sessionId));
    else
        replies = run<GetBasesUsersReportDataCmdFactory>(request.arg(sessionId));
    // The file goes back and the session is removed before any reply is compared. A failed
    // QCOMPARE returns from the function at once, which would otherwise leave the database away
    // for the following rows.
    QVERIFY(QFile::rename(path + ".away", path));
    registry->removeUser(sessionId);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(ReplyShape::of(replies.first()), answer);
    // Exactly one: the failure has to reach the log, and must not be logged twice for a single
    // request.
    QCOMPARE(log.errorCount(error), 1);
}

QTEST_GUILESS_MAIN(tst_UserCommands)
#include "tst_usercommands.moc"
