// What a session's user may read and change, over the real server's ports:
// users of few rights ask for what is not theirs (another's approval row, an
// unreadable document's record, a version of a document they only read, an
// administrator's password) and are refused without anything read or
// changed, while the rightful user's same request still works.
#include "commandclient.h"
#include "fileclient.h"
#include "loggedinusers.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>
#include <tuple>

namespace {

using StorageDocRows::addDocument;

// The digest that writeUsers stores by default and the password that login() sends by default both
// come from this value, so the two defaults match for ordinary logins.
const QString kPassword = QStringLiteral("Пароль-1");

// The user ids return as bare numbers in SQL and request attributes further down: 110 in
// doc_history, 112 and 114 in the sheet and the subscriptions, 116 and 128 in expected answers.
// Renumbering one means changing those places too.
const qint64 kAdmin = 110;    // right 0
const qint64 kWriter = 112;   // read and write on kClosed
const qint64 kReader = 114;   // read on kClosed
const qint64 kOutsider = 116; // nothing on kClosed
const qint64 kManager = 118;  // right 1 (the users of his group)
const qint64 kChief = 120;    // right 0, in the manager's group
const qint64 kAuditor = 122;  // right 47 (the access journal)
const qint64 kPlain = 128;    // no rights, in the manager's group
const qint64 kRooted = 130;   // nothing on kClosed, which is his root

// The document ids are repeated as literals as well: 11 in the approval sheet and many requests,
// 12 in sheetState, 15 and 17 in the status history, 14 and 18 in the estimate list.
const qint64 kClosed = 10;      // a folder of its own permissions
const qint64 kContract = 11;    // in it, with an approval sheet
const qint64 kAnswerFile = 12;  // a file attached to the reader's answer
const qint64 kStatement = 13;   // a cumulative statement in kClosed
const qint64 kHiddenSmeta = 14; // an estimate in kClosed, in the statement
const qint64 kHiddenCheck = 15; // a document in status 3 in kClosed
const qint64 kOpen = 16;        // a folder everybody may use
const qint64 kOpenCheck = 17;   // a document in status 3 in kOpen
const qint64 kOpenSmeta = 18;   // an estimate in kOpen
const qint64 kRootedsOwn = 19;  // in kClosed, read by the rooted user alone
// A winner's offer in kClosed and one in kOpen, each below a lot's year
// folder.
const qint64 kHiddenOffer = 33;
// The folders above the offers have no constants: 33 lies below 30, 31 and 32, and 37 below 34, 35
// and 36, ids that writeDocuments must keep free for them.
const qint64 kOpenOffer = 37;
// The tree of the tenders sent to check: a closed folder in it that only the
// reader may read, with a tender inside, and an open tender.
const qint64 kCheckedTenders = 487365;
// The permissions are set on this folder and not on the tender in it, so the outsider's refusal
// for 41 has to come from the parent.
const qint64 kClosedTenders = 40;
// This id and the next are written as 41 and 42 in the insert into doc_attr_values, which gives
// both tenders a date inside the month that the report asks for.
const qint64 kHiddenTender = 41;
const qint64 kOpenTender = 42;

// The approval sheet of kContract: the stage, the reader's and the writer's
// rows, both waiting.
const qint64 kStageRow = 20;
const qint64 kReaderRow = 21;
const qint64 kWriterRow = 22;

// Builds the text of the request and sends nothing; the caller picks the connection. In
// localPasswordCheck a fetched variable of the same name hides it, hence the :: there.
QString login(const QString& user, const QString& password = kPassword)
{
    return SessionUsers::loginRequestFor(user, password);
}

// Empties the user tables and fills them again: a company, one group in it and every account in
// that group. The && chain stops at the first failed write and returns false, which ends
// initTestCase before a server is started on half the data.
bool writeUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // A role is a mask of 64 characters, all '0' but the one at the index of its right, counted
    // from zero. role(3, 47) thus stores role 3 as r3 with a '1' after 47 zeros; the right must
    // lie in 0 to 63.
    auto role = [](int id, int right) {
        QString mask(64, '0');
        mask[right] = '1';
        return QStringLiteral("INSERT INTO roles (id, name, mask) VALUES (%1, 'r%1', '%2')").arg(id).arg(mask);
    };
    // Gives the columns that addEntry gets beyond id, parent, type and login. The password is
    // stored as its md5 digest, so an account made without a second argument accepts kPassword
    // unless its domain forbids it.
    auto user = [](const QString& fio, const QString& password = kPassword) {
        return QVariantMap{{"password", md5(password)}, {"mask", 256}, {"fio", fio}};
    };
    // Domain 1 is the one row put into domains at the end of the chain, so this account belongs to
    // a domain that is really stored.
    QVariantMap domainAccount = user("Доменный", QString());
    domainAccount.insert("domain_id", 1);
    // The digest here does match kPassword. When the login is refused, the stored domain is
    // therefore the reason and not a wrong password.
    QVariantMap domainWithDigest = user("Доменный-2");
    domainWithDigest.insert("domain_id", 1);
    // Stored without a domain, or with one that is no longer in the table.
    QVariantMap domainZero = user("Нулевой");
    // No domain has id 0, as the table is emptied and given id 1 alone, so this account must count
    // as local and log in with its password.
    domainZero.insert("domain_id", 0);
    QVariantMap domainGone = user("Бывший доменный");
    // Id 7 has no row in domains either. It differs from the zero case in that the column names a
    // domain, and the server has to look it up to find that it is gone.
    domainGone.insert("domain_id", 7);
    QVariantMap rooted = user("Корневой");
    // The path is made of the name that writeDocuments gives to kClosed, a folder at the top. If
    // that folder is renamed, this must follow, or the rooted user's cases lose their root.
    rooted.insert("root", "/Закрытая");
    // The deletions stand before the role inserts in the list, so ids 1 to 3 are free when the
    // roles are written. The users then refer to these ids through addUserRole: 1 for right 0, 2
    // for right 1, 3 for right 47.
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM domains",
                       role(1, 0), role(2, 1), role(3, 47)})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, 101, 100, Group, "Team")
           && addEntry(db, kAdmin, 101, User, "Admin", user("Админ")) && addUserRole(db, kAdmin, 1)
           && addEntry(db, kWriter, 101, User, "Writer", user("Писатель"))
           && addEntry(db, kReader, 101, User, "Reader", user("Читатель"))
           && addEntry(db, kOutsider, 101, User, "Outsider", user("Посторонний"))
           && addEntry(db, kManager, 101, User, "Manager", user("Менеджер")) && addUserRole(db, kManager, 2)
           && addEntry(db, kChief, 101, User, "Chief", user("Начальник")) && addUserRole(db, kChief, 1)
           && addEntry(db, kAuditor, 101, User, "Auditor", user("Аудитор")) && addUserRole(db, kAuditor, 3)
           // As the synchronisation stores a domain account, and a local
           // account of the empty password.
           && addEntry(db, 124, 101, User, "dom", domainAccount)
           && addEntry(db, 126, 101, User, "Blank", user("Пустой", QString()))
           && addEntry(db, kPlain, 101, User, "Plain", user("Простой"))
           && addEntry(db, kRooted, 101, User, "Rooted", rooted)
           && addEntry(db, 132, 101, User, "DomDigest", domainWithDigest)
           && addEntry(db, 134, 101, User, "Zero", domainZero) && addEntry(db, 136, 101, User, "Gone", domainGone)
           && db.insertRow("domains", {{"id", 1}, {"name", "127.0.0.1:1"}, {"dn", "corp.local"}});
}

// Writes the tree from the top down, a parent before its children. Permission 3 is read and write,
// 1 is read; a document added without parent_perm 0 follows its folder, which is how the reader
// reaches kContract by the row on kClosed.
bool writeDocuments(const StorageSchemaTestDb& db)
{
    using namespace StorageDocRows;
    // Status 3 is planned to take 5 days; the writer checks both documents.
    const QVariantMap inStatus3{{"date", "20230105100000"}, {"status", 3}, {"checker_id", kWriter}};
    // 10 January 2023 lies inside the range from 1 to 31 January that the offers report is asked
    // for; a date outside it would leave the reader's case with nothing to find.
    const QVariantMap offered{{"date", "20230110100000"}};
    // The administrator gets no permission row anywhere in this tree, so what he is later allowed
    // to do in kClosed rests on his right 0. The rooted user gets one on kRootedsOwn but none on
    // the folder above it.
    return addDocument(db, kClosed, -1, Folder, "Закрытая", {{"parent_perm", 0}})
           && addPermission(db, kClosed, kWriter, 3) && addPermission(db, kClosed, kReader, 1)
           && addDocument(db, kContract, kClosed, Document, "Договор")
           && addDocument(db, kAnswerFile, kContract, 29, "ответ")
           && addDocument(db, kStatement, kClosed, Statement, "Ведомость")
           && addDocument(db, kHiddenSmeta, kClosed, Estimate, "Скрытая смета", {{"sum", "1500"}})
           && addDocument(db, kHiddenCheck, kClosed, Document, "Скрытый отчёт", inStatus3)
           && addDocument(db, kOpen, -1, Folder, "Открытая")
           && addDocument(db, kOpenCheck, kOpen, Document, "Открытый отчёт", inStatus3)
           && addDocument(db, kOpenSmeta, kOpen, Estimate, "Открытая смета")
           && addDocument(db, kRootedsOwn, kClosed, Document, "Своё", {{"parent_perm", 0}})
           && addPermission(db, kRootedsOwn, kRooted, 1)
           && addDocument(db, 30, kClosed, Folder, "Лот 3") && addDocument(db, 31, 30, Folder, "2024")
           && addDocument(db, 32, 31, Folder, "Оферта потенциального победителя")
           && addDocument(db, kHiddenOffer, 32, Document, "Скрытая оферта", offered)
           && addDocument(db, 34, kOpen, Folder, "Лот 4") && addDocument(db, 35, 34, Folder, "2024")
           && addDocument(db, 36, 35, Folder, "Оферта потенциального победителя")
           && addDocument(db, kOpenOffer, 36, Document, "Открытая оферта", offered)
           && addDocument(db, kCheckedTenders, -1, Folder, "Проверка")
           && addDocument(db, kClosedTenders, kCheckedTenders, Folder, "Закрытые торги", {{"parent_perm", 0}})
           && addPermission(db, kClosedTenders, kReader, 1)
           && addDocument(db, kHiddenTender, kClosedTenders, Folder, "Лот 1 Тайный")
           && addDocument(db, kOpenTender, kCheckedTenders, Folder, "Лот 2 Явный")
           && db.exec("INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (41, 4, '01.01.2023'), "
                      "(42, 4, '01.01.2023')")
           && db.insertRow("cumulative_statements", {{"id", 1},
                                                     {"smet_id", kStatement},
                                                     {"doc_id", kHiddenSmeta},
                                                     {"version", 1},
                                                     {"type", 1},
                                                     {"project_item_id", kHiddenSmeta},
                                                     {"project_item_vers", 1},
                                                     {"type_version", 0},
                                                     {"col_number_main", 1},
                                                     {"is_show", 1},
                                                     {"obosn", "осн-14"},
                                                     {"prj_est_number", "P14"}})
           // Both checked documents went into status 3 at noon.
           && db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                      "(15, 110, '20230105120000', 11, '0##1##3'), (17, 110, '20230105120000', 11, '0##1##3')")
           && db.execAll({"INSERT INTO subscribe (id_doc, id_user, mask_subscribe, mask_types_changes, "
                          "auto_subscribe) VALUES (11, 112, 1, 100, 0)",
                          "INSERT INTO subscribe (id_doc, id_user, mask_subscribe, mask_types_changes, "
                          "auto_subscribe) VALUES (11, 114, 1, 100, 0)"});
}

// The refusal that sheetRequests and approvalFileOfItsApprover expect, in the form ReplyShape::of
// gives. Other commands refuse with other answers, such as command::access_denied, so it is no
// general sign of a refusal.
QString codeFour()
{
    return QStringLiteral("information::storages_manage_error code=4");
}

} // namespace

// One server process and one database file serve all the tests. Requests go through the logged-in
// clients, while the tests read the tables directly to see what was stored. Qt Test runs the slots
// in the order declared and the data is written once, so changes made by one test stay for the
// next; the approval sheet is the exception, as writeSheet restores it.
class tst_SessionRightsServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests and runs none of them if it fails, so the tests may
    // take the server and the sessions for granted.
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that slot adds. A renamed test needs both names changed.
    void sheetRequests_data();
    void sheetRequests();
    void approvalFileOfItsApprover_data();
    void approvalFileOfItsApprover();
    void recordsOfReadableDocuments_data();
    void recordsOfReadableDocuments();
    void fileCommandsCheckTheirDocument_data();
    void fileCommandsCheckTheirDocument();
    void usersOfLesserRights_data();
    void usersOfLesserRights();
    void localPasswordCheck_data();
    void localPasswordCheck();
    void createdUserLogsIn();
    void usersReport_data();
    void usersReport();
    void subscriptions_data();
    void subscriptions();
    void estimatesForConnect_data();
    void estimatesForConnect();

private:
    // Returns false on a refused login instead of failing the test, which lets initTestCase repeat
    // the call until the server is ready.
    bool logIn(qint64 id, const QString& name) { return m_users.logIn(m_ports.cmd, id, login(name)); }
    // Sends one request in the session of the given user and returns the reply. The user must have
    // been logged in by initTestCase, which leaves out kChief and kPlain: they serve as targets,
    // not as callers.
    QString ask(qint64 by, const QString& root, const QString& attributes, const QString& children = QString())
    {
        // The session is that of the caller, whatever ids the attributes name. A case can thus
        // have the writer ask while the attributes speak of the reader's row.
        const QString head = QStringLiteral("%1 session_id=\"%2\" %3").arg(root, m_users.session(by), attributes);
        // Without children the element closes itself; with them the root is needed a second time
        // for the closing tag. Arguments given in one arg() call are replaced in one pass, so a
        // percent sign in the attributes is left alone.
        return m_users.client(by).request(children.isEmpty() ? QStringLiteral("<%1/>").arg(head)
                                                         : QStringLiteral("<%1>%2</%3>").arg(head, children, root));
    }
    // The text answer to an upload opened on document -1.
    QString upload(qint64 by, const QString& root, const QString& attributes)
    {
        // The session goes into this command as well as into the upload frame, and both are the
        // caller's.
        const QString text = QStringLiteral("<%1 session_id=\"%2\" %3/>").arg(root, m_users.session(by), attributes);
        const QByteArray data("file bytes");
        FileClient client;
        // The file's bytes may go out once the server has answered Ready. A failed connection, a
        // failed send or another answer gives an empty string, which matches none of the answers
        // the callers expect.
        if (!client.connectTo(m_ports.data)
            || !client.sendRaw(FileClient::uploadFrame(-1, 1, m_users.session(by), data.size(), text))
            || client.nextAnswer().code != FileClient::Ready)
            return QString();
        // The frame announced data.size() bytes, so exactly this data must follow; the second
        // answer then carries the result of the command.
        client.sendChunks(data);
        const FileClient::Answer answer = client.nextAnswer();
        return answer.code == FileClient::Text ? answer.text() : QString();
    }
    // Puts the sheet of kContract back to its start, so that every case begins alike whatever the
    // one before it changed. It does not bring back the attached document 12 itself.
    void writeSheet()
    {
        // The rows are tied by ids: file_id '5' of row 21 is the doc_agreements row 5, whose
        // employee_id 21 is the sheet row and not a user, and whose doc_id is kAnswerFile. A
        // res_agree of -1 marks a row that still waits, so an answer of 2 shows as a change.
        QVERIFY(m_file.db().execAll(
            {"DELETE FROM agreements", "DELETE FROM doc_agree_check", "DELETE FROM doc_agreements",
             "INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, version, "
             "ecp, file_id) VALUES (20, 11, 26, -1, 'Этап 1', 1, 0, 112, 1, '', ''), "
             "(21, 11, 25, -1, 'Читатель', 1, 1, 114, 1, '', '5'), "
             "(22, 11, 25, -1, 'Писатель', 1, 2, 112, 1, '', '')",
             "INSERT INTO doc_agreements (id, parent_doc_id, employee_id, filename, doc_id) "
             "VALUES (5, 11, 21, 'ответ.txt', 12)",
             "INSERT INTO doc_agree_check (doc_id, user_id, stage, user_start_agree_id) "
             "VALUES (11, 114, 1, 112), (11, 112, 1, 112)"}));
    }
    // Puts all that the sheet commands may touch into one list, so a single comparison shows
    // whether anything changed: the rows, the attached files, the running approvals and whether
    // document 12 still exists.
    QStringList sheetState()
    {
        // In SQL, joining text with NULL gives NULL, so one unset column would blank the whole row
        // and hide changes in the others; ifnull prevents that. The ORDER BY keeps two readings of
        // the same data equal.
        return m_file.db().rows(
                   "SELECT id || '|' || stage || '|' || num_in_stage || '|' || res_agree || '|' || ifnull(ecp, '') "
                   "|| '|' || ifnull(comments, '') || '|' || version || '|' || ifnull(file_id, '') || '|' "
                   "|| ifnull(date_result, '') || '|' || name FROM agreements ORDER BY id")
               + m_file.db().rows("SELECT id || '|' || employee_id || '|' || doc_id FROM doc_agreements ORDER BY id")
               + m_file.db().rows("SELECT user_id || '|' || stage FROM doc_agree_check ORDER BY user_id")
               + m_file.db().rows("SELECT count(*) FROM documents WHERE id = 12");
    }
    // Reads the table itself and not through the server, so a test sees what was stored and not
    // what the reply claims.
    QString value(const QString& sql) { return m_file.db().value(sql).toString(); }

    // The server works on this database while the tests read it, so it has to outlive the process.
    StorageDbFile m_file;
    // Null until initTestCase gets as far as creating it, which cleanupTestCase must allow for.
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // Keeps a client and a session for each user id. Tests share them, so a reply left unread by
    // one test would be taken for the answer to the next request.
    LoggedInUsers m_users;
};

// The database is filled before the server starts, since the server loads its caches from it at
// the start. The ports are also chosen first, as start() is given the command port.
void tst_SessionRightsServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeUsers(m_file.db()));
    QVERIFY(writeDocuments(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    // On failure the output shows the server's own errors, which tell more than a timeout of the
    // first login would.
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(logIn(kAdmin, "Admin"), ServerProcess::kWaitMs);
    // One attempt is enough for these users: the administrator's login has just shown that the
    // caches are loaded.
    const QMap<qint64, QString> others{{kWriter, "Writer"},   {kReader, "Reader"},   {kOutsider, "Outsider"},
                                       {kManager, "Manager"}, {kAuditor, "Auditor"}, {kRooted, "Rooted"}};
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        QVERIFY2(logIn(it.key(), it.value()), qPrintable(it.value()));
}

// The order matters: the clients go first, then the server is stopped and must exit with 0, and
// the database file is removed last, when no process uses it. Qt Test calls this even after a
// failed initTestCase, hence the check for a null server.
void tst_SessionRightsServer::cleanupTestCase()
{
    m_users.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Most commands come as a pair, one user refused and one allowed with the same or nearly the same
// attributes. The allowed case proves that the request is well formed, so the refusal comes from
// the rights.
void tst_SessionRightsServer::sheetRequests_data()
{
    // The names and types of the columns must agree with the QFETCH lines of the test, and each
    // row gives its values in this order.
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<bool>("allowed");

    // The new row would name user 114, the reader himself. He is refused all the same, because
    // adding to the sheet is a change to document 11.
    const QString create = QStringLiteral("parentId=\"11\" userId=\"114\" type=\"25\" name=\"x\" numStage=\"1\" "
                                          "numInStage=\"1\"");
    QTest::newRow("a reader adds a row") << kReader << "command::create_agreement" << create << false;
    QTest::newRow("a writer adds a row") << kWriter << "command::create_agreement" << create << true;
    // Row 22 is the writer's, so the request would take another approver out of the sheet.
    QTest::newRow("a reader deletes a row") << kReader << "command::delete_agreements"
                                            << "parentDocId=\"11\" numStages=\"\" idWork=\"22\"" << false;
    // The row is the reader's, yet the writer may comment on it: a comment needs the write bit on
    // the document and not the approver himself, unlike the result and the mark below.
    const QString comment = QStringLiteral("id=\"21\" parentId=\"11\" comments=\"чужой\"");
    QTest::newRow("an outsider comments") << kOutsider << "command::update_doc_comment_agreement" << comment << false;
    QTest::newRow("a writer comments") << kWriter << "command::update_doc_comment_agreement" << comment << true;
    QTest::newRow("a reader sets a stage's version") << kReader << "command::change_version_stage_agreement"
                                                     << "id=\"20\" parentId=\"11\" version=\"3\"" << false;

    // Both cases send the same text about row 21, whose user is 114. The writer's permission 3
    // does not help him, while the reader's permission 1 is enough on his own row.
    const QString agree = QStringLiteral("id=\"21\" parentId=\"11\" stage=\"1\" resAgree=\"2\"");
    QTest::newRow("the writer answers the reader's row")
        << kWriter << "command::change_result_agree_agreement" << agree << false;
    QTest::newRow("the reader answers his own row")
        << kReader << "command::change_result_agree_agreement" << agree << true;
    // Here and in the next case the userId is 112, the caller, while row 21 belongs to 114.
    // Whether the name is blank or given, the stored approver decides.
    QTest::newRow("the writer marks the reader's row, no name")
        << kWriter << "command::update_ecp_agreement" << "id=\"21\" parentId=\"11\" userName=\"\" userId=\"112\""
        << false;
    QTest::newRow("the writer marks the reader's row in his own name")
        << kWriter << "command::update_ecp_agreement"
        << "id=\"21\" parentId=\"11\" userName=\"Writer\" userId=\"112\"" << false;
    QTest::newRow("the reader marks his own row")
        << kReader << "command::update_ecp_agreement"
        << "id=\"21\" parentId=\"11\" userName=\"Reader\" userId=\"114\"" << true;

    QTest::newRow("a reader starts the approval")
        << kReader << "command::send_notification_agreement"
        << "docId=\"11\" userStartAgreeId=\"114\" stage=\"1\" date=\"20260101120000\"" << false;
    QTest::newRow("a writer starts the approval")
        << kWriter << "command::send_notification_agreement"
        << "docId=\"11\" userStartAgreeId=\"112\" stage=\"1\" date=\"20260101120000\"" << true;
    // An outsider cannot even read document 11; the writer's same request has to empty or change
    // the running approval for the case to pass.
    const QString stop = QStringLiteral("docId=\"11\" stage=\"1\" is_agree=\"1\" start_agree=\"0\"");
    QTest::newRow("an outsider stops the approval")
        << kOutsider << "command::stop_sending_notifications_agreement" << stop << false;
    QTest::newRow("a writer stops the approval")
        << kWriter << "command::stop_sending_notifications_agreement" << stop << true;
    // The lists run in parallel, split at the semicolons: type 26, as the stage row of writeSheet
    // has, with the name "Этап 2" and user 0, then type 25, an approver's row, with the name y and
    // user 114.
    const QString apply = QStringLiteral("parentId=\"11\" stage=\"1\" curStage=\"2\" types=\"26;25\" "
                                         "names=\"Этап 2;y\" userIds=\"0;114\"");
    QTest::newRow("a reader applies a template") << kReader << "command::add_template_agreement" << apply << false;
    QTest::newRow("a writer applies a template") << kWriter << "command::add_template_agreement" << apply << true;

    // Last: the file leaves the tree.
    const QString remove = QStringLiteral("id=\"5\" parentDocId=\"11\" parentId=\"21\"");
    // The writer may change the sheet, but his permission 3 holds no right to delete document 12,
    // so the file and its entry must both stay.
    QTest::newRow("a writer removes a file he may not delete")
        << kWriter << "command::remove_doc_agreement" << remove << false;
    QTest::newRow("an administrator removes it") << kAdmin << "command::remove_doc_agreement" << remove << true;
}

// Seeing a sheet takes read permission on its document, changing it the
// write bit; a row's result and mark are its approver's own, and an attached
// file goes only with the right to delete it.
void tst_SessionRightsServer::sheetRequests()
{
    // Each QFETCH declares a local variable with the name of its column.
    QFETCH(qint64, user);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(bool, allowed);
    // The sheet is restored before the first reading, so the comparison covers this one request.
    writeSheet();
    const QStringList before = sheetState();
    const QString reply = ask(user, root, attributes);
    // An allowed command may store its changes after it has replied, so the state is polled until
    // it differs. A reply with "error" anywhere in it fails the case first.
    if (allowed) {
        QVERIFY2(!reply.isEmpty() && !reply.contains("error"), qPrintable(reply));
        QTRY_VERIFY(sheetState() != before);
    } else {
        // The refusal must be exactly code 4; another error would mean that the request failed for
        // a different reason than the rights.
        QCOMPARE(ReplyShape::of(reply), codeFour());
        QCOMPARE(sheetState(), before);
    }
}

// Both rows upload the same file to entry 21. The refused one comes first, so no document of that
// name has been stored when the test counts them.
void tst_SessionRightsServer::approvalFileOfItsApprover_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("the writer on the reader's entry") << kWriter << false;
    QTest::newRow("the reader on his own entry") << kReader << true;
}

void tst_SessionRightsServer::approvalFileOfItsApprover()
{
    QFETCH(qint64, user);
    QFETCH(bool, allowed);
    writeSheet();
    // writeSheet leaves one file on entry 21, so the count goes from 1 to 2 for the reader and
    // stays 1 for the writer.
    const QString attached = "SELECT count(*) FROM doc_agreements WHERE employee_id = 21";
    const QString before = value(attached);
    // The empl_id is the id of the sheet row, not of a user. The writer may write document 11, so
    // what refuses him is that row 21 has another approver.
    const QString reply = upload(user, "command::create_doc",
                                 "parent_id=\"11\" empl_id=\"21\" type=\"29\" name=\"Акт\" extension=\"pdf\"");
    if (allowed) {
        // The shape goes on with attributes after the root's name; the part before the first space
        // is enough to tell success. The count is read at once, so the entry has to be stored
        // before the answer is sent.
        QCOMPARE(ReplyShape::of(reply).section(' ', 0, 0), QString("command::create_doc"));
        QCOMPARE(value(attached).toInt(), before.toInt() + 1);
    } else {
        QCOMPARE(ReplyShape::of(reply), codeFour());
        QCOMPARE(value(attached), before);
        // Besides the entry, the document itself must not have been created: a refusal that came
        // after the file was stored would fail here.
        QCOMPARE(value("SELECT count(*) FROM documents WHERE name = 'Акт'"), QString("0"));
    }
}

// The text column is what the reply must or must not contain. The cases of an outsider's readable
// document show that his reports work, so the missing text in the others is no mere empty report.
void tst_SessionRightsServer::recordsOfReadableDocuments_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");

    // The reports name a checked document by its id, so this text in a reply means that
    // kHiddenCheck was listed.
    const QString hidden = QStringLiteral("doc_id=\"15\"");
    // The range is the single day on which both documents entered status 3, at noon on 5 January,
    // so the report has to take in the whole of its last day.
    const QString report = QStringLiteral("type=\"%1\" date_from=\"20230105\" date_to=\"20230105\" statuses=\"3\"");
    for (int type : {1, 3, 4}) {
        QTest::addRow("report %d: an outsider", type)
            << kOutsider << "command::get_checking_report_data" << report.arg(type) << hidden << false;
        QTest::addRow("report %d: a reader", type)
            << kReader << "command::get_checking_report_data" << report.arg(type) << hidden << true;
        // Document 17 has the same status, date and checker as 15 and differs in its folder, so
        // the folder's permissions decide between the two.
        QTest::addRow("report %d: an outsider's readable", type)
            << kOutsider << "command::get_checking_report_data" << report.arg(type) << "doc_id=\"17\"" << true;
    }
    // Overruns of the 5 days planned, durations of the writer's check,
    // winners' offers and tenders sent to check, over the whole month.
    const QString month = QStringLiteral("type=\"%1\" date_from=\"20230101\" date_to=\"20230131\" statuses=\"3\"");
    // For each report type, the text of the closed document and of the open one. Types 2 and 5
    // give ids, 6 and 9 are told by names. The 5 days from 5 January at noon end on 10 January,
    // well before the end of the month, so both documents are overdue in report 2.
    const QList<std::tuple<int, QString, QString>> named{{2, hidden, "doc_id=\"17\""},
                                                         {5, hidden, "doc_id=\"17\""},
                                                         {6, "Скрытая оферта", "Открытая оферта"},
                                                         {9, "Тайный", "Явный"}};
    for (const auto& [type, closed, open] : named) {
        QTest::addRow("report %d: an outsider", type)
            << kOutsider << "command::get_checking_report_data" << month.arg(type) << closed << false;
        QTest::addRow("report %d: a reader", type)
            << kReader << "command::get_checking_report_data" << month.arg(type) << closed << true;
        QTest::addRow("report %d: an outsider's readable", type)
            << kOutsider << "command::get_checking_report_data" << month.arg(type) << open << true;
    }
    // Both estimates are asked for in one list, split by ##, so the outsider's reply must keep 18
    // while it drops 14. The space before id in the expected text keeps it from matching the end
    // of a longer attribute name such as doc_id.
    const QString estimates = QStringLiteral("ids=\"14##18\"");
    QTest::newRow("estimates: an outsider")
        << kOutsider << "command::get_estimates_cumul_statement" << estimates << " id=\"14\"" << false;
    QTest::newRow("estimates: an outsider's readable")
        << kOutsider << "command::get_estimates_cumul_statement" << estimates << " id=\"18\"" << true;
    QTest::newRow("estimates: a writer")
        << kWriter << "command::get_estimates_cumul_statement" << estimates << " id=\"14\"" << true;
    QTest::newRow("folder: an outsider") << kOutsider << "command::get_folder_data" << "id=\"10\"" << "Закрытая"
                                         << false;
    QTest::newRow("folder: a reader") << kReader << "command::get_folder_data" << "id=\"10\"" << "Закрытая" << true;
    const QString structure = QStringLiteral("command::get_folder_structure");
    QTest::newRow("structure: an outsider") << kOutsider << structure << "id=\"11\"" << "Договор" << false;
    QTest::newRow("structure: a reader") << kReader << structure << "id=\"11\"" << "Договор" << true;
    // Id -1 is the top, the parent that kOpen and kClosed were added under. It is no document with
    // permissions of its own and has to open for everybody.
    QTest::newRow("structure: the top to an outsider") << kOutsider << structure << "id=\"-1\"" << "Открытая"
                                                       << true;
    // The rooted user has no permission on folder 10, but it is where his tree begins; refusing it
    // would leave him with nothing to open.
    QTest::newRow("structure: his own root to a user who may not read it")
        << kRooted << structure << "id=\"10\"" << "Закрытая" << true;
    const QString crumbs = QStringLiteral("command::folder_data_bread_crumbs");
    QTest::newRow("crumbs: an outsider") << kOutsider << crumbs << "dest_id=\"10\" curr_id=\"11\"" << "Закрытая"
                                         << false;
    // Document 16 is one the outsider may read and does not lie below 10. The request must still
    // be refused, or the name of the closed folder would come out through the path.
    QTest::newRow("crumbs: an outsider, a document not below")
        << kOutsider << crumbs << "dest_id=\"10\" curr_id=\"16\"" << "Закрытая" << false;
    QTest::newRow("crumbs: a reader") << kReader << crumbs << "dest_id=\"10\" curr_id=\"11\"" << "Закрытая"
                                      << true;
    // Document 19 is readable to him by its own permission, and the path from it leads up to the
    // root that he may not read.
    QTest::newRow("crumbs: his own root to a user who may not read it")
        << kRooted << crumbs << "dest_id=\"10\" curr_id=\"19\"" << "Закрытая" << true;
    // The sheet has no rows of stage 9, so this is not about stopping anything: it checks whether
    // the reply gives away the name of document 11.
    const QString stop = QStringLiteral("docId=\"11\" stage=\"9\" is_agree=\"1\" start_agree=\"0\"");
    QTest::newRow("approval stop: an outsider")
        << kOutsider << "command::stop_sending_notifications_agreement" << stop << "Договор" << false;
    QTest::newRow("approval stop: a writer")
        << kWriter << "command::stop_sending_notifications_agreement" << stop << "Договор" << true;
    // Everybody may use kOpen, so the outsider may start an approval there, and the reply names
    // the folder. The date is not a real one, as the test looks at nothing but the name.
    const QString send = QStringLiteral("docId=\"16\" userStartAgreeId=\"116\" stage=\"9\" date=\"d\"");
    QTest::newRow("approval start: an outsider's readable")
        << kOutsider << "command::send_notification_agreement" << send << "Открытая" << true;
}

// Records and report rows name only documents the session may read; a
// folder that may not be read is refused whole, while the top and the
// session's own root still open.
void tst_SessionRightsServer::recordsOfReadableDocuments()
{
    QFETCH(qint64, user);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    const QString reply = ask(user, root, attributes);
    // An empty reply contains no hidden text and would pass as a refusal, so it is ruled out
    // first.
    QVERIFY(!reply.isEmpty());
    // One comparison serves both ways: the text must be there when shown is true and must be
    // missing when it is false.
    QVERIFY2(reply.contains(text) == shown, qPrintable(reply));
    // These three open a single folder and refuse it with command::access_denied. The other
    // commands leave out what may not be read or answer in their own way, so their root is not
    // checked.
    const QStringList folderAnswers{"command::get_folder_data", "command::get_folder_structure",
                                    "command::folder_data_bread_crumbs"};
    // Compares two truth values: the answer is a denial exactly when the text was not to be shown.
    if (folderAnswers.contains(root))
        QCOMPARE(ReplyShape::of(reply).section(' ', 0, 0) == QLatin1String("command::access_denied"), !shown);
}

// The answer column is the root of the expected reply, and the test also tells success from
// refusal by it, so a new successful case needs an answer the test knows.
void tst_SessionRightsServer::fileCommandsCheckTheirDocument_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("answer");

    // The same request is sent by the reader and by the writer; their permissions on kClosed, 1
    // and 3, make the difference.
    const QString version = QStringLiteral("id=\"11\" type=\"1\"");
    QTest::newRow("a reader's version") << kReader << "command::create_doc_version" << version
                                        << "information::error";
    QTest::newRow("a writer's version") << kWriter << "command::create_doc_version" << version
                                        << "command::version_added";
    // kContract is stored without a checker_id, so the reader is not its checker; the
    // administrator is let through by his right.
    const QString conclusion = QStringLiteral("parent_id=\"11\" name=\"Вывод\" extension=\"pdf\"");
    QTest::newRow("a reader's conclusion, no checker")
        << kReader << "command::create_conclusion" << conclusion << "command::access_denied";
    QTest::newRow("an administrator's conclusion")
        << kAdmin << "command::create_conclusion" << conclusion << "command::create_conclusion";
}

// An upload opened on document -1 passes the file channel's check; the file
// command then asks for the rights on the document its own request names.
void tst_SessionRightsServer::fileCommandsCheckTheirDocument()
{
    QFETCH(qint64, user);
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, answer);
    // Joins the number of versions and of documents, such as 2/30 before and 3/30 after an added
    // version. A change in either one shows, so a refused upload must leave both as they were.
    const QString stored = "SELECT (SELECT count(*) FROM doc_versions) || '/' || (SELECT count(*) FROM documents)";
    const QString before = value(stored);
    const QString reply = upload(user, root, attributes);
    QCOMPARE(ReplyShape::of(reply).section(' ', 0, 0), answer);
    // A success answers with the request's own root or with command::version_added. The counts are
    // read without waiting, so what was uploaded must be stored by the time of the answer.
    if (answer == root || answer == QLatin1String("command::version_added"))
        QVERIFY(value(stored) != before);
    else
        QCOMPARE(value(stored), before);
}

// The manager's right 1 covers his group, and both targets are in it. What separates them is that
// kChief has right 0, which the manager lacks, while kPlain has no rights at all.
void tst_SessionRightsServer::usersOfLesserRights_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("request");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<QString>("answer");

    // In the three templates %1 is the session and %2 the target; the test fills them in, as
    // sessions are not known when the table is built.
    const QString password = QStringLiteral("<command::change_user_password session_id=\"%1\" user_id=\"%2\" "
                                            "new_password=\"Взлом-1\"/>");
    // Here %2 stands twice, so the new login is made of the id: user 128 becomes Login128. A
    // successful edit therefore always changes the row that the test watches.
    const QString edit = QStringLiteral("<command::edit_user session_id=\"%1\"><user_info user_id=\"%2\" "
                                        "login=\"Login%2\" fio=\"Взломан\" user_roles=\"\"/></command::edit_user>");
    const QString remove = QStringLiteral("<command::remove_user session_id=\"%1\" user_id=\"%2\"/>");
    const QString noRights = QStringLiteral("information::user_manage_error code=-1");
    QTest::newRow("password of an administrator") << kManager << password << kChief << noRights;
    QTest::newRow("edit of an administrator") << kManager << edit << kChief << noRights;
    // Removal reports under its own root with an error_code, not as a user_manage_error, and names
    // no user when nothing was removed.
    QTest::newRow("removal of an administrator")
        << kManager << remove << kChief << "command::remove_user error_code=-1 user_id=";
    // An administrator asks, so rights cannot be the reason for the refusal: id 999 is simply not
    // in the table.
    QTest::newRow("edit of an unknown id") << kAdmin << edit << qint64(999) << "information::user_not_found ids=999";
    // Code 0 is a success although the root speaks of an error. The three cases on kPlain build on
    // one another and removal has to stay last, as it takes the user away.
    QTest::newRow("password of a plain user") << kManager << password << kPlain
                                              << "information::user_manage_error code=0";
    QTest::newRow("edit of a plain user") << kManager << edit << kPlain << "command::edit_user";
    QTest::newRow("removal of a plain user")
        << kManager << remove << kPlain << "command::remove_user error_code=0 user_id=128";
}

// A caller acts only on users whose rights are all his own; an unknown user
// is no edit done.
void tst_SessionRightsServer::usersOfLesserRights()
{
    QFETCH(qint64, user);
    QFETCH(QString, request);
    QFETCH(qint64, target);
    QFETCH(QString, answer);
    // Joins the columns that the three requests could change: the digest for the password, the
    // name and login for the edit, is_deleted for the removal. A refused request must leave them
    // all as they were.
    const QString row = QStringLiteral("SELECT password || '|' || fio || '|' || login || '|' || is_deleted "
                                       "FROM users WHERE id = %1")
                            .arg(target);
    const QString before = value(row);
    // The first arg() fills %1 and the second %2, in both places where the edit has it.
    const QString reply = m_users.client(user).request(request.arg(m_users.session(user)).arg(target));
    // The shape of a reply can run over several lines; the first, with the root and its
    // attributes, is what the table gives.
    QCOMPARE(ReplyShape::of(reply).section('\n', 0, 0), answer);
    // Success is read from the expected answer: a code of 0, or the edit's own root. The new row
    // may be written after the reply, so it is polled; a code of -1 matches none of these.
    if (answer.contains("error_code=0") || answer.contains("code=0") || answer == QLatin1String("command::edit_user"))
        QTRY_VERIFY(value(row) != before);
    else
        QCOMPARE(value(row), before);
}

// The accounts differ in their domain and in the password stored, so each refusal has one cause: a
// stored domain, an empty password or a wrong one.
void tst_SessionRightsServer::localPasswordCheck_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("a domain account, empty password") << "dom" << "" << false;
    QTest::newRow("a local account stored with the empty password") << "Blank" << "" << false;
    QTest::newRow("a local account with its password") << "Chief" << kPassword << true;
    QTest::newRow("a domain account with a stored digest") << "DomDigest" << kPassword << false;
    QTest::newRow("a local account stored with domain 0") << "Zero" << kPassword << true;
    QTest::newRow("an account of a domain no longer stored") << "Gone" << kPassword << true;
    QTest::newRow("domain 0, a wrong password") << "Zero" << "Чужой-1" << false;
}

// With domain authentication off only local accounts (those of no stored
// domain) log in, and never with an empty password.
void tst_SessionRightsServer::localPasswordCheck()
{
    // This variable hides the function login() in the rest of the test.
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, loggedIn);
    // Every case has a connection of its own, which leaves the shared sessions in m_users
    // untouched.
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    // A refused login gives no session id, so an empty string stands for the refusal.
    const QString session = ReplyShape::loginSessionId(client.request(::login(login, password)));
    QCOMPARE(!session.isEmpty(), loggedIn);
}

// A user created without a domain is stored with domain 0 and logs in with
// the password he was given.
void tst_SessionRightsServer::createdUserLogsIn()
{
    // The create request carries the digest of the password, while the login below is given the
    // password itself; the two must meet in the stored row.
    const QString reply = ask(kAdmin, "command::create_user",
                              QStringLiteral("login=\"Fresh\" parent_id=\"101\" fio=\"Новый\" password=\"%1\"")
                                  .arg(StorageUserRows::md5(kPassword)));
    QCOMPARE(ReplyShape::of(reply).section(' ', 0, 0), QString("command::create_user"));
    // Read at once after the reply, so the user has to be stored before the server answers.
    QCOMPARE(value("SELECT domain_id FROM users WHERE login = 'Fresh'"), QString("0"));
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QVERIFY(!ReplyShape::loginSessionId(client.request(login("Fresh"))).isEmpty());
    // The wrong password has to fail too, or the login above would prove nothing about the
    // password that was stored.
    QVERIFY(ReplyShape::loginSessionId(client.request(login("Fresh", "Чужой-1"))).isEmpty());
}

// The auditor has right 47 and no right over users, the administrator the reverse, so each of the
// two ways in is tried alone.
void tst_SessionRightsServer::usersReport_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<bool>("listed");
    QTest::newRow("no right") << kOutsider << false;
    QTest::newRow("the journal right") << kAuditor << true;
    QTest::newRow("an administrator") << kAdmin << true;
}

// Every user's last login needs the journal right or a users right.
void tst_SessionRightsServer::usersReport()
{
    QFETCH(qint64, user);
    QFETCH(bool, listed);
    // The logins reach the journal through the SQL queue.
    QTRY_VERIFY(value("SELECT count(*) FROM access_history WHERE user_id = 112").toInt() > 0);
    // The report is asked about user 112, the writer, who logged in during initTestCase and so has
    // an entry to show.
    const QString reply = ask(user, "command::get_access_users_data", "users=\"112\" roles=\"\"");
    // A caller without the right gets the usual answer with no users in it and not a denial, so
    // the root must be there in all three cases.
    QVERIFY2(reply.contains("command::access_users_data"), qPrintable(reply));
    QCOMPARE(reply.contains("user_info"), listed);
}

// The cases run on the same stored list, which starts as 112|1 and 114|1. The refused ones leave
// it so for the third case, and the last one replaces it whole.
void tst_SessionRightsServer::subscriptions_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("children");
    QTest::addColumn<QStringList>("stored"); // empty: refused, nothing changes

    // The request sends the full new list. An entry left out is an entry removed, so the first
    // case, with 114 and 116, would drop 112.
    const QString entry = QStringLiteral("<subscribe user_id=\"%1\" mask_subscribe=\"%2\" mask_types_changes=\"100\"/>");
    QTest::newRow("a reader drops the writer, adds the outsider")
        << kReader << entry.arg(114).arg(1) + entry.arg(116).arg(1) << QStringList();
    // The reader's own entry is sent unchanged and the mask of 112 goes from 1 to 3, so the
    // refusal is due to the other user's entry alone.
    QTest::newRow("a reader changes the writer's entry")
        << kReader << entry.arg(112).arg(3) + entry.arg(114).arg(1) << QStringList();
    // The entry of 112 is sent just as it is stored. Repeating another's entry must not count as
    // changing it, or a reader could not save a list at all.
    QTest::newRow("a reader changes his own entry")
        << kReader << entry.arg(112).arg(1) + entry.arg(114).arg(3) << QStringList{"112|1", "114|3"};
    QTest::newRow("a writer replaces the list") << kWriter << entry.arg(116).arg(1) << QStringList{"116|1"};
}

// A reader changes his own entry; the others' need the write bit.
void tst_SessionRightsServer::subscriptions()
{
    QFETCH(qint64, user);
    QFETCH(QString, children);
    QFETCH(QStringList, stored);
    const QString list = "SELECT id_user || '|' || mask_subscribe FROM subscribe WHERE id_doc = 11 ORDER BY id_user";
    const QStringList before = m_file.db().rows(list);
    // The two requests go out without waiting between them, as a subscription that is accepted
    // sends no reply to wait for.
    CommandClient& client = m_users.client(user);
    QVERIFY(client.send(QStringLiteral("<command::set_doc_subscribe session_id=\"%1\" id=\"11\">%2"
                                       "</command::set_doc_subscribe>")
                            .arg(m_users.session(user), children)));
    // This request is always answered, so it marks the end of what the first one caused: if its
    // reply comes first, the subscription was accepted in silence.
    QVERIFY(client.send(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(m_users.session(user))));
    const QString reply = ReplyShape::of(client.nextReply());
    // After a refusal two replies are due. The second is read as well, both to check the order and
    // to leave nothing behind on the shared client.
    if (stored.isEmpty()) {
        QCOMPARE(reply.section(' ', 0, 0), QString("command::access_denied"));
        QCOMPARE(ReplyShape::of(client.nextReply()), QString("command::is_alive"));
        QCOMPARE(m_file.db().rows(list), before);
    } else {
        QCOMPARE(reply, QString("command::is_alive"));
        // With no reply to say that the list is stored, the table is polled until it holds the
        // expected entries.
        QTRY_COMPARE(m_file.db().rows(list), stored);
    }
}

// Answer 13 is kStatement, and 0 means that no statement was found. The outsider gets the same 0
// as for a grounding that does not exist.
void tst_SessionRightsServer::estimatesForConnect_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("statement");
    QTest::newRow("an outsider") << kOutsider << "0";
    QTest::newRow("a reader") << kReader << "13";
}

// The statement found by the grounding is answered only to its readers.
void tst_SessionRightsServer::estimatesForConnect()
{
    QFETCH(qint64, user);
    QFETCH(QString, statement);
    // The reply is parsed and not searched as text, since the test has to tell an attribute that
    // is empty from one with a value.
    QDomDocument document;
    QVERIFY(document.setContent(
        ask(user, "command::get_estimates_for_connect", "grounding=\"осн-14\" cs_name=\"\" type_estimate=\"1\"")));
    const QDomElement reply = document.documentElement();
    // The grounding осн-14 is that of the single row in cumulative_statements, whose smet_id is
    // 13, so the reader's answer has one possible source.
    QCOMPARE(reply.attribute("cs_id"), statement);
    // The name must be empty exactly when the id is 0, and the estimates likewise below: a hidden
    // id beside a visible name would still give the statement away.
    QCOMPARE(reply.attribute("cs_name").isEmpty(), statement == QLatin1String("0"));
    QCOMPARE(reply.attribute("data_estimates_for_connect").isEmpty(), statement == QLatin1String("0"));
}

// Supplies main() with an application object and runs the class. The moc output is included after
// it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(tst_SessionRightsServer)
#include "tst_sessionrightsserver.moc"
