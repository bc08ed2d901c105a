// The users cache filled from a storage database made by our schema, its
// prepared users list, login index, change operations and the records built
// from it.
#include "Cache/userscache.h"

#include "records/fulluserinfo.h"
#include "records/logindata.h"
#include "records/sessionuserinfo.h"
#include "registry.h"

#include "logcapture.h"
#include "rightsmasks.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using RightsMaskTest::maskWith;
using StorageUserRows::Company;
using StorageUserRows::Group;
using StorageUserRows::User;

// The mask bit a user needs to appear in the prepared list. Without it the user is still cached
// and can be looked up, as Petrov is.
const int kListed = UserInfo::DocumentsModule;
// Used alone, a mask that keeps a user out of the list. Combined with kListed, as for Ivanov, it
// shows that the list tests for one bit and does not compare the whole mask.
const int kEstimates = 32;

// One instance serves the whole process, so whatever a test leaves in it stays there until the
// next successful fill.
UsersCache* cache()
{
    return UsersCache::instance();
}

// The cache takes the switch over only in a successful fill, so this has to come before fill().
// failedFillKeepsContent relies on that: it turns the switch on and expects the cache to go on
// answering with the old value.
void setDomainAuth(bool on)
{
    auto settings = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\ZimStorageServer"));
    settings->setValue(QStringLiteral("use_domain_auth"), on);
    // Written out at once, so that a fill started right after this call finds the new value.
    settings->sync();
}


// Parses the current text on every call, so an element fetched earlier does not follow later
// changes to the cache. Text that does not parse gives a null element, whose outline is empty and
// whose attributes read as empty strings, so the comparison in the test fails.
QDomElement usersRoot()
{
    QDomDocument document;
    if (!document.setContent(cache()->getUsersXml()))
        return QDomElement();
    return document.documentElement();
}

// The list as lines: "company id name", "group id name parent", "user id"
// and "role id", in document order.
QStringList outline(const QDomElement& root)
{
    QStringList lines;
    for (QDomElement company = root.firstChildElement(); !company.isNull();
         company = company.nextSiblingElement()) {
        // Roles are siblings of the companies at the top level and have no groups to descend into.
        if (company.tagName() == QLatin1String("role_info")) {
            lines << QStringLiteral("role %1").arg(company.attribute("id"));
            continue;
        }
        lines << QStringLiteral("%1 %2 %3").arg(company.tagName(), company.attribute("id"), company.attribute("name"));
        for (QDomElement group = company.firstChildElement(); !group.isNull(); group = group.nextSiblingElement()) {
            lines << QStringLiteral("%1 %2 %3 %4")
                         .arg(group.tagName(), group.attribute("id"), group.attribute("name"),
                              group.attribute("parent_id"));
            // Users are reduced to their id here, which keeps the expected lists short. The tests
            // check the other fields through listedUser().
            for (QDomElement user = group.firstChildElement(); !user.isNull(); user = user.nextSiblingElement())
                lines << QStringLiteral("%1 %2").arg(user.tagName(), user.attribute("user_id"));
        }
    }
    return lines;
}

// Searches at any depth. A user who is not listed gives a null element, so isNull() is the test
// for absence.
QDomElement listedUser(qint64 id)
{
    const QDomNodeList users = usersRoot().elementsByTagName(QStringLiteral("user_info"));
    for (int i = 0; i < users.size(); ++i) {
        if (users.at(i).toElement().attribute("user_id") == QString::number(id))
            return users.at(i).toElement();
    }
    return QDomElement();
}

// The text with each tag's attributes in name order: the DOM writes them in
// an order of its own that changes from run to run.
QString attributesInNameOrder(const QString& text)
{
    // Captures the tag name, then all attributes as one piece, then the slash of an empty element.
    // Closing tags start with a slash and do not match, so they are copied through as plain text.
    // The pattern relies on quotes inside a value being escaped; line breaks and ">" inside the
    // quotes do no harm.
    static const QRegularExpression tag(QStringLiteral("<([^\\s/>]+)((?:\\s[^\\s=]+=\"[^\"]*\")*)(/?)>"));
    static const QRegularExpression attribute(QStringLiteral("\\s([^\\s=]+=\"[^\"]*\")"));
    QString result;
    // The end of the last tag rewritten. Everything between it and the next match is copied
    // unchanged, so differences in indentation or text content still show up in a comparison.
    int from = 0;
    for (auto tags = tag.globalMatch(text); tags.hasNext();) {
        const QRegularExpressionMatch match = tags.next();
        QStringList attributes;
        for (auto each = attribute.globalMatch(match.captured(2)); each.hasNext();)
            attributes << each.next().captured(1);
        // Sorts whole name="value" strings. Names are unique within a tag, so the order is settled
        // before a value is ever compared: b="1" a="2" becomes a="2" b="1".
        attributes.sort();
        result += text.mid(from, match.capturedStart() - from) + QLatin1Char('<')
                  + (QStringList{match.captured(1)} + attributes).join(QLatin1Char(' ')) + match.captured(3)
                  + QLatin1Char('>');
        from = match.capturedEnd();
    }
    // What follows the last matched tag, such as the closing tag of the root.
    return result + text.mid(from);
}

// For results whose order a test leaves open. The list deleteUsers() returns is compared without
// it, so there the order counts too.
QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Qt Test runs the slots in the order they are declared, with init() and cleanup() around each
// test and each data row. The database starts afresh every time but the cache does not, so a test
// calls fill() before it looks at content, except for emptyBeforeFirstFill, which needs a cache
// that was never filled.
class TestUsersCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Runs first: the cache is process-wide.
    void emptyBeforeFirstFill();
    void usersXmlStructure();
    void usersXmlIsTheDomForm();
    void deletedUsersAfterFill();
    void userRoot_data();
    void userRoot();
    void companyId_data();
    void companyId();
    void loginIndex_data();
    void loginIndex();
    void domainIdByName();
    void versionChangesOnEachChange_data();
    void versionChangesOnEachChange();
    void addAndUpdateKeepLoginIndex();
    void copyUsers();
    void moveUsers();
    void deleteGroupTakesEveryoneBelow();
    void markedEntriesListedWhileLiveUsersAreBelow();
    void combineRoleMasks_data();
    void combineRoleMasks();
    void membersWithRight();
    void newsStamps();
    void moduleNames();
    void failedFillKeepsContent_data();
    void failedFillKeepsContent();
    void readersSeeOldOrNewContent();
    void recordsFromTheCache();

private:
    // Hands the cache the connection of the test file; a call of init(nullptr) makes the cache
    // open the storage database by itself. QVERIFY returns only from this helper, so after a
    // failed fill the calling test is marked as failed but runs on.
    void fill() { QVERIFY(cache()->init(m_file.db().db())); }
    // company 1 "Acme" (root /acme) > group 2 "Team" > users 3 Ivanov (domain
    // 5, roles 1 and 2), 4 Gone (deleted), 5 Petrov (not a documents user),
    // and group 6 "Sub" (role 1) > user 7 Sidorov; user 8 right below the
    // company. Groups 20 and 21 are each other's parent; user 30 has a
    // missing parent, user 31 is its own.
    void buildTree();

    // Built once for the run, renewed before each test and removed after it.
    StorageDbFile m_file;
};

void TestUsersCache::initTestCase()
{
    QVERIFY(m_file.build());
}

// Resets what could leak from one test into the next. The domain switch lives outside the database
// file, and loginIndex and failedFillKeepsContent both turn it on, so renewing the file alone
// would not be enough. The cache is deliberately left alone: emptyBeforeFirstFill runs after this
// and must find it empty.
void TestUsersCache::init()
{
    QVERIFY(m_file.renew());
    setDomainAuth(false);
    buildTree();
}

void TestUsersCache::cleanup()
{
    m_file.remove();
}

// The tables are emptied first, so that they hold just the rows added below. The count of 12
// entries in usersXmlStructure and the three role lines in the expected outlines depend on this; a
// row added here changes both kinds of expectation.
void TestUsersCache::buildTree()
{
    using StorageUserRows::addEntry;
    using StorageUserRows::addUserRole;
    const StorageSchemaTestDb& db = m_file.db();
    // One transaction: a commit per row would make every test wait for the disk.
    QVERIFY(db.execAll({"BEGIN", "DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                        "DELETE FROM domains"}));
    // The root is what users without one of their own can inherit; userRoot checks how far down it
    // reaches. The parent -1 stands for no parent.
    QVERIFY(addEntry(db, 1, -1, Company, "Acme", {{"root", "/acme"}}));
    QVERIFY(addEntry(db, 2, 1, Group, "Team"));
    QVERIFY(addEntry(db, 3, 2, User, "Ivanov",
                     {{"mask", kListed | kEstimates},
                      {"fio", "Иванов"},
                      {"profession", "инженер"},
                      {"division", "ПТО"},
                      {"email", "i@x"},
                      {"domain_id", 5}}));
    // Has an email and role 2 on purpose: the tests show that a fill blanks the email and that the
    // role no longer counts.
    QVERIFY(addEntry(db, 4, 2, User, "Gone", {{"mask", kListed}, {"email", "g@x"}, {"is_deleted", 1}}));
    QVERIFY(addEntry(db, 5, 2, User, "Petrov", {{"mask", kEstimates}}));
    // A group inside a group. It and Sidorov are cached and belong to company 1, but the list does
    // not go this deep.
    QVERIFY(addEntry(db, 6, 2, Group, "Sub"));
    QVERIFY(addEntry(db, 7, 6, User, "Sidorov", {{"mask", kListed}}));
    QVERIFY(addEntry(db, 8, 1, User, "Direct", {{"mask", kListed}}));
    // With 20 below 21 and 21 below 20, climbing to a company or collecting everyone below would
    // never end unless the cache notices the circle.
    QVERIFY(addEntry(db, 20, 21, Group, "Loop A"));
    QVERIFY(addEntry(db, 21, 20, Group, "Loop B"));
    QVERIFY(addEntry(db, 30, 555, User, "Orphan"));
    QVERIFY(addEntry(db, 31, 31, User, "Self"));
    // The pair {6, 1} gives a role to a group, not to a user; membersWithRight expects that group
    // among the members of group 2.
    for (auto [user, role] : {std::pair<int, int>{3, 1}, {3, 2}, {4, 2}, {6, 1}})
        QVERIFY(addUserRole(db, user, role));
    QVERIFY(db.insertRow("roles", {{"id", 1}, {"name", "readers"}, {"mask", maskWith({3})}}));
    QVERIFY(db.insertRow("roles", {{"id", 2}, {"name", "assigners"}, {"mask", maskWith({12})}}));
    // Position 69 is the last of 70, beyond the end of the masks of roles 1 and 2. It exercises
    // the joining of masks of unequal length.
    QVERIFY(db.insertRow("roles", {{"id", 3}, {"name", "long"}, {"mask", maskWith({69}, 70)}}));
    // Mixed case on purpose: lookups by name ignore case, and the full login is built with the
    // name in lower case.
    QVERIFY(db.insertRow("domains", {{"id", 5}, {"name", "CORP.Local"}}));
    QVERIFY(db.exec("COMMIT"));
}

// Before any fill each question has a harmless answer: empty texts and lists, a default record
// with id 0, and -1 for the company. Other tests use the same id 0 and -1 to recognise an unknown
// entry.
void TestUsersCache::emptyBeforeFirstFill()
{
    QVERIFY(cache()->getUsersXml().isEmpty());
    QVERIFY(cache()->getUsersVersion().isEmpty());
    QVERIFY(!cache()->isDomainAuthEnabled());
    QCOMPARE(cache()->getUser(3).id, qint64(0));
    QVERIFY(cache()->getAllUsers().isEmpty());
    QCOMPARE(cache()->getCompanyId(3), qint64(-1));
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("ivanov")));
    QVERIFY(cache()->getModuleName(256).isEmpty());
    QVERIFY(cache()->getRoleMask(1).isEmpty());
}

void TestUsersCache::usersXmlStructure()
{
    fill();
    const QDomElement root = usersRoot();
    QCOMPARE(root.tagName(), QStringLiteral("command::users"));
    QVERIFY(!cache()->getUsersVersion().isEmpty());
    // The list carries the version it was built for, so the two must agree whenever no change
    // comes in between.
    QCOMPARE(root.attribute("version"), cache()->getUsersVersion());
    // Only users right below a group below a company, not deleted and with
    // the documents module; nested groups and their users are left out.
    QCOMPARE(outline(root), (QStringList{"company_info 1 Acme", "group_info 2 Team 1", "user_info 3", "role 1",
                                         "role 2", "role 3"}));

    const QDomElement ivanov = listedUser(3);
    QCOMPARE(ivanov.attribute("login"), QStringLiteral("Ivanov"));
    QCOMPARE(ivanov.attribute("fio"), QStringLiteral("Иванов"));
    QCOMPARE(ivanov.attribute("profession"), QStringLiteral("инженер"));
    // The attribute called "group" holds the user's division, not the name of the group the user
    // is in; that group is given by parent_id.
    QCOMPARE(ivanov.attribute("group"), QStringLiteral("ПТО"));
    QCOMPARE(ivanov.attribute("parent_id"), QStringLiteral("2"));
    QCOMPARE(ivanov.attribute("email"), QStringLiteral("i@x"));
    // The order of the role ids within the attribute is left open, hence the sort before
    // comparing.
    QStringList roles = ivanov.attribute("user_roles").split(';');
    roles.sort();
    QCOMPARE(roles, (QStringList{"1", "2"}));
    QCOMPARE(ivanov.attribute("company_id"), QStringLiteral("1"));
    // Only its presence is checked, since the row of Ivanov sets no root. The next check makes
    // sure that the password never goes out with the list.
    QVERIFY(ivanov.hasAttribute("root"));
    QVERIFY(!ivanov.hasAttribute("password"));

    const QDomElement role = root.lastChildElement(QStringLiteral("role_info"));
    // The mask longer than the others arrives whole, not cut to the usual length.
    QCOMPARE(role.attribute("mask"), maskWith({69}, 70));
    // Every users row is served, listed or not.
    QCOMPARE(cache()->getAllUsers().size(), 12);
    QCOMPARE(cache()->getUser(5).login, QStringLiteral("Petrov"));
}

// The list is the text the DOM writes for it with an indentation of 1:
// values with markup, line breaks and tabs come back as they were, and
// elements with nothing in them are closed at once.
void TestUsersCache::usersXmlIsTheDomForm()
{
    fill();
    // Markup characters, both kinds of quotes, a line feed, a tab, a carriage return and Cyrillic
    // letters. An XML parser turns raw line breaks and tabs in an attribute into blanks, so the
    // value survives only if they are written as character references.
    const QString tricky = QStringLiteral("a<b>&\"c\" ]]> 'd'\n\te\r Жё");
    UserInfo user = cache()->getUser(3);
    user.fio = tricky;
    user.root = QStringLiteral("]]>");
    // Changes the cache alone; the database row keeps its old name, and another fill would bring
    // that back.
    cache()->updateUsers({user});
    // A company without groups and, further down, a group without users. Neither is marked
    // deleted, so both are listed although nobody is below them.
    UserInfo company;
    company.id = 50;
    company.type = UserInfo::TypeCompany;
    company.login = QStringLiteral("Empty & Co");
    cache()->addUser(company);
    UserInfo group;
    group.id = 51;
    group.type = UserInfo::TypeGroup;
    group.parent_id = 1;
    group.login = QStringLiteral("Nobody listed");
    cache()->addUser(group);

    const QString text = cache()->getUsersXml();
    QDomDocument document;
    QVERIFY(document.setContent(text));
    // Both sides go through the same reordering, so any difference left is one of content,
    // escaping or indentation.
    QCOMPARE(attributesInNameOrder(text), attributesInNameOrder(document.toString(1)));
    QCOMPARE(listedUser(3).attribute("fio"), tricky);
    QCOMPARE(listedUser(3).attribute("root"), QStringLiteral("]]>"));
    // The depth comes first: group 51 follows group 2 inside company 1, before company 50 starts.
    QCOMPARE(outline(usersRoot()), (QStringList{"company_info 1 Acme", "group_info 2 Team 1", "user_info 3",
                                                "group_info 51 Nobody listed 1", "company_info 50 Empty & Co",
                                                "role 1", "role 2", "role 3"}));
}

// A deleted user stays in the cache with the flag set, but the fill blanks the email and gives no
// news stamp, although the row in the database still has g@x. The login becomes free again.
void TestUsersCache::deletedUsersAfterFill()
{
    fill();
    const QList<UserInfo> all = cache()->getAllUsers();
    const auto gone = std::find_if(all.cbegin(), all.cend(), [](const UserInfo& user) { return user.id == 4; });
    QVERIFY(gone != all.cend());
    QVERIFY(gone->is_deleted);
    QVERIFY(gone->email.isEmpty());
    QVERIFY(gone->last_news_date.isEmpty());
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("gone")));
    QVERIFY(listedUser(4).isNull());
    // A live user gets the time of the fill as news stamp.
    QCOMPARE(cache()->getLastNewsDate(3).size(), 14);
    // Entry 2 is a group, and groups get no stamp.
    QVERIFY(cache()->getLastNewsDate(2).isEmpty());
}

// A root of the user's own wins. Otherwise the root is taken from the company exactly two levels
// up: user 3 goes 3, 2, 1 and gets /acme, while user 7 goes 7, 6, 2, 1 and gets nothing. Only an
// id missing from the cache is logged as an error; a missing parent is not.
void TestUsersCache::userRoot_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("ownRoot");
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("errors");
    QTest::newRow("own root") << qint64(3) << "/ivanov" << "/ivanov" << 0;
    QTest::newRow("company two levels up") << qint64(3) << "" << "/acme" << 0;
    QTest::newRow("company three levels up") << qint64(7) << "" << "" << 0;
    QTest::newRow("missing parent") << qint64(30) << "" << "" << 0;
    QTest::newRow("own parent") << qint64(31) << "" << "" << 0;
    QTest::newRow("unknown id") << qint64(999) << "" << "" << 1;
}

void TestUsersCache::userRoot()
{
    QFETCH(qint64, id);
    QFETCH(QString, ownRoot);
    QFETCH(QString, root);
    QFETCH(int, errors);
    // For id 999 this changes no row and still succeeds, so the unknown id needs no special case
    // here.
    QVERIFY(m_file.db().exec(QStringLiteral("UPDATE users SET root = '%1' WHERE id = %2").arg(ownRoot).arg(id)));
    fill();
    LogCapture log;
    QCOMPARE(cache()->getUserRoot(id), root);
    QCOMPARE(log.errorCount(QStringLiteral("unknown user id:")), errors);
}

// Unlike the root, the company is found from any depth: 7 climbs over 6 and 2 to 1. A company
// answers with itself. A chain that breaks off or comes back to an entry already passed gives -1,
// as with 20, 21, 20.
void TestUsersCache::companyId_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<qint64>("company");
    QTest::newRow("user below a group") << qint64(3) << qint64(1);
    QTest::newRow("user below a nested group") << qint64(7) << qint64(1);
    QTest::newRow("the company itself") << qint64(1) << qint64(1);
    QTest::newRow("unknown id") << qint64(999) << qint64(-1);
    QTest::newRow("missing parent") << qint64(30) << qint64(-1);
    QTest::newRow("two groups in a circle") << qint64(20) << qint64(-1);
    QTest::newRow("its own parent") << qint64(31) << qint64(-1);
}

void TestUsersCache::companyId()
{
    QFETCH(qint64, id);
    QFETCH(qint64, company);
    fill();
    QCOMPARE(cache()->getCompanyId(id), company);
}

// With the switch off the key is the login alone, in lower case. With it on, the key is the login,
// "@" and the domain name, and the bare login no longer counts as taken. Each row therefore lists
// the other form under the free logins.
void TestUsersCache::loginIndex_data()
{
    QTest::addColumn<bool>("domainAuth");
    QTest::addColumn<QString>("fullLogin");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QStringList>("free");
    QTest::newRow("domain authentication off")
        << false << "Ivanov" << QStringList{"IVANOV", "ivanov", "sidorov"} << QStringList{"ivanov@corp.local", "gone"};
    // A local account keeps nothing after the "@".
    QTest::newRow("domain authentication on")
        << true << "Ivanov@corp.local" << QStringList{"IVANOV@CORP.LOCAL", "sidorov@"}
        << QStringList{"ivanov", "sidorov"};
}

void TestUsersCache::loginIndex()
{
    QFETCH(bool, domainAuth);
    QFETCH(QString, fullLogin);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, free);
    // Must come before the fill, which reads the switch and builds the index to match it.
    setDomainAuth(domainAuth);
    fill();
    QCOMPARE(cache()->isDomainAuthEnabled(), domainAuth);
    QCOMPARE(cache()->getFullLogin(cache()->getUser(3)), fullLogin);
    for (const QString& login : taken)
        QVERIFY2(cache()->isLoginTaken(login), qPrintable(login));
    for (const QString& login : free)
        QVERIFY2(!cache()->isLoginTaken(login), qPrintable(login));

    // The logins are keyed by the domains of the same fill.
    QVERIFY(m_file.db().exec("UPDATE domains SET name = 'NEW.local' WHERE id = 5"));
    fill();
    // After the rename the new key exists only with domain authentication on. The old one must be
    // gone in both cases; if it were still there, the index would have been built from the domains
    // of the previous fill.
    QCOMPARE(cache()->isLoginTaken(QStringLiteral("ivanov@new.local")), domainAuth);
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("ivanov@corp.local")));
}

// Case does not matter, and an unknown name gives 0, not an error.
void TestUsersCache::domainIdByName()
{
    fill();
    QCOMPARE(cache()->getDomainIdByName(QStringLiteral("corp.LOCAL")), qint64(5));
    QCOMPARE(cache()->getDomainIdByName(QStringLiteral("other")), qint64(0));
}

// The version also moves when the id is unknown and no record changes, so a new version does not
// prove that the list differs. A news stamp is not part of the list and leaves both the version
// and the text alone.
void TestUsersCache::versionChangesOnEachChange_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("changes");
    for (const char* operation : {"addUser", "updateUsers", "updateUsers of an unknown id", "copyUsers",
                                  "moveUsers", "deleteUsers", "setUserEmail", "setUserEmail of an unknown id"})
        QTest::newRow(operation) << QString::fromLatin1(operation) << true;
    QTest::newRow("setLastNewsDate") << "setLastNewsDate" << false;
}

void TestUsersCache::versionChangesOnEachChange()
{
    QFETCH(QString, operation);
    QFETCH(bool, changes);
    fill();
    const QString before = cache()->getUsersVersion();
    // Asking for the version must not move it, or the comparison further down would prove nothing.
    QCOMPARE(cache()->getUsersVersion(), before);
    const QString xmlBefore = cache()->getUsersXml();

    UserInfo user = cache()->getUser(3);
    if (operation == QLatin1String("addUser")) {
        user.id = 40;
        cache()->addUser(user);
    } else if (operation == QLatin1String("updateUsers")) {
        user.fio = QStringLiteral("Другой");
        cache()->updateUsers({user});
    } else if (operation == QLatin1String("updateUsers of an unknown id")) {
        user.id = 999;
        cache()->updateUsers({user});
        // An update replaces existing entries only; it does not add one for an unknown id.
        QCOMPARE(cache()->getUser(999).id, qint64(0));
    } else if (operation == QLatin1String("copyUsers")) {
        // The fields are the source id, the new id, the new parent, the login, a list that
        // copyUsers looks at more closely, and the mask.
        cache()->copyUsers({UsersCache::CopyEntry{3, 41, 2, QStringLiteral("Copy"), {}, kListed}});
    } else if (operation == QLatin1String("moveUsers")) {
        cache()->moveUsers({7}, 2);
    } else if (operation == QLatin1String("deleteUsers")) {
        cache()->deleteUsers({3});
    } else if (operation == QLatin1String("setUserEmail")) {
        cache()->setUserEmail(3, QStringLiteral("new@x"));
        QCOMPARE(listedUser(3).attribute("email"), QStringLiteral("new@x"));
    } else if (operation == QLatin1String("setUserEmail of an unknown id")) {
        cache()->setUserEmail(999, QStringLiteral("new@x"));
    } else {
        cache()->setLastNewsDate(3, QStringLiteral("20240101000000"));
    }

    const QString after = cache()->getUsersVersion();
    QCOMPARE(after != before, changes);
    // Shows that the list was prepared again for the new version, not merely that the counter
    // moved on.
    QCOMPARE(usersRoot().attribute("version"), after);
    if (!changes)
        QCOMPARE(cache()->getUsersXml(), xmlBefore);
}

void TestUsersCache::addAndUpdateKeepLoginIndex()
{
    fill();
    UserInfo added;
    added.id = 40;
    added.parent_id = 2;
    added.type = User;
    added.login = QStringLiteral("New");
    added.mask = kListed;
    cache()->addUser(added);
    QCOMPARE(cache()->getUser(40).login, QStringLiteral("New"));
    QVERIFY(cache()->isLoginTaken(QStringLiteral("new")));
    QVERIFY(!listedUser(40).isNull());

    added.login = QStringLiteral("Renamed");
    cache()->updateUsers({added});
    // Renaming has to drop the old key as well as add the new one, or the old login would stay
    // blocked for good.
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("new")));
    QVERIFY(cache()->isLoginTaken(QStringLiteral("renamed")));
    QCOMPARE(listedUser(40).attribute("login"), QStringLiteral("Renamed"));

    // A record whose login another entry holds does not take that entry's
    // key away when it changes again.
    UserInfo clash = cache()->getUser(7);
    clash.login = QStringLiteral("Ivanov");
    cache()->updateUsers({clash});
    clash.login = QStringLiteral("Sidorov");
    cache()->updateUsers({clash});
    QVERIFY(cache()->isLoginTaken(QStringLiteral("sidorov")));
}

void TestUsersCache::copyUsers()
{
    fill();
    // The second entry names a source that does not exist. It is skipped without spoiling the
    // first, and its login stays free.
    cache()->copyUsers({UsersCache::CopyEntry{3, 41, 6, QStringLiteral("Copy"), {9}, kListed},
                        UsersCache::CopyEntry{999, 42, 6, QStringLiteral("Nobody"), {}, kListed}});
    const UserInfo copy = cache()->getUser(41);
    QCOMPARE(copy.id, qint64(41));
    QCOMPARE(copy.parent_id, qint64(6));
    QCOMPARE(copy.login, QStringLiteral("Copy"));
    QCOMPARE(copy.mask, kListed);
    QCOMPARE(copy.fio, QStringLiteral("Иванов"));
    // The copy has the roles of its source, 1 and 2; the 9 passed in the entry is not among them.
    // Parent, login and mask do come from the entry, and the name from the source.
    QList<int> roles = copy.roles;
    std::sort(roles.begin(), roles.end());
    QCOMPARE(roles, (QList<int>{1, 2}));
    QVERIFY(cache()->isLoginTaken(QStringLiteral("copy")));
    QCOMPARE(cache()->getUser(42).id, qint64(0));
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("nobody")));
    QCOMPARE(cache()->getUser(3).login, QStringLiteral("Ivanov"));
}

void TestUsersCache::moveUsers()
{
    fill();
    cache()->moveUsers({7, 999}, 2);
    QCOMPARE(cache()->getUser(7).parent_id, qint64(2));
    // The move also brings user 7 into the list: group 6 was one level too deep, group 2 is right
    // below the company.
    QCOMPARE(listedUser(7).attribute("parent_id"), QStringLiteral("2"));
    QVERIFY(cache()->isLoginTaken(QStringLiteral("sidorov")));
    QCOMPARE(cache()->getUser(999).id, qint64(0));
}

void TestUsersCache::deleteGroupTakesEveryoneBelow()
{
    fill();
    // A member of a subgroup would otherwise stay out of the list, its
    // group gone, and still log in.
    QCOMPARE(cache()->deleteUsers({2, 999}), (QList<qint64>{2, 3, 4, 5, 6, 7}));
    QCOMPARE(cache()->getUser(2).id, qint64(0));
    QCOMPARE(cache()->getUser(6).id, qint64(0));
    // Groups disappear from the cache, while users stay as records marked deleted. Code that looks
    // up a deleted user therefore still gets a record and has to check the flag.
    for (qint64 member : {3, 4, 5, 7})
        QVERIFY(cache()->getUser(member).is_deleted);
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("ivanov")));
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("sidorov")));
    QCOMPARE(outline(usersRoot()), (QStringList{"company_info 1 Acme", "role 1", "role 2", "role 3"}));

    QCOMPARE(cache()->deleteUsers({8}), QList<qint64>{8});
    QVERIFY(cache()->getUser(8).is_deleted);
    QVERIFY(!cache()->isLoginTaken(QStringLiteral("direct")));

    // Groups that are each other's parent are walked once.
    QCOMPARE(cache()->deleteUsers({20}), (QList<qint64>{20, 21}));
}

// A group or company marked deleted stays out of the list only while no
// listed user is below it: an older removal marked a group's row alone, and
// the users page may put a user into such a group since.
void TestUsersCache::markedEntriesListedWhileLiveUsersAreBelow()
{
    using StorageUserRows::addEntry;
    const StorageSchemaTestDb& db = m_file.db();
    // Used for groups and companies. The flag on such a row hides the entry only as long as no
    // listed user is found below it.
    const QVariantMap marked{{"is_deleted", 1}};
    const QVariantMap live{{"mask", kListed}};
    const QVariantMap gone{{"mask", kListed}, {"is_deleted", 1}};
    QVERIFY(db.execAll({"BEGIN", "DELETE FROM users"}));
    QVERIFY(addEntry(db, 1, -1, Company, "Acme"));
    QVERIFY(addEntry(db, 2, 1, Group, "Marked", marked));
    QVERIFY(addEntry(db, 3, 2, User, "Live", live));
    QVERIFY(addEntry(db, 4, 2, User, "Gone", gone));
    QVERIFY(addEntry(db, 5, 1, Group, "Open"));
    QVERIFY(addEntry(db, 6, 5, User, "Other", live));
    // Below it a deleted user and one without the documents module.
    QVERIFY(addEntry(db, 7, 1, Group, "Emptied", marked));
    QVERIFY(addEntry(db, 8, 7, User, "Left", gone));
    QVERIFY(addEntry(db, 9, 7, User, "Estimator", {{"mask", kEstimates}}));
    // The company is marked and its group is not, yet the live user 12 brings both into the list.
    // The next company shows the reverse: group 14 is unmarked and would be listed empty
    // elsewhere, but with only a deleted user below it the marked company stays out and takes the
    // group along.
    QVERIFY(addEntry(db, 10, -1, Company, "Closed", marked));
    QVERIFY(addEntry(db, 11, 10, Group, "Kept"));
    QVERIFY(addEntry(db, 12, 11, User, "Late", live));
    QVERIFY(addEntry(db, 13, -1, Company, "Wound up", marked));
    QVERIFY(addEntry(db, 14, 13, Group, "Open too"));
    QVERIFY(addEntry(db, 15, 14, User, "Departed", gone));
    QVERIFY(db.exec("COMMIT"));
    fill();
    const QStringList roles{"role 1", "role 2", "role 3"};
    QCOMPARE(outline(usersRoot()), QStringList({"company_info 1 Acme", "group_info 2 Marked 1", "user_info 3",
                                                "group_info 5 Open 1", "user_info 6", "company_info 10 Closed",
                                                "group_info 11 Kept 10", "user_info 12"})
                                       + roles);

    UserInfo newcomer;
    newcomer.id = 16;
    newcomer.type = UserInfo::TypeUser;
    newcomer.parent_id = 7;
    newcomer.login = QStringLiteral("Newcomer");
    newcomer.mask = kListed;
    cache()->addUser(newcomer);
    QCOMPARE(outline(usersRoot()).mid(5, 2), (QStringList{"group_info 7 Emptied 1", "user_info 16"}));
    // Moved out again, the group has no listed user left.
    cache()->moveUsers({16}, 5);
    QVERIFY(!outline(usersRoot()).contains("group_info 7 Emptied 1"));
}

// A right is held if one of the roles has it, so roles 1 and 2 together give positions 3 and 12.
// Unknown role ids add nothing, and even without roles the result is a full blank mask and not an
// empty string.
void TestUsersCache::combineRoleMasks_data()
{
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<QString>("mask");
    QTest::newRow("no roles") << QList<int>() << maskWith({});
    QTest::newRow("unknown roles only") << QList<int>{98, 99} << maskWith({});
    QTest::newRow("two roles") << QList<int>{1, 2} << maskWith({3, 12});
    QTest::newRow("a known and an unknown role") << QList<int>{99, 2} << maskWith({12});
    // A longer mask lengthens the result; the gap is filled with blanks.
    QTest::newRow("long role mask") << QList<int>{1, 3}
                                    << maskWith({3}) + QStringLiteral("     1");
}

void TestUsersCache::combineRoleMasks()
{
    QFETCH(QList<int>, roles);
    // For the long mask the expected text is the usual mask plus five blanks and a 1. These six
    // places bring it to 70, so the usual mask ends at 64 and the blanks fill positions 64 to 68.
    QFETCH(QString, mask);
    fill();
    QCOMPARE(cache()->combineRoleMasks(roles), mask);
}

void TestUsersCache::membersWithRight()
{
    // Added before the fill and only for this test, so that Petrov is the one member of group 2
    // who holds right 69.
    QVERIFY(StorageUserRows::addUserRole(m_file.db(), 5, 3));
    fill();
    QCOMPARE(cache()->getRoleMask(2), maskWith({12}));
    QCOMPARE(cache()->getRoleMask(99), QString());
    // User 4 holds right 12 as well but is deleted.
    QCOMPARE(cache()->getGroupMemberIdsWithRight(2, 12), QList<qint64>{3});
    // Ivanov and the nested group 6 both have role 1. Members are the entries right below the
    // group, whether users or groups, so callers may get ids that are not users.
    QCOMPARE(sorted(cache()->getGroupMemberIdsWithRight(2, 3)), (QList<qint64>{3, 6}));
    QCOMPARE(cache()->getGroupMemberIdsWithRight(2, 69), QList<qint64>{5});
    // Masks too short to have the position do not hold the right.
    QVERIFY(cache()->getGroupMemberIdsWithRight(2, 70).isEmpty());
    QVERIFY(cache()->getGroupMemberIdsWithRight(2, -1).isEmpty());
    QVERIFY(cache()->getGroupMemberIdsWithRight(999, 12).isEmpty());
    // The same selection as with right 12 above, but returning whole records in place of ids.
    const QList<UserInfo> assigners = cache()->getGroupMembersWithRight12(2);
    QCOMPARE(assigners.size(), 1);
    QCOMPARE(assigners.first().login, QStringLiteral("Ivanov"));
}

void TestUsersCache::newsStamps()
{
    fill();
    cache()->setLastNewsDate(3, QStringLiteral("20240101000000"));
    // Setting a stamp for an unknown id is ignored and creates no entry.
    cache()->setLastNewsDate(999, QStringLiteral("20240101000000"));
    QCOMPARE(cache()->getLastNewsDate(3), QStringLiteral("20240101000000"));
    QVERIFY(cache()->getLastNewsDate(999).isEmpty());
    fill();
    // The fill keeps a stamp it finds in the cache; the time of the fill is only for users who had
    // none yet.
    QCOMPARE(cache()->getLastNewsDate(3), QStringLiteral("20240101000000"));

    // A record read from a request carries no stamp, and replaces the entry
    // whole; the next fill keeps that empty stamp.
    FullUserInfo fromRequest;
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("user_info"));
    // Writing a default record and reading it back gives an element of the form a request has. The
    // id and type are then set by hand so that the update hits user 3.
    FullUserInfo().toXml(element, false);
    fromRequest.fromXml(element);
    fromRequest.id = 3;
    fromRequest.type = User;
    cache()->updateUsers({fromRequest});
    QVERIFY(cache()->getLastNewsDate(3).isEmpty());
    fill();
    QVERIFY(cache()->getLastNewsDate(3).isEmpty());
}

// Names go by single mask bits. Two bits may share a name, as 2048 and 16 do, and a bit without
// one gives an empty string.
void TestUsersCache::moduleNames()
{
    fill();
    QCOMPARE(cache()->getModuleName(256), QStringLiteral("СЭД"));
    QCOMPARE(cache()->getModuleName(131072), QStringLiteral("Модуль BIM"));
    QCOMPARE(cache()->getModuleName(2048), cache()->getModuleName(16));
    QVERIFY(cache()->getModuleName(1).isEmpty());
}

// The first column is either the marker for a missing file or an SQL statement; spoil() accepts
// both. The second is a part of the one error the failed fill has to log.
void TestUsersCache::failedFillKeepsContent_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << StorageDbFile::missingFile() << "is null";
    QTest::newRow("roles of users unreadable") << "DROP TABLE user_roles" << "users cache not refilled";
    QTest::newRow("domains unreadable") << "DROP TABLE domains" << "users cache not refilled";
}

// A fill that cannot read everything keeps the whole previous content,
// the domain switch included, so that the login index still matches it.
void TestUsersCache::failedFillKeepsContent()
{
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    QVERIFY(cache()->init(nullptr));
    const QString version = cache()->getUsersVersion();
    const QString xml = cache()->getUsersXml();

    // Makes the database differ from the cache. Without this, a fill that replaced the users
    // before failing would go unnoticed, and the same goes for the switch turned on in the next
    // line.
    QVERIFY(m_file.db().exec("DELETE FROM users WHERE id = 3"));
    setDomainAuth(true);
    QVERIFY(m_file.spoil(breakage));
    LogCapture log;
    QVERIFY(!cache()->init(nullptr));
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(cache()->getUser(3).login, QStringLiteral("Ivanov"));
    QCOMPARE(cache()->getUsersVersion(), version);
    QCOMPARE(cache()->getUsersXml(), xml);
    QVERIFY(!cache()->isDomainAuthEnabled());
    // The bare login fits only an index built with domain authentication off. Had the switch
    // changed without the index, logins would be looked up in a form that is not there.
    QVERIFY(cache()->isLoginTaken(QStringLiteral("ivanov")));
}

// Readers running during fills find the old content or the new one.
void TestUsersCache::readersSeeOldOrNewContent()
{
    fill();
    const int before = cache()->getAllUsers().size();
    std::atomic_bool done{false};
    // Written by the reader thread alone and read here only after wait(), so it needs no lock. The
    // flag is shared while both threads run and is atomic for that reason.
    QSet<int> seen;
    std::unique_ptr<QThread> reader(QThread::create([&done, &seen] {
        while (!done)
            seen.insert(cache()->getAllUsers().size());
    }));
    reader->start();
    // Each round fills once with the extra user and once without, so the size goes from 12 to 13
    // and back twenty times in all.
    for (int round = 0; round < 10; ++round) {
        QVERIFY(StorageUserRows::addEntry(m_file.db(), 50, 2, User, "Flicker"));
        fill();
        QVERIFY(m_file.db().exec("DELETE FROM users WHERE id = 50"));
        fill();
    }
    // Has to be set before wait(), because the reader loops until it sees the flag.
    done = true;
    reader->wait();
    QVERIFY(seen.contains(before));
    // Any size other than 12 or 13 would mean that the reader met the cache while it was being
    // emptied or filled.
    QVERIFY2((seen - QSet<int>{before, before + 1}).isEmpty(), "a reader saw a partly filled cache");
}

void TestUsersCache::recordsFromTheCache()
{
    fill();
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("user_info"));
    // Only the id is set, so the company id written out can come only from the cache. The element
    // is used again for the orphan, whose -1 overwrites the 1.
    FullUserInfo nested;
    nested.id = 7;
    nested.toXml(element, false);
    QCOMPARE(element.attribute("company_id"), QStringLiteral("1"));
    FullUserInfo orphan;
    orphan.id = 30;
    orphan.toXml(element, false);
    QCOMPARE(element.attribute("company_id"), QStringLiteral("-1"));

    LoginData login;
    login.id = 3;
    login.roles = {1, 2};
    const SessionUserInfo session = SessionUserInfo::fromLoginData(login);
    QCOMPARE(session.id, qint64(3));
    // The login data has role ids only; the rights are joined from the role masks in the cache,
    // which is why a session needs a filled cache.
    QCOMPARE(session.rightsMask, maskWith({3, 12}));
    QVERIFY(session.hasRight(12));
    QVERIFY(!session.hasRight(13));

    const SessionUserInfo ivanov = SessionUserInfo::fromUser(cache()->getUser(3));
    QCOMPARE(ivanov.id, qint64(3));
    // The user's own mask becomes the modules, and the rights come from the roles. The two masks
    // are different things and must not be mixed up.
    QCOMPARE(ivanov.modules, kListed | kEstimates);
    QCOMPARE(ivanov.rightsMask, maskWith({3, 12}));
    QCOMPARE(ivanov.clientType, 0);
    // A record taken from the cache has client type 0 and does not count as a valid session.
    QVERIFY(!ivanov.isValid());

    const SessionUserInfo sidorov = SessionUserInfo::fromUser(cache()->getUser(7));
    QVERIFY(sidorov.roles.isEmpty());
    QCOMPARE(sidorov.rightsMask, maskWith({}));
    QCOMPARE(sidorov.clientType, 0);
}

// The tests need no display. The moc output is included below because the class with Q_OBJECT is
// declared in this source file.
QTEST_GUILESS_MAIN(TestUsersCache)
#include "tst_userscache.moc"
