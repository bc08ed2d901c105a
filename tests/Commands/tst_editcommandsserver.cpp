// Documents changed over the real server's command port: change sets of
// edits, links and version comments, moves, deletions, permissions,
// subscriptions, passwords, checking time and notification settings, with
// what the storage file holds once the answer has come.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kAdmin = 110;  // right 0
const qint64 kWriter = 112; // full access in Work, reads Shelf
const qint64 kReader = 114; // writes in Work, reads Shelf

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// Users and documents keep their passwords in this same form, so the helper serves both the setup
// and the expected column values.
QString md5(const QString& text)
{
    return StorageUserRows::md5(text);
}

// The tree, parent first:
//  1 Work (own permissions): 2 Doc (4 Att, an attachment), 5 Link (to 2),
//    6 Link2 (to 13), 10 A (12 Est, an estimate of 5 rows; 13 Plain, a
//    document of 3 rows; 14 Sub), 11 B, 30 Del (31 DelDoc), 32 DelLink (to
//    31), 40 Prot (41 Locked, in a status that forbids deletion), 50 Lnk
//    (51 LnkDoc), 60 Perm (own permissions)
//  20 Shelf (own permissions, read only): 21 Shut, 22 Admin's, 52 ShelfLink
//    (to 51)
//  25 Secret (no permission for anybody): 26 Hidden
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // A role mask is a string of 64 digits. Only the first is set here, and role 1 goes to kAdmin
    // alone at the end of the setup.
    QString admin(64, '0');
    admin[0] = '1';
    // All three users share this password and mask. The reader gets a copy with an e-mail address,
    // which notificationSettingsReachTheUsersTable() later replaces.
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    QVariantMap reader = user;
    reader.insert("email", "reader@example.com");
    const QString document = QStringLiteral("INSERT INTO documents (id, parent_id, type, name, name_lower, owner, "
                                            "parent_perm, status, rows, password) "
                                            "VALUES (%1, %2, %3, '%4', '%5', 0, %6, %7, %8, '%9')");
    // Each arg() call fills the lowest marker left, so the calls must follow the marker order:
    // status is %7 and rows %8, although the lambda takes rows before status. The name and its
    // lower case form go in together, as %4 and %5.
    const auto row = [&](int id, int parent, int type, const QString& name, bool inherits, int rows = 0,
                         int status = 0, const QString& password = QString()) {
        return document.arg(id).arg(parent).arg(type).arg(name, name.toLower()).arg(inherits ? 1 : 0).arg(status)
            .arg(rows).arg(password);
    };
    // The && chain stops at the first failure, and users are added only after the old tables are
    // emptied. In the permission rows 7 is full access, 3 writing and 1 reading. Folder 25 has its
    // own permissions but no entry, so nobody but an administrator could be let in. The 5 rows of
    // the estimate are already counted in folders 10 and 1, while the 3 rows of document 13 are
    // not.
    return db.execAll(
               {"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM doc_permissions",
                "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                "VALUES (60, 'Locked', 0, 16, 1, 0)",
                row(1, -1, 0, "Work", false, 5), row(2, 1, 1, "Doc", true), row(4, 2, 8, "Att", true),
                row(5, 1, 10, "Link", true), row(6, 1, 10, "Link2", true), row(10, 1, 0, "A", true, 5),
                row(12, 10, 2, "Est", true, 5), row(13, 10, 1, "Plain", true, 3, 0, md5("old")),
                row(14, 10, 0, "Sub", true), row(11, 1, 0, "B", true), row(30, 1, 0, "Del", true),
                row(31, 30, 1, "DelDoc", true), row(32, 1, 10, "DelLink", true), row(40, 1, 0, "Prot", true),
                row(41, 40, 1, "Locked", true, 0, 60), row(50, 1, 0, "Lnk", true), row(51, 50, 1, "LnkDoc", true),
                row(60, 1, 1, "Perm", false), row(20, -1, 0, "Shelf", false),
                row(21, 20, 1, "Shut", true, 0, 0, md5("old")), row(22, 20, 1, "Admins", true, 0, 0, md5("x")),
                row(52, 20, 10, "ShelfLink", true), row(25, -1, 0, "Secret", false), row(26, 25, 1, "Hidden", true),
                row(70, 1, 30, "Site", true), row(71, 1, 5, "Plan", true),
                "INSERT INTO buildings_data (doc_id, region, is_active) VALUES (70, 'North', 1)",
                "INSERT INTO plans_data (doc_id, header) VALUES (71, 'Head')",
                "INSERT INTO doc_links (link_id, src_id) VALUES (5, 2), (6, 13), (32, 31), (52, 51)",
                "INSERT INTO doc_versions (doc_id, version, author, date, comment, type) "
                "VALUES (2, 1, 112, '20240101000000', 'first', 1), (21, 1, 112, '20240101000000', 'first', 1), "
                "(26, 1, 112, '20240101000000', 'first', 1)",
                "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES "
                "(-1, -1, 1), (-1, 0, 7), (1, 112, 7), (1, 114, 3), (20, 112, 1), (20, 114, 1), (60, 114, 7)",
                "INSERT INTO subscribe (id_doc, id_user, mask_subscribe, mask_types_changes) "
                "VALUES (2, 114, 1, 100), (2, 110, 2, 5)",
                "UPDATE documents SET checker_id = 112 WHERE id = 2",
                "INSERT INTO user_activity (id, version_num, folder_id, status_id, checker_id, time_checking, time_fun) "
                "VALUES (2, 1, 2, 0, 112, 10, 0)"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, 101, 100, Group, "Dept")
           && addEntry(db, kAdmin, 101, User, "Admin", user) && addEntry(db, kWriter, 101, User, "Writer", user)
           && addEntry(db, kReader, 101, User, "Reader", reader) && addUserRole(db, kAdmin, 1);
}

// Namespace processing is off, so tagName() returns names such as command::edit_doc whole. A reply
// that does not parse gives a null element with an empty tag name, which fails the comparison
// instead of crashing.
QDomElement rootOf(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply, false);
    return document.documentElement();
}

// Values are escaped so that quotes and angle brackets survive inside the attribute. Both go into
// one arg() call, which keeps a percent marker in the old value from being replaced by the new
// one.
QString changeSet(int attrType, int attr, const QString& oldValue, const QString& newValue)
{
    return QStringLiteral("<doc_changeset attr_type=\"%1\" attr=\"%2\" old_value=\"%3\" new_value=\"%4\"/>")
        .arg(attrType)
        .arg(attr)
        .arg(oldValue.toHtmlEscaped(), newValue.toHtmlEscaped());
}

} // namespace

// One server process, one storage file and one connection per user serve the whole run, and
// nothing is reset between tests. Qt runs the slots in the order they are declared here, so a test
// sees what the earlier ones stored. Moving a slot, or a data row that changes something, can
// break later expectations.
class tst_EditCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void editDoc_data();
    void editDoc();
    void editDocLinkStoresTheFinalSource();
    void editDocVersion_data();
    void editDocVersion();
    void moves_data();
    void moves();
    void moveRowCounts();
    void deletions_data();
    void deletions();
    void permissionsRecordEachChange();
    void subscriptionsRecordQuadruples();
    void changePassword_data();
    void changePassword();
    void constructionEdits_data();
    void constructionEdits();
    void trackingCountsOnlyRowsThatTookTheTime();
    void trackingDropsValuesThatDoNotFit();
    void notificationSettingsReachTheUsersTable();

private:
    // The user must be one of the three logged in by initTestCase(); for another id, operator[]
    // would insert a null client and the call would go through it. The four strings are filled in
    // by a single arg() call, so percent signs in the children stay as they are.
    QString request(qint64 user, const QString& root, const QString& attributes, const QString& children = QString())
    {
        return m_clients[user]->request(QStringLiteral("<%1 session_id=\"%2\" %3>%4</%1>")
                                            .arg(root, m_sessions[user], attributes, children));
    }
    // Sends a request that answers nothing when it works: the keep-alive
    // after it is then the next answer.
    QString silentRequest(qint64 user, const QString& root, const QString& attributes,
                          const QString& children = QString())
    {
        // When the request does get an answer, that answer is returned and the keep-alive reply is
        // still waiting on the connection. The caller must read it, as editDocVersion() does, or
        // the next request would receive it instead of its own.
        CommandClient& client = *m_clients[user];
        if (!client.send(QStringLiteral("<%1 session_id=\"%2\" %3>%4</%1>")
                             .arg(root, m_sessions[user], attributes, children))
            || !client.send(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(m_sessions[user])))
            return QStringLiteral("not sent");
        return ReplyShape::of(client.nextReply());
    }
    // The highest rowid is the newest entry. The result has the form type|params, where params
    // that are null in the database read as NULL, and a document without entries gives an empty
    // string.
    QString lastHistory(qint64 docId)
    {
        return m_file.db()
            .rows(QStringLiteral("SELECT type, params FROM doc_history WHERE doc_id=%1 ORDER BY rowid DESC LIMIT 1")
                      .arg(docId))
            .value(0);
    }
    int historyCount(qint64 docId)
    {
        return m_file.db().value(QStringLiteral("SELECT count(*) FROM doc_history WHERE doc_id=%1").arg(docId)).toInt();
    }
    // An id that is not in the table gives an empty string, which is what the rows for unknown
    // documents expect.
    QString column(const QString& column, qint64 docId)
    {
        return m_file.db().value(QStringLiteral("SELECT %1 FROM documents WHERE id=%2").arg(column).arg(docId)).toString();
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // Shared pointers, because QMap copies its values and a unique_ptr cannot be copied.
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
};

// The tree has to be in the file before the server starts, since the server loads its caches from
// it and would not notice rows written behind its back. Each user then gets a connection and a
// session that last until cleanupTestCase().
void tst_EditCommandsServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    const QMap<qint64, QString> names{{kAdmin, "Admin"}, {kWriter, "Writer"}, {kReader, "Reader"}};
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        auto client = std::make_shared<CommandClient>();
        m_clients[it.key()] = client;
        // Logins are refused while the caches load.
        m_sessions[it.key()] =
            SessionUsers::logInOn(*client, m_ports.cmd, login(it.value()), ServerProcess::kWaitMs);
        QVERIFY(!m_sessions[it.key()].isEmpty());
    }
}

void tst_EditCommandsServer::cleanupTestCase()
{
    // The connections are dropped first, then the server has to end with exit code 0, and only
    // then is its storage file removed. The pointer is still null when initTestCase() failed
    // before creating the server.
    m_clients.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_EditCommandsServer::editDoc_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("answer");    // root and the attributes that tell
    QTest::addColumn<qint64>("historyDoc"); // where the history entry goes; 0: none
    QTest::addColumn<QString>("history");   // type|params of the new entry
    QTest::addColumn<QString>("name");      // the stored name afterwards

    // The first change is valid, and the second gives an old name that is not the stored one. The
    // set is refused as a whole: no history entry appears and the name stays Doc.
    QTest::newRow("stale old value") << qint64(2)
                                     << changeSet(1, 1, "", "described") + changeSet(1, 0, "Wrong", "X")
                                     << "information::error code=12 removeTab=1" << qint64(0) << "" << "Doc";
    // The name is stored as typed, while the history puts a backslash before the ## inside the
    // value, so it cannot be taken for the separator between the parts. This row leaves document 2
    // renamed, so the row above, which expects Doc, must come first.
    QTest::newRow("## escaped") << qint64(2) << changeSet(1, 0, "Doc", "a##b")
                                << "command::edit_doc hist_type=8 hist_params=0##Doc##a\\##b" << qint64(2)
                                << "8|0##Doc##a\\##b" << "a##b";
    // For attr_type 4 the entry starts with 1001 and not with the attribute number 7 that was
    // sent; the empty old value gives the four signs.
    QTest::newRow("attribute value") << qint64(13) << changeSet(4, 7, "", "v")
                                     << "command::edit_doc hist_type=8" << qint64(13) << "8|1001####v" << "Plain";
    // Document 4 takes the new name, but the entry is written for its parent, document 2, with
    // type 6 and the new name repeated as a fourth part.
    QTest::newRow("attachment renamed on its owner")
        << qint64(4) << changeSet(1, 0, "Att", "Att2") << "command::edit_doc hist_type=6" << qint64(2)
        << "6|0##Att##Att2##Att2" << "Att2";
    // A set without changes is still answered as an edit, with type 0 and no params, and adds
    // nothing to the history.
    QTest::newRow("empty set") << qint64(13) << QString() << "command::edit_doc hist_type=0 hist_params="
                               << qint64(0) << "" << "Plain";
    // The writer has mask 1 on the Shelf folder, and document 21 inherits it: enough to read, not
    // to edit.
    QTest::newRow("no write permission") << qint64(21) << changeSet(1, 0, "Shut", "X")
                                         << "command::access_denied" << qint64(0) << "" << "Shut";
    QTest::newRow("unknown document") << qint64(999) << changeSet(1, 0, "a", "b") << "command::delete_doc ids=999"
                                      << qint64(0) << "" << "";
}

void tst_EditCommandsServer::editDoc()
{
    QFETCH(qint64, docId);
    QFETCH(QString, changes);
    QFETCH(QString, answer);
    QFETCH(qint64, historyDoc);
    QFETCH(QString, history);
    QFETCH(QString, name);
    // When no entry is expected, the count of the edited document itself is watched, so that an
    // unwanted entry is noticed.
    const int before = historyCount(historyDoc ? historyDoc : docId);
    const QDomElement reply = rootOf(request(kWriter, "command::edit_doc", QStringLiteral("id=\"%1\"").arg(docId), changes));
    QStringList shown{reply.tagName()};
    // The expected answer decides which attributes are looked at: for "hist_type=8" the reply's
    // own hist_type is appended, and the joined text is compared. Attributes that are not named
    // are ignored. A missing attribute reads as an empty one, and since the answer is split at
    // spaces, the expected values cannot contain any.
    for (const QString& part : answer.split(' ').mid(1))
        shown << part.section('=', 0, 0) + '=' + reply.attribute(part.section('=', 0, 0));
    QCOMPARE(shown.join(' '), answer);
    QCOMPARE(column("name", docId), name);
    if (historyDoc) {
        // Exactly one new entry; without the count an older entry with the same text could pass
        // for it.
        QCOMPARE(historyCount(historyDoc), before + 1);
        QCOMPARE(lastHistory(historyDoc), history);
    } else {
        QCOMPARE(historyCount(docId), before);
    }
}

void tst_EditCommandsServer::editDocLinkStoresTheFinalSource()
{
    // Pointed at a link, the link takes that link's source; renamed with a
    // family other than 1, the name is stored all the same.
    const QDomElement reply = rootOf(request(kWriter, "command::edit_doc_link", "id=\"5\"",
                                             changeSet(3, 0, "Link", "Renamed") + changeSet(1, 7, "2", "6")));
    QCOMPARE(reply.tagName(), QStringLiteral("command::edit_doc_link"));
    QCOMPARE(reply.attribute("name"), QStringLiteral("Renamed"));
    QCOMPARE(reply.firstChildElement("src_info").attribute("id"), QStringLiteral("13"));
    // Link 6 was sent as the new source, but 13, the document it points to, is what is stored, so
    // links do not form chains.
    QCOMPARE(m_file.db().value("SELECT src_id FROM doc_links WHERE link_id=5").toLongLong(), 13);
    QCOMPARE(column("name", 5), QStringLiteral("Renamed"));

    // A source the user may not read stays hidden.
    QCOMPARE(ReplyShape::of(request(kWriter, "command::edit_doc_link", "id=\"5\"", changeSet(1, 7, "13", "26"))),
             QStringLiteral("command::access_denied id=26 parent_perms=1 perms=0"));
    // The source is 13 by now, so the old value 2 is stale and the change is refused, although 13
    // is also the new value asked for.
    QCOMPARE(ReplyShape::of(request(kWriter, "command::edit_doc_link", "id=\"5\"", changeSet(1, 7, "2", "13"))),
             QStringLiteral("information::error code=12 removeTab=1"));
    // Neither refusal touched the stored source.
    QCOMPARE(m_file.db().value("SELECT src_id FROM doc_links WHERE link_id=5").toLongLong(), 13);
}

void tst_EditCommandsServer::editDocVersion_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("comment");

    // The three refusals differ by code: 17 for a document that can only be read, 11 for one
    // without any access, 4 for an id that does not exist.
    QTest::newRow("read only") << kReader << qint64(21) << "information::error code=17 removeTab=1" << "first";
    QTest::newRow("no access") << kReader << qint64(26) << "information::error code=11 removeTab=1" << "first";
    QTest::newRow("unknown") << kReader << qint64(999) << "information::error code=4 removeTab=1" << "";
    // Nothing answers a comment stored: the keep-alive comes first.
    QTest::newRow("stored") << kWriter << qint64(2) << "command::is_alive" << "changed";
}

void tst_EditCommandsServer::editDocVersion()
{
    QFETCH(qint64, user);
    QFETCH(qint64, docId);
    QFETCH(QString, answer);
    QFETCH(QString, comment);
    QCOMPARE(silentRequest(user, "command::edit_doc_version",
                           QStringLiteral("id=\"%1\" version=\"1\" comment=\"changed\"").arg(docId)),
             answer);
    // A refusal leaves the keep-alive answer unread. It is taken here so that the next row on the
    // same connection starts with its own answer.
    if (answer != QLatin1String("command::is_alive"))
        QCOMPARE(ReplyShape::of(m_clients[user]->nextReply()), QStringLiteral("command::is_alive"));
    // The write is queued and answered by nothing; the keep-alive may come
    // before its batch is committed.
    QTRY_COMPARE(m_file.db()
                     .value(QStringLiteral("SELECT comment FROM doc_versions WHERE doc_id=%1 AND version=1").arg(docId))
                     .toString(),
                 comment);
}

void tst_EditCommandsServer::moves_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<QString>("answer");

    // Folder 14 lies inside 10, so the move would cut the branch off from the tree. Moving onto
    // itself and moving to an unknown target are refused with the same code.
    QTest::newRow("into its own sub-folder") << qint64(10) << qint64(14) << "information::error code=7 removeTab=1";
    QTest::newRow("onto itself") << qint64(10) << qint64(10) << "information::error code=7 removeTab=1";
    QTest::newRow("unknown target") << qint64(10) << qint64(999) << "information::error code=7 removeTab=1";
    // Here the target is at fault: document 2 is under full control, but the writer can only read
    // folder 20. The answer names the target, with parent_perms=0 because it has its own
    // permissions.
    QTest::newRow("target not writable") << qint64(2) << qint64(20)
                                         << "command::access_denied id=20 parent_perms=0 perms=1";
    // Now the document itself is at fault: the target is writable, but moving 21 away takes full
    // access to it and the writer has mask 1. The answer names the document.
    QTest::newRow("no full access") << qint64(21) << qint64(11) << "command::access_denied id=21 parent_perms=1 perms=1";
    QTest::newRow("unknown document") << qint64(999) << qint64(11) << "information::error code=4 removeTab=1";
}

void tst_EditCommandsServer::moves()
{
    QFETCH(qint64, docId);
    QFETCH(qint64, target);
    QFETCH(QString, answer);
    // Read before the request and compared afterwards; for the unknown document both are empty.
    const QString parent = column("parent_id", docId);
    QCOMPARE(ReplyShape::of(request(kWriter, "command::replace_doc",
                                    QStringLiteral("id=\"%1\" parent_id=\"%2\" name=\"x\"").arg(docId).arg(target))),
             answer);
    QCOMPARE(column("parent_id", docId), parent);
}

void tst_EditCommandsServer::moveRowCounts()
{
    // An estimate takes its rows from the old chain to the new one; the
    // common ancestor keeps its count.
    const QDomElement moved = rootOf(request(kWriter, "command::replace_doc", "id=\"12\" parent_id=\"11\" name=\"x\""));
    // A move is answered as if the document had just been created, with its new path.
    QCOMPARE(moved.tagName(), QStringLiteral("command::create_doc"));
    QCOMPARE(moved.attribute("path"), QStringLiteral("Work/B/Est"));
    // Five rows leave folder 10 (5 to 0) and arrive in 11 (0 to 5). Folder 1 is above both, so it
    // loses and regains them and stays at 5.
    QCOMPARE(m_file.db().rows("SELECT id, rows FROM documents WHERE id IN (1, 10, 11, 12) ORDER BY id"),
             QStringList({"1|5", "10|0", "11|5", "12|5"}));

    // A document of kind 1 leaves the counts alone.
    QCOMPARE(ReplyShape::of(request(kWriter, "command::replace_doc", "id=\"13\" parent_id=\"11\" name=\"x\""))
                 .section(' ', 0, 0),
             QStringLiteral("command::create_doc"));
    // Document 13 has 3 rows of its own, yet folder 11 stays at 5 and does not become 8.
    QCOMPARE(m_file.db().rows("SELECT id, rows FROM documents WHERE id IN (1, 10, 11) ORDER BY id"),
             QStringList({"1|5", "10|0", "11|5"}));
}

// The row that really deletes comes last, because the refused ones before it expect documents 30,
// 31 and 32 to be still there.
void tst_EditCommandsServer::deletions_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QList<qint64>>("gone");
    QTest::addColumn<QList<qint64>>("kept");

    // Every id is checked before anything goes.
    QTest::newRow("empty part") << "30;;51" << "command::delete_doc ids=0" << QList<qint64>()
                                << QList<qint64>{30, 31, 32, 51};
    // The request names folder 40, the answer its child 41. The mask is 7, so it is the status of
    // the child and not a missing permission that blocks the deletion.
    QTest::newRow("protected status below") << "40" << "command::access_denied id=41 parent_perms=1 perms=7"
                                            << QList<qint64>() << QList<qint64>{40, 41};
    // Deleting folder 50 would take document 51 and with it the link 52, which lies in the Shelf
    // folder where the writer can only read. The folder is therefore kept as well.
    QTest::newRow("link not under full control") << "50" << "information::error code=9 removeTab=1"
                                                  << QList<qint64>() << QList<qint64>{50, 51, 52};
    // Folder 30 could be deleted on its own and stands first, but the refusal of 21 must keep it.
    QTest::newRow("later id refused") << "30;21" << "command::access_denied id=21 parent_perms=1 perms=1"
                                      << QList<qint64>() << QList<qint64>{30, 31, 32};
    // The folder's descendants, the folder, then the links into it.
    QTest::newRow("folder with a link into it") << "30" << "command::delete_doc ids=31;30;32"
                                                << QList<qint64>{30, 31, 32} << QList<qint64>{1};
}

void tst_EditCommandsServer::deletions()
{
    QFETCH(QString, ids);
    QFETCH(QString, answer);
    QFETCH(QList<qint64>, gone);
    QFETCH(QList<qint64>, kept);
    // The counts are read straight after the answer without waiting, so the deletion has to be in
    // the file by the time the server replies.
    QCOMPARE(ReplyShape::of(request(kWriter, "command::delete_doc", QStringLiteral("id=\"%1\"").arg(ids))), answer);
    for (qint64 id : gone)
        QCOMPARE(m_file.db().value(QStringLiteral("SELECT count(*) FROM documents WHERE id=%1").arg(id)).toInt(), 0);
    for (qint64 id : kept)
        QCOMPARE(m_file.db().value(QStringLiteral("SELECT count(*) FROM documents WHERE id=%1").arg(id)).toInt(), 1);
}

// Each change is recorded as user, old mask and new mask, with -1 for no entry: 114 goes from 7 to
// 1, and 112 is new with 3. The access history holds the same list behind a leading 1 and may be
// written after the answer, so it is polled.
void tst_EditCommandsServer::permissionsRecordEachChange()
{
    const QString children = QStringLiteral("<permission user_id=\"114\" mask=\"1\"/><permission user_id=\"112\" mask=\"3\"/>");
    QCOMPARE(ReplyShape::of(request(kAdmin, "command::set_doc_permissions", "id=\"60\" parent_permissions=\"0\"",
                                    children)),
             QStringLiteral("command::set_doc_permissions doc_id=60 mask=7 parent_perm=0"));
    QCOMPARE(lastHistory(60), QStringLiteral("9|114##7##1##112##-1##3"));
    QCOMPARE(m_file.db().rows("SELECT user_id, perm_mask FROM doc_permissions WHERE doc_id=60 ORDER BY user_id"),
             QStringList({"112|3", "114|1"}));
    QTRY_COMPARE(m_file.db().rows("SELECT full_name, add_info FROM access_history WHERE event_type=16"),
                 QStringList({"Work/Perm|1##114##7##1##112##-1##3"}));

    // Switched to inherit: type 10, the own entries gone.
    QCOMPARE(ReplyShape::of(request(kAdmin, "command::set_doc_permissions", "id=\"60\" parent_permissions=\"1\"")),
             QStringLiteral("command::set_doc_permissions doc_id=60 mask=7 parent_perm=1"));
    // Going back to inherited permissions is recorded without params, although the entries of 112
    // and 114 are deleted by it.
    QCOMPARE(lastHistory(60), QStringLiteral("10|NULL"));
    QCOMPARE(m_file.db().value("SELECT count(*) FROM doc_permissions WHERE doc_id=60").toInt(), 0);
    QCOMPARE(column("parent_perm", 60), QStringLiteral("1"));

    // Without full access nothing is stored.
    const int before = historyCount(2);
    // The reader may write in document 2 (mask 3), but setting permissions takes full access.
    QCOMPARE(ReplyShape::of(request(kReader, "command::set_doc_permissions", "id=\"2\" parent_permissions=\"0\"")),
             QStringLiteral("command::access_denied id=2 parent_perms=1 perms=3"));
    QCOMPARE(historyCount(2), before);
}

// Each part is user, old mask, new mask and change types, with -1 for no subscription. User 112
// goes from -1 to 3 and user 110 from 2 to -1; for 110 the types are recorded as 32767, not as the
// 5 stored before. User 114 is sent with the stored values and so does not appear.
void tst_EditCommandsServer::subscriptionsRecordQuadruples()
{
    // 114 unchanged, 112 new, 110 dropped.
    const QString children = QStringLiteral("<subscribe user_id=\"112\" mask_subscribe=\"3\" mask_types_changes=\"32767\"/>"
                                            "<subscribe user_id=\"114\" mask_subscribe=\"1\" mask_types_changes=\"100\"/>");
    QCOMPARE(silentRequest(kWriter, "command::set_doc_subscribe", "id=\"2\"", children),
             QStringLiteral("command::is_alive"));
    // A successful request answers nothing, so there is no reply to say when the write is done and
    // the entry is polled. The table is read only once the entry is there.
    QTRY_COMPARE(lastHistory(2), QStringLiteral("17|112##-1##3##32767##110##2##-1##32767"));
    QCOMPARE(m_file.db().rows("SELECT id_user, mask_subscribe, mask_types_changes FROM subscribe WHERE id_doc=2 "
                              "ORDER BY id_user"),
             QStringList({"112|3|32767", "114|1|100"}));

    // Only who may read the document may set who follows it.
    QCOMPARE(ReplyShape::of(request(kReader, "command::set_doc_subscribe", "id=\"26\"")),
             QStringLiteral("command::access_denied id=26 parent_perms=1 perms=0"));
}

void tst_EditCommandsServer::changePassword_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("stored");

    // The result is -1 for a wrong old password, -2 for missing write permission or an unknown
    // document, and 0 when the password was changed. This row has to run before the last one,
    // which replaces the password of document 13.
    QTest::newRow("wrong old password") << kWriter << qint64(13) << "bad" << "new" << -1 << md5("old");
    QTest::newRow("read only") << kReader << qint64(21) << "old" << "new" << -2 << md5("old");
    QTest::newRow("unknown document") << kWriter << qint64(999) << "old" << "new" << -2 << "";
    // The document has a password and the administrator sends an empty old one, which is accepted.
    // An empty new password is stored as an empty string and not as its hash, so the column is
    // really cleared.
    QTest::newRow("administrator without the old one") << kAdmin << qint64(22) << "" << "" << 0 << "";
    QTest::newRow("changed") << kWriter << qint64(13) << "old" << "new" << 0 << md5("new");
}

void tst_EditCommandsServer::changePassword()
{
    QFETCH(qint64, user);
    QFETCH(qint64, docId);
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(int, result);
    QFETCH(QString, stored);
    QCOMPARE(ReplyShape::of(request(user, "command::change_password",
                                    QStringLiteral("id=\"%1\" old_password=\"%2\" new_password=\"%3\"")
                                        .arg(docId)
                                        .arg(oldPassword, newPassword))),
             QStringLiteral("command::change_password_result id=%1 result=%2").arg(docId).arg(result));
    // Checked after refusals too: the stored hash must then be the one from the setup.
    QCOMPARE(column("password", docId), stored);
}

void tst_EditCommandsServer::constructionEdits_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("answer");
    // An empty string means that no entry may be added, whereas 8|NULL is an entry of type 8 that
    // has no params.
    QTest::addColumn<QString>("history"); // type|params of the newest entry
    QTest::addColumn<QString>("stored");  // a query and the row it gives
    QTest::addColumn<QString>("row");

    // A building's name proves no old value, a plan's does.
    QTest::newRow("stale building name passes")
        << "command::edit_building" << qint64(70) << changeSet(1, 0, "Wrong", "Site2") << "command::edit_building"
        << "8|0##Wrong##Site2" << "SELECT name FROM documents WHERE id=70" << "Site2";
    // The same change as for the building above, but here the wrong old name is compared with the
    // stored one: the edit is refused, the name stays Plan and no entry is written.
    QTest::newRow("stale plan name refused")
        << "command::edit_plan" << qint64(71) << changeSet(1, 0, "Wrong", "X") << "information::error" << ""
        << "SELECT name FROM documents WHERE id=71" << "Plan";
    // The activity flag leaves no triple.
    QTest::newRow("building activity") << "command::edit_building" << qint64(70) << changeSet(1, 12, "1", "0")
                                       << "command::edit_building" << "8|NULL"
                                       << "SELECT is_active, region FROM buildings_data WHERE doc_id=70" << "0|North";
    // Plan dates reach plans_data only: no triple.
    QTest::newRow("plan date") << "command::edit_plan" << qint64(71) << changeSet(1, 31, "", "20250101")
                               << "command::edit_plan" << "8|NULL"
                               << "SELECT finish_date_plan, header FROM plans_data WHERE doc_id=71" << "20250101|Head";
    // As with document names, the header is stored as typed, and only the history entry carries
    // the backslash before ##.
    QTest::newRow("plan header escaped") << "command::edit_plan" << qint64(71) << changeSet(1, 22, "", "a##b")
                                         << "command::edit_plan" << "8|22####a\\##b"
                                         << "SELECT header FROM plans_data WHERE doc_id=71" << "a##b";
}

void tst_EditCommandsServer::constructionEdits()
{
    QFETCH(QString, root);
    QFETCH(qint64, docId);
    QFETCH(QString, changes);
    QFETCH(QString, answer);
    QFETCH(QString, history);
    QFETCH(QString, stored);
    QFETCH(QString, row);
    const int before = historyCount(docId);
    QCOMPARE(rootOf(request(kWriter, root, QStringLiteral("id=\"%1\"").arg(docId), changes)).tagName(), answer);
    if (history.isEmpty()) {
        QCOMPARE(historyCount(docId), before);
    } else {
        QCOMPARE(historyCount(docId), before + 1);
        QCOMPARE(lastHistory(docId), history);
    }
    // The query comes from the data row, since the changed value may be in documents,
    // buildings_data or plans_data. It runs without waiting, so the write must be finished when
    // the answer arrives.
    QCOMPARE(m_file.db().rows(stored).value(0), row);
}

// Version 65537 would wrap to version 1 in 16 bits, and a time beyond 32
// bits to a negative one: neither may touch the row of version 1.
void tst_EditCommandsServer::trackingDropsValuesThatDoNotFit()
{
    const QString time = "SELECT time_checking FROM user_activity WHERE id=2";
    // Read from the table and not given as a number, because
    // trackingCountsOnlyRowsThatTookTheTime() is declared earlier and has already raised the time.
    const int before = m_file.db().value(time).toInt();
    // In 16 bits 65537 becomes 65537 - 65536 = 1, and in 32 bits 4294967291 becomes 4294967291 -
    // 4294967296 = -5. The first entry would then add 5 to version 1 and the second would take 5
    // away. They would cancel each other out in the sum, so the answer is compared as well.
    const QString entries = QStringLiteral("<track_info id=\"2\" version=\"65537\" id_folder=\"2\" id_status=\"0\" "
                                           "time_checking=\"5\"/>"
                                           "<track_info id=\"2\" version=\"1\" id_folder=\"2\" id_status=\"0\" "
                                           "time_checking=\"4294967291\"/>");
    // The answer is the bare root: entries that do not fit are left out altogether, not reported
    // as canceled.
    QCOMPARE(ReplyShape::lines(request(kWriter, "command::send_tracking_key", QString(), entries)),
             QStringList{"command::tracking_doc_info"});
    QCOMPARE(m_file.db().value(time).toInt(), before);
}

void tst_EditCommandsServer::trackingCountsOnlyRowsThatTookTheTime()
{
    // The two entries differ only in the version. The setup has a user_activity row for version 1
    // of document 2 and none for version 9, so the second is reported as canceled.
    const QString entries = QStringLiteral("<track_info id=\"2\" version=\"1\" id_folder=\"2\" id_status=\"0\" "
                                           "time_checking=\"5\"/>"
                                           "<track_info id=\"2\" version=\"9\" id_folder=\"2\" id_status=\"0\" "
                                           "time_checking=\"5\"/>");
    QCOMPARE(ReplyShape::lines(request(kWriter, "command::send_tracking_key", QString(), entries)),
             QStringList({"command::tracking_doc_info",
                          "  track_info id=2 id_folder=2 id_status=0 result=tracking_updated version=1",
                          "  track_info id=2 id_folder=2 id_status=0 result=tracking_canceled version=9"}));
    // The setup stored 10 and only the first entry counts: 10 + 5 = 15, not 20.
    QCOMPARE(m_file.db().value("SELECT time_checking FROM user_activity WHERE id=2").toInt(), 15);
    // Not the checker: nothing counted.
    QCOMPARE(ReplyShape::lines(request(kReader, "command::send_tracking_key", QString(), entries)).value(1),
             QStringLiteral("  track_info id=2 id_folder=2 id_status=0 result=tracking_canceled version=1"));
    QCOMPARE(m_file.db().value("SELECT time_checking FROM user_activity WHERE id=2").toInt(), 15);
}

void tst_EditCommandsServer::notificationSettingsReachTheUsersTable()
{
    // The second id is not a number but a piece of a condition. The answer repeats it unchanged;
    // pasted into a statement as text, it would match the subscriptions of other users too.
    QCOMPARE(ReplyShape::lines(request(kReader, "command::save_notification_settings", "email=\"new@example.com\"",
                                       "<unchecked_id id=\"2\"/><unchecked_id id=\"2) OR (1=1\"/>")),
             QStringList({"command::notification_status_off", "  item id=2", "  item id=2) OR (1=1"}));
    QCOMPARE(m_file.db().value("SELECT email FROM users WHERE id=114").toString(), QStringLiteral("new@example.com"));
    // Only the reader's own subscription is gone. That 112 is present and 110 is not comes from
    // subscriptionsRecordQuadruples(), which must have run before.
    QCOMPARE(m_file.db().rows("SELECT id_user FROM subscribe WHERE id_doc=2 ORDER BY id_user"), QStringList({"112"}));
    // Asks the server as well, so that the new address is seen in what it reports and not just in
    // the table.
    QCOMPARE(ReplyShape::lines(request(kReader, "command::show_notification_settings", QString())).value(0),
             QStringLiteral("command::show_notification_settings email=new@example.com"));
}

QTEST_GUILESS_MAIN(tst_EditCommandsServer)
#include "tst_editcommandsserver.moc"
