// Folders, links, buildings and contracts added over the real server's
// command port by users of different permissions, with what the storage
// file and the access journal hold once the answer has come.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDeadlineTimer>
#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// One password for the three users: writeData stores its md5 and login sends it, so both sides
// must keep using this constant.
const QString kPassword = QStringLiteral("Пароль-1");
// These ids also stand as plain numbers in the SQL of writeData and in expected journal rows such
// as "7|110|Work/barrier|...", so a change here has to be repeated there.
const qint64 kAdmin = 110;  // right 0
const qint64 kWriter = 112; // writes in "Work", reads "Secret"
const qint64 kReader = 114; // writes in "Work", reads "Shelf", nothing in "Secret"

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// The tree: 1 "Work" and 3 "Secret" and 7 "Shelf" at the top, with their own
// permissions; 2 "Doc" in Work, 4 "Plan" in Secret; links 5 (to 2) and 6 (to
// 4) in Work. Everybody reads the top of the tree, and only that; what a
// user makes in Work is under his full control.
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // A role mask is a text of 64 flags, one character to a right. Setting character 0 grants
    // right 0 alone, and role 1 gets this mask below.
    QString admin(64, '0');
    admin[0] = '1';
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    // Seeded rows belong to owner 0, none of the test users, so an access of 7 in an answer cannot
    // come from one of these rows by ownership. Names go between the quotes unescaped and must
    // hold no apostrophe.
    const QString document = QStringLiteral("INSERT INTO documents (id, parent_id, type, name, name_lower, owner, "
                                            "parent_perm, status) VALUES (%1, %2, %3, '%4', '%5', 0, %6, 0)");
    // Fills the template: row(2, 1, 1, "Doc", true) gives VALUES (2, 1, 1, 'Doc', 'doc', 0, 1, 0).
    // The last flag but one is parent_perm, 1 where the permissions come from the parent and 0
    // where the item has entries of its own.
    const auto row = [&](int id, int parent, int type, const QString& name, bool inherits) {
        return document.arg(id).arg(parent).arg(type).arg(name, name.toLower()).arg(inherits ? 1 : 0);
    };
    // The documents table is not emptied, so ids 1 to 7 must be free in it. Permission entries
    // read (document, user, mask), with -1 for the top of the tree or for everybody. The chain
    // stops at the first failure, and company 100 comes before the users placed under it.
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "DELETE FROM doc_permissions", "DELETE FROM access_history",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                       row(1, -1, 0, "Work", false), row(2, 1, 1, "Doc", true), row(3, -1, 0, "Secret", false),
                       row(4, 3, 1, "Plan", true), row(5, 1, 10, "DocLink", true), row(6, 1, 10, "PlanLink", true),
                       row(7, -1, 0, "Shelf", false),
                       "INSERT INTO doc_links (link_id, src_id) VALUES (5, 2)",
                       "INSERT INTO doc_links (link_id, src_id) VALUES (6, 4)",
                       "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES "
                       "(-1, -1, 1), (-1, 0, 7), (1, 0, 7), (1, 112, 3), (1, 114, 3), (3, 112, 1), (7, 114, 1)"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kAdmin, 100, User, "Admin", user)
           && addEntry(db, kWriter, 100, User, "Writer", user) && addEntry(db, kReader, 100, User, "Reader", user)
           && addUserRole(db, kAdmin, 1);
}

// Namespace processing is off so that a tag such as "command::create_folder" stays one name. A
// reply that is not XML gives a null element with an empty tag and empty attributes, so the
// caller's comparison fails instead of crashing.
QDomElement rootOf(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply, false);
    return document.documentElement();
}

// The answer's attributes named, as "name=value" joined with blanks.
QString attributesOf(const QDomElement& element, const QStringList& names)
{
    // The order is that of the names asked for, not that of the reply. A missing attribute shows
    // as "name=" with nothing after it, just like an empty one.
    QStringList values;
    for (const QString& name : names)
        values << name + '=' + element.attribute(name);
    return values.join(' ');
}

QString session(const QString& sessionId)
{
    return QStringLiteral("session_id=\"%1\"").arg(sessionId);
}

} // namespace

// Qt Test runs the slots in the order declared, and all of them share one server, one storage file
// and one journal mark. Items made by a test stay in the tree for the later ones, so each test
// reads the journal to its end and the next starts with no rows left over.
class tst_CreateCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void folders_data();
    void folders();
    void refusals_data();
    void refusals();
    void linksNameTheFinalSource_data();
    void linksNameTheFinalSource();
    void constructionObjects();
    void refusedWriteLeavesNothing_data();
    void refusedWriteLeavesNothing();
    void rootMaskDecidesFolders();

private:
    // Builds <root session attributes>children</root> and returns the reply. The attributes and
    // children must already be valid XML. The user must be one logged in by initTestCase, because
    // the map gives a null client for another id. All four texts are filled in by a single arg
    // call, so a percent sign inside one is not taken for a placeholder.
    QString request(qint64 user, const QString& root, const QString& attributes, const QString& children = QString())
    {
        return m_clients[user]->request(
            QStringLiteral("<%1 %2 %3>%4</%1>").arg(root, session(m_sessions[user]), attributes, children));
    }
    // The rows of users' events written since the last call (the server's
    // own error lines left out). A folder made first
    // journals last: once its row is there, everything asked before it has
    // reached the journal.
    QStringList newJournalRows()
    {
        // The barrier is a real folder and stays in Work, adding one row to documents at each
        // call. Callers that compare documentCount must therefore do so before they call this
        // method.
        const QString barrier = rootOf(request(kAdmin, "command::create_folder", "parent_id=\"1\" name=\"barrier\""))
                                    .attribute("id");
        const QString rows = QStringLiteral("SELECT event_type, user_id, full_name, add_info FROM access_history "
                                            "WHERE id > %1 AND event_type <> 11 ORDER BY id")
                                 .arg(m_seenJournalRow);
        // Every barrier has the same name and path, so only the id tells this one from the earlier
        // ones: folder 20 is awaited as "7|110|Work/barrier|20##0".
        const QString barrierRow = QStringLiteral("7|110|Work/barrier|%1##0").arg(barrier);
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        QStringList found = m_file.db().rows(rows);
        while (!found.contains(barrierRow)) {
            // This method cannot fail the test itself, so it returns the message as its only row;
            // a caller comparing the rows then fails and prints it. The mark stays where it was.
            if (deadline.hasExpired())
                return {QStringLiteral("no journal row for the barrier ") + barrierRow};
            // Waiting this way keeps the event loop running between two looks at the file.
            QTest::qWait(10);
            found = m_file.db().rows(rows);
        }
        // The mark moves past the highest id of the whole table, so the barrier's own row and the
        // rows of type 11 left out above are behind it too.
        m_seenJournalRow = m_file.db().value("SELECT max(id) FROM access_history").toLongLong();
        found.removeOne(barrierRow);
        return found;
    }
    // Counts the whole table, so it also notices a row stored under an unexpected parent or type.
    int documentCount() { return m_file.db().value("SELECT count(*) FROM documents").toInt(); }

    // Declared ahead of the server and the clients, so it is destroyed after them.
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // Clients and sessions are keyed by the same user id; request takes one from each, so a
    // session is used on the connection that opened it.
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
    // Highest access_history id already reported. Starting at 0, the first call of newJournalRows
    // takes in everything written so far.
    qint64 m_seenJournalRow = 0;
};

// The data must be in the file before the server starts, since the server loads its caches from
// it, and the logins need a running server. The checks end the method at the first failure.
void tst_CreateCommandsServer::initTestCase()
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
        // Each user gets a connection of his own, kept open for the whole run.
        auto client = std::make_shared<CommandClient>();
        m_clients[it.key()] = client;
        // Logins are refused while the caches load.
        m_sessions[it.key()] =
            SessionUsers::logInOn(*client, m_ports.cmd, login(it.value()), ServerProcess::kWaitMs);
        QVERIFY(!m_sessions[it.key()].isEmpty());
    }
    // The result is dropped on purpose: the call only moves the mark past whatever startup and the
    // logins have journalled.
    newJournalRows();
}

// Qt Test calls this even when initTestCase has failed, so the server may not exist yet. The
// clients are let go before the server is stopped, and its exit code of 0 is part of the test.
void tst_CreateCommandsServer::cleanupTestCase()
{
    m_clients.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// A type of 24 or 0 is kept, a missing or unreadable one becomes 0, and the number 5 becomes -1.
// The tail is what follows the new id in the journal's add_info: the type, then the description if
// one was sent. Only the administrator can make the folder at the top, where everybody's mask is
// just 1.
void tst_CreateCommandsServer::folders_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("addInfoTail");

    QTest::newRow("holder at the top") << kAdmin << "parent_id=\"-1\" type=\"24\" name=\"Top\"" << 24 << "Top"
                                       << "##24";
    QTest::newRow("folder") << kWriter << "parent_id=\"1\" type=\"0\" name=\"Plain\" desc=\"Описание\"" << 0
                            << "Work/Plain"
                            << "##0##Описание";
    QTest::newRow("no type") << kWriter << "parent_id=\"1\" name=\"Untyped\"" << 0 << "Work/Untyped"
                             << "##0";
    QTest::newRow("type not a number") << kWriter << "parent_id=\"1\" type=\"x\" name=\"Odd\"" << 0 << "Work/Odd"
                                       << "##0";
    // The unset kind: 255 in the record's eight bits.
    QTest::newRow("other type") << kReader << "parent_id=\"1\" type=\"5\" name=\"Plan\"" << -1 << "Work/Plan"
                                << "##-1";
}

void tst_CreateCommandsServer::folders()
{
    QFETCH(qint64, user);
    QFETCH(QString, attributes);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(QString, addInfoTail);

    const QDomElement answer =
        rootOf(request(user, "command::create_folder", attributes, "<attr_value attr_id=\"3\" value=\"v\"/>"));
    QCOMPARE(answer.tagName(), QString("command::create_folder"));
    const QString id = answer.attribute("id");
    // A new folder starts with all indicators at zero; the same text is expected in the answer and
    // in the stored column.
    const QString indicators = "0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00";
    QCOMPARE(attributesOf(answer, {"type", "path", "owner_id", "responsible_id", "smeta_indicators", "access"}),
             QStringLiteral("type=%1 path=%2 owner_id=%3 responsible_id=%3 smeta_indicators=%4 access=7")
                 .arg(type)
                 .arg(path)
                 .arg(user)
                 .arg(indicators));
    // The last column is a comparison, 1 when the creation and change dates are equal. The 1 after
    // the two user ids is parent_perm: the new folder takes its permissions from its parent, even
    // at the top.
    QCOMPARE(m_file.db().rows("SELECT type, owner, responsible_id, parent_perm, smeta_indicators, "
                              "info_widgets_state, date = date_changed FROM documents WHERE id = "
                              + id),
             QStringList(QStringLiteral("%1|%2|%2|1|%3|1111|1").arg(type).arg(user).arg(indicators)));
    QCOMPARE(m_file.db().rows("SELECT attr_id, value FROM doc_attr_values WHERE doc_id = " + id), QStringList("3|v"));
    // For "Plain" stored as id 12 the row would be "7|112|Work/Plain|12##0##Описание". Exactly one
    // row is allowed for each folder.
    QCOMPARE(newJournalRows(), QStringList(QStringLiteral("7|%1|%2|%3%4").arg(user).arg(path, id, addInfoTail)));
}

void tst_CreateCommandsServer::refusals_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("answer");

    // The three values are the item that stopped the request, whether it inherits its permissions,
    // and the user's mask on it. Shelf, with its own entries and read by the reader, gives id=7
    // parent_perms=0 perms=1. An id not in the tree gives perms=-1, and a missing parent_id counts
    // as 0.
    const QString denied = "command::access_denied id=%1 parent_perms=%2 perms=%3";
    QTest::newRow("folder in the top") << kWriter << "command::create_folder" << "parent_id=\"-1\" name=\"f\""
                                       << denied.arg(-1).arg(1).arg(1);
    QTest::newRow("folder in a read-only folder") << kReader << "command::create_folder"
                                                  << "parent_id=\"7\" name=\"f\"" << denied.arg(7).arg(0).arg(1);
    QTest::newRow("folder in no folder") << kAdmin << "command::create_folder" << "parent_id=\"999\" name=\"f\""
                                         << denied.arg(999).arg(1).arg(-1);
    QTest::newRow("folder without parent") << kAdmin << "command::create_folder" << "name=\"f\""
                                           << denied.arg(0).arg(1).arg(-1);
    QTest::newRow("building in the top") << kWriter << "command::create_building" << "parent_id=\"-1\" name=\"b\""
                                         << denied.arg(-1).arg(1).arg(1);
    QTest::newRow("contract in a read-only folder") << kWriter << "command::create_contract"
                                                    << "parent_id=\"3\" name=\"c\"" << denied.arg(3).arg(0).arg(1);
    QTest::newRow("link in a read-only folder") << kReader << "command::create_doc_link"
                                                << "parent_id=\"7\" src_id=\"2\" name=\"l\""
                                                << denied.arg(7).arg(0).arg(1);
    QTest::newRow("link in the top") << kWriter << "command::create_doc_link"
                                     << "parent_id=\"-1\" src_id=\"2\" name=\"l\"" << denied.arg(-1).arg(1).arg(1);
    // Here the parent allows writing and the source is what stops the link, so the answer names 4.
    // Plan inherits from Secret, where the reader has no entry, hence parent_perms=1 and perms=0.
    QTest::newRow("link to a source not read") << kReader << "command::create_doc_link"
                                               << "parent_id=\"1\" src_id=\"4\" name=\"l\""
                                               << denied.arg(4).arg(1).arg(0);
    // Link 6 lies in Work, where the reader may go, but the check is made on the document it leads
    // to: the answer names 4, not 6.
    QTest::newRow("link through a link to a source not read")
        << kReader << "command::create_doc_link" << "parent_id=\"1\" src_id=\"6\" name=\"l\""
        << denied.arg(4).arg(1).arg(0);
    // An unknown source is answered with an error, while an unknown parent, as in the next row, is
    // answered as denied access.
    QTest::newRow("link to no source") << kAdmin << "command::create_doc_link"
                                       << "parent_id=\"1\" src_id=\"999\" name=\"l\""
                                       << "information::error code=4 removeTab=1";
    QTest::newRow("link in no folder") << kAdmin << "command::create_doc_link"
                                       << "parent_id=\"999\" src_id=\"2\" name=\"l\"" << denied.arg(999).arg(1).arg(-1);
}

// A refusal is the only answer, and nothing is stored or journalled.
void tst_CreateCommandsServer::refusals()
{
    QFETCH(qint64, user);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, answer);

    // Taken before the request and compared before newJournalRows, whose barrier folder would
    // raise the count by one.
    const int before = documentCount();
    QCOMPARE(ReplyShape::of(request(user, root, attributes)), answer);
    QCOMPARE(documentCount(), before);
    QCOMPARE(newJournalRows(), QStringList());
}

// The writer has mask 1 on Plan through Secret, and the third row shows that reading a source is
// enough to link to it.
void tst_CreateCommandsServer::linksNameTheFinalSource_data()
{
    QTest::addColumn<qint64>("source");
    QTest::addColumn<qint64>("finalSource");

    QTest::newRow("document") << qint64(2) << qint64(2);
    QTest::newRow("link") << qint64(5) << qint64(2);
    QTest::newRow("link to a read-only source") << qint64(6) << qint64(4);
}

void tst_CreateCommandsServer::linksNameTheFinalSource()
{
    QFETCH(qint64, source);
    QFETCH(qint64, finalSource);

    // The source id in the name keeps the three links apart, as they all go into the same folder.
    const QString name = QStringLiteral("link to %1").arg(source);
    const QDomElement answer = rootOf(request(
        kWriter, "command::create_doc_link", QStringLiteral("parent_id=\"1\" src_id=\"%1\" name=\"%2\"").arg(source).arg(name)));
    // A link is answered as a new document, so the tag differs from the one in the request.
    QCOMPARE(answer.tagName(), QString("command::create_doc"));
    const QString id = answer.attribute("id");
    QCOMPARE(attributesOf(answer, {"doc_agree_id", "type", "path", "owner_id", "access"}),
             QStringLiteral("doc_agree_id=0 type=10 path=Work/%1 owner_id=112 access=7").arg(name));
    const QDomElement sourcePart = answer.firstChildElement("src_info");
    QCOMPARE(sourcePart.attribute("id").toLongLong(), finalSource);
    // The access in src_info is the user's mask on the source: 1 for Plan, under Secret, and 3 for
    // Doc, under Work. The link itself has 7 because the user made it.
    QCOMPARE(sourcePart.attribute("access"), QString(finalSource == 4 ? "1" : "3"));
    // What is stored is the end of the chain: asking for source 5 must leave src_id 2. The join
    // gives no row at all if the doc_links part is missing, so that fails too.
    QCOMPARE(m_file.db().rows("SELECT d.type, d.parent_id, d.owner, l.src_id FROM documents d JOIN doc_links l "
                              "ON l.link_id = d.id WHERE d.id = "
                              + id),
             QStringList(QStringLiteral("10|1|112|%1").arg(finalSource)));
    QCOMPARE(newJournalRows(), QStringList());
}

// A building carries its building part and is journalled; a contract is not.
void tst_CreateCommandsServer::constructionObjects()
{
    // All the fields are sent at once, obj_id coming back as code. The designers value is expected
    // neither in the answer, where it is empty, nor in the table, where it is NULL.
    const QDomElement building = rootOf(request(
        kWriter, "command::create_building",
        "parent_id=\"1\" name=\"Дом\" obj_id=\"B-1\" desc=\"d\" region=\"r\" adress=\"a\" start=\"2020\" "
        "finish=\"2024\" our_org=\"o\" investor=\"i\" customer=\"c\" techNadzor=\"t\" contractors=\"k\" "
        "designers=\"ignored\""));
    QCOMPARE(building.tagName(), QString("command::create_building"));
    const QString buildingId = building.attribute("id");
    QCOMPARE(attributesOf(building, {"type", "path", "code", "owner_id", "responsible_id", "access", "designers"}),
             QString("type=30 path=Work/Дом code=B-1 owner_id=112 responsible_id=112 access=7 designers="));
    QCOMPARE(m_file.db().rows("SELECT region, adress, year_start, year_finish, our_org, investor, customer, "
                              "technadzor, contractors, designers FROM buildings_data WHERE doc_id = "
                              + buildingId),
             QStringList("r|a|2020|2024|o|i|c|t|k|NULL"));
    // A building is journalled as event 20 with an empty add_info, hence the bar at the end of the
    // row.
    QCOMPARE(newJournalRows(), QStringList("20|112|Work/Дом|"));

    // Without years the building has none.
    const QString bare = rootOf(request(kWriter, "command::create_building", "parent_id=\"1\" name=\"Bare\""))
                             .attribute("id");
    // NULL and an empty text both come out as nothing, leaving only the bar; a year stored as 0
    // would show and fail the comparison.
    QCOMPARE(m_file.db().rows("SELECT coalesce(year_start, '') || '|' || coalesce(year_finish, '') "
                              "FROM buildings_data WHERE doc_id = " + bare),
             QStringList("|"));
    QCOMPARE(newJournalRows(), QStringList("20|112|Work/Bare|"));

    const QDomElement contract = rootOf(
        request(kWriter, "command::create_contract", "parent_id=\"1\" name=\"Договор\" obj_id=\"C-1\" desc=\"d\""));
    QCOMPARE(contract.tagName(), QString("command::create_contract"));
    QCOMPARE(attributesOf(contract, {"type", "path", "code", "owner_id", "responsible_id", "access"}),
             QString("type=31 path=Work/Договор code=C-1 owner_id=112 responsible_id=112 access=7"));
    // desc is an SQL keyword and has to be quoted to be read as a column.
    QCOMPARE(m_file.db().rows("SELECT type, name, code, \"desc\" FROM documents WHERE id = " + contract.attribute("id")),
             QStringList("31|Договор|C-1|d"));
    QCOMPARE(newJournalRows(), QStringList());
}

// The table is the one that will refuse the insert, and the kind is the type passed to the name
// check afterwards. For the link and the building the refusal comes from a second table, so the
// unchanged document count also shows that no half of the item stayed in documents.
void tst_CreateCommandsServer::refusedWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("kind");

    QTest::newRow("folder") << "documents" << "command::create_folder" << "parent_id=\"1\" name=\"Lost\"" << 0;
    QTest::newRow("link") << "doc_links" << "command::create_doc_link" << "parent_id=\"1\" src_id=\"2\" name=\"Lost\""
                          << 10;
    QTest::newRow("building") << "buildings_data" << "command::create_building" << "parent_id=\"1\" name=\"Lost\""
                              << 30;
    QTest::newRow("contract") << "documents" << "command::create_contract" << "parent_id=\"1\" name=\"Lost\"" << 31;
}

// The store refuses the write: the answer says so, and neither the file,
// the journal nor the tree the clients see keeps the new item.
void tst_CreateCommandsServer::refusedWriteLeavesNothing()
{
    QFETCH(QString, table);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(int, kind);

    const int before = documentCount();
    // The trigger becomes part of the schema in the file, so it also holds for the server's
    // connection, and RAISE(ABORT) makes the server's insert fail with an error.
    QVERIFY(m_file.db().exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END").arg(table)));
    const QString answer = request(kWriter, root, attributes);
    // Dropped before anything is compared, because a failing comparison leaves the method at once.
    // A trigger left on documents would also refuse the barrier folder that newJournalRows needs.
    QVERIFY(m_file.db().exec("DROP TRIGGER refuse"));
    QCOMPARE(ReplyShape::of(answer), QString("information::error code=4 removeTab=1"));
    QCOMPARE(documentCount(), before);
    // Joined into one text so that a failure prints the unexpected rows.
    QCOMPARE(newJournalRows().join(';'), QString());
    // The name is free again in the folder.
    QCOMPARE(ReplyShape::of(request(kWriter, "command::check_doc_name",
                                    QStringLiteral("name=\"Lost\" parent_id=\"1\" doc_id=\"-1\" type=\"%1\"").arg(kind))),
             QString("command::doc_name_checked code=0 new_name="));
}

// The administration tools set the top's mask without a session, from the
// local machine; a user's folder at the top follows it.
void tst_CreateCommandsServer::rootMaskDecidesFolders()
{
    CommandClient& client = *m_clients[kReader];
    // The same request is sent three times, so only the mask of the top can account for the
    // different answers.
    const QString folder = QStringLiteral("parent_id=\"-1\" name=\"Mine\"");
    QCOMPARE(ReplyShape::of(request(kReader, "command::create_folder", folder)),
             QString("command::access_denied id=-1 parent_perms=1 perms=1"));

    // Requests of one connection are served in order.
    QVERIFY(client.send("<command::set_root_perms all_mask=\"3\" owner_mask=\"7\"/>"));
    // With everybody's mask raised from 1 to 3 the reader may write at the top, and the request
    // refused above goes through.
    const QDomElement made = rootOf(request(kReader, "command::create_folder", folder));
    QCOMPARE(made.tagName(), QString("command::create_folder"));
    QCOMPARE(m_file.db().value("SELECT parent_id FROM documents WHERE id = " + made.attribute("id")).toInt(), -1);

    // Puts back the masks that writeData gave the top; the refusal that follows proves the change
    // has taken effect.
    QVERIFY(client.send("<command::set_root_perms all_mask=\"1\" owner_mask=\"7\"/>"));
    QCOMPARE(ReplyShape::of(request(kReader, "command::create_folder", folder)),
             QString("command::access_denied id=-1 parent_perms=1 perms=1"));
    // Takes the row of the folder made here out of the way, so that a test added after this one
    // starts from a current mark.
    newJournalRows();
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CreateCommandsServer)
#include "tst_createcommandsserver.moc"
