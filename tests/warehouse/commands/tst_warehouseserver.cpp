// The warehouse requests of the real server over its command port: the
// executable runs in a fresh program directory on free ports, a session
// user logged in, and "wealth_db" is read back after every request.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storageschematestdb.h"
#include "waitmargin.h"
#include "wealthtree.h"
#include "zimpath.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// The line ReplyShape::of() gives for a refusal, to be compared whole. In the tests below, code 4
// answers a request that cannot be carried out, such as one with a missing name, an unknown group
// or no database file. Code 12 answers a timestamp that does not match the stored row, or an id
// that is not stored where one is needed.
QString error(int code)
{
    return QStringLiteral("information::storages_manage_error code=%1").arg(code);
}

// The caller owns the document and keeps it alive while it reads the element returned. An empty
// reply gives a null element, whose tag name and attributes read as empty strings, so a missing
// answer ends in a failed comparison and not in a crash.
QDomElement rootOf(QDomDocument& document, const QString& reply)
{
    document.setContent(reply);
    return document.documentElement();
}

// An attribute of the reply's root.
QString attributeOf(const QString& reply, const QString& name)
{
    QDomDocument document;
    // An attribute that is not there reads like an empty one. Tests that care about the difference
    // compare the whole ReplyShape line.
    return rootOf(document, reply).attribute(name);
}

// The root tags of the messages of a reply, a combined one opened.
QStringList tagsOf(const QString& reply)
{
    QDomDocument document;
    // A combined reply with a storage notice and a list gives {"information::change_storage",
    // "command::wealth_list"}, while a plain reply gives its one root tag. Comparing the list
    // therefore checks which messages came, how many and in what order. An empty reply gives a
    // list with one empty string, not an empty list.
    const QDomElement root = rootOf(document, reply);
    if (root.tagName() != QLatin1String("combined_command"))
        return {root.tagName()};
    QStringList tags;
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        tags << child.tagName();
    return tags;
}

// Rows under one top row 1 named in one dependency-hash request: the size
// of request that took the old server minutes.
const int kTreeRows = 999;

// The rows below the top, row i with the value "<tag>i".
QString broadTreeItems(const QString& tag)
{
    QString items;
    // Ids start at 2 because row 1 is the top and is left unnamed. With kTreeRows = 999 the loop
    // runs from 2 to 1000, which makes 999 items. Each carries a value of its own, such as "h2" or
    // "h1000", so the value left in the table tells which item it came from.
    for (int i = 2; i <= kTreeRows + 1; ++i)
        items += QStringLiteral("<item id=\"%1\" value=\"%2\"/>").arg(i).arg(tag + QString::number(i));
    return items;
}

// A plan row (kind 1) of storage 1 as a client sends it.
QString planRow(const QString& extra = QString())
{
    // The plan, work, resource code, name and price here are what the creation tests repeat in
    // their stored rows, so that a new row meets a stored one. Change one here and those inserts
    // have to follow. The extra text lands inside the tag, so it must be whole attributes, such as
    // plan_date="20240401", and must not repeat one already written, as XML forbids the same
    // attribute twice.
    return QStringLiteral("<wealth_info storage_id=\"1\" date=\"20240305\" operation_type=\"1\" plan_id=\"1\" "
                          "work_id=\"1\" resource_code=\"C1\" plan_resource_name=\"Цемент\" plan_unit_price=\"100\" "
                          "%1/>")
        .arg(extra);
}

} // namespace

// Runs the warehouse requests against one server process that lives for the whole suite. A test
// fills the tables directly through m_db, sends requests over m_client with the session of
// m_session, then compares both the reply and the rows the server left. init() empties the tables
// before each test function and each data row, so the tests share the process, the connection and
// the session, but no rows. Timestamps are read from the table just before they are sent, because
// a change gives the row a new one.
class tst_WarehouseServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void unknownSessionsChangeNothing();
    void storages();
    void changeKeepsTheStoredEmptiness();
    void removingStorages();
    void materials();
    void importMakesAGroupEach();
    void appendRefusals_data();
    void appendRefusals();
    void appendIntoANewGroup();
    void creationModes_data();
    void creationModes();
    void creationMeetsStoredRowsInTurn_data();
    void creationMeetsStoredRowsInTurn();
    void creationGroupsEqualRows();
    void changingKinds();
    void changeMovesTheState();
    void removingWealth();
    void facts_data();
    void facts();
    void dependHashes();
    void dependHashesOfABroadTree();
    void otherUsersGoBetweenDependHashes();
    void oneRequestAtATime();
    void changesOfALeavingClientAreMade();
    void missingDatabase();

private:
    // The request with the session, its attributes and its children.
    QString request(const QString& root, const QString& attributes = QString(), const QString& children = QString())
    {
        // All four values go in with a single arg() call, which replaces the places in one pass,
        // so a percent sign inside the attributes or children is not taken for another place. The
        // texts are put in as they are and must already be well-formed XML.
        return QStringLiteral("<%1 session_id=\"%2\" %3>%4</%1>").arg(root, m_session, attributes, children);
    }
    QString ask(const QString& root, const QString& attributes = QString(), const QString& children = QString())
    {
        // For requests that get an answer. The dependency-hash requests get none, so they go out
        // with send() and are followed by a keep-alive whose answer can be waited for.
        return m_client.request(request(root, attributes, children));
    }
    QStringList rows(const QString& sql) { return m_db->rows(sql); }
    bool exec(const QStringList& statements) { return m_db->execAll(statements); }
    // A row of wealth with its group link.
    bool addRow(qint64 id, qint64 group, int type, double fact, qint64 storage = 1, const QString& more = QString())
    {
        // Writes the row and its group link, but no wealth_states row; a test about stock inserts
        // that itself. The timestamp is 1000 with the id behind it, so row 3 has 10003 and a
        // request with timestamp 1 is stale for it. The user is 7, not the session's 102, which
        // shows whether a request changed the stored user. The chained arg() calls fill the lowest
        // place number left, so their order has to follow the numbers and not the places in the
        // text.
        return exec({QStringLiteral("INSERT INTO wealth (id, storage_id, date, operation_type, user_id, "
                                    "fact_quantity, timestamp%5) VALUES (%1, %4, '20240305', %2, 7, %3, 1000%1%6)")
                         .arg(id)
                         .arg(type)
                         .arg(fact)
                         .arg(storage)
                         .arg(more.isEmpty() ? QString() : ", " + more.section('=', 0, 0),
                              more.isEmpty() ? QString() : ", " + more.section('=', 1)),
                     QStringLiteral("INSERT INTO wealth_groups (group_id, wealth_id) VALUES (%1, %2)").arg(group).arg(id)});
    }
    QString timestampOf(const QString& table, qint64 id)
    {
        // A row that is not there gives an empty string, since value(0) of an empty list is one.
        return rows(QStringLiteral("SELECT timestamp FROM %1 WHERE id=%2").arg(table).arg(id)).value(0);
    }

    // Holds the database the session users are written to. It has to be filled before the server
    // starts and is removed after the server has stopped.
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    // The test's own connection to the "wealth_db" the server works on. It is opened after the
    // server has started and closed before the server stops, and missingDatabase() closes it for a
    // while to move the file.
    std::unique_ptr<StorageSchemaTestDb> m_db;
    // The command port serves m_client and the logins, the data port the file clients of
    // oneRequestAtATime().
    ServerPorts m_ports;
    // One connection for the whole suite. A test that uses send() on it must read what comes back
    // itself, because the next test goes on with the same connection.
    CommandClient m_client;
    // The session of user Ivanov, whose id 102 the tests expect in the rows the server writes.
    // Tests that need a second user log in as Rooted, so this session stays valid.
    QString m_session;
};

// The order matters: the users are written and the free ports chosen before the server starts, the
// login needs the running server, and m_db is opened last. When a step fails, QtTest skips the
// tests but still calls cleanupTestCase().
void tst_WarehouseServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!m_session.isEmpty());
    QVERIFY(m_client.connectTo(m_ports.cmd));
    m_db = std::make_unique<StorageSchemaTestDb>(zimPath::getPath(zimPath::WealthDb), false);
    QVERIFY(m_db->isOpen());
}

void tst_WarehouseServer::init()
{
    // Runs before each data row as well. The tests count on ids starting from 1 again in the
    // emptied tables, as in the selected="1,2,3" of the import, so a table that a new test writes
    // to belongs in this list too.
    QVERIFY(exec({"DELETE FROM storages", "DELETE FROM wealth", "DELETE FROM wealth_groups",
                  "DELETE FROM request_groups", "DELETE FROM wealth_states", "DELETE FROM materials"}));
}

// The test's connection goes first, then the server is stopped and has to exit with code 0, and
// the files go last. m_server is checked because QtTest also comes here after an initTestCase()
// that failed before making it.
void tst_WarehouseServer::cleanupTestCase()
{
    m_db.reset();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Only the session answer, whatever the request: nothing is written.
void tst_WarehouseServer::unknownSessionsChangeNothing()
{
    // The second login of the same user displaces the first session, which is then answered with
    // replaced=1. An id that was never given out and an empty one get replaced=0. Rooted is used
    // here because displacing Ivanov would end m_session for the tests that follow.
    const QString displaced = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted")).isEmpty());
    for (const auto& session : {qMakePair(QStringLiteral("1_110"), 0), qMakePair(QString(), 0),
                                qMakePair(displaced, 1)}) {
        CommandClient client;
        QVERIFY(client.connectTo(m_ports.cmd));
        // Both requests are sent before an answer is read, so two equal session answers must come
        // back, one for each.
        QVERIFY(client.send(QStringLiteral("<command::create_storage session_id=\"%1\" name=\"x\"/>")
                                .arg(session.first)));
        QVERIFY(client.send(QStringLiteral("<command::import_wealth session_id=\"%1\" view_storage_id=\"1\">%2"
                                           "</command::import_wealth>")
                                .arg(session.first, planRow())));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(ReplyShape::of(client.nextReply()),
                     QStringLiteral("command::session_not_found replaced=%1").arg(session.second));
        }
        // Waits 300 ms for a third message and expects none, so neither request was answered a
        // second time.
        QCOMPARE(client.nextReply(300), QString());
    }
    // UNION ALL is needed here: a plain UNION would merge the two equal counts into a single row
    // "0".
    QCOMPARE(rows("SELECT count(*) FROM storages UNION ALL SELECT count(*) FROM wealth"),
             (QStringList{"0", "0"}));
}

void tst_WarehouseServer::storages()
{
    // The column name takes no missing value.
    QCOMPARE(ReplyShape::of(ask("command::create_storage")), error(4));
    // The request's id, timestamp and emptiness do not count.
    const QString created = ask("command::create_storage", "id=\"9\" name=\"Склад\" timestamp=\"5\" is_empty=\"0\"");
    // The sent id 9 is passed over for 1, the first id in the empty table, and the sent timestamp
    // 5 for the one stored. The new storage is marked empty although the request said
    // is_empty="0".
    QCOMPARE(attributeOf(created, "id"), QStringLiteral("1"));
    QCOMPARE(attributeOf(created, "timestamp"), timestampOf("storages", 1));
    QCOMPARE(rows("SELECT id, name, active, is_empty FROM storages"), QStringList{"1|Склад|1|1"});

    const QString list = ask("command::get_storages_list");
    QCOMPARE(ReplyShape::lines(list).value(1),
             QStringLiteral("  storage_info id=1 is_empty=1 name=Склад state=1 timestamp=%1").arg(timestampOf("storages", 1)));
    // The timestamp is fixed in this text before the change is made. The change stores a new one,
    // which the reply carries, so sending the same text again below is refused with code 12 and
    // the name stays "Главный".
    const QString change = QStringLiteral("id=\"1\" name=\"Главный\" state=\"0\" timestamp=\"%1\"").arg(timestampOf("storages", 1));
    const QString changed = ask("command::change_storage", change);
    QCOMPARE(tagsOf(changed), QStringList{"command::change_storage"});
    QCOMPARE(attributeOf(changed, "timestamp"), timestampOf("storages", 1));
    QCOMPARE(rows("SELECT id, name, active, is_empty FROM storages"), QStringList{"1|Главный|0|1"});
    // The same request again is stale, as is one for a missing storage.
    QCOMPARE(ReplyShape::of(ask("command::change_storage", QString(change).replace("Главный", "Третий"))), error(12));
    QCOMPARE(ReplyShape::of(ask("command::change_storage", "id=\"5\" name=\"x\" timestamp=\"0\"")), error(12));
    QCOMPARE(rows("SELECT name FROM storages"), QStringList{"Главный"});
}

// A client cannot mark a stocked storage empty (and have it removed).
void tst_WarehouseServer::changeKeepsTheStoredEmptiness()
{
    // The storage is marked as stocked directly, without any wealth rows. The request carries the
    // right timestamp 5, so it succeeds, and just its is_empty="1" must have no effect.
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Полный', 0, 5)"}));
    QCOMPARE(tagsOf(ask("command::change_storage", "id=\"1\" name=\"Полный\" is_empty=\"1\" timestamp=\"5\"")),
             QStringList{"command::change_storage"});
    QCOMPARE(rows("SELECT is_empty FROM storages"), QStringList{"0"});
}

// Storage 1 is empty: its rows 1 and 2 share group 1, whose balance is 0. Storage 2 holds row 3 in
// group 2 with a balance of 3. What belongs to storage 2 has to outlast the removal of storage 1.
void tst_WarehouseServer::removingStorages()
{
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Пустой', 1, 5)",
                  "INSERT INTO storages (id, name, is_empty, timestamp) VALUES (2, 'Полный', 0, 6)",
                  "INSERT INTO request_groups (group_id, wealth_group_id) VALUES (1, 1)",
                  "INSERT INTO wealth_states (group_id, storage_id, hash, balance) VALUES (1, 1, 'a', 0)",
                  "INSERT INTO wealth_states (group_id, storage_id, hash, balance) VALUES (2, 2, 'a', 3)"}));
    QVERIFY(addRow(1, 1, 2, 0) && addRow(2, 1, 2, 0) && addRow(3, 2, 3, 3, 2));
    // One stocked storage refuses the whole request. The answer names the stocked one, "Полный",
    // and storage 1 stays as well although it could have gone alone. A successful removal carries
    // the ids in data instead.
    const QString both = "<s id=\"1\" timestamp=\"5\"/><s id=\"2\" timestamp=\"6\"/>";
    QCOMPARE(ReplyShape::of(ask("command::remove_storages", "", both)),
             QStringLiteral("command::remove_storages data=Полный success=0"));
    QCOMPARE(rows("SELECT id FROM storages ORDER BY id"), (QStringList{"1", "2"}));
    // The empty one goes with its zero-balance rows, their links and states.
    QCOMPARE(ReplyShape::of(ask("command::remove_storages", "", "<s id=\"1\" timestamp=\"5\"/>")),
             QStringLiteral("command::remove_storages data=1 success=1"));
    QCOMPARE(rows("SELECT id FROM storages"), QStringList{"2"});
    QCOMPARE(rows("SELECT id FROM wealth"), QStringList{"3"});
    QCOMPARE(rows("SELECT wealth_id FROM wealth_groups"), QStringList{"3"});
    QCOMPARE(rows("SELECT count(*) FROM request_groups"), QStringList{"0"});
    QCOMPARE(rows("SELECT group_id FROM wealth_states"), QStringList{"2"});
    // Ids already gone are accepted.
    QCOMPARE(ReplyShape::of(ask("command::remove_storages", "", "<s id=\"1\" timestamp=\"77\"/>")),
             QStringLiteral("command::remove_storages data=1 success=1"));
    // Storage 2 is still there with timestamp 6, so 7 is stale. The answer is then code 12, not
    // the success=0 that a stocked storage with the right timestamp gets.
    QCOMPARE(ReplyShape::of(ask("command::remove_storages", "", "<s id=\"2\" timestamp=\"7\"/>")), error(12));
}

void tst_WarehouseServer::materials()
{
    // The name and price sent with a creation are not stored: the new row has an id and a
    // timestamp and NULL elsewhere. The values come with a later change. The list leaves the NULL
    // columns out of the row's attributes.
    const QString created = ask("command::create_material", "name=\"ignored\" price=\"4\"");
    const QString stamp = timestampOf("materials", 1);
    QCOMPARE(ReplyShape::of(created), QStringLiteral("command::create_material id=1 timestamp=%1").arg(stamp));
    QCOMPARE(rows("SELECT id, code, name, price FROM materials"), QStringList{"1|NULL|NULL|NULL"});
    QCOMPARE(ReplyShape::lines(ask("command::get_materials_list")).value(1),
             QStringLiteral("  material_info id=1 timestamp=%1").arg(timestampOf("materials", 1)));

    // Holds the timestamp from before the change, so the second sending of it below is stale and
    // gets code 12. The price 0.1 has no exact binary form and still has to come back as 0.1.
    const QString filled = QStringLiteral("id=\"1\" code=\"К-1\" name=\"Цемент\" producer=\"Завод\" unit=\"т\" "
                                          "price=\"0.1\" timestamp=\"%1\"").arg(timestampOf("materials", 1));
    const QString changed = ask("command::change_material", filled);
    QCOMPARE(ReplyShape::of(changed),
             QStringLiteral("command::change_material id=1 timestamp=%1").arg(timestampOf("materials", 1)));
    QCOMPARE(rows("SELECT code, name, producer, unit, price FROM materials"), QStringList{"К-1|Цемент|Завод|т|0.1"});
    QCOMPARE(ReplyShape::of(ask("command::change_material", filled)), error(12));
    // Only id and timestamp: the other columns are cleared.
    QCOMPARE(tagsOf(ask("command::change_material",
                        QStringLiteral("id=\"1\" timestamp=\"%1\"").arg(timestampOf("materials", 1)))),
             QStringList{"command::change_material"});
    // Cleared text columns hold empty strings, not NULL, which rows() would print as "NULL", and
    // the price becomes 0. The list leaves these out just as it does the NULL ones, so a cleared
    // material looks like a new one there.
    QCOMPARE(rows("SELECT code, name, producer, unit, price FROM materials"), QStringList{"||||0"});
    QCOMPARE(ReplyShape::lines(ask("command::get_materials_list")).value(1),
             QStringLiteral("  material_info id=1 timestamp=%1").arg(timestampOf("materials", 1)));
    QCOMPARE(ReplyShape::of(ask("command::change_material", "id=\"8\" timestamp=\"1\"")), error(12));

    // Id 5 was never stored and comes without a timestamp. It counts as removed and is named in
    // the answer with the real one. A request that names nothing gets an answer with empty data.
    const QString removal = QStringLiteral("<m id=\"1\" timestamp=\"%1\"/><m id=\"5\"/>").arg(timestampOf("materials", 1));
    QCOMPARE(ReplyShape::of(ask("command::remove_materials", "", removal)),
             QStringLiteral("command::remove_materials data=1,5"));
    QCOMPARE(rows("SELECT count(*) FROM materials"), QStringList{"0"});
    QCOMPARE(ReplyShape::of(ask("command::remove_materials")), QStringLiteral("command::remove_materials data="));
}

void tst_WarehouseServer::importMakesAGroupEach()
{
    // The link to group 4 belongs to a wealth row 99 that does not exist. It makes 4 the highest
    // group number, so the three imported rows must get the groups 5, 6 and 7. The check of the
    // links leaves row 99 out.
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 1, 5)",
                  "INSERT INTO wealth_groups (group_id, wealth_id) VALUES (4, 99)"}));
    // The id 77 and user 555 in the first row are not taken over: the rows get the ids 1 to 3 and
    // the session's user 102.
    const QString rowsSent = planRow("user_id=\"555\" id=\"77\"")
                             + "<w storage_id=\"1\" date=\"20240305\" operation_type=\"3\" fact_quantity=\"5\" "
                               "fact_unit=\"т\"/>"
                             + "<w storage_id=\"1\" date=\"20240305\" operation_type=\"2\" fact_quantity=\"2\"/>";
    const QString reply = ask("command::import_wealth", "view_storage_id=\"1\"", rowsSent);
    // The arrival makes the storage hold stock: the notice comes first.
    QCOMPARE(tagsOf(reply), (QStringList{"information::change_storage", "command::wealth_list"}));
    QVERIFY2(reply.contains("selected=\"1,2,3\""), qPrintable(reply));
    QCOMPARE(rows("SELECT id, user_id FROM wealth ORDER BY id"), (QStringList{"1|102", "2|102", "3|102"}));
    QCOMPARE(rows("SELECT group_id, wealth_id FROM wealth_groups WHERE wealth_id < 99 ORDER BY id"),
             (QStringList{"5|1", "6|2", "7|3"}));
    // An import writes a state for every group, the plan row's included. Kind 1 leaves the balance
    // at 0, kind 3 with 5 units gives 5, and kind 2 with 2 units gives -2. The unit "т" of the
    // second row shows up in its hash. The format %g prints 5.0 as "5", which keeps the comparison
    // free of decimals.
    QCOMPARE(rows("SELECT group_id, printf('%g|%g', balance, reserve), hash FROM wealth_states ORDER BY group_id"),
             (QStringList{"5|0|0|0____0", "6|5|0|0___т_0", "7|-2|0|0____0"}));
    QCOMPARE(rows("SELECT is_empty FROM storages"), QStringList{"0"});
    // Nothing to import: the plain list.
    const QString empty = ask("command::import_wealth", "view_storage_id=\"1\"");
    QCOMPARE(tagsOf(empty), QStringList{"command::wealth_list"});
    QVERIFY(!empty.contains("selected"));
}

void tst_WarehouseServer::appendRefusals_data()
{
    // The stored data for these cases is wealth row 1 in group 1, which belongs to request group
    // 1. The number 9 is therefore a group that does not exist.
    QTest::addColumn<QString>("attributes");
    QTest::newRow("no group, no request group") << "request_id=\"0\" group_id=\"0\" operation_type=\"1\"";
    QTest::newRow("not a plan row in a request group") << "request_id=\"1\" operation_type=\"2\"";
    QTest::newRow("missing group") << "group_id=\"9\" operation_type=\"2\"";
    QTest::newRow("missing request group") << "request_id=\"9\" operation_type=\"1\"";
}

void tst_WarehouseServer::appendRefusals()
{
    QFETCH(QString, attributes);
    QVERIFY(exec({"INSERT INTO request_groups (group_id, wealth_group_id) VALUES (1, 1)"}));
    QVERIFY(addRow(1, 1, 1, 0));
    // Storage and date are added to every case, so the refusal comes from the group attributes
    // under test and not from a missing column. The count of 1 below is the row stored beforehand.
    QCOMPARE(ReplyShape::of(ask("command::append_wealth", attributes + " storage_id=\"1\" date=\"20240305\"")),
             error(4));
    QCOMPARE(rows("SELECT count(*) FROM wealth"), QStringList{"1"});
}

void tst_WarehouseServer::appendIntoANewGroup()
{
    // Request group 3 already holds wealth group 1. A group_id of 0 with a request group asks for
    // a new group: it gets number 2, and the link 3|2 puts it into the same request group. The
    // sent user 9 gives way to the session's 102.
    QVERIFY(exec({"INSERT INTO request_groups (group_id, wealth_group_id) VALUES (3, 1)"}));
    QVERIFY(addRow(1, 1, 1, 0));
    const QString reply = ask("command::append_wealth", "request_id=\"3\" group_id=\"0\" operation_type=\"1\" "
                                                        "storage_id=\"1\" date=\"20240305\" user_id=\"9\"");
    QCOMPARE(attributeOf(reply, "group_created"), QStringLiteral("1"));
    QCOMPARE(attributeOf(reply, "group_id"), QStringLiteral("2"));
    QCOMPARE(attributeOf(reply, "id"), QStringLiteral("2"));
    QCOMPARE(attributeOf(reply, "user_id"), QStringLiteral("102"));
    QVERIFY(attributeOf(reply, "user").contains(QStringLiteral("Иванов Иван")));
    QCOMPARE(attributeOf(reply, "timestamp"), timestampOf("wealth", 2));
    QCOMPARE(rows("SELECT group_id, wealth_group_id FROM request_groups ORDER BY id"), (QStringList{"3|1", "3|2"}));
    QCOMPARE(rows("SELECT group_id FROM wealth_groups WHERE wealth_id=2"), QStringList{"2"});
    // Into the existing group: none made.
    const QString more = ask("command::append_wealth", "group_id=\"2\" operation_type=\"2\" storage_id=\"1\" "
                                                       "date=\"20240305\"");
    QCOMPARE(attributeOf(more, "group_created"), QStringLiteral("0"));
    QCOMPARE(rows("SELECT group_id FROM wealth_groups WHERE wealth_id=3"), QStringList{"2"});
    // Neither of the two appended rows carries a fact quantity, and no state row comes of them.
    QCOMPARE(rows("SELECT count(*) FROM wealth_states"), QStringList{"0"});
}

// The new row gets id 2 in every mode, and the reply selects 2 even in mode 0, where row 1 alone
// is left. What differs is the row that stays, the group it stands in and whose fact quantity it
// has: 4 is the stored row's, NULL means that the new row brought none.
void tst_WarehouseServer::creationModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("wealth");   // id|group|fact_quantity
    QTest::addColumn<QStringList>("requests"); // group_id|wealth_group_id
    // The stored plan row 1 (no delivery date, price 100.0, resource type
    // left NULL) in group 1 of request group 1 meets the new row 2.
    QTest::newRow("default keeps the stored row") << "" << QStringList{"1|1|4"} << QStringList{"1|1"};
    QTest::newRow("0 keeps the stored row") << "conflict_resolution=\"0\"" << QStringList{"1|1|4"}
                                            << QStringList{"1|1"};
    QTest::newRow("1 replaces it") << "conflict_resolution=\"1\"" << QStringList{"2|1|NULL"} << QStringList{"1|1"};
    QTest::newRow("2 takes its facts, joins its group")
        << "conflict_resolution=\"2\"" << QStringList{"1|1|4", "2|1|4"} << QStringList{"1|1"};
    // Nothing is matched here, so row 2 gets a group of its own and that group a request group of
    // its own, which is the link 2|2.
    QTest::newRow("-1 never joins a stored group")
        << "conflict_resolution=\"-1\"" << QStringList{"1|1|4", "2|2|NULL"} << QStringList{"1|1", "2|2"};
}

void tst_WarehouseServer::creationModes()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, wealth);
    QFETCH(QStringList, requests);
    // The stored row has to agree with planRow() in plan, work, resource code, name and price, or
    // the modes would have nothing to resolve. Its fact quantity of 4 is the mark by which the
    // expected rows tell a kept or copied fact from a new row without one.
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 1, 5)",
                  "INSERT INTO request_groups (group_id, wealth_group_id) VALUES (1, 1)",
                  "INSERT INTO wealth (id, storage_id, date, operation_type, user_id, plan_id, work_id, "
                  "resource_code, resource_name, plan_unit_price, fact_quantity, timestamp) VALUES "
                  "(1, 1, '20240305', 1, 102, 1, 1, 'C1', 'Цемент', 100.0, 4, 5)",
                  "INSERT INTO wealth_groups (group_id, wealth_id) VALUES (1, 1)"}));
    const QString reply = ask("command::create_wealth_list", "view_storage_id=\"1\" " + mode, planRow());
    QCOMPARE(tagsOf(reply), QStringList{"command::wealth_list"});
    QVERIFY2(reply.contains("selected=\"2\""), qPrintable(reply));
    QCOMPARE(rows("SELECT w.id, g.group_id, w.fact_quantity FROM wealth w INNER JOIN wealth_groups g ON "
                  "g.wealth_id=w.id ORDER BY w.id"),
             wealth);
    QCOMPARE(rows("SELECT group_id, wealth_group_id FROM request_groups ORDER BY id"), requests);
    // Plan rows created this way get no state row, unlike imported ones, and taking over the facts
    // in mode 2 makes none either.
    QCOMPARE(rows("SELECT count(*) FROM wealth_states"), QStringList{"0"});
}

void tst_WarehouseServer::creationMeetsStoredRowsInTurn_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("wealth"); // id|fact_quantity
    // Two new rows meet the stored plan rows 1 and 2 of their key: a
    // replaced one is gone for the next new row, which meets row 2.
    QTest::newRow("0 keeps both") << "0" << QStringList{"1|4", "2|6"};
    // Row 3 replaces row 1, so row 4 finds row 2 and replaces that. Both stored rows are gone, and
    // the new ones bring no facts.
    QTest::newRow("1 replaces one each") << "1" << QStringList{"3|NULL", "4|NULL"};
    // The stored rows stay in this mode, so both new rows meet row 1 and take its 4. The 6 of row
    // 2 is not used.
    QTest::newRow("2 both take the first's facts") << "2" << QStringList{"1|4", "2|6", "3|4", "4|4"};
}

void tst_WarehouseServer::creationMeetsStoredRowsInTurn()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, wealth);
    // Row 2 has an earlier date than row 1 and than the new rows. It is still matched, so the date
    // is not part of the key, and row 1 is still met first, so the date does not set the order
    // either.
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 1, 5)",
                  "INSERT INTO request_groups (group_id, wealth_group_id) VALUES (1, 1), (1, 2)",
                  "INSERT INTO wealth (id, storage_id, date, operation_type, user_id, plan_id, work_id, "
                  "resource_code, resource_name, plan_unit_price, fact_quantity, timestamp) VALUES "
                  "(1, 1, '20240305', 1, 102, 1, 1, 'C1', 'Цемент', 100.0, 4, 5), "
                  "(2, 1, '20240301', 1, 102, 1, 1, 'C1', 'Цемент', 100.0, 6, 5)",
                  "INSERT INTO wealth_groups (group_id, wealth_id) VALUES (1, 1), (2, 2)"}));
    const QString reply = ask("command::create_wealth_list",
                              QStringLiteral("view_storage_id=\"1\" conflict_resolution=\"%1\"").arg(mode),
                              planRow() + planRow());
    QCOMPARE(tagsOf(reply), QStringList{"command::wealth_list"});
    QVERIFY2(reply.contains("selected=\"3,4\""), qPrintable(reply));
    QCOMPARE(rows("SELECT id, fact_quantity FROM wealth ORDER BY id"), wealth);
}

void tst_WarehouseServer::creationGroupsEqualRows()
{
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 1, 5)"}));
    // Two equal rows share a group; a third differing only in its delivery
    // date gets its own, in the same request group; an outgoing row gets a
    // state.
    const QString items = planRow("plan_date=\"20240401\"") + planRow("plan_date=\"20240401\"")
                          + planRow("plan_date=\"20240501\"");
    QCOMPARE(tagsOf(ask("command::create_wealth_list", "view_storage_id=\"1\"", items)),
             QStringList{"command::wealth_list"});
    QCOMPARE(rows("SELECT wealth_id, group_id FROM wealth_groups ORDER BY wealth_id"),
             (QStringList{"1|1", "2|1", "3|2"}));
    QCOMPARE(rows("SELECT group_id, wealth_group_id FROM request_groups ORDER BY wealth_group_id"),
             (QStringList{"1|1", "1|2"}));
    // Under conflict handling only plan rows are taken.
    QCOMPARE(ReplyShape::of(ask("command::create_wealth_list", "view_storage_id=\"1\"",
                                planRow() + "<w storage_id=\"1\" date=\"20240305\" operation_type=\"2\"/>")),
             error(4));
    // The refusal covers the whole request: the valid plan row sent along with the kind 2 row was
    // not stored either, so the count stays at 3.
    QCOMPARE(rows("SELECT count(*) FROM wealth"), QStringList{"3"});
    // With mode -1 a row of another kind is accepted. It gets group 3, the arrival of 2 units
    // becomes its balance, and the storage, empty until then, is announced as changed.
    const QString fact = ask("command::create_wealth_list", "view_storage_id=\"1\" conflict_resolution=\"-1\"",
                             "<w storage_id=\"1\" date=\"20240305\" operation_type=\"3\" fact_quantity=\"2\"/>");
    QCOMPARE(tagsOf(fact), (QStringList{"information::change_storage", "command::wealth_list"}));
    QCOMPARE(rows("SELECT group_id, printf('%g', balance) FROM wealth_states"), QStringList{"3|2"});
}

void tst_WarehouseServer::changingKinds()
{
    // Group 1 starts with a balance of 5 from the kind 3 row 1, and group 2 has the plan row 2
    // without a state.
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 0, 5)",
                  "INSERT INTO wealth_states (group_id, storage_id, hash, balance) VALUES (1, 1, 'a', 5)"}));
    QVERIFY(addRow(1, 1, 3, 5) && addRow(2, 2, 1, 3));
    // Kind 5 drops the stock of its group: the storage becomes empty. The
    // stored user stays.
    const QString drop = QStringLiteral("<w id=\"1\" storage_id=\"1\" date=\"20240305\" operation_type=\"5\" "
                                        "fact_quantity=\"5\" user_id=\"999\" timestamp=\"%1\"/>")
                             .arg(timestampOf("wealth", 1));
    const QString dropped = ask("command::change_wealth", "", drop);
    QCOMPARE(tagsOf(dropped), (QStringList{"information::change_storage", "command::change_wealth"}));
    QCOMPARE(rows("SELECT count(*) FROM wealth_states"), QStringList{"0"});
    QCOMPARE(rows("SELECT operation_type, user_id FROM wealth WHERE id=1"), QStringList{"5|7"});
    QCOMPARE(rows("SELECT is_empty FROM storages"), QStringList{"1"});
    QVERIFY(dropped.contains(timestampOf("wealth", 1)));
    QCOMPARE(ReplyShape::of(ask("command::change_wealth", "", drop)), error(12));
    // Kind 4 reserves: its group gets a state row.
    const QString reserve = QStringLiteral("<w id=\"2\" storage_id=\"1\" date=\"20240305\" operation_type=\"4\" "
                                           "fact_quantity=\"3\" timestamp=\"%1\"/>")
                                .arg(timestampOf("wealth", 2));
    QCOMPARE(tagsOf(ask("command::change_wealth", "", reserve)),
             (QStringList{"information::change_storage", "command::change_wealth"}));
    QCOMPARE(rows("SELECT group_id, storage_id, printf('%g|%g', balance, reserve) FROM wealth_states"),
             QStringList{"2|1|0|3"});
    // A reserve alone counts as stock: the balance is 0 and the reserve 3, and the storage is no
    // longer empty.
    QCOMPARE(rows("SELECT is_empty FROM storages"), QStringList{"0"});
}

// A row moved to another storage takes its group's stock along.
void tst_WarehouseServer::changeMovesTheState()
{
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Первый', 0, 5)",
                  "INSERT INTO storages (id, name, is_empty, timestamp) VALUES (2, 'Второй', 1, 5)",
                  "INSERT INTO wealth_states (group_id, storage_id, hash, balance) VALUES (1, 1, '0____0', 5)"}));
    QVERIFY(addRow(1, 1, 3, 5));
    // The sole row of group 1 goes from storage 1 to storage 2 with its quantity unchanged. The
    // state must follow by its storage_id, and both storages change their emptiness, the first to
    // empty and the second to stocked, while a single notice message comes before the answer.
    const QString move = QStringLiteral("<w id=\"1\" storage_id=\"2\" date=\"20240305\" operation_type=\"3\" "
                                        "fact_quantity=\"5\" timestamp=\"%1\"/>")
                             .arg(timestampOf("wealth", 1));
    QCOMPARE(tagsOf(ask("command::change_wealth", "", move)),
             (QStringList{"information::change_storage", "command::change_wealth"}));
    QCOMPARE(rows("SELECT storage_id FROM wealth_states"), QStringList{"2"});
    QCOMPARE(rows("SELECT id, is_empty FROM storages ORDER BY id"), (QStringList{"1|1", "2|0"}));
}

void tst_WarehouseServer::removingWealth()
{
    // Group 1 has a balance of 5 and row 1 alone. Group 2 has a balance of 0 and the rows 2 and 3,
    // so it can lose one and still exist.
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 0, 5)",
                  "INSERT INTO wealth_states (group_id, storage_id, hash, balance) VALUES (1, 1, 'a', 5)",
                  "INSERT INTO wealth_states (group_id, storage_id, hash, balance) VALUES (2, 1, 'b', 0)"}));
    QVERIFY(addRow(1, 1, 3, 5) && addRow(2, 2, 2, 0) && addRow(3, 2, 2, 0));
    // A group that keeps a row keeps its state; nothing changes its storage.
    QCOMPARE(ReplyShape::of(ask("command::remove_wealth", "",
                                QStringLiteral("<w id=\"2\" timestamp=\"%1\"/><w id=\"8\"/>").arg(timestampOf("wealth", 2)))),
             QStringLiteral("command::remove_wealth data=2,8"));
    QCOMPARE(rows("SELECT group_id FROM wealth_states ORDER BY group_id"), (QStringList{"1", "2"}));
    // The last row of the stocked group: its state goes, the storage empties.
    const QString reply = ask("command::remove_wealth", "",
                              QStringLiteral("<w id=\"1\" timestamp=\"%1\"/>").arg(timestampOf("wealth", 1)));
    QCOMPARE(tagsOf(reply), (QStringList{"information::change_storage", "command::remove_wealth"}));
    QCOMPARE(rows("SELECT group_id FROM wealth_states"), QStringList{"2"});
    // The state of group 2 is still there, but its balance of 0 does not count as stock, so the
    // storage is empty.
    QCOMPARE(rows("SELECT is_empty FROM storages"), QStringList{"1"});
    // Row 3 was stored by addRow() with timestamp 10003, so 1 is stale.
    QCOMPARE(ReplyShape::of(ask("command::remove_wealth", "", "<w id=\"3\" timestamp=\"1\"/>")), error(12));
}

// The expected ids have two special forms: a list with the one entry "error" stands for a code 4
// answer, and an empty list for a normal fact_results answer without rows. A begin date after the
// end date is the second kind, not an error.
void tst_WarehouseServer::facts_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QStringList>("ids"); // empty with a code 4 answer: null
    const QString range = QStringLiteral("begin_date=\"20240301\" end_date=\"20240331\"");
    QTest::newRow("full") << "plan_id=\"1\" selection=\"full\" " + range << QStringList{"1", "2", "3"};
    QTest::newRow("works 5 and 7") << "plan_id=\"1\" selection=\"5,7\" " + range << QStringList{"1", "3"};
    QTest::newRow("begin after end") << "plan_id=\"1\" selection=\"full\" begin_date=\"20240331\" "
                                        "end_date=\"20240301\""
                                     << QStringList{};
    // The selection is either the word "full" or a list of work numbers. Text that is neither must
    // be refused with code 4 and must not widen the result to other rows.
    QTest::newRow("a statement in the selection") << "plan_id=\"1\" selection=\"5) OR (1=1\" " + range
                                                  << QStringList{"error"};
    QTest::newRow("empty selection") << "plan_id=\"1\" " + range << QStringList{"error"};
    QTest::newRow("a date that is not one") << "plan_id=\"1\" selection=\"full\" begin_date=\"0 OR 1\" "
                                               "end_date=\"20240331\""
                                            << QStringList{"error"};
}

void tst_WarehouseServer::facts()
{
    QFETCH(QString, attributes);
    QFETCH(QStringList, ids);
    // The places are numbered in the order of the arg() calls, not as they stand in the text: %3
    // is the date, %4 the type, %5 the plan and %2, the last one, the work.
    const auto fact = [](int id, int work, const char* date, int type, int plan) {
        return QStringLiteral("INSERT INTO wealth (id, storage_id, date, operation_type, user_id, plan_id, work_id, "
                              "timestamp) VALUES (%1, 1, '%3', %4, 7, %5, %2, 1)")
            .arg(id)
            .arg(work)
            .arg(QLatin1String(date))
            .arg(type)
            .arg(plan);
    };
    // Rows 1 and 3 lie on the first and last day of the range and must be found, so both ends are
    // included. Row 4 is a day too late, row 5 is of kind 1 instead of 2, and row 6 belongs to
    // plan 2. With the works 5 and 7 selected, row 2 of work 6 drops out as well.
    QVERIFY(exec({fact(1, 5, "20240301", 2, 1), fact(2, 6, "20240315", 2, 1), fact(3, 7, "20240331", 2, 1),
                  fact(4, 5, "20240401", 2, 1), fact(5, 5, "20240310", 1, 1), fact(6, 5, "20240310", 2, 2)}));
    const QStringList lines = ReplyShape::lines(ask("command::get_fact", attributes));
    if (ids == QStringList{"error"}) {
        QCOMPARE(lines, QStringList{error(4)});
        return;
    }
    QCOMPARE(lines.value(0), QStringLiteral("command::fact_results"));
    QStringList found;
    // The space before id in the pattern keeps it from matching inside plan_id or work_id. The ids
    // are sorted afterwards, so the order of the rows in the answer is left open; sorting them as
    // text works because they have one digit.
    for (const QString& line : lines.mid(1))
        found << QRegularExpression(" id=(\\d+)").match(line).captured(1);
    found.sort();
    QCOMPARE(found, ids);
}

void tst_WarehouseServer::dependHashes()
{
    // 1 <- 2 <- 3 and 1 <- 4; 10 and 11 depend on each other; 20 alone.
    const auto row = [](int id, int dependsOn) {
        return QStringLiteral("INSERT INTO wealth (id, storage_id, depend_id, date, operation_type, user_id, "
                              "timestamp, depend_hash) VALUES (%1, 1, %2, '20240305', 2, 7, 1, 'old')")
            .arg(id)
            .arg(dependsOn);
    };
    QVERIFY(exec({row(1, 0), row(2, 1), row(3, 2), row(4, 1), row(10, 11), row(11, 10), row(20, 0)}));
    // Naming the lowest row 3 changes its whole tree, up to the top 1 and down the other branch to
    // row 4. The requests get no answer, so the table is read after the keep-alive sent behind
    // them on the same connection has been answered. The unknown row 99 changes nothing.
    QVERIFY(m_client.send(request("command::update_depend_hash", "", "<w id=\"3\" value=\"new\"/>")));
    QVERIFY(m_client.send(request("command::update_depend_hash", "", "<w id=\"10\" value=\"new\"/><w id=\"20\" value=\"new\"/>")));
    QVERIFY(m_client.send(request("command::update_depend_hash", "", "<w id=\"99\" value=\"new\"/>")));
    // Nothing is answered: the next answer is the keep-alive's.
    QCOMPARE(ReplyShape::of(ask("command::is_alive")), QStringLiteral("command::is_alive"));
    // The cycle rolls back its whole request, 20 included.
    QCOMPARE(rows("SELECT id, depend_hash FROM wealth ORDER BY id"),
             (QStringList{"1|new", "2|new", "3|new", "4|new", "10|old", "11|old", "20|old"}));
}

// Every row of the tree takes the value of one named row; the request is
// read and written in well under the seconds a client waits.
void tst_WarehouseServer::dependHashesOfABroadTree()
{
    QVERIFY(exec({wealthTreeInsert(kTreeRows)}));
    QElapsedTimer clock;
    clock.start();
    // All 999 items name rows of the same tree with different values. The keep-alive behind the
    // request ends the measured time, since the request itself is not answered.
    QVERIFY(m_client.send(request("command::update_depend_hash", "", broadTreeItems("h"))));
    QCOMPARE(ReplyShape::of(ask("command::is_alive")), QStringLiteral("command::is_alive"));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("done in %1 ms").arg(clock.elapsed())));
    const QStringList hashes = rows("SELECT depend_hash, count(*) FROM wealth GROUP BY depend_hash");
    QCOMPARE(hashes.size(), 1);
    const QString everyRow = QString::number(kTreeRows + 1);
    // One value must fill all 1000 rows, for example "h17|1000". Which item's value wins is left
    // open, so the pattern accepts any number after the h.
    QVERIFY2(QRegularExpression("^h\\d+\\|" + everyRow + "$").match(hashes.value(0)).hasMatch(),
             qPrintable(hashes.value(0)));
    // The rows keep their timestamps.
    QCOMPARE(rows("SELECT count(*) FROM wealth WHERE timestamp=1"), QStringList{everyRow});
}

// One user keeps such requests coming on four connections; another user's
// small request goes between them, not behind them all.
void tst_WarehouseServer::otherUsersGoBetweenDependHashes()
{
    QVERIFY(exec({wealthTreeInsert(kTreeRows)}));
    const QString other = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!other.isEmpty());
    const int connections = 4;
    const int perConnection = 3;
    CommandClient asking;
    QVERIFY(asking.connectTo(m_ports.cmd));
    // Times one small request of the other user and checks that its answer is the storages list.
    // It runs once on the idle server for comparison and once while the big requests are under
    // way.
    const auto listed = [&] {
        return WaitMargin::timed([&] {
            return tagsOf(asking.request(QStringLiteral("<command::get_storages_list session_id=\"%1\"/>").arg(other)))
                   == QStringList{"command::storages_list"};
        });
    };
    const qint64 alone = WaitMargin::alone(listed);
    QElapsedTimer sent;
    sent.start();
    std::vector<std::unique_ptr<CommandClient>> busy;
    for (int c = 0; c < connections; ++c) {
        busy.push_back(std::make_unique<CommandClient>());
        QVERIFY(busy.back()->connectTo(m_ports.cmd));
        QByteArray frames;
        // The values name connection and request, such as "c1r2-17" for row 17 in the third
        // request of the second connection, so the value left at the end can be traced to its
        // request.
        for (int r = 0; r < perConnection; ++r) {
            frames += CommandClient::requestFrame(
                request("command::update_depend_hash", "", broadTreeItems(QStringLiteral("c%1r%2-").arg(c).arg(r))));
        }
        // The three requests of a connection go out in one write. With four connections, twelve
        // requests of the same user have been sent before the other user asks.
        QVERIFY(busy.back()->sendRaw(frames));
    }
    const qint64 waited = listed();
    // Every request of the busy user is still made, each connection's in
    // the order sent: the value left is one of a connection's last request.
    for (auto& client : busy) {
        // The keep-alive is answered once the connection's earlier requests are done. After this
        // loop sent.elapsed() covers the whole of the busy user's work, and the table can be read
        // without racing it.
        QCOMPARE(ReplyShape::of(client->request(request("command::is_alive"))),
                 QStringLiteral("command::is_alive"));
    }
    // Behind them all it would wait for nearly all of their time.
    QVERIFY_WAIT(alone, waited, 2000, sent.elapsed());
    const QStringList hashes = rows("SELECT depend_hash, count(*) FROM wealth GROUP BY depend_hash");
    QCOMPARE(hashes.size(), 1);
    // With perConnection = 3 the last request of a connection is r2, so "c3r2-417|1000" would pass
    // and a value of r0 or r1 would mean that requests changed places. The pattern allows one
    // digit for the connection, which holds for up to ten of them.
    QVERIFY2(QRegularExpression(QStringLiteral("^c\\dr%1-\\d+\\|%2$").arg(perConnection - 1).arg(kTreeRows + 1))
                 .match(hashes.value(0))
                 .hasMatch(),
             qPrintable(hashes.value(0)));
}

// Requests of the command channel and text requests of the file channel
// (on threads of their own) at once: every storage gets an id of its own.
void tst_WarehouseServer::oneRequestAtATime()
{
    const int rounds = 10;
    const int perRound = 4;
    QStringList answers;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<FileClient>> files;
        for (int i = 0; i < perRound; ++i) {
            files.push_back(std::make_unique<FileClient>());
            QVERIFY(files.back()->connectTo(m_ports.data));
        }
        // All file clients and the command client send before an answer is read, so the five
        // requests of a round can overlap in the server.
        for (auto& file : files)
            QVERIFY(file->sendRaw(FileClient::textFrame(request("command::create_storage", "name=\"f\""))));
        QVERIFY(m_client.send(request("command::create_storage", "name=\"c\"")));
        answers << tagsOf(m_client.nextReply());
        for (auto& file : files)
            answers << tagsOf(file->nextAnswer().text());
    }
    // Fifty equal answers shrink to one entry, and a single refusal would leave a second one.
    answers.removeDuplicates();
    QCOMPARE(answers, QStringList{"command::create_storage"});
    // Ten rounds of 4 + 1 requests must give "50|50|50". Fewer distinct ids than rows would mean
    // an id given twice, and a highest id above the count a gap. This counts on init() having
    // emptied the table.
    QCOMPARE(rows("SELECT count(*), count(DISTINCT id), max(id) FROM storages"),
             QStringList{QStringLiteral("%1|%1|%1").arg(rounds * (perRound + 1))});
}

// Sent in one write on a connection closed at once: each change is made
// whole, the import's list answer going nowhere, and the server goes on.
void tst_WarehouseServer::changesOfALeavingClientAreMade()
{
    QVERIFY(exec({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 1, 5)"}));
    CommandClient leaving;
    QVERIFY(leaving.connectTo(m_ports.cmd));
    // Both requests go out in one write, so the import is already on its way when the connection
    // closes.
    QVERIFY(leaving.sendRaw(CommandClient::requestFrame(request("command::create_storage", "name=\"left\""))
                            + CommandClient::requestFrame(
                                request("command::import_wealth", "view_storage_id=\"1\"", planRow() + planRow()))));
    // Qt first writes out what is still pending and then closes. The connection may be closed
    // already when the next line runs; waitForDisconnected() returns false in that case, so the
    // state is looked at first.
    leaving.socket().disconnectFromHost();
    QVERIFY(leaving.socket().state() == QAbstractSocket::UnconnectedState || leaving.socket().waitForDisconnected());

    QTRY_COMPARE(rows("SELECT name FROM storages ORDER BY id"), (QStringList{"Склад", "left"}));
    // No answer tells when the changes are made, so the tables are polled until they match or the
    // time is up. Two imported plan rows have two group links, and UNION ALL keeps the two equal
    // counts apart.
    QTRY_COMPARE(rows("SELECT count(*) FROM wealth UNION ALL SELECT count(*) FROM wealth_groups"),
                 (QStringList{"2", "2"}));
    QCOMPARE(tagsOf(ask("command::get_storages_list")), QStringList{"command::storages_list"});
}

// Without its file the warehouse answers code 4 and makes no new one.
void tst_WarehouseServer::missingDatabase()
{
    const QString path = zimPath::getPath(zimPath::WealthDb);
    // The test's own connection has to be closed before the file is moved, because an open file
    // cannot be renamed on every platform and the connection would go on using the moved one.
    m_db.reset();
    QVERIFY(QFile::rename(path, path + ".away"));
    const QString created = ask("command::create_storage", "name=\"x\"");
    const QString list = ask("command::get_wealth_list", "storage_id=\"-1\"");
    // Looked up before the file is put back, since afterwards the path exists in any case. The
    // answers are compared after the file is back as well, because a failed QCOMPARE leaves the
    // function at once and would leave the database moved away.
    const bool madeAgain = QFile::exists(path);
    // QFile::rename() does not overwrite, so this step fails too if the server has made a new file
    // under the old name.
    QVERIFY(QFile::rename(path + ".away", path));
    m_db = std::make_unique<StorageSchemaTestDb>(path, false);
    QCOMPARE(ReplyShape::of(created), error(4));
    QCOMPARE(ReplyShape::of(list), error(4));
    QVERIFY(!madeAgain);
}

// Runs the tests with a QCoreApplication, which the sockets and the server process need, and
// without a GUI.
QTEST_GUILESS_MAIN(tst_WarehouseServer)
#include "tst_warehouseserver.moc"
