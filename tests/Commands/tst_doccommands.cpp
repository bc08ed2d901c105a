// The reading commands of the document tree in-process: folders opened
// within the user's root, bread crumbs, the structure and the documents of
// one kind past the deletion locks, one information list per tab, the last
// versions, the document shown in its folder, and names and paths checked.
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/DocCommands/checkdocnamecommand.h"
#include "Commands/DocCommands/checkdocpathcommand.h"
#include "Commands/DocCommands/docinfocommand.h"
#include "Commands/DocCommands/finddocbypathcommand.h"
#include "Commands/DocCommands/getattachmentscommand.h"
#include "Commands/DocCommands/getfolderdatabreadcrumbscommand.h"
#include "Commands/DocCommands/getfolderdatacommand.h"
#include "Commands/DocCommands/getfolderstructurecommand.h"
#include "Commands/DocCommands/getlastversionsfordiffrcommand.h"
#include "Commands/DocCommands/getfolderbytypecommand.h"
#include "Commands/DocCommands/showitemcommand.h"
#include "Commands/DocCommands/showsrcitemcommand.h"
#include "sessions/sessionregistry.h"

#include "cachedstorage.h"
#include "countingroom.h"
#include "replyshape.h"
#include "sessioncommandtest.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtTest>

#include <algorithm>

using namespace StorageDocRows;

namespace {

// Users: 110 right 0, 111 right 15, 114 none, 116 right 3; their sessions
// carry the roots below, as a login takes them from the users tree.
struct SessionOf
{
    // The session id goes into a request's session_id attribute and is also the registry key under
    // which init() adds and cleanup() removes the session.
    QString id;
    qint64 user;
    // A path from the top by folder names. An empty one gives the session the whole tree.
    QString root;
};

// The one list that both init() and cleanup() walk, so a session added here is registered and
// removed without further code. User 114 appears four times, with the roots "", "Top/Mid",
// "/Top/Mid/" and "Top/Gone", so that a test can change the root while the rights stay the same.
const QList<SessionOf>& sessions()
{
    static const QList<SessionOf> all{
        {"7001_110", 110, ""},          {"7001_111", 111, ""},          {"7001_114", 114, ""},
        {"7002_114", 114, "Top/Mid"},   {"7003_114", 114, "/Top/Mid/"}, {"7001_116", 116, "Top/Mid"},
        {"7004_114", 114, "Top/Gone"},
    };
    return all;
}

// These ids repeat entries of sessions(). A constant without an entry there would name a session
// that init() never registers.
const QString kAdmin = "7001_110";
const QString kLead = "7001_111";
const QString kPlain = "7001_114";
const QString kRooted = "7002_114";
const QString kSlashedRoot = "7003_114";
const QString kReaderRooted = "7001_116"; // right 3: reads every document
const QString kLostRoot = "7004_114";     // a root that names nothing

// The tree, below the top (root entries: everybody 3):
//   1 Top > 2 Mid > 3 Sub > 4 Doc (versions 1-3; child 14; link 15; conclusion 16)
//                         > 8 Closed (only the administrator)
//         > 5 Outside (own entries: nobody)  > 6 Midway (own entries: nobody)
//         > 7 Granted (own entry: user 114 reads)
//         > 10 Locked (status forbids deletion) > 11 Inside
//         > 12 Attach (kind 8) > 13 In attach
//   15 link to 4 in 5; 17 Second, a single version, in 3; 18 Open (own
//   entries: everybody reads) in 5, holding 19 Deep; 20 hangs under 0, 21
//   under a document that does not exist
QStringList fixture()
{
    // A rights mask is text, one character per right, counted from 0. mask(15) is 64 characters
    // with '1' at index 15 and '0' elsewhere; the lambda changes a copy, so the next call starts
    // from zeros again.
    const QString none(64, '0');
    auto mask = [&](int right) {
        QString granted = none;
        granted[right] = '1';
        return granted;
    };
    // The deletions come first so that the inserts below, which fix their own ids, do not meet
    // earlier rows. Status 63 is the one document 10 refers to, and the last row gives everybody
    // (-1) mask 3 at the top (-1), which inheriting documents take over.
    QStringList rows{"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                     "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + mask(0) + "')",
                     "INSERT INTO roles (id, name, mask) VALUES (2, 'lead', '" + mask(15) + "')",
                     "INSERT INTO roles (id, name, mask) VALUES (3, 'reader', '" + mask(3) + "')",
                     "INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id) "
                     "VALUES (100, -1, 2, 'Trust', 'trust', 0, -1)",
                     "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                     "VALUES (63, 'locked', 0, 16, 1, 0)",
                     "REPLACE INTO doc_permissions VALUES (-1, -1, 3)"};
    // The first element has to name the tuple type: the bare braces after it add nothing to the
    // deduction, and the loop would not compile without it. Role 0 stands for no role.
    for (auto [id, login, role] : {std::tuple<int, QString, int>{110, "Admin", 1},
                                   {111, "Lead", 2},
                                   {114, "Plain", 0},
                                   {116, "Reader", 3}}) {
        // The login fills %2 in two places, as login and inside fio. Logins go straight into SQL
        // text, so they must hold no quote.
        rows << QStringLiteral("INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, "
                               "domain_id) VALUES (%1, 100, 0, '%2', '%3', 'Фамилия %2', 0, -1)")
                    .arg(id)
                    .arg(login, login.toLower());
        // User 114 has role 0 and gets no user_roles row, so what he sees comes from document
        // permissions alone.
        if (role != 0)
            rows << QStringLiteral("INSERT INTO user_roles VALUES (%1, %2)").arg(id).arg(role);
    }
    // id, parent, kind, name, inherits, status
    const QList<std::tuple<int, int, int, QString, int, int>> documents{
        {1, -1, Folder, "Top", 1, 0},       {2, 1, Folder, "Mid", 1, 0},         {3, 2, Folder, "Sub", 1, 0},
        {4, 3, Document, "Doc", 1, 0},      {5, 1, Folder, "Outside", 0, 0},     {6, 1, Folder, "Midway", 0, 0},
        {7, 1, Folder, "Granted", 0, 0},    {8, 3, Document, "Closed", 0, 0},    {10, 1, Folder, "Locked", 1, 63},
        {11, 10, Document, "Inside", 1, 0}, {12, 1, BareFolder, "Attach", 1, 0}, {13, 12, Document, "In attach", 1, 0},
        {14, 4, Document, "Child", 1, 0},   {15, 5, Link, "Doc", 1, 0},          {16, 4, Conclusion, "Opinion", 1, 0},
        {17, 3, Document, "Second", 1, 0},  {18, 5, Folder, "Open", 0, 0},       {19, 18, Document, "Deep", 1, 0},
        {20, 0, Document, "Under 0", 1, 0}, {21, 999, Document, "Lost", 1, 0},
    };
    // The inherits value goes to parent_perm. With 0 a document stands on its own doc_permissions
    // rows, added further down. Document 6 has 0 and no row there, so it is open to nobody but an
    // administrator, while 5 says the same with an explicit 0 for everybody.
    for (auto [id, parent, kind, name, inherits, status] : documents) {
        // Successive arg() calls fill the lowest marker left, so the order of the calls is the
        // order of the columns. A name holding a marker such as %5 would be filled by a later
        // call.
        rows << QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, status) "
                               "VALUES (%1, %2, %3, '%4', 0, '20240311094500', %5, %6)")
                    .arg(id)
                    .arg(parent)
                    .arg(kind)
                    .arg(name)
                    .arg(inherits)
                    .arg(status);
    }
    // Permission rows are document, user, mask, with user -1 for everybody. Document 4 gets three
    // versions and 17 one, which the last-versions test counts on. The two history rows of 4
    // differ in type, 1 and 11, and the information lists 3 and 6 are expected to show one row
    // each.
    return rows + QStringList{
        "REPLACE INTO doc_permissions VALUES (5, -1, 0)",
        "REPLACE INTO doc_permissions VALUES (7, 114, 1)",
        "REPLACE INTO doc_permissions VALUES (8, 110, 7)",
        "REPLACE INTO doc_permissions VALUES (18, -1, 3)",
        "INSERT INTO doc_links VALUES (15, 4)",
        "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (4, 1, 110, '20240101000000')",
        "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (4, 2, 110, '20240102000000')",
        "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (4, 3, 110, '20240103000000')",
        "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (17, 1, 110, '20240101000000')",
        "INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES (4, 110, '20240101000000', 1, 'made')",
        "INSERT INTO doc_history (doc_id, user_id, date, type, params) "
        "VALUES (4, 110, '20240102000000', 11, '0##1##2')",
        "INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (4, 114, 1)",
        "INSERT INTO doc_delivery (doc_id, emails) VALUES (16, '')",
    };
}

// The documents of a folder answer and how it was opened, in one line.
QString folderLine(const QString& reply)
{
    // Gives one comparable line for an opened folder and for a refusal alike, so a data row can
    // hold either as its expected answer.
    QDomDocument document;
    // Namespace processing is off, so tagName() returns the whole name with its colons, as in
    // "command::folder_data".
    if (!document.setContent(reply, false))
        return "not XML";
    const QDomElement root = document.documentElement();
    // An answer that opens no folder has no selected_id. It is passed to ReplyShape, and the
    // expected refusals are built with the same function, so both sides have the same form.
    if (!root.hasAttribute("selected_id"))
        return ReplyShape::of(reply);
    // The ids keep the order of the reply, so the order is tested too: "items=4,17" does not match
    // a reply that lists 17 first.
    QStringList items;
    for (QDomElement item = root.firstChildElement("item_info"); !item.isNull();
         item = item.nextSiblingElement("item_info"))
        items << item.attribute("id");
    // The six strings go in with one arg() call, which fills the markers in a single pass. A
    // percent sign in a path or another attribute is therefore not taken for a marker.
    return QStringLiteral("%1 id=%2 permissions=%3 path=%4 selected=%5 items=%6")
        .arg(root.tagName(), root.attribute("id"), root.attribute("permissions"), root.attribute("path"),
             root.attribute("selected_id"), items.join(','));
}

// The ids of the "item_info" elements, in ascending order.
QString sortedItems(const QString& reply)
{
    // The result of parsing is not looked at: text that is not XML yields an empty string, the
    // same as a reply without items. Callers therefore check the root element before they compare
    // the items.
    QDomDocument document;
    document.setContent(reply, false);
    QList<qint64> ids;
    for (QDomElement item = document.documentElement().firstChildElement("item_info"); !item.isNull();
         item = item.nextSiblingElement("item_info"))
        ids << item.attribute("id").toLongLong();
    // Sorted as numbers, since as text "10" would come before "2". This leaves the order of the
    // reply out of the comparison, unlike folderLine().
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    for (qint64 id : qAsConst(ids))
        texts << QString::number(id);
    return texts.join(',');
}

// The tags of the children of a reply's root, in order.
QStringList childTags(const QString& reply)
{
    // An unreadable reply and one without children both give an empty list, so a test that expects
    // no children has to check the root separately, as docInfo() does.
    QDomDocument document;
    document.setContent(reply, false);
    QStringList tags;
    for (QDomElement child = document.documentElement().firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        tags << child.tagName();
    return tags;
}

// The file is named after the current day, and cleanup() removes it under the same name, so the
// text covers one data row or test function.
QString commandLog()
{
    // The tests look for ASCII text in the log. Latin-1 turns each byte into one character, so
    // those words are found whatever encoding the other bytes have.
    return QString::fromLatin1(
        readFile(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"))));
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so a row starts from the stored fixture
// and newly registered sessions, whatever the row before it did. A function ending in _data fills
// the table from which the test of the same name fetches its columns. The storage itself is
// started once for the whole class.
class tst_DocCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void folderData_data();
    void folderData();
    void breadCrumbs_data();
    void breadCrumbs();
    void listingsTakeRoomWhileBuilt_data();
    void listingsTakeRoomWhileBuilt();
    void structure_data();
    void structure();
    void specificFolder_data();
    void specificFolder();
    void docInfo_data();
    void docInfo();
    void attachments();
    void lastVersions_data();
    void lastVersions();
    void showInFolder_data();
    void showInFolder();
    void checkDocPath_data();
    void checkDocPath();
    void checkDocName_data();
    void checkDocName();
    void refusalsWriteNoDoneLine();

private:
    // Runs one request through the command that Factory makes and expects exactly one reply.
    // Silence or a second reply comes back as text such as "replies: 0", which matches no expected
    // answer, so the failing comparison shows the count.
    template <typename Factory>
    QString reply(const QString& request)
    {
        const QStringList replies = runRequest<Factory>(request, &m_socket);
        return replies.size() == 1 ? replies.first() : QStringLiteral("replies: %1").arg(replies.size());
    }

    // Started once and then reset by init(), so no row may rely on what an earlier one stored.
    CachedStorage m_storage;
    // Stands in for the client's connection. The answers are read from what runRequest() returns,
    // not from this buffer.
    QBuffer m_socket;
};

void tst_DocCommands::initTestCase()
{
    // Failing here keeps Qt Test from running the test functions, which could not work without the
    // storage.
    QVERIFY(m_storage.start());
    // The command log is written under "log" in the working directory. mkpath() also succeeds when
    // the folder is already there.
    QVERIFY(QDir().mkpath("log"));
}

void tst_DocCommands::cleanupTestCase()
{
    m_storage.stop();
}

void tst_DocCommands::init()
{
    // The reset comes before the sessions, because they are built below from the users the cache
    // then holds.
    QVERIFY(m_storage.reset(fixture()));
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateRunning);
    // Counts up through the list, so the seven sessions get 2 to 8, and the four of user 114 get
    // 4, 5, 6 and 8.
    int clientType = 2;
    for (const SessionOf& entry : sessions()) {
        SessionUserInfo session = SessionUserInfo::fromUser(UsersCache::instance()->getUser(entry.user));
        // Sessions of one user and client product would displace each
        // other.
        session.clientType = clientType++;
        // The users rows of the fixture name no root, so it is set here from the list. That is how
        // one user can have sessions with different roots.
        session.root = entry.root;
        // A result of 0 means the session was accepted. If the comparison fails, Qt Test skips the
        // test body for this row, so it does not go on with a session missing.
        QCOMPARE(registry->addUser(entry.id, session), 0);
    }
}

// Takes out the sessions that init() added, so the same ids can be added again for the next row.
void tst_DocCommands::cleanup()
{
    for (const SessionOf& entry : sessions())
        SessionRegistry::instance()->removeUser(entry.id);
    // Without this, log lines of earlier requests would stay, and a "done" among them would fail
    // refusalsWriteNoDoneLine().
    QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

void tst_DocCommands::folderData_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("answer");
    // Folder 2 as a session rooted there sees it: the path is empty because it is counted from the
    // root. Rows whose folder cannot be opened expect the same line, since the answer then falls
    // back on the root.
    const QString root = "command::folder_data id=2 permissions=3 path= selected=-1 items=3";
    QTest::newRow("the top, whole tree") << kPlain << qint64(-1)
                                         << "command::folder_data id=-1 permissions=3 path= selected=-1 items=1";
    // The administrator gets mask 7 where the row above gets 3. Neither lists 20 or 21 at the top:
    // their parents are 0 and 999, not -1.
    QTest::newRow("the top, administrator")
        << kAdmin << qint64(-1) << "command::folder_data id=-1 permissions=7 path= selected=-1 items=1";
    // Folder 3 also holds 8, but its own entry names user 110 alone, so user 114 gets 4 and 17.
    QTest::newRow("a folder, whole tree")
        << kPlain << qint64(3) << "command::folder_data id=3 permissions=3 path=Top/Mid/Sub/ selected=-1 items=4,17";
    QTest::newRow("the top is the root two levels down") << kRooted << qint64(-1) << root;
    QTest::newRow("the root with slashes around it") << kSlashedRoot << qint64(-1) << root;
    QTest::newRow("the root asked by its id") << kRooted << qint64(2) << root;
    QTest::newRow("below the root, its path below it")
        << kRooted << qint64(3) << "command::folder_data id=3 permissions=3 path=Sub/ selected=-1 items=4,17";
    QTest::newRow("outside, no entry of its own: the root") << kRooted << qint64(5) << root;
    // "Top/Midway" begins with the text "Top/Mid" without lying below it. Comparing the paths as
    // plain text would take 6 for a folder inside the root.
    QTest::newRow("outside, the root's name a prefix of its: the root") << kRooted << qint64(6) << root;
    QTest::newRow("outside, right 3 does not open it") << kReaderRooted << qint64(5)
                                                       << "command::folder_data id=2 permissions=3 path= selected=-1 "
                                                          "items=3";
    // The path is given from the top here, since 7 does not lie below the session's root. Compare
    // "Sub/" for folder 3 in the same session.
    QTest::newRow("outside, an entry of its own opens it")
        << kRooted << qint64(7) << "command::folder_data id=7 permissions=1 path=Top/Granted/ selected=-1 items=";
    QTest::newRow("unknown folder: the root") << kRooted << qint64(999) << root;
    QTest::newRow("unknown folder, whole tree: the top")
        << kPlain << qint64(999) << "command::folder_data id=-1 permissions=3 path= selected=-1 items=1";
    // The expected line is that of a session without a root: a root path that is not found does
    // not close the tree.
    QTest::newRow("a root that names nothing: the top")
        << kLostRoot << qint64(-1) << "command::folder_data id=-1 permissions=3 path= selected=-1 items=1";
    QTest::newRow("special -2: read, no path")
        << kRooted << qint64(-2) << "command::folder_data id=-2 permissions=1 path= selected=-1 items=";
    // The path is the root's own text, without the closing slash that the paths of ordinary
    // folders carry.
    QTest::newRow("special -7: nothing, the root as path")
        << kRooted << qint64(-7) << "command::folder_data id=-7 permissions=0 path=Top/Mid selected=-1 items=";
    // The 0 is a sign for folderData() to leave the id attribute out of the request; it is not
    // sent.
    QTest::newRow("missing id reads as 0: the top")
        << kPlain << qint64(0) << "command::folder_data id=-1 permissions=3 path= selected=-1 items=1";
}

void tst_DocCommands::folderData()
{
    QFETCH(QString, session);
    QFETCH(qint64, id);
    QFETCH(QString, answer);
    // The request carries path "x", which names nothing in the tree. The expected paths come from
    // the folder, so an answer that echoed the request would fail.
    const QString request = QStringLiteral("<command::get_folder_data session_id=\"%1\" %2 path=\"x\"/>")
                                .arg(session, id == 0 ? QString() : QStringLiteral("id=\"%1\"").arg(id));
    QCOMPARE(folderLine(reply<GetFolderDataCmdFactory>(request)), answer);
}

void tst_DocCommands::breadCrumbs_data()
{
    QTest::addColumn<QString>("session");
    // The folder to open, with the document the user comes from in the next column. The answer
    // selects the child of dest through which current is reached.
    QTest::addColumn<qint64>("dest");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QString>("answer");
    // The same refusal serves several reasons: current is dest itself, it does not lie below dest,
    // it is unknown, or dest is a special folder.
    const QString notOnTheWay = ReplyShape::of(CmdCreator::informationError(10, true));
    QTest::newRow("the parent selects the document")
        << kPlain << qint64(3) << qint64(4) << "command::folder_data id=3 permissions=3 path=Top/Mid/Sub/ selected=4 "
                                               "items=4,17";
    // The way up from 4 is 3, 2, 1, so the child of 1 on it is 2. Folders 5 and 6 are missing from
    // the items because user 114 cannot read them, while the bare folder 12 is listed.
    QTest::newRow("higher up, the child on the way")
        << kPlain << qint64(1) << qint64(4) << "command::folder_data id=1 permissions=3 path=Top/ selected=2 "
                                               "items=2,7,10,12";
    // For this session -1 stands for its root, folder 2, so the way down to 4 passes through 3.
    QTest::newRow("the top of a root") << kRooted << qint64(-1) << qint64(4)
                                       << "command::folder_data id=2 permissions=3 path= selected=3 items=3";
    QTest::newRow("the document itself") << kPlain << qint64(4) << qint64(4) << notOnTheWay;
    QTest::newRow("a special folder") << kPlain << qint64(-2) << qint64(4) << notOnTheWay;
    // User 114 may read 7, so the request passes the permission check and is refused for the
    // missing way.
    QTest::newRow("not below the folder") << kPlain << qint64(7) << qint64(4) << notOnTheWay;
    // Refused before the way down is looked for: the answer tells nothing of
    // what lies below.
    QTest::newRow("a folder the user may not read") << kPlain << qint64(5) << qint64(4)
                                                    << "command::access_denied id=5 parent_perms=0 perms=0";
    QTest::newRow("an unknown document") << kPlain << qint64(1) << qint64(999) << notOnTheWay;
}

void tst_DocCommands::breadCrumbs()
{
    QFETCH(QString, session);
    QFETCH(qint64, dest);
    QFETCH(qint64, current);
    QFETCH(QString, answer);
    const QString request =
        QStringLiteral("<command::folder_data_bread_crumbs session_id=\"%1\" dest_id=\"%2\" curr_id=\"%3\"/>")
            .arg(session)
            .arg(dest)
            .arg(current);
    QCOMPARE(folderLine(reply<GetFolderDataBreadCrumbsCmdFactory>(request)), answer);
}

void tst_DocCommands::listingsTakeRoomWhileBuilt_data()
{
    QTest::addColumn<bool>("crumbs");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("answered");
    // One mebibyte, far more than these short listings need, so the room is no limit in the
    // answered rows.
    const qint64 plenty = 1024 * 1024;
    QTest::newRow("folder data") << false << plenty << true;
    QTest::newRow("bread crumbs") << true << plenty << true;
    QTest::newRow("folder data without room") << false << qint64(0) << false;
    QTest::newRow("bread crumbs without room") << true << qint64(0) << false;
}

// A listing takes room for what it builds, at least its answer, before it
// builds it, charged to the session's user; it gives all of it back as it
// hands the answer over (the channel counts it from there). Without room it
// ends without an answer.
void tst_DocCommands::listingsTakeRoomWhileBuilt()
{
    QFETCH(bool, crumbs);
    QFETCH(qint64, room);
    QFETCH(bool, answered);
    // The counter is shared with the running request and kept here, so its figures can still be
    // read after the request has ended.
    const auto counted = std::make_shared<CountingRoom>(room);
    // Both requests list folder 3. The bread crumbs come from 14, which lies in 4, so they also
    // open 3 and one check of the items serves both.
    const QStringList replies =
        crumbs ? runRequest<GetFolderDataBreadCrumbsCmdFactory>(
                     QStringLiteral("<command::folder_data_bread_crumbs session_id=\"%1\" dest_id=\"3\" "
                                    "curr_id=\"14\" path=\"\"/>")
                         .arg(kPlain),
                     &m_socket, counted)
               : runRequest<GetFolderDataCmdFactory>(
                     QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"3\" path=\"\"/>").arg(kPlain),
                     &m_socket, counted);
    // Checked before the branch, so a request that found no room must also have named the user it
    // asked for.
    QCOMPARE(counted->user(), qint64(114));
    // Nothing may stay held after a refusal either, or the room would shrink with each listing
    // that fails.
    QCOMPARE(counted->held(), qint64(0));
    if (!answered) {
        QCOMPARE(replies, QStringList());
        return;
    }
    QCOMPARE(replies.size(), 1);
    QVERIFY(folderLine(replies.first()).endsWith("items=4,17"));
    // held() being 0 would also be true of a command that never took room; the peak shows that it
    // did. The answer is measured in Cp1251, in bytes rather than in the characters of the
    // QString.
    QVERIFY(counted->most() >= Cp1251::codec()->fromUnicode(replies.first()).size());
}

void tst_DocCommands::structure_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<qint64>("id");
    // The id and the permissions of the answer's root element, joined by a blank.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("items");
    // Never 12 and 13: a bare folder and what it holds; nor the conclusion
    // 16, which is no child in the tree. 7 opens to user 114 alone.
    QTest::newRow("the lock hides 10 and 11") << kPlain << qint64(1) << "1 3" << "2,3,4,7,14,17,18,19";
    QTest::newRow("right 15 passes the lock") << kLead << qint64(1) << "1 3" << "2,3,4,10,11,14,17,18,19";
    // Compared with the row above, right 0 adds 5, 6, 8 and 15. In the other rows from folder 1,
    // 18 and 19 are listed although their parent 5 is not: a closed folder does not hide what is
    // opened below it.
    QTest::newRow("right 0 passes the lock and sees all")
        << kAdmin << qint64(1) << "1 7" << "2,3,4,5,6,7,8,10,11,14,15,17,18,19";
    // Asking for the locked folder itself does not get past the lock: the folder is answered with
    // its permissions, but 11 stays hidden.
    QTest::newRow("inside the lock") << kPlain << qint64(10) << "10 3" << "";
    QTest::newRow("the top of a root") << kRooted << qint64(-1) << "2 3" << "3,4,14,17";
    // Differs from the folder data, where an unknown id opens the root or the top. Here the id is
    // kept and the permissions are -1.
    QTest::newRow("an unknown folder keeps its id") << kPlain << qint64(999) << "999 -1" << "";
}

void tst_DocCommands::structure()
{
    QFETCH(QString, session);
    QFETCH(qint64, id);
    QFETCH(QString, folder);
    QFETCH(QString, items);
    const QString answer = reply<GetFolderStructureCmdFactory>(
        QStringLiteral("<command::get_folder_structure session_id=\"%1\" id=\"%2\"/>").arg(session).arg(id));
    QDomDocument document;
    // Parsed here because sortedItems() would turn an unreadable reply into an empty list, which
    // some rows expect.
    QVERIFY(document.setContent(answer, false));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QString("command::folder_structure"));
    QCOMPARE(root.attribute("id") + ' ' + root.attribute("permissions"), folder);
    QCOMPARE(sortedItems(answer), items);
}

void tst_DocCommands::specificFolder_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("items");
    // The list runs over the whole tree, not one folder. Left out besides 11 are 8, which is
    // closed, 13 in the bare folder, and 20 and 21, which hang under no existing folder; the
    // administrator's row lacks these last three as well.
    QTest::newRow("documents, the lock hides 11") << kPlain << int(Document) << "4,14,17,19";
    QTest::newRow("documents, right 0") << kAdmin << int(Document) << "4,8,11,14,17,19";
    // The root, folder 2, is itself a folder but is not among the items: the list holds what lies
    // below it.
    QTest::newRow("folders within a root") << kRooted << int(Folder) << "3";
    QTest::newRow("links") << kAdmin << int(Link) << "15";
    // Link 15 inherits from 5, which gives everybody 0, so the list is empty for this user
    // although the link exists.
    QTest::newRow("links the user cannot read") << kPlain << int(Link) << "";
    QTest::newRow("a kind nobody has") << kPlain << 77 << "";
}

void tst_DocCommands::specificFolder()
{
    QFETCH(QString, session);
    QFETCH(int, kind);
    QFETCH(QString, items);
    const QString answer = reply<CreateGetSpecificFolderCmdFactory>(
        QStringLiteral("<command::get_specific_folder session_id=\"%1\" type=\"%2\"/>").arg(session).arg(kind));
    // The first line is the root element with no attributes. It also proves that an empty item
    // list comes from a proper answer.
    QCOMPARE(ReplyShape::lines(answer).first(), QString("command::get_specific_folder"));
    QCOMPARE(sortedItems(answer), items);
}

void tst_DocCommands::docInfo_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("children");
    // Document 4 has no permission row of its own in the fixture and still lists two entries;
    // document 8 with its own entry lists one, as the last row shows.
    QTest::newRow("1 permissions") << kPlain << qint64(4) << 1 << QStringList{"permission", "permission"};
    QTest::newRow("2 versions") << kPlain << qint64(4) << 2 << QStringList{"version", "version", "version"};
    QTest::newRow("3 history") << kPlain << qint64(4) << 3 << QStringList{"history"};
    // Two documents have 4 as their parent, but one attachment is expected: the conclusion 16 has
    // its own list under type 9.
    QTest::newRow("4 children") << kPlain << qint64(4) << 4 << QStringList{"attachment"};
    QTest::newRow("5 subscribers") << kPlain << qint64(4) << 5 << QStringList{"subscribe"};
    QTest::newRow("6 check history") << kPlain << qint64(4) << 6 << QStringList{"history"};
    QTest::newRow("7 nothing") << kPlain << qint64(4) << 7 << QStringList();
    QTest::newRow("8 links") << kPlain << qint64(4) << 8 << QStringList{"links"};
    QTest::newRow("9 conclusions") << kPlain << qint64(4) << 9 << QStringList{"conclusions"};
    QTest::newRow("10 nothing") << kPlain << qint64(4) << 10 << QStringList();
    QTest::newRow("0 nothing") << kPlain << qint64(4) << 0 << QStringList();
    QTest::newRow("an unknown document") << kAdmin << qint64(999) << 3 << QStringList();
    // Answered like an unknown document, with the root element and no children, so the reply does
    // not tell that 8 exists.
    QTest::newRow("a document the user cannot read") << kPlain << qint64(8) << 1 << QStringList();
    QTest::newRow("the same for one who can") << kAdmin << qint64(8) << 1 << QStringList{"permission"};
}

void tst_DocCommands::docInfo()
{
    QFETCH(QString, session);
    QFETCH(qint64, id);
    QFETCH(int, type);
    QFETCH(QStringList, children);
    const QString answer = reply<GetDocInfoCmdFactory>(
        QStringLiteral("<command::get_doc_info session_id=\"%1\" id=\"%2\" type=\"%3\"/>")
            .arg(session)
            .arg(id)
            .arg(type));
    // The id and the type are echoed even when there is nothing to list, for instance
    // "command::doc_info id=999 type=3".
    QCOMPARE(ReplyShape::lines(answer).first(), QStringLiteral("command::doc_info id=%1 type=%2").arg(id).arg(type));
    QCOMPARE(childTags(answer), children);
}

void tst_DocCommands::attachments()
{
    auto request = [](qint64 id) {
        return QStringLiteral("<command::get_attachments session_id=\"%1\" id=\"%2\"/>").arg(kPlain).arg(id);
    };
    QCOMPARE(childTags(reply<GetAttachmentsCmdFactory>(request(4))), QStringList{"attachment"});
    // Nothing lies below 14, so the answer is a bare root element rather than an error.
    QCOMPARE(ReplyShape::of(reply<GetAttachmentsCmdFactory>(request(14))), QString("command::attachments"));
    QVERIFY(commandLog().contains("GetAttachmentsCommand start"));
}

void tst_DocCommands::lastVersions_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("answer");
    // The newer version comes first: 3, then 2. Version 1 plays no part.
    QTest::newRow("versions 1 to 3") << qint64(4) << CmdCreator::lastVersionsForDiff(3, 2);
    // A single version leaves nothing to compare it with, so the answer is 0 and 0, the same as
    // for a document without versions.
    QTest::newRow("one version") << qint64(17) << CmdCreator::lastVersionsForDiff(0, 0);
    QTest::newRow("no version") << qint64(3) << CmdCreator::lastVersionsForDiff(0, 0);
    // An id the cache does not know is answered as a deletion of that id, not as an error.
    QTest::newRow("not cached") << qint64(999) << CmdCreator::deleteDoc({999});
}

void tst_DocCommands::lastVersions()
{
    QFETCH(qint64, id);
    QFETCH(QString, answer);
    QCOMPARE(reply<GetLastVersionsForDiffrCmdFactory>(
                 QStringLiteral("<command::get_last_versions_for_diff session_id=\"%1\" doc_id=\"%2\"/>")
                     .arg(kPlain)
                     .arg(id)),
             answer);
}

void tst_DocCommands::showInFolder_data()
{
    // The command's name without its prefix. showInFolder() chooses the factory and the request
    // attribute by it.
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("answer");
    const QString shown = "command::folder_data id=3 permissions=3 path=Top/Mid/Sub/ selected=4 items=4,17";
    const QString top = "command::folder_data id=-1 permissions=3 path= selected=1 items=1";
    QTest::newRow("show_item") << "show_item" << kPlain << "4" << shown;
    QTest::newRow("show_item at the top") << "show_item" << kPlain << "1" << top;
    QTest::newRow("show_item below a root") << "show_item" << kRooted << "4"
                                            << "command::folder_data id=3 permissions=3 path=Sub/ selected=4 "
                                               "items=4,17";
    // The first argument is the reason: -2 for a document unknown or not visible, -4 for a folder
    // that cannot be shown, -1 for a parent of 0 and -3 for a parent that does not exist.
    QTest::newRow("show_item unknown") << "show_item" << kPlain << "999"
                                       << ReplyShape::of(CmdCreator::findError(-2, 999));
    QTest::newRow("show_item not visible") << "show_item" << kPlain << "8"
                                           << ReplyShape::of(CmdCreator::findError(-2, 8));
    // Document 15 lies in 5, which this user cannot read, and gets -4. Document 8 lies in the
    // readable folder 3 and gets -2.
    QTest::newRow("show_item folder not readable") << "show_item" << kPlain << "15"
                                                   << ReplyShape::of(CmdCreator::findError(-4, 15));
    QTest::newRow("show_item in a bare folder") << "show_item" << kPlain << "13"
                                                << ReplyShape::of(CmdCreator::findError(-4, 13));
    QTest::newRow("show_item under 0") << "show_item" << kPlain << "20"
                                       << ReplyShape::of(CmdCreator::findError(-1, 20));
    QTest::newRow("show_item under a missing folder") << "show_item" << kPlain << "21"
                                                      << ReplyShape::of(CmdCreator::findError(-3, 21));
    // Folder 18 has entries of its own, so it opens although 5 above it is closed. The path still
    // names the closed folder.
    QTest::newRow("show_item below a closed folder")
        << "show_item" << kPlain << "19" << "command::folder_data id=18 permissions=3 path=Top/Outside/Open/ "
                                            "selected=19 items=19";
    // The same document as in the row above, but this command refuses where show_item opens the
    // folder.
    QTest::newRow("show_src_item below a closed folder")
        << "show_src_item" << kPlain << "19" << ReplyShape::of(CmdCreator::informationError(11, true));
    // Code 10 covers a parent of 0, a missing parent and an unknown id alike; show_item tells
    // these apart.
    QTest::newRow("show_src_item under 0") << "show_src_item" << kPlain << "20"
                                           << ReplyShape::of(CmdCreator::informationError(10, true));
    QTest::newRow("show_src_item under a missing folder")
        << "show_src_item" << kPlain << "21" << ReplyShape::of(CmdCreator::informationError(10, true));
    QTest::newRow("show_src_item") << "show_src_item" << kPlain << "4" << shown;
    QTest::newRow("show_src_item unknown") << "show_src_item" << kPlain << "999"
                                           << ReplyShape::of(CmdCreator::informationError(10, true));
    // Code 11 for a document that exists but is not visible, against 10 for an unknown one.
    // show_item answers both with -2.
    QTest::newRow("show_src_item not visible") << "show_src_item" << kPlain << "8"
                                               << ReplyShape::of(CmdCreator::informationError(11, true));
    QTest::newRow("find_doc_by_path") << "find_doc_by_path" << kPlain << "Top/Mid/Sub/Doc"
                                      << "command::doc_by_path_found id=3 permissions=3 path=Top/Mid/Sub/ selected=4 "
                                         "items=4,17";
    QTest::newRow("find_doc_by_path, blanks around")
        << "find_doc_by_path" << kPlain << "  Top/Mid/Sub/Doc  "
        << "command::doc_by_path_found id=3 permissions=3 path=Top/Mid/Sub/ selected=4 items=4,17";
    // The second argument is false for this command, where the refusals of show_src_item have
    // true.
    QTest::newRow("find_doc_by_path, last part missing")
        << "find_doc_by_path" << kPlain << "Top/Mid/Sub/Nothing"
        << ReplyShape::of(CmdCreator::informationError(10, false));
    QTest::newRow("find_doc_by_path, not visible")
        << "find_doc_by_path" << kPlain << "Top/Mid/Sub/Closed"
        << ReplyShape::of(CmdCreator::informationError(11, false));
}

void tst_DocCommands::showInFolder()
{
    QFETCH(QString, root);
    QFETCH(QString, session);
    QFETCH(QString, value);
    QFETCH(QString, answer);
    // Two commands take an id and one takes a path, so the value column holds whichever the
    // command reads.
    const QString attribute = root == "find_doc_by_path" ? "path" : "id";
    const QString request =
        QStringLiteral("<command::%1 session_id=\"%2\" %3=\"%4\"/>").arg(root, session, attribute, value);
    // A name other than the first two goes to the path command, so a further command needs a
    // branch here and, if it takes no id, one for its attribute as well.
    QString got;
    if (root == "show_item")
        got = reply<ShowItemCmdFactory>(request);
    else if (root == "show_src_item")
        got = reply<ShowSrcItemCmdFactory>(request);
    else
        got = reply<FindDocByPathCmdFactory>(request);
    QCOMPARE(folderLine(got), answer);
}

void tst_DocCommands::checkDocPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("id");
    QTest::newRow("a document") << "Top/Mid/Sub/Doc" << qint64(4);
    // Blanks and slashes at the ends are dropped before the search, so this finds folder 2 just as
    // "Top/Mid" would.
    QTest::newRow("blanks and slashes around") << " /Top/Mid/ " << qint64(2);
    QTest::newRow("nothing there") << "Top/None" << qint64(-1);
    // An empty path is answered with -1, like one not found; it does not stand for the top.
    QTest::newRow("empty") << "" << qint64(-1);
}

void tst_DocCommands::checkDocPath()
{
    QFETCH(QString, path);
    QFETCH(qint64, id);
    QCOMPARE(reply<CheckDocPathCmdFactory>(
                 QStringLiteral("<command::check_doc_path session_id=\"%1\" path=\"%2\"/>").arg(kPlain, path)),
             CmdCreator::docPathChecked(id));
}

void tst_DocCommands::checkDocName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("parent");
    QTest::addColumn<qint64>("doc");
    QTest::addColumn<int>("kind");
    // The expected result: 0 when the name may be used, -1 when a sibling has it, -2 when it is
    // empty.
    QTest::addColumn<int>("code");
    // Document -1 stands for one that does not exist yet, so the name is compared with what folder
    // 3 already holds.
    QTest::newRow("a sibling has it") << "Doc" << qint64(3) << qint64(-1) << 1 << -1;
    QTest::newRow("case counts") << "doc" << qint64(3) << qint64(-1) << 1 << 0;
    // With parent -2 the folder comes from document 4 itself, which is left out of the comparison.
    // The next row shows that its siblings in folder 3 still count.
    QTest::newRow("renaming to its own name") << "Doc" << qint64(-2) << qint64(4) << 1 << 0;
    QTest::newRow("renaming to a sibling's name") << "Second" << qint64(-2) << qint64(4) << 1 << -1;
    // The same name and folder as in the first row, which clashes there with kind 1; kind 29 alone
    // makes the difference.
    QTest::newRow("an approval-sheet file never clashes") << "Doc" << qint64(3) << qint64(-1) << 29 << 0;
    QTest::newRow("empty") << "" << qint64(3) << qint64(-1) << 1 << -2;
}

void tst_DocCommands::checkDocName()
{
    QFETCH(QString, name);
    QFETCH(qint64, parent);
    QFETCH(qint64, doc);
    QFETCH(int, kind);
    QFETCH(int, code);
    // The first call fills %1 and %2 in one pass, then parent, document and kind follow in the
    // order of their markers.
    QCOMPARE(reply<CheckDocNameCmdFactory>(QStringLiteral("<command::check_doc_name session_id=\"%1\" name=\"%2\" "
                                                          "parent_id=\"%3\" doc_id=\"%4\" type=\"%5\"/>")
                                               .arg(kPlain, name)
                                               .arg(parent)
                                               .arg(doc)
                                               .arg(kind)),
             CmdCreator::docNameChecked(code, QString()));
}

// A refusal is the only reply, and its request gets a start line but no
// done line.
void tst_DocCommands::refusalsWriteNoDoneLine()
{
    // Two commands are refused before the log is read, so the check covers more than one command
    // class.
    QCOMPARE(folderLine(reply<ShowItemCmdFactory>(
                 QStringLiteral("<command::show_item session_id=\"%1\" id=\"999\"/>").arg(kPlain))),
             ReplyShape::of(CmdCreator::findError(-2, 999)));
    // Destination and current document are the same, which breadCrumbs() also expects to be
    // refused.
    QVERIFY(reply<GetFolderDataBreadCrumbsCmdFactory>(
                QStringLiteral("<command::folder_data_bread_crumbs session_id=\"%1\" dest_id=\"4\" curr_id=\"4\"/>")
                    .arg(kPlain))
                .contains("information::error"));
    const QString log = commandLog();
    // The start lines show that the log was written and found; on an empty text the check for
    // "done" would pass without proving anything.
    QVERIFY(log.contains("ShowItemCommand start"));
    QVERIFY(log.contains("GetFolderDataBreadCrumbsCommand start"));
    // Searches the whole text, so no other request may be run to its end in this function, and the
    // log must have been removed after the previous one.
    QVERIFY(!log.contains("done"));
}

// Runs the class under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_DocCommands)
#include "tst_doccommands.moc"
