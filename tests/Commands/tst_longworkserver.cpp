// Requests whose work grows with the data, over the real server's command
// port: while a listing of a large folder, a checking report over many
// documents, a day of the access journal or a warehouse import is made, a
// login on another connection is answered at once, and the long answers
// arrive whole afterwards. Lists of millions of entries, from a user without
// rights, are refused or select nothing without holding another
// connection's login either.
#include "commandclient.h"
#include "records/requestlist.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storageschematestdb.h"
#include "storageuserrows.h"
#include "waitmargin.h"
#include "zimpath.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

// The size at which the old server held its command thread for seconds
// with each of these requests.
const int kDocuments = 60000;
// Documents of this status are one in ten; the others have kOtherStatus.
const int kReportedStatus = 6;
const int kOtherStatus = 7;
const int kStatusChanges = 5;
const qint64 kFolder = 1;
// A login queued behind the work would wait for seconds, several times that
// on a busy machine of two cores, where the command thread's own slices of
// the work hold a login up to 0.5 s. A login may take longer than alone by
// this, and by less than three quarters of the work's own time, which a
// login queued behind a short work reaches.
const qint64 kMarginMs = 1000;

const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kAdmin = 110; // right 0: reads everything
const qint64 kPlain = 114; // no rights, no entries: reads nothing
const qint64 kOther = 116; // logs in on another connection meanwhile

bool writeUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    QString admin(64, '0');
    admin[0] = '1';
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kAdmin, 100, User, "Admin", user)
           && addEntry(db, kPlain, 100, User, "Plain", user) && addEntry(db, kOther, 100, User, "Other", user)
           && addUserRole(db, kAdmin, 1);
}

// One folder at the top holding every document, each with a version and
// five status changes on 12 March 2024, in one transaction.
bool writeDocuments(const StorageSchemaTestDb& db)
{
    const QString numbers =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ").arg(kDocuments + 1);
    return db.execAll(
        {"BEGIN",
         QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, status) "
                        "VALUES (%1, -1, 0, 'Папка', %2, '20240311094500', 0, 0)")
             .arg(kFolder)
             .arg(kAdmin),
         numbers
             + QStringLiteral("INSERT INTO documents (id, parent_id, type, name, code, owner, date, desc, parent_perm, "
                              "status, status_date, checker_id, responsible_id, rows) "
                              "SELECT i, %1, CASE WHEN i % 3 = 0 THEN 2 ELSE 1 END, 'Документ ' || i, 'К-' || i, %2, "
                              "'20240312080000', 'описание', 1, CASE WHEN i % 10 = 0 THEN %3 ELSE %4 END, "
                              "'20240312', 0, 0, 10 FROM n")
                   .arg(kFolder)
                   .arg(kAdmin)
                   .arg(kReportedStatus)
                   .arg(kOtherStatus),
         numbers
             + QStringLiteral("INSERT INTO doc_versions (doc_id, version, author, date, comment) "
                              "SELECT i, 1, %1, '20240312080000', 'первая' FROM n")
                   .arg(kAdmin),
         numbers
             + QStringLiteral(", k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < %1) "
                              "INSERT INTO doc_history (doc_id, user_id, date, type, params) "
                              "SELECT i, %2, '20240312' || substr('0' || (8 + j), -2) || '0000', 11, "
                              "'0##' || j || '##' || (j + 1) FROM n, k")
                   .arg(kStatusChanges)
                   .arg(kAdmin),
         "COMMIT"});
}

// Rows of the access journal, all of today: the old server read them and
// wrote their answer on the command thread for more than a second.
const int kJournalRows = 60000;

// Logins of the administrator from an address no client of the test has, one
// a second from today's midnight on.
bool writeJournal(const StorageSchemaTestDb& db)
{
    return db.exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, "
                       "full_name, ip, add_info) "
                       "SELECT %2, 0, strftime('%Y%m%d%H%M%S', 'now', 'localtime', 'start of day', "
                       "i || ' seconds'), 2, '', 0, '', '10.0.0.1', '' FROM n")
            .arg(kJournalRows - 1)
            .arg(kAdmin));
}

// The entries of a list that the old server split on the thread every
// client shares, for seconds.
const int kMillions = 2000000;

// n entries "1" joined by ";".
QString list(int n)
{
    QString text;
    text.reserve(2 * n);
    for (int i = 0; i < n; ++i)
        text += i == 0 ? QStringLiteral("1") : QStringLiteral(";1");
    return text;
}

// Rows of a warehouse import: the old server, which wrote them on the
// command thread, held it for about a second with these.
const int kImportedRows = 2000;

// An import into storage 1 of rows of kind 3 (stock in), row i with
// quantity i.
QString importRequest(const QString& session)
{
    QString rows;
    for (int i = 1; i <= kImportedRows; ++i) {
        rows += QStringLiteral("<wealth_info storage_id=\"1\" date=\"20240305\" operation_type=\"3\" "
                               "fact_quantity=\"%1\"/>")
                    .arg(i);
    }
    return QStringLiteral("<command::import_wealth session_id=\"%1\" view_storage_id=\"1\">%2</command::import_wealth>")
        .arg(session, rows);
}

QString reportRequest(const QString& session, const QString& statuses)
{
    return QStringLiteral("<command::get_checking_report_data session_id=\"%1\" type=\"3\" statuses=\"%2\" "
                          "groups=\"\" date_from=\"20240312\" date_to=\"20240312\"/>")
        .arg(session, statuses);
}

} // namespace

class tst_LongWorkServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loginIsAnsweredWhileTheWorkRuns_data();
    void loginIsAnsweredWhileTheWorkRuns();
    void overLongListsHoldNoLogin_data();
    void overLongListsHoldNoLogin();
    void warehouseImportHoldsNoLogin();

private:
    SessionUsers::LoginsMeanwhile loginsUntilReply(CommandClient& worker, QString* reply)
    {
        return SessionUsers::loginsUntilReply(worker, m_ports.cmd, QStringLiteral("Other"), kPassword, reply);
    }
    // The same login with no work under way.
    qint64 loginAlone() const
    {
        return WaitMargin::alone(
            [this] { return SessionUsers::timedLoginAs(m_ports.cmd, QStringLiteral("Other"), kPassword); });
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
};

void tst_LongWorkServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeUsers(m_file.db()));
    QVERIFY(writeDocuments(m_file.db()));
    QVERIFY(writeJournal(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    for (qint64 id : {kAdmin, kPlain}) {
        const QString login = id == kAdmin ? QStringLiteral("Admin") : QStringLiteral("Plain");
        m_sessions[id] = SessionUsers::logInOn(*(m_clients[id] = std::make_shared<CommandClient>()), m_ports.cmd,
                                               SessionUsers::loginRequestFor(login, kPassword), ServerProcess::kWaitMs);
        QVERIFY(!m_sessions[id].isEmpty());
    }
}

void tst_LongWorkServer::cleanupTestCase()
{
    m_clients.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_LongWorkServer::loginIsAnsweredWhileTheWorkRuns_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("answerTag");
    // What each answer holds: its entries, and the text it ends with.
    QTest::addColumn<QString>("entryTag");
    QTest::addColumn<int>("entries");

    const QString both = QStringLiteral("%1;%2").arg(kReportedStatus).arg(kOtherStatus);
    QTest::newRow("listing of the large folder")
        << kAdmin << QStringList{QStringLiteral("<command::get_folder_data session_id=\"@\" id=\"1\" path=\"\"/>")}
        << "command::folder_data" << "<item_info " << kDocuments;
    QTest::newRow("report of a user without rights, twice back to back")
        << kPlain << QStringList{reportRequest("@", both), reportRequest("@", both)} << "command::checking_report_data"
        << "<doc_info " << 0;
    QTest::newRow("report of an administrator")
        << kAdmin << QStringList{reportRequest("@", QString::number(kReportedStatus))}
        << "command::checking_report_data" << "<doc_info " << kDocuments / 10;
    QTest::newRow("the journal of a busy day")
        << kAdmin
        << QStringList{QStringLiteral("<command::getAccessJournalInfo session_id=\"@\" "
                                      "dateStart=\"20000101000000\" dateEnd=\"29991231235959\" events=\"0\" "
                                      "ip=\"10.0.0.1\"/>")}
        << "command::access_journal_info" << "<info " << kJournalRows;
}

void tst_LongWorkServer::loginIsAnsweredWhileTheWorkRuns()
{
    QFETCH(qint64, user);
    QFETCH(QStringList, requests);
    QFETCH(QString, answerTag);
    QFETCH(QString, entryTag);
    QFETCH(int, entries);

    const qint64 alone = loginAlone();
    CommandClient& worker = *m_clients[user];
    QElapsedTimer sent;
    sent.start();
    for (const QString& request : qAsConst(requests))
        QVERIFY(worker.send(QString(request).replace(QLatin1Char('@'), m_sessions[user])));
    // The server takes up the work before the login comes.
    QTest::qWait(50);

    const qint64 loginMs = SessionUsers::timedLoginAs(m_ports.cmd, QStringLiteral("Other"), kPassword);
    QVERIFY(loginMs >= 0);

    for (int i = 0; i < requests.size(); ++i) {
        const QString reply = worker.nextReply(60000);
        QVERIFY2(reply.left(64).contains(QLatin1Char('<') + answerTag), qPrintable(reply.left(200)));
        QCOMPARE(reply.count(entryTag), entries);
        QVERIFY(reply.endsWith(QStringLiteral("</%1>\n").arg(answerTag)) || entries == 0);
    }
    QVERIFY_WAIT(alone, loginMs, kMarginMs, sent.elapsed());
}

void tst_LongWorkServer::overLongListsHoldNoLogin_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    // Entries of a report answer.
    QTest::addColumn<int>("entries");

    const QString rows = list(kMillions);
    const QString refused = QStringLiteral("information::storages_manage_error code=4");
    QTest::newRow("template of millions of rows")
        << kPlain
        << QStringLiteral("<command::save_template_agreement curFolderId=\"0\" names=\"%1\" types=\"%1\" "
                          "userIds=\"%1\"/>")
               .arg(rows)
        << refused << 0;
    QTest::newRow("template of millions of rows applied")
        << kPlain
        << QStringLiteral("<command::add_template_agreement parentId=\"2\" curStage=\"1\" names=\"%1\" "
                          "types=\"%1\" userIds=\"%1\"/>")
               .arg(rows)
        << refused << 0;
    QTest::newRow("millions of sheet rows deleted")
        << kPlain
        << QStringLiteral("<command::delete_agreements session_id=\"@\" parentDocId=\"2\" numStages=\"%1\" "
                          "idWork=\"%1\"/>")
               .arg(rows)
        << refused << 0;
    QTest::newRow("report of millions of statuses")
        << kPlain
        << QStringLiteral("<command::get_checking_report_data session_id=\"@\" type=\"3\" statuses=\"%1\" "
                          "groups=\"%1\" budgets=\"%1\" filials=\"%1\" date_from=\"20240312\" "
                          "date_to=\"20240312\"/>")
               .arg(rows)
        << "command::checking_report_data" << 0;
    // Not split, so not even the status it names is selected.
    QTest::newRow("report of an administrator, one status past the bound")
        << kAdmin
        << reportRequest("@", QString::number(kReportedStatus) + QLatin1Char(';') + list(RequestList::kMaxEntries))
        << "command::checking_report_data" << 0;
}

// The server is asked for logins on other connections from the moment the
// request goes until it is answered: none waits behind the list.
void tst_LongWorkServer::overLongListsHoldNoLogin()
{
    QFETCH(qint64, user);
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(int, entries);

    const qint64 alone = loginAlone();
    CommandClient& worker = *m_clients[user];
    QVERIFY(worker.send(QString(request).replace(QLatin1Char('@'), m_sessions[user])));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = loginsUntilReply(worker, &reply);
    QVERIFY(logins.slowestMs >= 0);
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);
    QVERIFY2(reply.left(64).contains(QLatin1Char('<') + answer.section(' ', 0, 0)), qPrintable(reply.left(200)));
    if (answer.contains(QLatin1Char(' ')))
        QCOMPARE(ReplyShape::of(reply), answer);
    QCOMPARE(reply.count(QStringLiteral("<doc_info ")), entries);
}

// The import's rows are written on a worker: no login waits for them, and
// they are stored and answered as before, each in a group of its own with
// its stock, the list of the storage after the notice that it holds stock.
void tst_LongWorkServer::warehouseImportHoldsNoLogin()
{
    StorageSchemaTestDb wealth(zimPath::getPath(zimPath::WealthDb), false);
    QVERIFY(wealth.execAll({"DELETE FROM storages", "DELETE FROM wealth", "DELETE FROM wealth_groups",
                            "DELETE FROM wealth_states",
                            "INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 1, 5)"}));
    const qint64 alone = loginAlone();
    CommandClient& worker = *m_clients[kAdmin];
    QVERIFY(worker.send(importRequest(m_sessions[kAdmin])));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = loginsUntilReply(worker, &reply);
    QVERIFY(logins.slowestMs >= 0);
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);

    QStringList ids;
    for (int i = 1; i <= kImportedRows; ++i)
        ids << QString::number(i);
    const QStringList lines = ReplyShape::lines(reply);
    QCOMPARE(lines.mid(0, 4), (QStringList{"combined_command", "  information::change_storage",
                                           "    storage_info id=1 is_empty=0",
                                           "  command::wealth_list selected=" + ids.join(',')}));
    QCOMPARE(reply.count(QStringLiteral("<wealth_info ")), kImportedRows);
    const QString expected =
        QStringLiteral("%1|%1|%1|%2").arg(kImportedRows).arg(kImportedRows * (kImportedRows + 1) / 2);
    QCOMPARE(wealth.rows("SELECT count(*), count(DISTINCT g.group_id), count(s.id), sum(s.balance) FROM wealth w "
                         "JOIN wealth_groups g ON g.wealth_id = w.id JOIN wealth_states s ON s.group_id = g.group_id "
                         "AND s.storage_id = 1 AND s.balance = w.fact_quantity"),
             QStringList{expected});
}

QTEST_GUILESS_MAIN(tst_LongWorkServer)
#include "tst_longworkserver.moc"
