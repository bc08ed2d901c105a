// The user-management answers: the users list against the client's version,
// the user records without passwords, the company/group/user tree and the
// users-access report with its filters.
#include "CmdCreator/userreplies.h"

#include "Cache/userscache.h"
#include "records/fulluserinfo.h"
#include "replytesthelpers.h"

#include <QtTest>

namespace {

// The numbers matter: they appear as the type attribute in the expected XML and serve as the keys
// of the record map in groupsWithUsersTree.
enum Kind { KindUser = 0, KindGroup = 1, KindCompany = 2 };

FullUserInfo fullUser(qint64 id, qint64 parentId, quint8 type, const QString& login)
{
    FullUserInfo user;
    // makeUser yields a plain UserInfo, so it is assigned to the base part alone. This has to come
    // first, since the assignment overwrites the base fields.
    static_cast<UserInfo&>(user) = makeUser(id, parentId, type, login, login + QStringLiteral(" fio"),
                                            QStringLiteral("prof"), QStringLiteral("div"));
    user.desc = QStringLiteral("desc");
    user.email = QStringLiteral("%1@x.ru").arg(login);
    user.mask = 256;
    user.roles = {3, 5};
    user.date_create = QStringLiteral("20240101");
    // The tests search the replies for "secret", so a password that reached the XML would make
    // them fail.
    user.password = QStringLiteral("secret-word");
    user.bases = {1, 2};
    return user;
}

// Builds a user for the cache. The description contains the login, which lets the access report's
// comment attribute be traced back to its user.
UserInfo cachedUser(qint64 id, qint64 parentId, const QString& login, const QList<int>& roles, int mask)
{
    UserInfo user = makeUser(id, parentId, KindUser, login, login + QStringLiteral(" fio"),
                             QStringLiteral("prof"), QStringLiteral("div"));
    user.roles = roles;
    user.mask = mask;
    user.desc = QStringLiteral("desc of ") + login;
    user.date_create = QStringLiteral("20240101");
    return user;
}

} // namespace

// Covers answers built from records passed in and answers that read the shared UsersCache.
// initTestCase fills that cache once; usersListAgainstClientVersion and accessUsersReport then use
// it. The first of them changes the email of user 100, which is harmless to the second because the
// report has no email attribute.
class tst_UserReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void replies_data();
    void replies();
    void usersListAgainstClientVersion();
    void groupsWithUsersTree();
    void accessUsersReport();
};

void tst_UserReplies::initTestCase()
{
    UsersCache* cache = UsersCache::instance();
    cache->addUser(makeUser(1, 0, KindCompany, QStringLiteral("Компания")));
    cache->addUser(makeUser(10, 1, KindGroup, QStringLiteral("Группа")));
    // Role 9 is inside the report's filter but has no name there. The mask 256 is expected to give
    // storage_access 1 and full_access 0.
    cache->addUser(cachedUser(100, 10, QStringLiteral("both"), {3, 9, 5}, 256));
    // The mask 319 is expected to turn the flags round: storage_access 0 and full_access 1. User
    // 105, with 320, has both at 0.
    cache->addUser(cachedUser(101, 10, QStringLiteral("noroles"), {}, 319));
    cache->addUser(cachedUser(102, 10, QStringLiteral("filtered"), {7}, 256));
    // Without roles the filter cannot drop this user, so the deleted flag alone accounts for its
    // absence from the report.
    UserInfo deleted = cachedUser(103, 10, QStringLiteral("deleted"), {}, 256);
    deleted.is_deleted = true;
    cache->addUser(deleted);
    // Unnamed here means an empty login; the fio is still " fio", so it is not empty.
    cache->addUser(cachedUser(104, 10, QString(), {}, 256));
    // The parent is the company itself, not a group. The report is then expected to show the
    // company's name as both company and group.
    UserInfo disabled = cachedUser(105, 1, QStringLiteral("disabled"), {}, 320);
    disabled.is_disabled = true;
    disabled.disabled_message = QStringLiteral("уволен");
    disabled.date_disabled = QStringLiteral("20240301");
    cache->addUser(disabled);
}

void tst_UserReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // This record has the disabled fields set and is reused by three rows, which shows how the
    // answers differ: create_user has date_create, edit_user leaves it out, and group_users also
    // leaves out the disabled date and message.
    FullUserInfo user = fullUser(100, 10, KindUser, QStringLiteral("ivanov"));
    user.is_disabled = true;
    user.date_disabled = QStringLiteral("20240301");
    user.disabled_message = QStringLiteral("в отпуске");
    QTest::newRow("created")
        << CmdCreator::createUser(user)
        << "<command::create_user user_id=\"100\" parent_id=\"10\" login=\"ivanov\" fio=\"ivanov fio\""
           " profession=\"prof\" group=\"div\" mask=\"256\" bases=\"1;2\" desc=\"desc\" email=\"ivanov@x.ru\""
           " is_disabled=\"1\" user_roles=\"3;5\" date_create=\"20240101\" date_disabled=\"20240301\" disabled_message=\"в отпуске\"/>";
    // The ampersand in the login spreads to the fio and the email, so escaping is checked in three
    // attributes. The cleared lists are expected as empty bases and user_roles attributes, not as
    // missing ones.
    FullUserInfo noRoles = fullUser(101, 10, KindUser, QStringLiteral("a&b"));
    noRoles.roles.clear();
    noRoles.bases.clear();
    QTest::newRow("edited")
        << CmdCreator::editUser({user, noRoles})
        << "<command::edit_user>"
           "<user_info user_id=\"100\" parent_id=\"10\" login=\"ivanov\" fio=\"ivanov fio\" profession=\"prof\""
           " group=\"div\" mask=\"256\" bases=\"1;2\" desc=\"desc\" email=\"ivanov@x.ru\" is_disabled=\"1\""
           " user_roles=\"3;5\" date_disabled=\"20240301\" disabled_message=\"в отпуске\"/>"
           "<user_info user_id=\"101\" parent_id=\"10\" login=\"a&amp;b\" fio=\"a&amp;b fio\" profession=\"prof\""
           " group=\"div\" mask=\"256\" bases=\"\" desc=\"desc\" email=\"a&amp;b@x.ru\" is_disabled=\"0\" user_roles=\"\""
           " date_disabled=\"\" disabled_message=\"\"/>"
           "</command::edit_user>";
    // The roles are passed as 5, 3 and expected as 3, 5, so they come out ordered by id, after the
    // users.
    QTest::newRow("group members")
        << CmdCreator::groupUsers({user}, QStringLiteral("ПТО"), {{5, QStringLiteral("Запись")}, {3, QStringLiteral("Чтение")}})
        << "<command::group_users name=\"ПТО\">"
           "<user_info user_id=\"100\" parent_id=\"10\" login=\"ivanov\" fio=\"ivanov fio\" profession=\"prof\""
           " desc=\"desc\" group=\"div\" mask=\"256\" bases=\"1;2\" email=\"ivanov@x.ru\" user_roles=\"3;5\""
           " is_disabled=\"1\"/>"
           "<role_info id=\"3\" name=\"Чтение\"/><role_info id=\"5\" name=\"Запись\"/></command::group_users>";
    QTest::newRow("removed") << CmdCreator::removeUser({"100", "101"}, 0)
                             << "<command::remove_user user_id=\"100;101\" error_code=\"0\"/>";
    // A failure still carries both attributes, with an empty id list beside the negative code.
    QTest::newRow("not removed") << CmdCreator::removeUser({}, -10)
                                 << "<command::remove_user user_id=\"\" error_code=\"-10\"/>";
    QTest::newRow("document password") << CmdCreator::changePasswordResult(44, -2)
                                       << "<command::change_password_result id=\"44\" result=\"-2\"/>";
    QTest::newRow("manage error") << CmdCreator::informationUserManageError(-3)
                                  << "<information::user_manage_error code=\"-3\"/>";
    QTest::newRow("not found") << CmdCreator::informationUserNotFound({7, 9})
                               << "<information::user_not_found ids=\"7;9\"/>";
}

void tst_UserReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
    // The equals sign keeps the search to an attribute: the tag change_password_result contains
    // "password" too and must not trip it.
    QVERIFY(!text.contains(QLatin1String("secret")) && !text.contains(QLatin1String("password=")));
}

// A client that already has the current version gets a bare element with that version; one with
// another version gets the cache's full XML.
void tst_UserReplies::usersListAgainstClientVersion()
{
    UsersCache* cache = UsersCache::instance();
    const QString version = cache->getUsersVersion();
    QVERIFY(!version.isEmpty());
    QCOMPARE(tree(CmdCreator::users(version)),
             canonicalXml(QStringLiteral("<command::users version=\"%1\"/>").arg(version)));
    QCOMPARE(CmdCreator::users(QStringLiteral("old")), cache->getUsersXml());

    cache->setUserEmail(100, QStringLiteral("new@x.ru"));
    // The version has to move with a change to a user's data. If it stayed the same, a client
    // holding the old one would get the short answer and never see the new email.
    QVERIFY(cache->getUsersVersion() != version);
    QCOMPARE(CmdCreator::users(version), cache->getUsersXml());
}

// Companies come out in the reverse of their insertion, groups and users in
// theirs; only users in a group in a company appear.
void tst_UserReplies::groupsWithUsersTree()
{
    // A QMultiMap iterates values under one key from the newest to the oldest. The companies'
    // order is therefore the map's own, while groups and users are expected the other way round.
    QMultiMap<int, FullUserInfo> records;
    auto add = [&records](qint64 id, qint64 parentId, int kind, const char* login) {
        records.insert(kind, fullUser(id, parentId, quint8(kind), QString::fromUtf8(login)));
    };
    add(1, 0, KindCompany, "Первая");
    add(11, 1, KindGroup, "Группа 11");
    // User 101 goes in before 100, and group 11 before 10, so insertion order can be told apart
    // from order by id.
    add(101, 11, KindUser, "u101");
    add(2, 0, KindCompany, "Вторая");
    add(100, 11, KindUser, "u100");
    add(10, 1, KindGroup, "Группа 10");
    add(20, 2, KindGroup, "Группа 20");
    // The parent, 10, is a group, so this group has no company to hang under and is absent from
    // the expected tree.
    add(30, 10, KindGroup, "group under a group");
    add(102, 1, KindUser, "user under a company");
    // No record has the id 99, so this user has no place in the tree.
    add(103, 99, KindUser, "user under no group");
    add(104, 10, KindUser, "u104");
    // A company without groups still appears, as an empty element; being the last one added, it
    // comes first.
    add(3, 0, KindCompany, "Без групп");

    const QString text = CmdCreator::groupsWithUsers(records, {{2, QStringLiteral("Б")}, {1, QStringLiteral("А")}});
    const QString expected =
        "<command::groups_with_users>"
        "<company_info id=\"3\" name=\"Без групп\" type=\"2\"/>"
        "<company_info id=\"2\" name=\"Вторая\" type=\"2\">"
        "<group_info id=\"20\" name=\"Группа 20\" parent_id=\"2\" type=\"1\"/></company_info>"
        "<company_info id=\"1\" name=\"Первая\" type=\"2\">"
        "<group_info id=\"11\" name=\"Группа 11\" parent_id=\"1\" type=\"1\">%1%2</group_info>"
        "<group_info id=\"10\" name=\"Группа 10\" parent_id=\"1\" type=\"1\">%3</group_info>"
        "</company_info>"
        "<role_info id=\"1\" name=\"А\"/><role_info id=\"2\" name=\"Б\"/>"
        "</command::groups_with_users>";
    // Writes the element fullUser should produce for a login of "u" plus the id, so user(101, 11)
    // has the login u101 and the fio "u101 fio". A change to fullUser's values has to be repeated
    // here.
    auto user = [](qint64 id, qint64 parentId) {
        return QStringLiteral(
                   "<user_info user_id=\"%1\" parent_id=\"%2\" type=\"0\" login=\"u%1\" fio=\"u%1 fio\""
                   " profession=\"prof\" group=\"div\" desc=\"desc\" mask=\"256\" bases=\"1;2\" email=\"u%1@x.ru\""
                   " is_disabled=\"0\" user_roles=\"3;5\" date_create=\"20240101\" date_disabled=\"\""
                   " disabled_message=\"\"/>")
            .arg(id)
            .arg(parentId);
    };
    COMPARE_TREE(text, expected.arg(user(101, 11), user(100, 11), user(104, 10)));
    QVERIFY(!text.contains(QLatin1String("secret")) && !text.contains(QLatin1String("password=")));
}

// Unknown, deleted and unnamed users are left out, so is a user whose roles
// all lie outside the filter; a user without roles is always listed.
void tst_UserReplies::accessUsersReport()
{
    // The answer keeps the order of these rows: 101, 100, then 105. The second value becomes
    // last_access, and the null one of 105 gives an empty attribute.
    const QList<QPair<qint64, QString>> rows{
        {101, QStringLiteral("20240105")}, {999, QStringLiteral("x")}, {100, QStringLiteral("20240104")},
        {102, QStringLiteral("x")},        {103, QStringLiteral("x")}, {104, QStringLiteral("x")},
        {105, QString()}};
    // The filter's order does not affect the output. User 100 holds 3, 9, 5, so the role attribute
    // is expected as the name of 3, an empty entry for the nameless 9, then the name of 5, hence
    // the double comma.
    const QString text = CmdCreator::accessUsersData(
        rows, {5, 3, 9}, {{3, QStringLiteral("Чтение")}, {5, QStringLiteral("Запись")}});
    // The comment attribute is the user's description, except for the disabled user, where it is
    // the disabling message.
    const QString expected =
        "<command::access_users_data>"
        "<user_info fio=\"noroles fio\" company=\"Компания\" group=\"Группа\" division=\"div\" profession=\"prof\""
        " login=\"noroles\" role=\"\" storage_access=\"0\" full_access=\"1\" date_create=\"20240101\""
        " date_disabled=\"\" last_access=\"20240105\" comment=\"desc of noroles\"/>"
        "<user_info fio=\"both fio\" company=\"Компания\" group=\"Группа\" division=\"div\" profession=\"prof\""
        " login=\"both\" role=\"Чтение,,Запись\" storage_access=\"1\" full_access=\"0\" date_create=\"20240101\""
        " date_disabled=\"\" last_access=\"20240104\" comment=\"desc of both\"/>"
        "<user_info fio=\"disabled fio\" company=\"Компания\" group=\"Компания\" division=\"div\" profession=\"prof\""
        " login=\"disabled\" role=\"\" storage_access=\"0\" full_access=\"0\" date_create=\"20240101\""
        " date_disabled=\"20240301\" last_access=\"\" comment=\"уволен\"/>"
        "</command::access_users_data>";
    COMPARE_TREE(text, expected);
}

QTEST_GUILESS_MAIN(tst_UserReplies)
#include "tst_userreplies.moc"
