// Cumulative statements over the real server: statements and their rows
// written into a storage file made by our schema, the commands sent on the
// command port (uploads on the data port), and the answers, the storage file
// and a restarted server compared with what the statement rules say.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

const qint64 kWork = 1;   // Ivanov writes here
const qint64 kShelf = 2;  // Rooted only reads here
const qint64 kReadOnlyStatement = 3;
const qint64 kEstimate = 4; // an estimate document standing in statement 34
const qint64 kUploads = 5;  // statement of the uploaded estimates
const qint64 kDeleted = 6;  // a statement deleted by the tree deletion test
const qint64 kTiedToDeleted = 7;

using Attributes = QList<QPair<QString, QString>>;

// The result of parsing is not reported here: text that is no XML gives a null element, whose tag
// name and attributes are empty, so the caller's comparison is what fails.
QDomElement rootOf(const QString& reply)
{
    QDomDocument document;
    // Namespace processing stays off because tag names such as "command::create_folder" hold
    // colons that belong to the name and are no prefix separator.
    document.setContent(reply, false);
    return document.documentElement();
}

// The rows of an answer as "doc:main.secondary", a text row as "T", a hidden
// row marked with "h", in the answer's order.
QString columnsOf(const QString& reply)
{
    QStringList columns;
    // An answer without item_info elements gives an empty string; removals_data expects exactly
    // that for the removals that are refused. A text row in column 1 gives "T:1.0", and a hidden
    // estimate 202 in column 2 would give "202:2.0h". A row without is_show counts as shown.
    const QDomElement root = rootOf(reply);
    for (QDomElement item = root.firstChildElement("item_info"); !item.isNull();
         item = item.nextSiblingElement("item_info")) {
        const QString doc = item.attribute("type") == "4" ? QStringLiteral("T") : item.attribute("doc_id");
        columns << QStringLiteral("%1:%2.%3%4")
                       .arg(doc, item.attribute("col_number_main"), item.attribute("col_number_secondary"),
                            item.attribute("is_show") == "0" ? "h" : "");
    }
    return columns.join(' ');
}

// Fills cumulative_statements directly, with ids counted up from 1, so the order of the add calls
// is the id order that the ORDER BY id comparisons of the tests rely on. It keeps a reference to
// the database, which has to outlive it.
class RowWriter
{
public:
    explicit RowWriter(const StorageSchemaTestDb& db)
        : m_db(db)
    {
    }

    // A current, shown row of the estimate doc's first version heading its
    // own group; more overrides or adds columns. The row's number cell is
    // "<kind letter><doc>".
    bool add(qint64 smet, qint64 doc, int type, int main, int secondary = 0, const QVariantMap& more = {})
    {
        // project_item_id equal to doc makes the row the head of its own group; a row merged under
        // another estimate names that estimate here instead. The tests read type_version as 1 for
        // a pending row, 0 for a current one and -1 for one of the previous version.
        QVariantMap values{{"id", ++m_lastId},
                           {"smet_id", smet},
                           {"doc_id", doc},
                           {"version", 1},
                           {"type", type},
                           {"project_item_id", doc},
                           {"project_item_vers", 1},
                           {"type_version", 0},
                           {"col_number_main", main},
                           {"col_number_secondary", secondary},
                           {"is_show", 1},
                           {"obosn", QStringLiteral("осн-%1").arg(doc)}};
        // The type picks the cell that carries the row's number: for estimate 201, type 1 writes
        // "P201" to the project cell, type 2 "N201" to the normative cell and type 3 "K201" to the
        // contractor cell.
        if (type == 1)
            values.insert("prj_est_number", QStringLiteral("P%1").arg(doc));
        if (type == 2)
            values.insert("norm_est_number", QStringLiteral("N%1").arg(doc));
        if (type == 3)
            values.insert("contr_est_number", QStringLiteral("K%1").arg(doc));
        // A text row replaces the whole map, so it has no estimate, version or group columns, and
        // the doc and secondary arguments have no effect. The id was already counted up above and
        // is reused here without another increment.
        if (type == 4)
            values = {{"id", m_lastId}, {"smet_id", smet}, {"type", 4}, {"col_number_main", main}, {"is_show", 1}};
        // Applied last, so that a caller's value wins over the defaults: {"is_show", 0} hides a
        // row, and {"norm_est_number", "N212"} adds a cell that a project row does not get by
        // itself.
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            values.insert(it.key(), it.value());
        return m_db.insertRow("cumulative_statements", values);
    }
    qint64 lastId() const { return m_lastId; }

private:
    const StorageSchemaTestDb& m_db;
    qint64 m_lastId = 0;
};

// Statements by number: the cases below each work on one of their own.
enum Fixture : qint64 {
    // The values serve both as document ids and as smet_id. Some are repeated as plain numbers in
    // SQL conditions, request attributes and a trigger, such as "smet_id = 35" or NEW.smet_id =
    // 41, so a changed value has to be changed there too.
    MoveText = 10,
    MoveRight = 11,
    MoveLeft = 12,
    MoveNowhere = 13,
    NormUnderProject = 20,
    ContrUnderNorm = 21,
    HeadTaken = 22,
    ConnectPending = 23,
    ConnectNoRow = 24,
    NormWithContr = 25,
    BreakNorm = 26,
    RemoveUnknown = 30,
    RemoveText = 31,
    RemovePending = 32,
    RemoveDependent = 33,
    RemoveEstimate = 34,
    RemovePromotes = 35,
    Flow = 40,
    Refused = 41, // the file refuses new rows of this statement
};

} // namespace

// One server process works on one storage file filled in initTestCase. Tests send commands as
// Ivanov or as Rooted, then read the answer and, past the server, the file itself. The slots run
// in the order declared and share the file: folderListings expects the folder made by
// createStatement, and repliesSurviveRestart asks about statements that the earlier tests have
// changed.
class tst_CumulStatementServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void createStatement();
    void refusals_data();
    void refusals();
    void folderListings();
    void columnMoves_data();
    void columnMoves();
    void connections_data();
    void connections();
    void removals_data();
    void removals();
    void pendingRowsAndUpdates();
    void uploadedEstimateAndItsNewVersion();
    void failedWriteAnswersAndRestores();
    void repliesSurviveRestart();

private:
    QString request(const QString& session, const QString& root, const QString& attributes,
                    const QString& children = QString())
    {
        // Each user has a connection of their own, and the session id decides which one carries
        // the request. An answer is therefore read from the connection its command was sent on.
        CommandClient& client = session == m_rooted ? m_rootedClient : m_client;
        // The four values go in with one arg call, so a percent sign inside attributes or children
        // is not taken for a placeholder. The root name is used twice, to open and to close the
        // element.
        return client.request(QStringLiteral("<%1 session_id=\"%2\" %3>%4</%1>").arg(root, session, attributes, children));
    }
    QString ivanov(const QString& root, const QString& attributes, const QString& children = QString())
    {
        return request(m_ivanov, root, attributes, children);
    }
    // The columns a statement shows, asked by a move that moves nothing.
    QString shown(qint64 statement)
    {
        // Cutting column 1 and pasting it behind itself leaves the order as it is, which the
        // "column behind itself" case of columnMoves checks for column 3.
        return ivanov("command::cut_and_paste_row",
                      QStringLiteral("smet_id=\"%1\" num_for_cut=\"1\" num_for_paste=\"1\"").arg(statement));
    }
    QDomElement upload(const QString& root, const Attributes& attributes, const QString& children);
    void startServer();

    StorageDbFile m_file;
    // Held by pointer because a restart replaces the process object while the file, the ports and
    // the clients stay.
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    CommandClient m_client;
    CommandClient m_rootedClient;
    // Session ids are set anew by startServer at each start, so requests have to be built from
    // these members after a restart and not from ids kept earlier.
    QString m_ivanov;
    QString m_rooted;
    QMap<QString, QString> m_repliesBeforeRestart;
};

// Writes the whole fixture first and starts the server last, so that it finds every document, row
// and trigger in place when it starts.
void tst_CumulStatementServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addDocument(db, kWork, -1, Folder, "Work"));
    // Shelf does not inherit rights, and Rooted gets 1 on it directly; hence the denial that
    // refusals_data expects, with parent_perms=0 and perms=1. The statement below Shelf does
    // inherit, and is expected with parent_perms=1 and perms=1.
    QVERIFY(addDocument(db, kShelf, -1, Folder, "Shelf", {{"parent_perm", 0}}));
    QVERIFY(addPermission(db, kShelf, SessionUsers::kRooted, 1));
    QVERIFY(addDocument(db, kReadOnlyStatement, kShelf, Statement, "Чужая"));
    // Tied to statement 34 by cumul_statement_id, this estimate must be missing from the listing
    // of free estimates; removals later checks that taking it out of the statement clears the tie.
    QVERIFY(addDocument(db, kEstimate, kWork, Estimate, "Смета", {{"cumul_statement_id", RemoveEstimate}}));
    QVERIFY(addDocument(db, kUploads, kWork, Statement, "Загрузки"));

    RowWriter rows(db);
    // The move statements have five project estimates in columns 1 to 5, numbered statement * 10 +
    // column, so statement 11 holds 111 to 115 and an expected order can be read from the last
    // digit.
    for (qint64 statement : {MoveText, MoveRight, MoveLeft, MoveNowhere}) {
        QVERIFY(addDocument(db, statement, kWork, Statement, QStringLiteral("Ведомость %1").arg(statement)));
        for (int column = 1; column <= 5; ++column)
            QVERIFY(rows.add(statement, statement * 10 + column, 1, column));
    }
    // These get just their document here; their rows follow one by one, because each case needs a
    // layout of its own.
    const QList<qint64> others{NormUnderProject, ContrUnderNorm, HeadTaken,  ConnectPending, ConnectNoRow,
                               NormWithContr,    BreakNorm,      RemoveUnknown, RemoveText, RemovePending,
                               RemoveDependent,  RemoveEstimate, RemovePromotes, Flow, Refused};
    for (qint64 statement : others)
        QVERIFY(addDocument(db, statement, kWork, Statement, QStringLiteral("Ведомость %1").arg(statement)));
    // Statement 40 starts with version 1 on record, which is why the first update that makes a
    // version has to answer 2 in pendingRowsAndUpdates.
    QVERIFY(db.insertRow("doc_versions", {{"doc_id", qint64(Flow)}, {"version", 1}, {"author", 0},
                                          {"date", "20240101000000"}, {"comment", ""}}));

    const QVariantMap hidden{{"is_show", 0}};
    // Builds the overrides that put a row into the group of head. Without a second argument the
    // row is hidden: under(211) gives is_show 0 and project_item_id 211. A passed map replaces
    // that default entirely, so a row that stays shown under its head passes is_show 1.
    const auto under = [](qint64 head, const QVariantMap& more = {{"is_show", 0}}) {
        QVariantMap values = more;
        values.insert("project_item_id", head);
        return values;
    };
    // A project, a normative and a contractor estimate in three columns.
    QVERIFY(rows.add(NormUnderProject, 201, 1, 1));
    QVERIFY(rows.add(NormUnderProject, 202, 2, 2, 0, {{"norm_number_points", 5}, {"norm_est_cost", "12.5"}}));
    QVERIFY(rows.add(NormUnderProject, 203, 3, 3));
    // The normative estimate merged under the project one already.
    QVERIFY(rows.add(ContrUnderNorm, 211, 1, 1, 0, {{"norm_est_number", "N212"}}));
    // A merge is stored in two places that have to agree: the head 211 carries the number N212 in
    // its normative cell, and row 212 itself is hidden in the head's column and names 211 as its
    // group.
    QVERIFY(rows.add(ContrUnderNorm, 212, 2, 1, 0, under(211)));
    QVERIFY(rows.add(ContrUnderNorm, 213, 3, 2));
    QVERIFY(rows.add(HeadTaken, 221, 1, 1, 0, {{"norm_est_number", "N222"}}));
    QVERIFY(rows.add(HeadTaken, 222, 2, 1, 0, under(221)));
    // A second normative estimate in a column of its own, while the head's normative cell is
    // already taken by N222.
    QVERIFY(rows.add(HeadTaken, 224, 2, 2));
    QVERIFY(rows.add(ConnectPending, 231, 1, 1));
    // One pending row anywhere in the statement is enough for the case: the connection asked for
    // names row 231, which is not pending itself.
    QVERIFY(rows.add(ConnectPending, 232, 2, 2, 0, {{"type_version", 1}}));
    QVERIFY(rows.add(ConnectNoRow, 241, 1, 1));
    QVERIFY(rows.add(NormWithContr, 251, 1, 1));
    QVERIFY(rows.add(NormWithContr, 252, 2, 2, 0, {{"contr_est_number", "K253"}}));
    // Here the normative estimate is the head: contractor 253 is hidden in column 2.1, and its
    // number K253 stands in the contractor cell of 252.
    QVERIFY(rows.add(NormWithContr, 253, 3, 2, 1, under(252)));
    QVERIFY(rows.add(BreakNorm, 261, 1, 1, 0, {{"norm_est_number", "N262"}}));
    QVERIFY(rows.add(BreakNorm, 262, 2, 1, 0, under(261)));
    QVERIFY(rows.add(BreakNorm, 263, 3, 2));

    QVERIFY(rows.add(RemoveUnknown, 301, 1, 1));
    QVERIFY(rows.add(RemoveText, 0, 4, 1));
    QVERIFY(rows.add(RemoveText, 311, 1, 2));
    QVERIFY(rows.add(RemovePending, 321, 1, 1));
    // The same estimate a second time, as a pending version 2 behind the current version 1; this
    // is what makes its removal answer 2.
    QVERIFY(rows.add(RemovePending, 321, 1, 1, 1, {{"version", 2}, {"type_version", 1}}));
    QVERIFY(rows.add(RemoveDependent, 331, 1, 1, 0, {{"norm_est_number", "N332"}}));
    QVERIFY(rows.add(RemoveDependent, 332, 2, 1, 0, under(331)));
    QVERIFY(rows.add(RemoveEstimate, kEstimate, 1, 1));
    QVERIFY(rows.add(RemoveEstimate, 342, 1, 2));
    QVERIFY(rows.add(RemovePromotes, 351, 1, 1, 0, {{"norm_est_number", "N352"}}));
    QVERIFY(rows.add(RemovePromotes, 352, 2, 1, 0, under(351)));
    // The second normative estimate under 351 is shown in column 1.1, unlike the first, hidden
    // one. It is the row that has to move up once the first is removed.
    QVERIFY(rows.add(RemovePromotes, 353, 2, 1, 1, under(351, {{"is_show", 1}})));
    QVERIFY(rows.add(RemovePromotes, 354, 1, 2));

    QVERIFY(addDocument(db, kDeleted, kWork, Statement, "Удаляемая"));
    QVERIFY(addDocument(db, kTiedToDeleted, kWork, Estimate, "Привязанная", {{"cumul_statement_id", kDeleted}}));
    QVERIFY(rows.add(kDeleted, kTiedToDeleted, 1, 1));
    Q_UNUSED(hidden)
    QVERIFY(rows.add(Refused, 411, 1, 1));
    QVERIFY(rows.add(Refused, 412, 1, 2));
    // RAISE(ABORT) makes SQLite itself fail the insert, so the server meets a real write error.
    // Just a document of this name is refused; others are created as usual.
    QVERIFY(db.exec("CREATE TRIGGER refused_document BEFORE INSERT ON documents WHEN NEW.name = 'сбой' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Created after rows 411 and 412 are in, because it would refuse them as well. Updates of
    // statement 41 still pass, so moving its columns works until a row has to be inserted.
    QVERIFY(db.exec("CREATE TRIGGER refused_row BEFORE INSERT ON cumulative_statements WHEN NEW.smet_id = 41 "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    // Kept in a member so that a restarted server listens on the same ports.
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    startServer();
}

// Serves the first start and the restart alike: a new process, both clients connected again and
// both users logged in again.
void tst_CumulStatementServer::startServer()
{
    // Assigning the new object destroys the one before, which repliesSurviveRestart has already
    // stopped by then.
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    QVERIFY(m_client.connectTo(m_ports.cmd));
    QVERIFY(m_rootedClient.connectTo(m_ports.cmd));
    // Turns Ivanov's login request into Rooted's by replacing the attribute text. The replacement
    // needs that exact spelling; if the request were written differently, it would stay Ivanov's.
    const QString rootedLogin = QString(SessionUsers::loginRequest()).replace("login=\"Ivanov\"", "login=\"Rooted\"");
    // The macro evaluates its condition repeatedly, so the login request is sent again until a
    // session id comes back or the time is up. The assignment inside the condition keeps the id of
    // the attempt that succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(m_ivanov = ReplyShape::loginSessionId(m_client.request(SessionUsers::loginRequest()))).isEmpty(),
        ServerProcess::kWaitMs);
    // Needs no repetition: by now the server has answered one login with a session.
    m_rooted = ReplyShape::loginSessionId(m_rootedClient.request(rootedLogin));
    QVERIFY(!m_rooted.isEmpty());
}

void tst_CumulStatementServer::cleanupTestCase()
{
    // The pointer is empty when initTestCase failed before the start. The server is stopped before
    // the storage file is removed, and its exit code has to be 0.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// The statement is always of kind 35, gets the schema's start status and its
// first version, is journalled as event 19 and answered with its path.
void tst_CumulStatementServer::createStatement()
{
    // The request asks for type 2, the type of an estimate, and the answer still has to say 35.
    const QDomElement made = rootOf(ivanov("command::create_cumulative_statement",
                                           "parent_id=\"1\" type=\"2\" name=\"Новая\" desc=\"Описание\""));
    QCOMPARE(made.tagName(), QString("command::create_cumulative_statement"));
    QCOMPARE(made.attribute("type"), QString("35"));
    QCOMPARE(made.attribute("path"), QString("Work/Новая"));
    const QString id = made.attribute("id");
    const StorageSchemaTestDb& db = m_file.db();
    QCOMPARE(db.rows("SELECT type, parent_id, name FROM documents WHERE id = " + id),
             QStringList{"35|1|Новая"});
    // The start status of the company's schema, as a new folder gets it.
    const QString folder = rootOf(ivanov("command::create_folder", "parent_id=\"1\" name=\"Папка\"")).attribute("id");
    // The status of a folder made in the same place serves as the yardstick, so no status number
    // is written into the test; it must be above 0, or two unset values would compare as equal.
    const QString startStatus = db.value("SELECT status FROM documents WHERE id = " + folder).toString();
    QVERIFY(startStatus.toInt() > 0);
    QCOMPARE(db.value("SELECT status FROM documents WHERE id = " + id).toString(), startStatus);
    QCOMPARE(made.attribute("status"), startStatus);
    QCOMPARE(db.rows("SELECT version, author FROM doc_versions WHERE doc_id = " + id),
             QStringList{QStringLiteral("1|%1").arg(SessionUsers::kIvanov)});
    const QString journal = QStringLiteral("SELECT full_name, add_info FROM access_history WHERE event_type = 19");
    // The entry may reach the file after the answer has arrived, so the file is polled until a row
    // shows up or the time is up.
    QVERIFY(QTest::qWaitFor([&] { return !db.rows(journal).isEmpty(); }, ServerProcess::kWaitMs));
    // One row in all is expected, so no other statement may have been created before this test.
    // Its add_info joins id, type and description with "##".
    QCOMPARE(db.rows(journal), QStringList{QStringLiteral("Work/Новая|%1##35##Описание").arg(id)});
}

void tst_CumulStatementServer::refusals_data()
{
    QTest::addColumn<bool>("rooted");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("answer");

    const QString missing = QStringLiteral("information::error code=10 removeTab=1");
    const QString denied = QStringLiteral("command::access_denied id=3 parent_perms=1 perms=1");
    // Rights are checked on the parent folder: Rooted may read folder 2 with perms=1 but not
    // create in it. For the folder 999, which does not exist, perms is -1.
    QTest::newRow("create under a folder only read") << true << "command::create_cumulative_statement"
                                                     << "parent_id=\"2\" name=\"x\""
                                                     << "command::access_denied id=2 parent_perms=0 perms=1";
    // The write error caused by the trigger has to reach the client as code 4, not as a missing
    // answer.
    QTest::newRow("create refused by the file") << false << "command::create_cumulative_statement"
                                                << "parent_id=\"1\" name=\"сбой\""
                                                << "information::error code=4 removeTab=1";
    QTest::newRow("create under a missing folder") << false << "command::create_cumulative_statement"
                                                   << "parent_id=\"999\" name=\"x\""
                                                   << "command::access_denied id=999 parent_perms=1 perms=-1";
    const QStringList roots{"command::create_estimates_cumul_statement",
                            "command::update_cumul_statement",
                            "command::show_changes_cumul_statement",
                            "command::remove_estimates_cumul_statement",
                            "command::create_text_row",
                            "command::cut_and_paste_row",
                            "command::create_connection",
                            "command::break_connection"};
    // Eight commands with three refusals each give 24 rows. One attribute string serves them all,
    // so it holds attributes that some of the commands do not use.
    for (const QString& root : roots) {
        QTest::newRow(qPrintable(root + " of a missing statement"))
            << false << root << "smet_id=\"999\" id=\"1\" remove_code=\"4\" num_project=\"0\"" << missing;
        // Document 1 is the folder Work; a document that exists but is no statement has to be
        // answered like a missing one.
        QTest::newRow(qPrintable(root + " of a document of another kind"))
            << false << root << "smet_id=\"1\" id=\"1\" remove_code=\"4\" num_project=\"0\"" << missing;
        // Statement 3 lies in Shelf, where Rooted has 1. That is not enough for
        // show_changes_cumul_statement either, although it is asked just to show rows.
        QTest::newRow(qPrintable(root + " of a statement only read"))
            << true << root << "smet_id=\"3\" id=\"1\" remove_code=\"4\" num_project=\"0\"" << denied;
    }
}

// Refusals change nothing.
void tst_CumulStatementServer::refusals()
{
    QFETCH(bool, rooted);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, answer);
    // The whole table is kept as text, so a change to a row of any statement is noticed, not just
    // one to the statement named in the request.
    const QString rowsBefore = m_file.db().rows("SELECT * FROM cumulative_statements ORDER BY id").join('\n');
    const int documents = m_file.db().value("SELECT count(*) FROM documents").toInt();
    QCOMPARE(ReplyShape::of(request(rooted ? m_rooted : m_ivanov, root, attributes)), answer);
    QCOMPARE(m_file.db().rows("SELECT * FROM cumulative_statements ORDER BY id").join('\n'), rowsBefore);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM documents").toInt(), documents);
}

void tst_CumulStatementServer::folderListings()
{
    // Estimates of the folder that may still join a statement.
    QStringList ids;
    // Type 2 asks for estimates. Estimate 4 is tied to statement 34 and estimate 7 to statement 6,
    // so neither may be listed.
    const QDomElement estimates =
        rootOf(ivanov("command::get_folder_cumul_statement", "folder_id=\"1\" type=\"2\""));
    QCOMPARE(estimates.attribute("parent_id"), QString("1"));
    for (QDomElement item = estimates.firstChildElement("item_info"); !item.isNull();
         item = item.nextSiblingElement("item_info"))
        ids << item.attribute("type");
    // The folder made by createStatement; no statement, and no estimate
    // that stands in one already.
    QCOMPARE(ids, QStringList{"0"});

    // Statements only for a grounding that stands in no statement yet.
    const QString statements = QStringLiteral("folder_id=\"1\" type=\"35\" grounding=\"%1\" num_estimate=\"%2\"");
    // Grounding and number are those of row 301 in statement 30, so no statement is offered. A
    // pair found nowhere gets the statements of the folder, and an empty pair gets none.
    QVERIFY(rootOf(ivanov("command::get_folder_cumul_statement", statements.arg("осн-301", "P301")))
                .firstChildElement("item_info")
                .isNull());
    QVERIFY(!rootOf(ivanov("command::get_folder_cumul_statement", statements.arg("новое", "P1")))
                 .firstChildElement("item_info")
                 .isNull());
    QVERIFY(rootOf(ivanov("command::get_folder_cumul_statement", statements.arg("", "")))
                .firstChildElement("item_info")
                .isNull());
    // Up from a folder at the top is the top.
    QCOMPARE(rootOf(ivanov("command::get_folder_cumul_statement", "folder_id=\"1\" type=\"2\" up=\"1\""))
                 .attribute("parent_id"),
             QString("-1"));
    // The estimate records asked for by id.
    const QDomElement records = rootOf(ivanov("command::get_estimates_cumul_statement", "ids=\"4##\""));
    QCOMPARE(records.firstChildElement("item_info").attribute("id"), QString("4"));
}

void tst_CumulStatementServer::columnMoves_data()
{
    QTest::addColumn<qint64>("statement");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("columns");

    // With num_project 0 the text goes in front of column 1, so each estimate moves up by one: 101
    // from 1 to 2, and 105 from 5 to 6.
    QTest::newRow("text row first") << qint64(MoveText) << "command::create_text_row" << "num_project=\"0\""
                                    << "T:1.0 101:2.0 102:3.0 103:4.0 104:5.0 105:6.0";
    // Moving right, the column takes the target's number: 112 leaves 2, columns 3 to 5 close up to
    // 2 to 4, and 112 lands in 5.
    QTest::newRow("column 2 behind 5") << qint64(MoveRight) << "command::cut_and_paste_row"
                                       << "num_for_cut=\"2\" num_for_paste=\"5\""
                                       << "111:1.0 113:2.0 114:3.0 115:4.0 112:5.0";
    // Moving left, the column lands one behind the target: 125 goes to 3, while 123 and 124 move
    // from 3 and 4 to 4 and 5. The target column 2 keeps its place.
    QTest::newRow("column 5 behind 2") << qint64(MoveLeft) << "command::cut_and_paste_row"
                                       << "num_for_cut=\"5\" num_for_paste=\"2\""
                                       << "121:1.0 122:2.0 125:3.0 123:4.0 124:5.0";
    QTest::newRow("column behind itself") << qint64(MoveNowhere) << "command::cut_and_paste_row"
                                          << "num_for_cut=\"3\" num_for_paste=\"3\""
                                          << "131:1.0 132:2.0 133:3.0 134:4.0 135:5.0";
}

// The answer shows the new order, and the file holds it once answered.
void tst_CumulStatementServer::columnMoves()
{
    QFETCH(qint64, statement);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, columns);
    const QString reply = ivanov(root, QStringLiteral("smet_id=\"%1\" %2").arg(statement).arg(attributes));
    QCOMPARE(rootOf(reply).tagName(), root);
    QCOMPARE(columnsOf(reply), columns);
    QStringList stored;
    // The file is read right after the answer, without waiting, so the move must be written by
    // then. The ".0" is added as text because these statements use no secondary columns; what is
    // compared is the main column and the order.
    for (const QString& row :
         m_file.db().rows(QStringLiteral("SELECT type, doc_id, col_number_main FROM cumulative_statements WHERE "
                                         "smet_id = %1 ORDER BY col_number_main")
                              .arg(statement))) {
        const QStringList parts = row.split('|');
        stored << QStringLiteral("%1:%2.0").arg(parts[0] == "4" ? QStringLiteral("T") : parts[1], parts[2]);
    }
    QCOMPARE(stored.join(' '), columns);
}

void tst_CumulStatementServer::connections_data()
{
    QTest::addColumn<qint64>("statement");
    QTest::addColumn<QString>("root");
    QTest::addColumn<qint64>("rowDoc");
    QTest::addColumn<qint64>("targetDoc");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("cells"); // doc:norm number:contractor number of every row, in id order

    // Row 202 goes under 201 and is hidden, 201 takes over the number N202, and the gap closes:
    // 203 moves from column 3 to 2. The contractor number of 203 stays as it was.
    QTest::newRow("normative merged under a project")
        << qint64(NormUnderProject) << "command::create_connection" << qint64(202) << qint64(201) << "0"
        << "201:1.0 203:2.0"
        << "201:N202:/202:N202:/203::K203";
    // The target is the project head 211, yet K213 has to appear on both 211 and the normative 212
    // merged under it. With 212 and 213 hidden, one column is left.
    QTest::newRow("contractor under the merged normative")
        << qint64(ContrUnderNorm) << "command::create_connection" << qint64(213) << qint64(211) << "0" << "211:1.0"
        << "211:N212:K213/212:N212:K213/213::K213";
    // The normative cell of 221 is taken, so it keeps N222. Row 224 stays shown with its own
    // number and moves from column 2 to 1.1, behind its head.
    QTest::newRow("head with a connected estimate only takes the rows")
        << qint64(HeadTaken) << "command::create_connection" << qint64(224) << qint64(221) << "0"
        << "221:1.0 224:1.1"
        << "221:N222:/222:N222:/224:N224:";
    // Both ids name row 231, and the expected code is still 1, the one for pending rows. Row 232
    // does not appear in the answer's columns, as it is pending.
    QTest::newRow("pending rows refuse") << qint64(ConnectPending) << "command::create_connection" << qint64(231)
                                         << qint64(231) << "1" << "231:1.0"
                                         << "231::/232:N232:";
    QTest::newRow("no such row") << qint64(ConnectNoRow) << "command::create_connection" << qint64(0) << qint64(241)
                                 << "3" << "241:1.0"
                                 << "241::";
    // Row 252 already heads contractor 253, so it cannot go under 251: code 2, with columns and
    // cells as before. Row 253 is missing from the columns because it is hidden.
    QTest::newRow("normative with a contractor under it")
        << qint64(NormWithContr) << "command::create_connection" << qint64(252) << qint64(251) << "2"
        << "251:1.0 252:2.0"
        << "251::/252:N252:K253/253::K253";
    // A break uses the target alone, row 261; the first doc has no part in it. Row 262 comes back
    // in column 2, next to its former head, 263 is pushed from 2 to 3, and 261 loses the number
    // N262.
    QTest::newRow("break puts the normative back in a column of its own")
        << qint64(BreakNorm) << "command::break_connection" << qint64(201) << qint64(261) << "0"
        << "261:1.0 262:2.0 263:3.0"
        << "261::/262:N262:/263::K263";
}

// Rows named by their estimate; a zero row doc names no row.
void tst_CumulStatementServer::connections()
{
    QFETCH(qint64, statement);
    QFETCH(QString, root);
    QFETCH(qint64, rowDoc);
    QFETCH(qint64, targetDoc);
    QFETCH(QString, answer);
    QFETCH(QString, columns);
    QFETCH(QString, cells);
    // min(id) over no rows is NULL, which coalesce turns into 99999, an id above those in the
    // fixture. That is how doc 0 becomes a request for a row that does not exist.
    const QString rowOf = QStringLiteral("SELECT coalesce(min(id), 99999) FROM cumulative_statements WHERE smet_id = %1 "
                                         "AND doc_id = %2");
    const QString first = m_file.db().value(rowOf.arg(statement).arg(rowDoc)).toString();
    const QString second = m_file.db().value(rowOf.arg(statement).arg(targetDoc)).toString();
    // For a connection, id1 is the row to be moved and id2 the one to take it. A break names the
    // head with type 2, the normative part, matching the type number of normative rows.
    const QString attributes = root == "command::create_connection"
                                   ? QStringLiteral("smet_id=\"%1\" id1=\"%2\" id2=\"%3\"").arg(statement).arg(first, second)
                                   : QStringLiteral("smet_id=\"%1\" id=\"%2\" type=\"2\"").arg(statement).arg(second);
    const QString reply = ivanov(root, attributes);
    QCOMPARE(rootOf(reply).attribute("result_code"), answer);
    QCOMPARE(columnsOf(reply), columns);
    const QStringList stored = m_file.db().rows(
        QStringLiteral("SELECT doc_id, coalesce(norm_est_number, ''), coalesce(contr_est_number, '') FROM "
                       "cumulative_statements WHERE smet_id = %1 ORDER BY id")
            .arg(statement));
    // Rows come with their cells joined by "|"; after the joining and replacing, the first one
    // reads "201:N202:", with an empty contractor cell at the end.
    QCOMPARE(stored.join('/').replace('|', ':'), cells);
}

void tst_CumulStatementServer::removals_data()
{
    QTest::addColumn<qint64>("statement");
    QTest::addColumn<QString>("row"); // an SQL condition naming the row, or an id
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("columns");

    QTest::newRow("unknown row") << qint64(RemoveUnknown) << "id = 99999" << 1 << "0" << "";
    // The condition finds a real row, 311 of statement 31, but the request names statement 30, so
    // it has to be answered like an unknown id.
    QTest::newRow("row of another statement") << qint64(RemoveUnknown) << "smet_id = 31 AND type = 1" << 1 << "0"
                                              << "";
    // Code 4 removes a text row, and the estimate behind it moves from column 2 to 1.
    QTest::newRow("text row") << qint64(RemoveText) << "smet_id = 31 AND type = 4" << 4 << "1" << "311:1.0";
    QTest::newRow("estimate with pending rows") << qint64(RemovePending) << "smet_id = 32 AND version = 1" << 1
                                                << "2" << "";
    // While N332 is merged under 331, the project estimate cannot be taken out: code 3.
    QTest::newRow("estimate with a normative under it") << qint64(RemoveDependent) << "smet_id = 33 AND type = 1"
                                                        << 1 << "3" << "";
    QTest::newRow("estimate") << qint64(RemoveEstimate) << "smet_id = 34 AND doc_id = 4" << 1 << "4" << "342:1.0";
    // The row named is the head 351, and code 2 asks for its normative part to go. The head stays
    // in column 1, and 353 leaves the answer because it becomes hidden like the part it replaces.
    QTest::newRow("normative part, the second one promoted")
        << qint64(RemovePromotes) << "smet_id = 35 AND type = 1 AND doc_id = 351" << 2 << "4" << "351:1.0 354:2.0";
}

void tst_CumulStatementServer::removals()
{
    QFETCH(qint64, statement);
    QFETCH(QString, row);
    QFETCH(int, code);
    QFETCH(QString, answer);
    QFETCH(QString, columns);
    const QString id =
        m_file.db().value("SELECT coalesce(min(id), 99999) FROM cumulative_statements WHERE " + row).toString();
    const QString before = m_file.db().rows("SELECT * FROM cumulative_statements ORDER BY id").join('\n');
    const QString reply = ivanov("command::remove_estimates_cumul_statement",
                                 QStringLiteral("smet_id=\"%1\" id=\"%2\" remove_code=\"%3\"").arg(statement).arg(id).arg(code));
    QCOMPARE(rootOf(reply).attribute("result_remove_code"), answer);
    QCOMPARE(columnsOf(reply), columns);
    // Codes 0, 2 and 3 are refusals, after which the whole table has to be the same as before; 1
    // and 4 are the removals carried out.
    if (answer == "0" || answer == "2" || answer == "3")
        QCOMPARE(m_file.db().rows("SELECT * FROM cumulative_statements ORDER BY id").join('\n'), before);
    // The estimate's document is released along with its row, from 34 to nothing; toInt gives 0
    // for a NULL as well, so both forms pass.
    if (statement == RemoveEstimate)
        QCOMPARE(m_file.db().value("SELECT cumul_statement_id FROM documents WHERE id = 4").toInt(), 0);
    if (statement == RemovePromotes) {
        // The second normative estimate takes the first one's place.
        QCOMPARE(m_file.db().rows("SELECT doc_id, norm_est_number, is_show, col_number_secondary FROM "
                                  "cumulative_statements WHERE smet_id = 35 AND doc_id IN (351, 353) ORDER BY id"),
                 QStringList({"351|N353|1|0", "353|N353|0|0"}));
    }
}

// Added estimates wait as pending rows; an update takes them over, keeps
// the rows before as the previous version to show, and makes a statement
// version only when asked and when rows changed.
void tst_CumulStatementServer::pendingRowsAndUpdates()
{
    const StorageSchemaTestDb& db = m_file.db();
    // The estimate id is used twice, as doc_id and as project_item_id, so each added estimate
    // heads a group of its own.
    const QString item = QStringLiteral("<item_info smet_id=\"%1\" doc_id=\"%2\" project_item_id=\"%2\" "
                                        "version=\"1\" project_item_vers=\"1\" type=\"1\" "
                                        "project_estimate_number=\"%3\"/>");
    // Rows naming another statement are added to the one asked for.
    QVERIFY(m_client.send(QStringLiteral("<command::create_estimates_cumul_statement session_id=\"%1\" smet_id=\"40\">"
                                         "%2%3</command::create_estimates_cumul_statement>")
                              .arg(m_ivanov, item.arg(999).arg(401).arg("P401"), item.arg(40).arg(402).arg("P402"))));
    // No answer: the next one belongs to the next request.
    const QString update = QStringLiteral("smet_id=\"40\" is_new_version=\"1\"");
    QString reply = ivanov("command::update_cumul_statement", update);
    QCOMPARE(rootOf(reply).tagName(), QString("command::update_cumul_statement"));
    QCOMPARE(columnsOf(reply), QString("401:1.0 402:2.0"));
    QCOMPARE(rootOf(reply).attribute("version"), QString("2"));
    // Statement 40 had no rows before this update, so there is no previous version to show. The
    // two pending rows have become current ones, with type_version 0.
    QCOMPARE(rootOf(reply).attribute("is_show_changes"), QString("0"));
    QCOMPARE(db.rows("SELECT doc_id, type_version FROM cumulative_statements WHERE smet_id = 40 ORDER BY id"),
             QStringList({"401|0", "402|0"}));

    // Nothing pending and nothing edited: no version, no rows.
    reply = ivanov("command::update_cumul_statement", update);
    QCOMPARE(ReplyShape::of(reply), QString("command::update_cumul_statement is_new_version=1 is_show_changes=0 "
                                            "version=2"));

    // A text column, then an edit of 401's number: the edit waits as a
    // pending row until the update, which turns the rows before into the
    // previous version.
    QCOMPARE(columnsOf(ivanov("command::create_text_row", "smet_id=\"40\" num_project=\"0\"")),
             QString("T:1.0 401:2.0 402:3.0"));
    // Looked up after the first update, since the server chose the id when it stored the row.
    const QString row401 = db.value("SELECT id FROM cumulative_statements WHERE smet_id = 40 AND doc_id = 401").toString();
    const QString foreignRow =
        db.value("SELECT id FROM cumulative_statements WHERE smet_id = 30 AND doc_id = 301").toString();
    // Indexes 1 and 35 name no cell, lists of unequal length change nothing,
    // and a row of another statement is not this update's.
    const QString edits = QStringLiteral("<changes_info cs_id=\"%1\" columns=\"7##1##35\" values=\"P401-2##x##y\"/>"
                                         "<changes_info cs_id=\"%1\" columns=\"7##3\" values=\"z\"/>"
                                         "<changes_info cs_id=\"%2\" columns=\"7\" values=\"чужое\"/>")
                              .arg(row401, foreignRow);
    reply = ivanov("command::update_cumul_statement", "smet_id=\"40\" is_new_version=\"0\"", edits);
    QCOMPARE(rootOf(reply).attribute("is_show_changes"), QString("1"));
    // Rows did change, but is_new_version is 0, so the statement's version stays 2.
    QCOMPARE(rootOf(reply).attribute("version"), QString("2"));
    // The three rows that were current, the text row with its NULL doc among them, move to -1. The
    // edited 401 is a new row with 0, which has the highest id and therefore comes last; its
    // predecessor keeps the number P401.
    QCOMPARE(db.rows("SELECT doc_id, type_version, coalesce(prj_est_number, '') FROM cumulative_statements WHERE "
                     "smet_id = 40 ORDER BY id"),
             QStringList({"401|-1|P401", "402|-1|P402", "NULL|-1|", "401|0|P401-2"}));
    // The rows of the previous version without a current counterpart still
    // show, the text column included.
    QCOMPARE(columnsOf(reply), QString("T:1.0 401:2.0 402:3.0"));
    // The edit aimed at row 301 of statement 30 must leave both its number and its state alone.
    QCOMPARE(db.rows("SELECT prj_est_number, type_version FROM cumulative_statements WHERE id = " + foreignRow),
             QStringList{"P301|0"});
    // The previous version without its text rows.
    QCOMPARE(columnsOf(ivanov("command::show_changes_cumul_statement", "smet_id=\"40\"")),
             QString("401:2.0 402:3.0"));
}

// Sends a command together with file content over the data port: the frame announces size and
// command, the server answers Ready, the bytes follow, and the last answer is the reply. When a
// step fails the result is a null element, so the caller's check of the tag name fails.
QDomElement tst_CumulStatementServer::upload(const QString& root, const Attributes& attributes,
                                             const QString& children)
{
    QStringList parts;
    for (const auto& attribute : attributes)
        parts << QStringLiteral("%1=\"%2\"").arg(attribute.first, attribute.second);
    const QString text =
        QStringLiteral("<%1 session_id=\"%2\" %3>%4</%1>").arg(root, m_ivanov, parts.join(' '), children);
    const QByteArray data("estimate bytes");
    FileClient client;
    // The announced size is taken from the same bytes that are sent afterwards. If connecting
    // fails, the second condition is not evaluated and nothing is sent.
    if (!client.connectTo(m_ports.data) || !client.sendRaw(FileClient::uploadFrame(-1, 1, m_ivanov, data.size(), text)))
        return QDomElement();
    if (client.nextAnswer().code != FileClient::Ready)
        return QDomElement();
    client.sendChunks(data);
    const FileClient::Answer answer = client.nextAnswer();
    QDomDocument reply;
    if (answer.code != FileClient::Text || !reply.setContent(answer.text()))
        return QDomElement();
    return reply.documentElement();
}

// An uploaded estimate with a statement row waits in its statement; its new
// version adds the next row behind it, marks the old number annulled and
// names the replaced number in the new row's works.
void tst_CumulStatementServer::uploadedEstimateAndItsNewVersion()
{
    // The item has no doc_id, because the document gets its id during this very command. The
    // stored row must then carry the new id as both doc_id and project_item_id.
    const QString item = QStringLiteral("<cumul_item smet_id=\"5\" type=\"1\" version=\"1\" project_item_vers=\"1\" "
                                        "project_estimate_number=\"%1\" name_works=\"Кровля\" grounding=\"осн-к\"/>");
    const QDomElement made = upload("command::create_doc",
                                    {{"parent_id", "1"}, {"type", "2"}, {"name", "Кровля"}},
                                    item.arg("12-1"));
    QCOMPARE(made.tagName(), QString("command::create_doc"));
    const QString id = made.attribute("id");
    const StorageSchemaTestDb& db = m_file.db();
    QCOMPARE(db.rows("SELECT doc_id, project_item_id, version, type_version, col_number_main FROM "
                     "cumulative_statements WHERE smet_id = 5"),
             QStringList{QStringLiteral("%1|%1|1|1|1").arg(id)});
    // The document is tied to the statement as soon as it is uploaded, while its row is still
    // pending.
    QCOMPARE(db.value("SELECT cumul_statement_id FROM documents WHERE id = " + id).toInt(), 5);

    const QDomElement version = upload("command::create_doc_version", {{"id", id}, {"type", "2"}}, item.arg("12-2"));
    QCOMPARE(version.tagName(), QString("command::version_added"));
    // The numbers refer to each other: the old row reads 12-1, annulled, (12-2), and the works of
    // the new row end with a line naming 12-1 as replaced. The new row takes column 1.1 behind
    // 1.0, and both are still pending.
    QCOMPARE(db.rows("SELECT version, type_version, prj_est_number, name_works, col_number_main, "
                     "col_number_secondary FROM cumulative_statements WHERE smet_id = 5 ORDER BY id"),
             QStringList({"1|1|12-1\nаннулирован\n(12-2)|Кровля|1|0", "2|1|12-2|Кровля\n(Взамен 12-1)|1|1"}));
    // The update takes both over.
    QCOMPARE(columnsOf(ivanov("command::update_cumul_statement", "smet_id=\"5\" is_new_version=\"0\"")),
             QStringLiteral("%1:1.0 %1:1.1").arg(id));
}

// The shift and the insert of a text column go to the file together: when
// the insert is refused, nothing of it stays, in the file or the answers.
void tst_CumulStatementServer::failedWriteAnswersAndRestores()
{
    // Asking for the columns is a move that inserts nothing, so the trigger on statement 41 does
    // not stop it.
    const QString before = shown(Refused);
    QCOMPARE(columnsOf(before), QString("411:1.0 412:2.0"));
    QCOMPARE(ReplyShape::of(ivanov("command::create_text_row", "smet_id=\"41\" num_project=\"0\"")),
             QString("information::error code=4 removeTab=1"));
    // A text column in front needs 411 and 412 shifted to 2 and 3 before or along with the insert.
    // Finding them at 1 and 2 shows that the shift was undone with it.
    QCOMPARE(m_file.db().rows("SELECT doc_id, col_number_main FROM cumulative_statements WHERE smet_id = 41 "
                              "ORDER BY id"),
             QStringList({"411|1", "412|2"}));
    // Asked again, the running server must answer as before too, so what it holds of the statement
    // may not keep the shift either.
    QCOMPARE(ReplyShape::of(shown(Refused)), ReplyShape::of(before));
}

// After the commands have answered, a restarted server on the same storage
// answers every statement as before; a deleted statement leaves no row.
void tst_CumulStatementServer::repliesSurviveRestart()
{
    QMap<QString, QString> before;
    const QList<qint64> statements{MoveText,   MoveRight,  MoveLeft,  NormUnderProject, ContrUnderNorm,
                                   HeadTaken,  BreakNorm,  RemoveText, RemoveEstimate,  RemovePromotes,
                                   Flow,       kUploads};
    for (qint64 statement : statements) {
        // The key holds the kind of request and the statement, which is all the loop after the
        // restart needs to ask the same again. Twelve statements with two requests each and the
        // one below give 25 answers.
        before.insert(QStringLiteral("columns %1").arg(statement), shown(statement));
        before.insert(QStringLiteral("changes %1").arg(statement),
                      ivanov("command::show_changes_cumul_statement", QStringLiteral("smet_id=\"%1\"").arg(statement)));
    }
    // The grounding is that of estimate 201 in statement 20, which connections has changed by
    // then. The request is written out again in the loop below, and both have to stay the same.
    before.insert("connect", ivanov("command::get_estimates_for_connect", "grounding=\"осн-201\" cs_name=\"\" type_estimate=\"3\""));

    // The answers have to be collected before this stop; the exit code 0 shows that the server
    // ended in order before the next one opens the storage.
    QCOMPARE(m_server->stop(), 0);
    startServer();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QString after;
        // Both "columns " and "changes " are eight characters long, so mid(8) leaves the statement
        // number; a new kind of key needs a prefix of that length or a cut of its own.
        if (it.key().startsWith("columns "))
            after = shown(it.key().mid(8).toLongLong());
        else if (it.key().startsWith("changes "))
            after = ivanov("command::show_changes_cumul_statement", QStringLiteral("smet_id=\"%1\"").arg(it.key().mid(8)));
        else
            after = ivanov("command::get_estimates_for_connect", "grounding=\"осн-201\" cs_name=\"\" type_estimate=\"3\"");
        QCOMPARE(ReplyShape::of(after), ReplyShape::of(it.value()));
    }
}

// Builds a main with a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_CumulStatementServer)
#include "tst_cumulstatementserver.moc"
