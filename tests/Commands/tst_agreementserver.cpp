// Approval sheets over the real server's command port: rows added and
// removed with their numbers closing up, results and marks moving the stage,
// templates in their folders applied to a sheet, and a stage sent to its
// approvers and stopped, with the letter at a local SMTP sink.
#include "commandclient.h"
#include "loggedinusers.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionusers.h"
#include "smtpsinkprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// writeUsers stores the MD5 of this text and login sends the text itself, so both must go on using
// the one constant.
const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kAdmin = 110;  // right 0
const qint64 kPlain = 112;  // division "A"
const qint64 kOther = 114;  // division "B"
const qint64 kSharer = 116; // right 60, division "B"
// The requests and much of the SQL below write this id as a literal 2, so changing the constant
// alone would split the fixture from the requests.
const int kDoc = 2;

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// Replaces the users and roles with four users under one company. A role's mask is a string of 64
// characters in which the character at index N stands for right N: a '1' at index 0 gives Admin
// right 0, and one at index 60 gives Sharer right 60. Plain and Other get no role.
bool writeUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    QString admin(64, '0');
    admin[0] = '1';
    QString sharer(64, '0');
    sharer[60] = '1';
    // Admin and Sharer are given an empty address on purpose: sendingAndStopping expects letters
    // to Plain and Other alone, although Admin is among the approvers there.
    auto user = [](const QString& division, const QString& mail) {
        return QVariantMap{{"password", md5(kPassword)}, {"mask", 256}, {"division", division}, {"email", mail}};
    };
    // The old rows go first so that the fixed ids are free. The chain stops at the first failure,
    // and its order matters: the roles and the users exist before addUserRole joins them, and
    // company 100 before the users placed under it.
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                       "INSERT INTO roles (id, name, mask) VALUES (2, 'sharer', '" + sharer + "')"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kAdmin, 100, User, "Admin", user("A", ""))
           && addEntry(db, kPlain, 100, User, "Plain", user("A", "plain@example.test"))
           && addEntry(db, kOther, 100, User, "Other", user("B", "other@example.test"))
           && addEntry(db, kSharer, 100, User, "Sharer", user("B", "")) && addUserRole(db, kAdmin, 1)
           && addUserRole(db, kSharer, 2);
}

// One row of a fixture sheet.
struct SheetRow
{
    // Stages count from 1.
    int stage;
    // 26 is a stage's own row, which carries its title; 25 is an approver in that stage.
    int type;
    // 0 for the stage row; approvers count from 1 within their stage.
    int num;
    QString name;
    // -2 is not sent and -1 is waiting for an answer; 0 and above are answers, of which 1 and 2
    // count as agreement when the stage's result is worked out.
    int result = -2;
    // The signature text. A row where it is not empty keeps its result when its stage is sent or
    // stopped.
    QString ecp;
    qint64 user = kPlain;
};

} // namespace

// Lets QList<SheetRow> be the type of a test data column. The macro specialises a Qt template and
// so has to stand at global scope, which is why the unnamed namespace is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(SheetRow)

namespace {

// For an empty reply the element is null, and its tag name and attributes read as empty strings.
QDomElement rootOf(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply);
    return document.documentElement();
}

} // namespace

// The tests share one server process, one database file, one mail sink and a logged-in connection
// for each of four users. A test usually writes its fixture straight into the database, sends a
// request through ask, then compares the reply and the stored rows. Approval subscriptions are not
// part of the sheet and outlive writeSheet, so a test that depends on them starting empty has to
// clear them itself, as sendStates does with a stop request.
class tst_AgreementServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rowEdits_data();
    void rowEdits();
    void newRowsStartNotSent();
    void refusedWritesLeaveTheSheet_data();
    void refusedWritesLeaveTheSheet();
    void attachmentRemoval();
    void stageResults_data();
    void stageResults();
    void signatureMarks();
    void templatesTree();
    void templateRights_data();
    void templateRights();
    void oversizedRequestsAreRefused_data();
    void oversizedRequestsAreRefused();
    void applyingTemplate();
    void sendingAndStopping();
    void sendStates_data();
    void sendStates();
    void stopStates_data();
    void stopStates();

private:
    bool logIn(qint64 id, const QString& name) { return m_users.logIn(m_ports.cmd, id, login(name)); }
    // The request of the user, with its session where the format has one.
    QString ask(qint64 by, const QString& root, const QString& attributes, bool withSession = true)
    {
        // Without session_id the server can tell the user by the connection, as each user has a
        // client of their own. The template requests are mostly sent this way, and their rights
        // are still checked per user.
        const QString session = withSession ? QStringLiteral("session_id=\"%1\" ").arg(m_users.session(by)) : QString();
        // The three values go in with one arg call, so a percent sign inside the attributes is not
        // taken for a placeholder. The attributes are pasted as they are: a quote or an ampersand
        // in a value must already be escaped for XML.
        return m_users.client(by).request(QStringLiteral("<%1 %2%3/>").arg(root, session, attributes));
    }
    // Replaces the document's sheet; row ids are 10, 11, ... in list order.
    void writeSheet(const QList<SheetRow>& rows)
    {
        // Pending approvals and attachments refer to rows of the old sheet, so they go with it.
        // The running server is not told of the change; the tests rely on it reading the sheet
        // from the database for each request.
        QStringList statements{QStringLiteral("DELETE FROM agreements"), QStringLiteral("DELETE FROM doc_agree_check"),
                               QStringLiteral("DELETE FROM doc_agreements")};
        for (int i = 0; i < rows.size(); ++i) {
            const SheetRow& row = rows[i];
            // The values are put in unescaped by chained arg calls, so a name or signature must
            // hold no single quote and no percent sign followed by a digit. The columns for date,
            // comment and files are left out, which is why later queries wrap date_result in
            // ifnull.
            statements << QStringLiteral("INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, "
                                         "num_in_stage, user_id, version, ecp) VALUES (%1, %2, %3, %4, '%5', %6, %7, "
                                         "%8, 1, '%9')")
                              .arg(10 + i)
                              .arg(kDoc)
                              .arg(row.type)
                              .arg(row.result)
                              .arg(row.name)
                              .arg(row.stage)
                              .arg(row.num)
                              .arg(row.user)
                              .arg(row.ecp);
        }
        // A failure here returns from writeSheet only: the calling test runs on with the sheet it
        // finds, and is reported as failed.
        QVERIFY(m_file.db().execAll(statements));
    }
    // "stage.num name" of each row, by stage and position.
    QStringList sheet()
    {
        // The id as the last sort key gives two rows at the same position a fixed order, so a
        // numbering clash shows up as a repeated "1.2" and not as a result that changes from run
        // to run.
        return m_file.db().rows(QStringLiteral("SELECT stage || '.' || num_in_stage || ' ' || name FROM agreements "
                                               "WHERE parent_id = %1 ORDER BY stage, num_in_stage, id")
                                    .arg(kDoc));
    }
    // An SQL NULL comes back as an empty string, so a column never written and one cleared to ''
    // compare alike.
    QString value(const QString& sql) { return m_file.db().value(sql).toString(); }

    // Members are destroyed in reverse order: the clients go before the server, and the server
    // before the mail sink and the database file it uses. Keep the file first, for the case where
    // cleanupTestCase does not get to its end.
    StorageDbFile m_file;
    SmtpSinkProcess m_sink;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    LoggedInUsers m_users;
};

// The order is fixed by what each step needs: users, documents and mail settings are stored before
// the server starts, and the logins come last because they need it running.
void tst_AgreementServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeUsers(m_file.db()));
    // Folder 1 holds document 2, whose sheet the tests edit, and document 2 holds file 3, which
    // attachmentRemoval has the server delete. No document 999 may be added, as sendingAndStopping
    // uses that id for one the server does not know.
    QVERIFY(m_file.db().execAll({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                                 "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
                                 "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                                 "VALUES (2, 1, 1, 'Doc', 0, 1, 0)",
                                 // A file attached to an approver's answer.
                                 "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                                 "VALUES (3, 2, 29, 'answer', 0, 1, 0)"}));
    // The sink has to run before the settings are written, because its port is one of them.
    QVERIFY(m_sink.start());
    QVERIFY(ServerSettings::setHost(QStringLiteral("127.0.0.1")));
    QVERIFY(ServerSettings::setPort(m_sink.port()));
    QVERIFY(ServerSettings::setLogin(QStringLiteral("server")));
    QVERIFY(ServerSettings::setPass(QStringLiteral("secret")));
    QVERIFY(ServerSettings::setAddress(QStringLiteral("server@example.test")));
    QVERIFY(ServerSettings::setSmtpSecureMode(1));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(logIn(kAdmin, "Admin"), ServerProcess::kWaitMs);
    // Once Admin's login has gone through, the caches are loaded, so the other three are tried
    // just once and a refusal is a real failure.
    QVERIFY(logIn(kPlain, "Plain"));
    QVERIFY(logIn(kOther, "Other"));
    QVERIFY(logIn(kSharer, "Sharer"));
}

void tst_AgreementServer::cleanupTestCase()
{
    // The clients are dropped first, then the server is stopped, and the database file goes last,
    // when no process is using it. The check for a null server matters because Qt Test calls this
    // even when initTestCase failed before the server was created.
    m_users.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Each case gives a starting sheet, one request and the sheet expected afterwards. A refusal is
// written as an expected sheet equal to the starting one.
void tst_AgreementServer::rowEdits_data()
{
    QTest::addColumn<QList<SheetRow>>("rows");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QStringList>("expected");

    // Rows 10, 11 and 12: the stage row, then "a" and "b".
    const QList<SheetRow> twoApprovers{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {1, 25, 2, "b"}};
    const QList<SheetRow> threeApprovers = twoApprovers + QList<SheetRow>{{1, 25, 3, "c"}};
    const QString create = QStringLiteral("command::create_agreement");
    // For an approver, numInStage 1 means the end of the stage and not its front: with "a" and "b"
    // at 1 and 2, the new row becomes 1.3.
    QTest::newRow("position 1 appends") << twoApprovers << create
                                        << "parentId=\"2\" userId=\"112\" type=\"25\" name=\"c\" numStage=\"1\" "
                                           "numInStage=\"1\""
                                        << QStringList{"1.0 Этап 1", "1.1 a", "1.2 b", "1.3 c"};
    // Stage 2 has no rows at all, so the end of it is position 1. The request does not add a stage
    // row, which is why no "2.0" is expected.
    QTest::newRow("position 1 in an empty stage")
        << twoApprovers << create << "parentId=\"2\" userId=\"112\" type=\"25\" name=\"c\" numStage=\"2\" numInStage=\"1\""
        << QStringList{"1.0 Этап 1", "1.1 a", "1.2 b", "2.1 c"};
    // Position 2 is taken as given: "d" becomes 1.2, while "b" and "c" move from 2 and 3 to 3 and
    // 4.
    QTest::newRow("position 2 shifts 2 and 3")
        << threeApprovers << create << "parentId=\"2\" userId=\"112\" type=\"25\" name=\"d\" numStage=\"1\" numInStage=\"2\""
        << QStringList{"1.0 Этап 1", "1.1 a", "1.2 d", "1.3 b", "1.4 c"};

    // The last title does not have the form "Этап N", so these cases also show which titles are
    // renumbered when stages move.
    const QList<SheetRow> threeStages{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {2, 26, 0, "Этап 2"},
                                      {2, 25, 1, "b"},      {3, 26, 0, "Подписание"}, {3, 25, 1, "c"}};
    // The old stages 2 and 3 move to 3 and 4 together with their approvers. The title "Этап 2"
    // follows its new number and becomes "Этап 3", while "Подписание" is kept word for word. The
    // attribute stages gives the number of stages before the request.
    QTest::newRow("stage at 2 of three")
        << threeStages << create << "parentId=\"2\" userId=\"110\" type=\"26\" name=\"Новый\" numStage=\"2\" stages=\"3\""
        << QStringList{"1.0 Этап 1", "1.1 a", "2.0 Новый", "3.0 Этап 3", "3.1 b", "4.0 Подписание", "4.1 c"};
    // 4 is one past the three stages there are, so nothing has to move.
    QTest::newRow("stage after the last")
        << threeStages << create << "parentId=\"2\" userId=\"110\" type=\"26\" name=\"Этап 4\" numStage=\"4\" stages=\"3\""
        << QStringList{"1.0 Этап 1", "1.1 a", "2.0 Этап 2", "2.1 b", "3.0 Подписание", "3.1 c", "4.0 Этап 4"};

    // Stage s takes the rows 8 + 2s and 9 + 2s, so stage 4 is rows 16 and 17. The approver names
    // keep the number of the stage they started in, which shows in the expected lists where each
    // stage has gone.
    QList<SheetRow> fiveStages;
    for (int stage = 1; stage <= 5; ++stage)
        fiveStages << SheetRow{stage, 26, 0, QStringLiteral("Этап %1").arg(stage)}
                   << SheetRow{stage, 25, 1, QStringLiteral("w%1").arg(stage)};
    const QString remove = QStringLiteral("command::delete_agreements");
    // The first eight rows are stages 1 to 4. With stage 2 gone, w3 is expected at 2.1 and w4 at
    // 3.1, under titles renumbered to match.
    QTest::newRow("stage 2 of 1-4") << fiveStages.mid(0, 8) << remove << "parentDocId=\"2\" numStages=\"2\" idWork=\"\""
                                    << QStringList{"1.0 Этап 1", "1.1 w1", "2.0 Этап 2", "2.1 w3", "3.0 Этап 3",
                                                   "3.1 w4"};
    // The numbers in numStages are those of the sheet before the request. Closing the gap after
    // each removal would take the wrong stage: once 2 is gone, the old stage 3 is numbered 2 and
    // the old stage 4 is numbered 3. So "2;3" and "3;2" must both leave w1, w4 and w5.
    const QStringList withoutTwoAndThree{"1.0 Этап 1", "1.1 w1", "2.0 Этап 2", "2.1 w4", "3.0 Этап 3", "3.1 w5"};
    QTest::newRow("stages 2;3 of 1-5") << fiveStages << remove << "parentDocId=\"2\" numStages=\"2;3\" idWork=\"\""
                                       << withoutTwoAndThree;
    QTest::newRow("stages 3;2 of 1-5") << fiveStages << remove << "parentDocId=\"2\" numStages=\"3;2\" idWork=\"\""
                                       << withoutTwoAndThree;
    // Row 11 is w1, row 17 is w4.
    QTest::newRow("approvers and a stage") << fiveStages << remove
                                           << "parentDocId=\"2\" numStages=\"5\" idWork=\"11;17\""
                                           << QStringList{"1.0 Этап 1", "2.0 Этап 2", "2.1 w2", "3.0 Этап 3", "3.1 w3",
                                                          "4.0 Этап 4"};

    // The sheet exactly as fiveStages writes it; rowEdits reads this equality as an expected
    // refusal.
    QStringList unchanged;
    for (int stage = 1; stage <= 5; ++stage)
        unchanged << QStringLiteral("%1.0 Этап %1").arg(stage) << QStringLiteral("%1.1 w%1").arg(stage);
    // Row 11 and stage 2 exist and could be removed, but 999 does not, so the whole request has to
    // fail and leave them in place.
    QTest::newRow("unknown approver") << fiveStages << remove << "parentDocId=\"2\" numStages=\"2\" idWork=\"11;999\""
                                      << unchanged;
    // Row 11 exists but belongs to document 2, so naming document 1 must not reach it.
    QTest::newRow("approver of another document")
        << fiveStages << remove << "parentDocId=\"1\" numStages=\"\" idWork=\"11\"" << unchanged;
    // "11;" splits into "11" and an empty piece, which is refused. A wholly empty idWork is
    // different: it means no approvers, as in the stage cases above.
    QTest::newRow("empty id piece") << fiveStages << remove << "parentDocId=\"2\" numStages=\"2\" idWork=\"11;\""
                                    << unchanged;
    // Pasted into an SQL condition as text, this value would match every row. It has to fail as a
    // number before any statement uses it.
    QTest::newRow("stage not a number") << fiveStages << remove
                                        << "parentDocId=\"2\" numStages=\"2) OR (1=1\" idWork=\"\"" << unchanged;
}

// Numbers stay consecutive; a request that cannot be carried out whole
// answers code 4 and changes nothing.
void tst_AgreementServer::rowEdits()
{
    QFETCH(QList<SheetRow>, rows);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QStringList, expected);
    writeSheet(rows);
    const QStringList before = sheet();
    const QString reply = ask(kAdmin, root, attributes);
    // The kind of reply is derived from the data: a case that expects no change must get the
    // error. A successful request that leaves the sheet as it was therefore cannot be expressed as
    // a case here.
    if (expected == before)
        QCOMPARE(ReplyShape::of(reply), QString("information::storages_manage_error code=4"));
    else
        QVERIFY2(!reply.contains("storages_manage_error"), qPrintable(reply));
    QCOMPARE(sheet(), expected);
}

void tst_AgreementServer::refusedWritesLeaveTheSheet_data()
{
    QTest::addColumn<QList<SheetRow>>("rows");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");

    // The database refuses any row named "refused" only after the request has
    // written other rows.
    QTest::newRow("stage inserted after the shift")
        << QList<SheetRow>{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {2, 26, 0, "Этап 2"}}
        << "command::create_agreement"
        << "parentId=\"2\" userId=\"110\" type=\"26\" name=\"refused\" numStage=\"1\" stages=\"2\"";
    // Removing stage 1 makes the old stage 2 move up to 1, and the update of its row named
    // "refused" fails after the rows of stage 1 were deleted.
    QTest::newRow("stages closing up")
        << QList<SheetRow>{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {2, 26, 0, "Этап 2"}, {2, 25, 1, "refused"}}
        << "command::delete_agreements" << "parentDocId=\"2\" numStages=\"1\" idWork=\"\"";
    // Sending changes results and pending approvals but no positions, so this case depends on the
    // additional parts of state() in the test.
    QTest::newRow("stage sent to its approvers")
        << QList<SheetRow>{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {1, 25, 2, "refused"}}
        << "command::send_notification_agreement" << "docId=\"2\" userStartAgreeId=\"110\" stage=\"1\" date=\"d\"";
}

// A write the database refuses half-way answers code 4, and what the request
// wrote before it is gone.
void tst_AgreementServer::refusedWritesLeaveTheSheet()
{
    QFETCH(QList<SheetRow>, rows);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    writeSheet(rows);
    // sheet() shows positions and names only. The results and the pending approvals are added so
    // that a half-made sending is noticed too.
    auto state = [this] {
        return sheet() + m_file.db().rows("SELECT id || ':' || res_agree FROM agreements ORDER BY id")
               + m_file.db().rows("SELECT user_id FROM doc_agree_check ORDER BY user_id");
    };
    const QStringList before = state();
    // The triggers are made after writeSheet, since the fixture itself inserts rows named
    // "refused". In SQLite, ABORT undoes only the failing statement and leaves the earlier ones of
    // the transaction standing, so the sheet comes back unchanged only if the server rolls back
    // the whole request.
    QVERIFY(m_file.db().execAll(
        {"CREATE TRIGGER refuse_insert BEFORE INSERT ON agreements WHEN NEW.name = 'refused' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "CREATE TRIGGER refuse_update BEFORE UPDATE ON agreements WHEN NEW.name = 'refused' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END"}));
    const QString reply = ask(kAdmin, root, attributes);
    // Dropped before the comparisons, because a failing QCOMPARE leaves the function at once and
    // the triggers would stay for the tests that follow.
    QVERIFY(m_file.db().execAll({"DROP TRIGGER refuse_insert", "DROP TRIGGER refuse_update"}));
    QCOMPARE(ReplyShape::of(reply), QString("information::storages_manage_error code=4"));
    QCOMPARE(state(), before);
}

// Checks what the server stores for a new row against what the request asked for, then which rows
// accept a version or a comment. The sheet is rows 10 (the stage) and 11 (its approver).
void tst_AgreementServer::newRowsStartNotSent()
{
    writeSheet({{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}});
    // Asks for position 1 and version 7. Position 1 means the end of the stage, so the reply says
    // 2, and an approver's row is stored with version 1 whatever the request says.
    const QDomElement reply = rootOf(ask(kPlain, "command::create_agreement",
                                         "parentId=\"2\" userId=\"114\" type=\"25\" name=\"c\" numStage=\"1\" "
                                         "numInStage=\"1\" version=\"7\""));
    QCOMPARE(reply.tagName(), QString("command::create_agreement"));
    QCOMPARE(reply.attribute("resAgree"), QString("-2"));
    QCOMPARE(reply.attribute("numInStage"), QString("2"));
    // Result, version and user in one string: not sent, version 1, and the user named in the
    // request, not Plain who sent it.
    QCOMPARE(value("SELECT res_agree || '/' || version || '/' || user_id FROM agreements WHERE id = "
                   + reply.attribute("id")),
             QString("-2/1/114"));
    const QDomElement stage = rootOf(ask(kPlain, "command::create_agreement",
                                         "parentId=\"2\" userId=\"110\" type=\"26\" name=\"Этап 2\" numStage=\"2\" "
                                         "stages=\"1\" version=\"7\""));
    // A stage row, unlike an approver's, does keep the version from the request.
    QCOMPARE(value("SELECT res_agree || '/' || version FROM agreements WHERE id = " + stage.attribute("id")),
             QString("-2/7"));

    // A version only on a stage row of the document.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::change_version_stage_agreement",
                                "id=\"11\" parentId=\"2\" version=\"3\"")),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::change_version_stage_agreement",
                                "id=\"10\" parentId=\"1\" version=\"3\"")),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::change_version_stage_agreement",
                                "id=\"10\" parentId=\"2\" version=\"3\"")),
             QString("command::change_version_stage_agreement id=10 version=3"));
    QCOMPARE(value("SELECT version FROM agreements WHERE id = 10"), QString("3"));

    // A comment only on a row of the document.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::update_doc_comment_agreement",
                                "id=\"11\" parentId=\"1\" comments=\"no\"")),
             QString("information::storages_manage_error code=4"));
    QVERIFY(!ask(kPlain, "command::update_doc_comment_agreement", "id=\"11\" parentId=\"2\" comments=\"да\"")
                 .contains("error"));
    QCOMPARE(value("SELECT comments FROM agreements WHERE id = 11"), QString("да"));
}

// An attachment is recorded twice, as an id in the approver's file_id list and as a row in
// doc_agreements, and it may have a document of its own in the tree. Removing it has to clear each
// of these together.
void tst_AgreementServer::attachmentRemoval()
{
    writeSheet({{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {1, 25, 2, "b"}});
    // Row 11 lists the attachments 5 and 6, and their employee_id points back to 11, which is the
    // id of the sheet row and not of a user. Attachment 5 has document 3 behind it, while
    // attachment 6 has doc_id 0 and so no document.
    QVERIFY(m_file.db().execAll({"UPDATE agreements SET file_id = '5,6' WHERE id = 11",
                                 "INSERT INTO doc_agreements (id, parent_doc_id, employee_id, filename, doc_id) "
                                 "VALUES (5, 2, 11, 'answer.txt', 3)",
                                 "INSERT INTO doc_agreements (id, parent_doc_id, employee_id, filename, doc_id) "
                                 "VALUES (6, 2, 11, 'other.txt', 0)"}));
    // Not an attachment of that approver: nothing goes.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::remove_doc_agreement", "id=\"5\" parentDocId=\"2\" parentId=\"12\"")),
             QString("information::storages_manage_error code=4"));
    // The refused request named row 12, which has no attachments, so both records must still be
    // there.
    QCOMPARE(value("SELECT count(*) FROM doc_agreements"), QString("2"));

    // The sheet reader shows both sides of the attachment.
    const QStringList info = ReplyShape::lines(ask(kPlain, "command::get_doc_info", "id=\"2\" type=\"11\""));
    // One stage row and two approvers. The pattern is anchored at the start of the line because
    // "doc_agreement" ends in "agreement" too and would be counted here otherwise.
    QCOMPARE(info.filter(QRegularExpression("^\\s*agreement ")).size(), 3);
    QCOMPARE(info.filter(QRegularExpression("^\\s*doc_agreement ")).size(), 2);

    QCOMPARE(ReplyShape::of(ask(kPlain, "command::remove_doc_agreement", "id=\"5\" parentDocId=\"2\" parentId=\"11\"")),
             QString("command::remove_doc_agreement employeeId=11 id=5 parentDocId=2"));
    // Only the removed id leaves the list: "5,6" becomes "6", with no stray comma.
    QCOMPARE(value("SELECT file_id FROM agreements WHERE id = 11"), QString("6"));
    QCOMPARE(value("SELECT count(*) FROM doc_agreements WHERE id = 5"), QString("0"));
    // The attached document leaves the tree, without history.
    QTRY_COMPARE(value("SELECT count(*) FROM documents WHERE id = 3"), QString("0"));
    // Neither the document nor its attached file may gain a history row from the removal.
    QCOMPARE(value("SELECT count(*) FROM doc_history WHERE doc_id IN (2, 3)"), QString("0"));
}

// Each case gives the stage's result, the results of its approvers, which approver changes and to
// what, and the stage's result expected from that. "which" counts from 0.
void tst_AgreementServer::stageResults_data()
{
    QTest::addColumn<int>("stageResult"); // -9: no stage row
    QTest::addColumn<QList<int>>("approvers");
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("expected");

    // The approvers end as 2, 1 and 2. As 1 counts as agreement just as 2 does, the stage is
    // agreed, and its own result is written as 2.
    QTest::newRow("agreed") << -1 << QList<int>{2, -1, 2} << 1 << 1 << 2;
    // The same stage with an answer of 0 in the middle: nobody is waiting any more, but not
    // everybody agreed, so the stage becomes 0.
    QTest::newRow("reopened") << -1 << QList<int>{2, -1, 2} << 1 << 0 << 0;
    // One approver put back to waiting takes an agreed stage back to -1, although the other still
    // agrees.
    QTest::newRow("waiting again") << 2 << QList<int>{2, 2} << 0 << -1 << -1;
    QTest::newRow("agreed drops to 0") << 2 << QList<int>{2, 2} << 0 << 0 << 0;
    // The -2 outweighs the -1 of the approver who is still waiting: the whole stage counts as not
    // sent.
    QTest::newRow("reset") << 2 << QList<int>{2, 2, -1} << 1 << -2 << -2;
    // A stage that was never sent is not moved by an answer: its approvers end as 0 and 0, yet the
    // stage stays at -2.
    QTest::newRow("not sent stays") << -2 << QList<int>{-2, 0} << 0 << 0 << -2;
    // There is no stage row to move, so the reply reports 0 both as the stage's id and as its
    // result.
    QTest::newRow("no stage row") << -9 << QList<int>{-1, 2} << 0 << 2 << 0;
}

// Changes one approver's result and checks three things: that result as stored, the stage's result
// in the reply, and the same stage result in the database.
void tst_AgreementServer::stageResults()
{
    QFETCH(int, stageResult);
    QFETCH(QList<int>, approvers);
    QFETCH(int, which);
    QFETCH(int, result);
    QFETCH(int, expected);
    QList<SheetRow> rows;
    // -9 is no result but a marker for leaving the stage row out.
    if (stageResult != -9)
        rows << SheetRow{1, 26, 0, "Этап 1", stageResult};
    for (int i = 0; i < approvers.size(); ++i)
        rows << SheetRow{1, 25, i + 1, "a", approvers[i]};
    writeSheet(rows);
    // Ids start at 10. With a stage row the approvers begin at 11, so "which" 1 is row 12; without
    // one the first approver is row 10.
    const qint64 approver = 10 + (stageResult != -9 ? 1 : 0) + which;
    const QDomElement reply = rootOf(ask(kPlain, "command::change_result_agree_agreement",
                                         QStringLiteral("id=\"%1\" parentId=\"2\" stage=\"1\" resAgree=\"%2\"")
                                             .arg(approver)
                                             .arg(result)));
    QCOMPARE(reply.tagName(), QString("command::change_result_agree_agreement"));
    QCOMPARE(reply.attribute("stageAgree").toInt(), expected);
    // The approver's own result is stored even where the stage does not follow it.
    QCOMPARE(value(QStringLiteral("SELECT res_agree FROM agreements WHERE id = %1").arg(approver)).toInt(), result);
    if (stageResult == -9) {
        QCOMPARE(reply.attribute("stageId"), QString("0"));
    } else {
        QCOMPARE(reply.attribute("stageId"), QString("10"));
        QCOMPARE(value("SELECT res_agree FROM agreements WHERE id = 10").toInt(), expected);
    }
}

// Follows one stage from sending, through the signatures of its three approvers, to the cancelling
// of one. The steps build on each other: the pending approvals and subscriptions each part expects
// are those the part before it left.
void tst_AgreementServer::signatureMarks()
{
    // Stage 1: Plain waits (11), Other waits (12), Admin answered 0 (13).
    writeSheet({{1, 26, 0, "Этап 1", -1, "", kAdmin},
                {1, 25, 1, "a", -1, "", kPlain},
                {1, 25, 2, "b", -1, "", kOther},
                {1, 25, 3, "c", 0, "", kAdmin}});
    QVERIFY(ask(kAdmin, "command::send_notification_agreement",
                "docId=\"2\" userStartAgreeId=\"110\" stage=\"1\" date=\"20260101120000\"")
                .contains("command::edit_doc"));
    m_sink.takeLetters();
    // Three, so Admin's row 13 is pending as well although it held a 0: sending passes over signed
    // rows, not answered ones. The update that follows therefore puts the 0 in again before Admin
    // signs.
    QCOMPARE(value("SELECT count(*) FROM doc_agree_check WHERE doc_id = 2"), QString("3"));
    // Admin has answered meanwhile.
    QVERIFY(m_file.db().exec("UPDATE agreements SET res_agree = 0 WHERE id = 13"));

    // Another user's name needs right 0.
    QCOMPARE(ReplyShape::of(ask(kOther, "command::update_ecp_agreement",
                                "id=\"11\" parentId=\"2\" userName=\"Plain\" userId=\"112\"")),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(value("SELECT ecp FROM agreements WHERE id = 11"), QString());

    // Plain signs the row that is Plain's own, which takes no special right.
    QDomElement reply = rootOf(ask(kPlain, "command::update_ecp_agreement",
                                   "id=\"11\" parentId=\"2\" userName=\"Plain\" userId=\"112\""));
    // The mark is the name followed by a fixed text that ends in a space. It is compared exactly,
    // and the fixtures of the sending and stopping tests use the same form.
    QCOMPARE(reply.attribute("ecp"), QString("Plain, подписано ЭЦП "));
    // Still 0, because Other and Admin are pending in this stage.
    QCOMPARE(reply.attribute("nextStage"), QString("0"));
    QCOMPARE(reply.attribute("userIdSetEcp"), QString("112"));
    // Fourteen characters, the length of the date sent in the requests, such as 20260101120000.
    QCOMPARE(reply.attribute("date").size(), 14);
    // Signing a row that waits at -1 also answers it: the result becomes 2, and the signer's id is
    // stored beside the mark.
    QCOMPARE(value("SELECT ecp || '|' || res_agree || '|' || user_id_set_ecp FROM agreements WHERE id = 11"),
             QString("Plain, подписано ЭЦП |2|112"));
    // Plain's pending approval is gone, and those of Admin and Other are left.
    QCOMPARE(m_file.db().rows("SELECT user_id FROM doc_agree_check WHERE doc_id = 2 ORDER BY user_id"),
             (QStringList{"110", "114"}));

    // An answered row keeps its result; the last pending one opens the next stage.
    reply = rootOf(ask(kAdmin, "command::update_ecp_agreement", "id=\"13\" parentId=\"2\" userName=\"Admin\" userId=\"110\""));
    QCOMPARE(value("SELECT res_agree FROM agreements WHERE id = 13"), QString("0"));
    // Row 12 is Other's, but Admin may sign it in Other's name by right 0, which Other lacked for
    // row 11 above.
    reply = rootOf(ask(kAdmin, "command::update_ecp_agreement", "id=\"12\" parentId=\"2\" userName=\"Other\" userId=\"114\""));
    // A flag, not a stage number: the stage after this one would be 2, and this sheet has none.
    QCOMPARE(reply.attribute("nextStage"), QString("1"));
    QCOMPARE(value("SELECT count(*) FROM doc_agree_check WHERE doc_id = 2"), QString("0"));
    // The approval subscriptions went with the pending rows.
    QTRY_COMPARE(value("SELECT count(*) FROM subscribe WHERE id_doc = 2 AND mask_subscribe = 3"), QString("0"));

    // Cancel: cleared, back on the pending approvals and subscribed again.
    reply = rootOf(ask(kOther, "command::update_ecp_agreement",
                       "id=\"12\" parentId=\"2\" userName=\"\" userId=\"114\" isCancel=\"1\""));
    // With a signature taken back, the stage is no longer finished.
    QCOMPARE(reply.attribute("nextStage"), QString("0"));
    QCOMPARE(reply.attribute("ecp"), QString());
    // Mark and date are empty again and the signer's id is back to 0.
    QCOMPARE(value("SELECT ecp || '|' || date_result || '|' || user_id_set_ecp FROM agreements WHERE id = 12"),
             QString("||0"));
    // The row in doc_agree_check was deleted when Other's row was signed, so cancelling has to
    // write it anew, with the stage it belongs to.
    QCOMPARE(value("SELECT user_id || '|' || stage FROM doc_agree_check WHERE doc_id = 2"), QString("114|1"));
    QTRY_COMPARE(value("SELECT id_user FROM subscribe WHERE id_doc = 2 AND mask_subscribe = 3"), QString("114"));

    // A stage row is agreed by its mark only when all its approvers agreed.
    writeSheet({{1, 26, 0, "Этап 1", -1}, {1, 25, 1, "a", 2}, {1, 25, 2, "b", 0}});
    ask(kAdmin, "command::update_ecp_agreement", "id=\"10\" parentId=\"2\" userName=\"Admin\" userId=\"110\"");
    QCOMPARE(value("SELECT res_agree FROM agreements WHERE id = 10"), QString("-1"));
}

// Takes the template tree through listing, visibility, saving, creating folders and removal, on
// one set of items that changes as the test goes. An item lies in the folder named by
// cur_folder_id. Type 1 is a folder and 2 a template; type_owner 0 and 2 put no division limit on
// an item, while 1 binds it to its owner's division.
void tst_AgreementServer::templatesTree()
{
    QVERIFY(m_file.db().execAll(
        {"DELETE FROM templates_tree_agreement", "DELETE FROM templates_agreement",
         // Plain's folder 1 at the root; in it a folder of Other's division,
         // one of Plain's and one for everybody.
         "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, name) VALUES (1, 0, 0, 112, 1, 0, 'Папка 4')",
         "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, name) VALUES (2, 0, 1, 114, 1, 1, 'Шаблон 2')",
         "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, name) VALUES (3, 0, 1, 112, 2, 1, 'Разное')",
         "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, name) VALUES (4, 7, 1, 114, 2, 2, 'Шаблон 1')",
         "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, name) VALUES (5, 1, 4, 114, 2, 0, 'Шаблон 9')"}));
    // Gives "prevId:ids" for one folder as a user sees it. The request names user 110 whoever
    // asks, so if the server went by that attribute, all four users would get Admin's list.
    auto listed = [this](qint64 by, int folder) {
        const QDomElement reply = rootOf(ask(by, "command::get_template_list_agreement",
                                             QStringLiteral("curFolderId=\"%1\" userId=\"110\"").arg(folder), false));
        QStringList ids;
        for (QDomElement item = reply.firstChildElement("agreement_template_info"); !item.isNull();
             item = item.nextSiblingElement("agreement_template_info"))
            ids << item.attribute("id");
        return reply.attribute("prevId") + ":" + ids.join(',');
    };
    // The session's user counts, not "userId".
    QCOMPARE(listed(kPlain, 1), QString("7:3,4"));
    // Items 2 and 3 are bound to divisions B and A. Other, in B, sees 2 but not 3, and Plain the
    // reverse. Admin belongs to A and Sharer to B, so each of them sees the other division's item
    // through right 0 or 60. The 7 is the parent_folder_id of item 4, the one item in this folder
    // where it is not 0.
    QCOMPARE(listed(kOther, 1), QString("7:2,4"));
    QCOMPARE(listed(kAdmin, 1), QString("7:2,3,4"));
    QCOMPARE(listed(kSharer, 1), QString("7:2,3,4"));
    QCOMPARE(listed(kPlain, 0), QString("-1:1"));
    // An empty folder leads to the folder holding it.
    QCOMPARE(listed(kPlain, 5), QString("4:"));

    // Visibility: right 0 or 60, and no reply.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::update_template_permission_agreement",
                                "templateId=\"2\" type=\"0\"", false)),
             QString("information::storages_manage_error code=4"));
    QVERIFY(m_users.client(kSharer).send("<command::update_template_permission_agreement templateId=\"2\" type=\"0\"/>"));
    // Waits 300 ms to see that no answer comes. The wait also gives the server time to store the
    // change, which the next line reads once without retrying.
    QVERIFY(m_users.client(kSharer).nextReply(300).isNull());
    QCOMPARE(value("SELECT type_owner FROM templates_tree_agreement WHERE id = 2"), QString("0"));

    // Saving: the last "Шаблон N" of the folder names it, no reply.
    QVERIFY(m_users.client(kPlain).send("<command::save_template_agreement curFolderId=\"1\" ownerId=\"112\" type=\"2\" "
                                    "names=\"Этап 1;a;b\" types=\"26;25;25\" userIds=\"0;112;114\"/>"));
    QVERIFY(m_users.client(kPlain).nextReply(300).isNull());
    // Template 4, "Шаблон 1", leads to "Шаблон 2". Item 2 bears that name already, but it is a
    // folder by its type and does not push the number to 3; the condition on the id keeps it out
    // of this query.
    const QString saved = value("SELECT id FROM templates_tree_agreement WHERE name = 'Шаблон 2' AND id > 5");
    QVERIFY(!saved.isEmpty());
    // Reading the template back gives the three lists in the order they were sent, the 0 of the
    // stage row included.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::get_template_agreement", "tempId=\"" + saved + "\"", false)),
             QString("command::get_template_agreement names=Этап 1;a;b types=26;25;25 userIds=0;112;114"));
    // Lists of unequal length store nothing.
    const QString count = value("SELECT count(*) FROM templates_tree_agreement");
    // Three names and users but two types: the lists are read side by side, so unequal lengths
    // leave a row without a type.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::save_template_agreement",
                                "curFolderId=\"1\" names=\"a;b;c\" types=\"25;25\" userIds=\"1;2;3\"", false)),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::get_template_agreement", "tempId=\"1 OR 1=1\"", false)),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(value("SELECT count(*) FROM templates_tree_agreement"), count);

    // A folder: "Папка N+1" from folder names only.
    const QDomElement folder = rootOf(ask(kPlain, "command::create_folder_template_agreement",
                                          "curFolderId=\"0\" parentFolderId=\"0\" ownerId=\"112\" type=\"1\"", false));
    QCOMPARE(folder.attribute("name"), QString("Папка 5"));
    // Unnamed in an empty folder: refused, as nothing can be counted.
    QCOMPARE(ReplyShape::of(ask(kAdmin, "command::create_folder_template_agreement", "curFolderId=\"77\"", false)),
             QString("information::storages_manage_error code=4"));

    // Removing folder 1 takes its subtree, template rows included; the items
    // are several users', so it takes right 0 or 60.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO templates_agreement (id, parent_id, type, name, user_id) VALUES (90, 5, 26, 'Этап 1', 0)"}));
    // Row 90 is three steps down: it belongs to template 5, which lies in folder 4, which lies in
    // folder 1. The removal has to follow the whole chain and not just the items directly in
    // folder 1.
    QCOMPARE(ReplyShape::of(ask(kAdmin, "command::remove_template_agreement", "id=\"1\"", false)),
             QString("command::remove_template_agreement id=1"));
    // What is left is the folder made at the root a moment ago, which does not lie in folder 1.
    QCOMPARE(m_file.db().rows("SELECT id FROM templates_tree_agreement ORDER BY id"),
             QStringList{folder.attribute("id")});
    // A damaged tree where two items lie in each other: the walk ends.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, "
         "name) VALUES (70, 0, 71, 114, 1, 0, 'a')",
         "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, "
         "name) VALUES (71, 0, 70, 114, 1, 0, 'b')"}));
    // Item 70 lies in 71 and 71 lies in 70. A walk that did not remember the items it had seen
    // would go round for ever. Both are Other's, so no special right is needed, and removing one
    // takes both.
    QCOMPARE(ReplyShape::of(ask(kOther, "command::remove_template_agreement", "id=\"70\"", false)),
             QString("command::remove_template_agreement id=70"));
    QCOMPARE(m_file.db().rows("SELECT id FROM templates_tree_agreement ORDER BY id"),
             QStringList{folder.attribute("id")});
    QCOMPARE(value("SELECT count(*) FROM templates_agreement"), QString("0"));
}

namespace {

// id, owner and division-bound flag of each item: folder 1 and the template 2
// in it are Other's (division "B"), 2 seen only within it; template 3 and
// folder 4 are Plain's (division "A"); in folder 4 lies Other's template 5.
// Each template has one row: 90 in 2, 91 in 3, 92 in 5.
const QStringList kTemplateTree{
    "INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, owner_id, type, type_owner, name) "
    "VALUES (1, 0, 0, 114, 1, 0, 'f1'), (2, 0, 1, 114, 2, 1, 't2'), (3, 0, 0, 112, 2, 0, 't3'), "
    "(4, 0, 0, 112, 1, 0, 'f4'), (5, 0, 4, 114, 2, 0, 't5')",
    "INSERT INTO templates_agreement (id, parent_id, type, name, user_id) VALUES (90, 2, 26, 'Этап 1', 0), "
    "(91, 3, 25, 'r3', 112), (92, 5, 25, 'r5', 114)"};
// The state() string of templateRights for the untouched fixture: each item with its owner, then
// each template with the number of its rows. It has to be changed together with kTemplateTree.
const QString kTreeAsBuilt = QStringLiteral("1:114 2:114 3:112 4:112 5:114 | 2:1 3:1 5:1");

// n times the text, joined with ";".
QString repeated(int n, const QString& text)
{
    // Goes through QVector because its constructor can fill it with n copies of a value. For
    // example, 3 and "a" give "a;a;a".
    return QStringList(QVector<QString>(n, text).toList()).join(';');
}

// names, types and userIds of n approver rows.
QString templateRows(int n)
{
    // For n = 2 this gives names "a;a", types "25;25" and userIds "112;112": lists of equal
    // length, as the server requires, so that a refusal comes from something else than their
    // shape.
    return QStringLiteral("names=\"%1\" types=\"%2\" userIds=\"%3\"")
        .arg(repeated(n, "a"), repeated(n, "25"), repeated(n, "112"));
}

} // namespace

// The cases go through reading, saving and creating, and removing. A refused one expects
// kTreeAsBuilt, and a save that succeeds expects an empty reply.
void tst_AgreementServer::templateRights_data()
{
    QTest::addColumn<qint64>("by");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    // Empty: no reply at all.
    QTest::addColumn<QString>("reply");
    // "id:owner ... | template:rows ..." afterwards.
    QTest::addColumn<QString>("tree");

    const QString refused = QStringLiteral("information::storages_manage_error code=4");
    const QString read = QStringLiteral("command::get_template_agreement");
    const QString save = QStringLiteral("command::save_template_agreement");
    const QString folder = QStringLiteral("command::create_folder_template_agreement");
    const QString remove = QStringLiteral("command::remove_template_agreement");

    // Template 2 is Other's and bound to division B, so Plain, who is in A and has neither right 0
    // nor 60, must not read it by its id either.
    QTest::newRow("hidden template not read") << kPlain << read << "tempId=\"2\"" << refused << kTreeAsBuilt;
    QTest::newRow("hidden template read by its owner")
        << kOther << read << "tempId=\"2\"" << read + " names=Этап 1 types=26 userIds=0" << kTreeAsBuilt;
    QTest::newRow("hidden template read with right 0")
        << kAdmin << read << "tempId=\"2\"" << read + " names=Этап 1 types=26 userIds=0" << kTreeAsBuilt;
    QTest::newRow("own template read") << kPlain << read << "tempId=\"3\"" << read + " names=r3 types=25 userIds=112"
                                       << kTreeAsBuilt;

    // The request claims owner 114, but item 6 is expected with Plain's 112. New items get the id
    // 6, the next after the five of the fixture, which lets the expected strings name them.
    QTest::newRow("template saved in another's name is the saver's")
        << kPlain << save << "curFolderId=\"4\" ownerId=\"114\" type=\"2\" name=\"s\" " + templateRows(2) << QString()
        << "1:114 2:114 3:112 4:112 5:114 6:112 | 2:1 3:1 5:1 6:2";
    // What lies in a folder keeps its owner from removing it.
    QTest::newRow("template not saved in another's folder")
        << kPlain << save << "curFolderId=\"1\" type=\"2\" name=\"s\" " + templateRows(2) << refused << kTreeAsBuilt;
    QTest::newRow("folder not made in another's folder")
        << kPlain << folder << "curFolderId=\"1\" parentFolderId=\"0\" type=\"1\" name=\"f\"" << refused
        << kTreeAsBuilt;
    QTest::newRow("template not saved in a folder that is not there")
        << kPlain << save << "curFolderId=\"77\" type=\"2\" name=\"s\" " + templateRows(2) << refused << kTreeAsBuilt;
    QTest::newRow("folder made in an own folder")
        << kOther << folder << "curFolderId=\"1\" parentFolderId=\"0\" type=\"1\" name=\"f\""
        << folder + " curFolderId=1 id=6 name=f ownerId=114 parentFolderId=0 type=1 typeOwner=0"
        << "1:114 2:114 3:112 4:112 5:114 6:114 | 2:1 3:1 5:1";
    // Right 60 opens Plain's folder 4 to Sharer, yet the new template belongs to Sharer, 116, and
    // not to the owner of the folder.
    QTest::newRow("template saved in another's folder with right 60")
        << kSharer << save << "curFolderId=\"4\" type=\"2\" name=\"s\" " + templateRows(2) << QString()
        << "1:114 2:114 3:112 4:112 5:114 6:116 | 2:1 3:1 5:1 6:2";
    // 1000 rows are still accepted; oversizedRequestsAreRefused tries 1001.
    QTest::newRow("template of a sheet's most rows")
        << kPlain << save << "curFolderId=\"0\" type=\"2\" name=\"s\" " + templateRows(1000) << QString()
        << "1:114 2:114 3:112 4:112 5:114 6:112 | 2:1 3:1 5:1 6:1000";
    QTest::newRow("folder made in another's name is the maker's")
        << kPlain << folder << "curFolderId=\"0\" parentFolderId=\"0\" ownerId=\"114\" type=\"1\" name=\"f\""
        << folder + " curFolderId=0 id=6 name=f ownerId=112 parentFolderId=0 type=1 typeOwner=0"
        << "1:114 2:114 3:112 4:112 5:114 6:112 | 2:1 3:1 5:1";

    QTest::newRow("another's template not removed") << kPlain << remove << "id=\"2\"" << refused << kTreeAsBuilt;
    // Id 0 stands for the whole tree, which holds items of other users.
    QTest::newRow("everything not removed without the right") << kPlain << remove << "id=\"0\"" << refused
                                                               << kTreeAsBuilt;
    // Folder 4 is Plain's own, but Other's template 5 lies in it and would go too, so owning the
    // folder is not enough.
    QTest::newRow("own folder holding another's template not removed")
        << kPlain << remove << "id=\"4\"" << refused << kTreeAsBuilt;
    // An unknown id is refused for a user without the right, and not reported as removed.
    QTest::newRow("missing item not removed without the right")
        << kPlain << remove << "id=\"77\"" << refused << kTreeAsBuilt;
    QTest::newRow("own template removed") << kPlain << remove << "id=\"3\"" << remove + " id=3"
                                          << "1:114 2:114 4:112 5:114 | 2:1 5:1";
    // Folder 1 and template 2 inside it both belong to Other, so ownership covers the whole
    // subtree. The row of template 2 goes with it, which is why "2:1" is missing.
    QTest::newRow("own folder removed with its template")
        << kOther << remove << "id=\"1\"" << remove + " id=1" << "3:112 4:112 5:114 | 3:1 5:1";
    QTest::newRow("another's template removed with right 60")
        << kSharer << remove << "id=\"3\"" << remove + " id=3" << "1:114 2:114 4:112 5:114 | 2:1 5:1";
    // Both halves of the state are empty, and the separator alone is left.
    QTest::newRow("everything removed with right 0") << kAdmin << remove << "id=\"0\"" << remove + " id=0" << " | ";
}

// Templates are read where the listing shows them, new ones belong to the
// session's user and go at the root or into the user's own folders (any
// folder for a manager), and an item goes only with its owner's or a
// manager's request; a refused request changes nothing.
void tst_AgreementServer::templateRights()
{
    QFETCH(qint64, by);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, reply);
    QFETCH(QString, tree);
    // The tree is built anew for each case, so no case sees the items or ids of the one before it.
    QVERIFY(m_file.db().execAll(QStringList{"DELETE FROM templates_tree_agreement", "DELETE FROM templates_agreement"}
                                + kTemplateTree));
    auto state = [this] {
        return m_file.db().rows("SELECT id || ':' || owner_id FROM templates_tree_agreement ORDER BY id").join(' ')
               + " | "
               + m_file.db()
                     .rows("SELECT parent_id || ':' || count(*) FROM templates_agreement GROUP BY parent_id "
                           "ORDER BY parent_id")
                     .join(' ');
    };
    if (reply.isEmpty()) {
        // A stored template is not answered: its rows are waited for.
        QVERIFY(m_users.client(by).send(QStringLiteral("<%1 %2/>").arg(root, attributes)));
        // A refusal would arrive here as an error reply, so silence is what tells a stored
        // template from a refused one.
        QVERIFY(m_users.client(by).nextReply(300).isNull());
        QTRY_COMPARE(state(), tree);
    } else {
        QCOMPARE(ReplyShape::of(ask(by, root, attributes, false)), reply);
        QCOMPARE(state(), tree);
    }
}

// The limit is 1000 rows, counting stage rows. The first three cases name 1001 in the request
// itself; the others start from a full sheet and would add one more.
void tst_AgreementServer::oversizedRequestsAreRefused_data()
{
    QTest::addColumn<int>("sheetRows");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");

    const QString save = QStringLiteral("command::save_template_agreement");
    const QString apply = QStringLiteral("command::add_template_agreement");
    const QString create = QStringLiteral("command::create_agreement");
    QStringList manyIds;
    for (int i = 0; i < 1001; ++i)
        manyIds << QString::number(10 + i);

    QTest::newRow("template of too many rows") << 2 << save << "curFolderId=\"0\" name=\"big\" " + templateRows(1001);
    QTest::newRow("too many template rows applied")
        << 2 << apply << "parentId=\"2\" curStage=\"1\" " + templateRows(1001);
    QTest::newRow("too many approvers deleted")
        << 2 << "command::delete_agreements" << "parentDocId=\"2\" numStages=\"\" idWork=\"" + manyIds.join(';') + "\"";
    QTest::newRow("approver on a full sheet")
        << 1000 << create << "parentId=\"2\" userId=\"112\" type=\"25\" name=\"x\" numStage=\"1\" numInStage=\"1\"";
    QTest::newRow("stage on a full sheet")
        << 1000 << create << "parentId=\"2\" userId=\"110\" type=\"26\" name=\"x\" numStage=\"1\" stages=\"1\"";
    QTest::newRow("template row on a full sheet") << 1000 << apply << "parentId=\"2\" curStage=\"1\" " + templateRows(1);
}

// A sheet or template holds at most a sheet's worth of rows: a request that
// names more, or would take a sheet past it, answers code 4 and changes
// nothing.
void tst_AgreementServer::oversizedRequestsAreRefused()
{
    QFETCH(int, sheetRows);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    // One stage row, then approvers.
    QVERIFY(m_file.db().execAll(
        {"DELETE FROM agreements", "DELETE FROM templates_tree_agreement", "DELETE FROM templates_agreement",
         QStringLiteral("INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                        "version, ecp) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %1) "
                        "SELECT 10 + i, 2, CASE i WHEN 0 THEN 26 ELSE 25 END, -2, 'w', 1, i, 112, 1, '' FROM n")
             .arg(sheetRows)}));
    auto state = [this] {
        return m_file.db().rows("SELECT count(*) || '/' || max(stage) FROM agreements")
               + m_file.db().rows("SELECT count(*) FROM templates_tree_agreement")
               + m_file.db().rows("SELECT count(*) FROM templates_agreement");
    };
    const QStringList before = state();
    // Row count and highest stage, such as "1000/1". The recursive insert counts i from 0 to
    // sheetRows - 1, and this makes sure the sheet really has the size the case is about before a
    // refusal is taken as proof.
    QCOMPARE(before.first(), QString("%1/1").arg(sheetRows));
    QCOMPARE(ReplyShape::of(ask(kAdmin, root, attributes)),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(state(), before);
}

// Puts a template of two stages into a sheet of three, at stage 2. The old stages from 2 on have
// to move up by the number of stages in the template.
void tst_AgreementServer::applyingTemplate()
{
    writeSheet({{1, 26, 0, "Этап 1"}, {1, 25, 1, "a"}, {2, 26, 0, "Этап 2"}, {2, 25, 1, "b"},
                {3, 26, 0, "Итог"},   {3, 25, 1, "c"}});
    // curStage is the place where the template goes in. Each type 26 opens a new stage, so
    // "26;25;26;25;25" makes stage 2 with one approver and stage 3 with two.
    const QDomElement reply = rootOf(ask(kPlain, "command::add_template_agreement",
                                         "parentId=\"2\" stage=\"1\" curStage=\"2\" types=\"26;25;26;25;25\" "
                                         "names=\"Этап 1;x;Этап 2;y;z\" userIds=\"0;112;0;114;110\"",
                                         false));
    QCOMPARE(reply.tagName(), QString("command::add_template_agreement"));
    // Titles are renumbered to the place they land in: the template's "Этап 1" becomes "Этап 2"
    // and its "Этап 2" becomes "Этап 3". Positions start from 0 again at each stage row.
    QCOMPARE(reply.attribute("names"), QString("Этап 2;x;Этап 3;y;z"));
    QCOMPARE(reply.attribute("stages"), QString("2;2;3;3;3"));
    QCOMPARE(reply.attribute("numInStages"), QString("0;1;0;1;2"));
    // The old stage 2 moves by two and is renamed "Этап 4". The old stage 3 becomes 5 but keeps
    // "Итог", a title without a number to follow.
    QCOMPARE(sheet(), (QStringList{"1.0 Этап 1", "1.1 a", "2.0 Этап 2", "2.1 x", "3.0 Этап 3", "3.1 y", "3.2 z",
                                   "4.0 Этап 4", "4.1 b", "5.0 Итог", "5.1 c"}));
    QCOMPARE(value("SELECT count(*) FROM agreements WHERE res_agree <> -2"), QString("0"));

    const QStringList before = sheet();
    // The first request has a stage that is not a number; the second has two names and users for a
    // single type. Both must be refused before any stage is moved.
    for (const QString& bad : {QStringLiteral("curStage=\"2 OR 1\" types=\"\" names=\"\" userIds=\"\""),
                               QStringLiteral("curStage=\"2\" types=\"26\" names=\"Этап 1;x\" userIds=\"0;1\"")}) {
        QCOMPARE(ReplyShape::of(ask(kPlain, "command::add_template_agreement", "parentId=\"2\" " + bad, false)),
                 QString("information::storages_manage_error code=4"));
    }
    QCOMPARE(sheet(), before);
}

// Sends the second stage and then stops it, following the same rows through both. Rows 10 and 11
// are stage 1; 12 is the row of stage 2, with Plain, Other and Admin in 13, 14 and 15.
void tst_AgreementServer::sendingAndStopping()
{
    // Stage 1 agreed; stage 2: Plain, Other, and Admin who has signed.
    writeSheet({{1, 26, 0, "Этап 1", 2},
                {1, 25, 1, "a", 2},
                {2, 26, 0, "Этап 2", -2, "", kAdmin},
                {2, 25, 1, "b", -2, "", kPlain},
                {2, 25, 2, "c", -2, "", kOther},
                {2, 25, 3, "d", 2, "Admin, подписано ЭЦП ", kAdmin}});
    // Letters left over from earlier tests are taken out, as the recipients are compared exactly
    // further down.
    m_sink.takeLetters();
    // Sending in another user's name needs right 0.
    QCOMPARE(ReplyShape::of(ask(kPlain, "command::send_notification_agreement",
                                "docId=\"2\" userStartAgreeId=\"110\" stage=\"2\" date=\"20260102030405\"")),
             QString("information::storages_manage_error code=4"));
    QCOMPARE(value("SELECT count(*) FROM doc_agree_check"), QString("0"));

    QDomElement reply = rootOf(ask(kOther, "command::send_notification_agreement",
                                   "docId=\"2\" userStartAgreeId=\"114\" stage=\"2\" date=\"20260102030405\""));
    QCOMPARE(reply.tagName(), QString("command::edit_doc"));
    QCOMPARE(reply.attribute("is_agree") + "|" + reply.attribute("start_agree") + "|" + reply.attribute("stage_agree")
                 + "|" + reply.attribute("user_start_agree_id"),
             QString("0|1|2|114"));
    // Admin's row 15 is signed and therefore not pending. Each pending row records the user who
    // started the sending, here Other.
    QCOMPARE(m_file.db().rows("SELECT user_id || '/' || stage || '/' || user_start_agree_id FROM doc_agree_check "
                              "ORDER BY user_id"),
             (QStringList{"112/2/114", "114/2/114"}));
    // The stage row waits but gets no date, the two unsigned approvers wait and get the date of
    // the request, and the signed row 15 is not touched.
    QCOMPARE(m_file.db().rows("SELECT id || ':' || res_agree || ':' || ifnull(date_result, '') FROM agreements "
                              "WHERE stage = 2 ORDER BY id"),
             (QStringList{"12:-1:", "13:-1:20260102030405", "14:-1:20260102030405", "15:2:"}));
    QTRY_COMPARE(m_file.db().rows("SELECT id_user FROM subscribe WHERE id_doc = 2 AND mask_subscribe = 3 "
                                  "ORDER BY id_user"),
                 (QStringList{"110", "112", "114"}));
    // One letter per approver who takes mail (Admin has no address).
    QList<QJsonObject> letters;
    // takeLetters hands each letter over once, so the letters are gathered with += over the
    // retries of the macro. Assigning instead would lose a first letter that came alone.
    QTRY_VERIFY_WITH_TIMEOUT((letters += m_sink.takeLetters()).size() >= 2, 10000);
    QStringList recipients;
    for (const QJsonObject& letter : qAsConst(letters)) {
        QCOMPARE(letter.value("subject").toString(), QString("Запущено согласование по документу"));
        recipients << letter.value("to").toString();
    }
    // The letters may arrive in either order.
    recipients.sort();
    QCOMPARE(recipients, (QStringList{"other@example.test", "plain@example.test"}));

    // Stopping: unsigned rows back to not sent, the last stage result of 0
    // or more is the flag, no approval subscriptions.
    reply = rootOf(ask(kOther, "command::stop_sending_notifications_agreement",
                       "docId=\"2\" stage=\"2\" is_agree=\"1\" start_agree=\"0\""));
    QCOMPARE(reply.tagName(), QString("command::edit_doc"));
    // is_agree is not the 1 sent in the request but the 2 of stage 1, as stage 2 has just been
    // reset. The current stage and the user who started it are back to -1.
    QCOMPARE(reply.attribute("is_agree") + "|" + reply.attribute("start_agree") + "|" + reply.attribute("stage_agree")
                 + "|" + reply.attribute("user_start_agree_id"),
             QString("2|0|-1|-1"));
    QCOMPARE(value("SELECT count(*) FROM doc_agree_check"), QString("0"));
    // The mirror of the check after sending: the rows that were put to -1 are -2 again without
    // their dates, and signed row 15 still holds its 2.
    QCOMPARE(m_file.db().rows("SELECT id || ':' || res_agree || ':' || ifnull(date_result, '') FROM agreements "
                              "WHERE stage = 2 ORDER BY id"),
             (QStringList{"12:-2:", "13:-2:", "14:-2:", "15:2:"}));
    QTRY_COMPARE(value("SELECT count(*) FROM subscribe WHERE id_doc = 2 AND mask_subscribe = 3"), QString("0"));

    // A document the server does not know.
    QCOMPARE(ReplyShape::of(ask(kAdmin, "command::stop_sending_notifications_agreement",
                                "docId=\"999\" stage=\"1\" is_agree=\"1\" start_agree=\"0\"")),
             QString("command::delete_doc ids=999"));
}

void tst_AgreementServer::sendStates_data()
{
    QTest::addColumn<QList<SheetRow>>("rows");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("times");
    QTest::addColumn<QStringList>("pending");       // user/stage of doc_agree_check
    QTest::addColumn<QStringList>("subscriptions"); // users of mask 3

    const QList<SheetRow> twice{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a", -2, "", kPlain}, {1, 25, 2, "b", -2, "", kPlain}};
    // Stage 4 is not in the sheet. The sending is still accepted and the document's state goes to
    // stage 4, but nobody is left pending or subscribed.
    QTest::newRow("stage without rows") << twice << 4 << 1 << QStringList() << QStringList();
    // The stored subscriptions hold one per user.
    QTest::newRow("approver twice in a stage")
        << twice << 1 << 1 << QStringList{"112/1", "112/1"} << QStringList{"112"};
    const QList<SheetRow> once{{1, 26, 0, "Этап 1"}, {1, 25, 1, "a", -2, "", kPlain}, {1, 25, 2, "b", -2, "", kOther}};
    // The second sending must replace the rows of the first: adding to them would leave four
    // pending approvals and not two.
    QTest::newRow("sent twice") << once << 1 << 2 << QStringList{"112/1", "114/1"} << QStringList{"112", "114"};
}

// Sending replaces the document's pending approvals and its approval
// subscriptions of the stage's approvers; the state goes to the stage sent.
void tst_AgreementServer::sendStates()
{
    QFETCH(QList<SheetRow>, rows);
    QFETCH(int, stage);
    QFETCH(int, times);
    QFETCH(QStringList, pending);
    QFETCH(QStringList, subscriptions);
    writeSheet(rows);
    // Clears the subscriptions left by an earlier case or test. The sheet has no stage 9, so the
    // rows just written are not reset by it.
    ask(kAdmin, "command::stop_sending_notifications_agreement", "docId=\"2\" stage=\"9\" is_agree=\"1\" start_agree=\"0\"");
    QTRY_COMPARE(value("SELECT count(*) FROM subscribe WHERE id_doc = 2 AND mask_subscribe = 3"), QString("0"));
    QDomElement reply;
    for (int i = 0; i < times; ++i)
        reply = rootOf(ask(kAdmin, "command::send_notification_agreement",
                           QStringLiteral("docId=\"2\" userStartAgreeId=\"110\" stage=\"%1\" date=\"d\"").arg(stage)));
    QCOMPARE(reply.attribute("start_agree") + "|" + reply.attribute("stage_agree"), "1|" + QString::number(stage));
    QCOMPARE(m_file.db().rows("SELECT user_id || '/' || stage FROM doc_agree_check ORDER BY user_id"), pending);
    // Retried, as the subscriptions may be stored only after the reply has gone out, while the
    // pending approvals above are expected at once.
    QTRY_COMPARE(m_file.db().rows("SELECT id_user FROM subscribe WHERE id_doc = 2 AND mask_subscribe = 3 ORDER BY id_user"),
                 subscriptions);
    m_sink.takeLetters();
}

void tst_AgreementServer::stopStates_data()
{
    QTest::addColumn<QList<SheetRow>>("rows");
    QTest::addColumn<QString>("isAgree");  // the reply's
    QTest::addColumn<QStringList>("stage2"); // results of stage 2's rows after the stop

    // Stage 2 is reset to -2, so the last stage with a result of 0 or more is stage 1, and its 2
    // is reported.
    QTest::newRow("earlier stage agreed")
        << QList<SheetRow>{{1, 26, 0, "Этап 1", 2}, {2, 26, 0, "Этап 2", -1}, {2, 25, 1, "a", -1}}
        << "2" << QStringList{"-2", "-2"};
    // No stage has a result of 0 or more, so the reply falls back on what the stopped stage held
    // before its reset: -1, and not the -2 now stored.
    QTest::newRow("no stage answered keeps the stopped stage's")
        << QList<SheetRow>{{1, 26, 0, "Этап 1", -2}, {2, 26, 0, "Этап 2", -1}, {2, 25, 1, "a", -1}}
        << "-1" << QStringList{"-2", "-2"};
    // Both approvers have signed and keep their 2; the stage row has no mark of its own and goes
    // to -2. The 2 in the reply is again the result that row held before the reset.
    QTest::newRow("all signed resets the stage row only")
        << QList<SheetRow>{{2, 26, 0, "Этап 2", 2}, {2, 25, 1, "a", 2, "A, подписано ЭЦП "}, {2, 25, 2, "b", 2, "B, подписано ЭЦП "}}
        << "2" << QStringList{"-2", "2", "2"};
    // The signed stage row is not reset, so its 2 still counts, and it comes after the 0 of stage
    // 1: the later stage decides.
    QTest::newRow("nothing reset takes the stage row's")
        << QList<SheetRow>{{1, 26, 0, "Этап 1", 0}, {2, 26, 0, "Этап 2", 2, "X, подписано ЭЦП "}}
        << "2" << QStringList{"2"};
}

// Checks the is_agree value worked out on a stop and which rows of the stopped stage are reset.
void tst_AgreementServer::stopStates()
{
    QFETCH(QList<SheetRow>, rows);
    QFETCH(QString, isAgree);
    QFETCH(QStringList, stage2);
    writeSheet(rows);
    // Gives the unsigned rows a date and a comment, so that the last check can tell whether the
    // stop cleared them; writeSheet leaves both unset.
    QVERIFY(m_file.db().exec("UPDATE agreements SET date_result = 'd', comments = 'c' WHERE ecp = ''"));
    const QDomElement reply = rootOf(ask(kAdmin, "command::stop_sending_notifications_agreement",
                                         "docId=\"2\" stage=\"2\" is_agree=\"1\" start_agree=\"1\""));
    // The request sends 1, a value no case expects, so a server that merely passed the attribute
    // back would fail each of them.
    QCOMPARE(reply.attribute("is_agree"), isAgree);
    // start_agree, on the other hand, does come from the request: 1 here, and 0 in
    // sendingAndStopping.
    QCOMPARE(reply.attribute("start_agree") + "|" + reply.attribute("stage_agree"), QString("1|-1"));
    QCOMPARE(m_file.db().rows("SELECT res_agree FROM agreements WHERE stage = 2 ORDER BY id"), stage2);
    QCOMPARE(value("SELECT count(*) FROM agreements WHERE ecp = '' AND stage = 2 AND (date_result <> '' OR comments <> '')"),
             QString("0"));
}

QTEST_MAIN(tst_AgreementServer)
#include "tst_agreementserver.moc"
