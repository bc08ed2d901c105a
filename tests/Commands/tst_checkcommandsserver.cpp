// The checking workflow over the real server's command port: check edits
// with their blocking, order and group choice, the automatic subscription of
// a new checker, the check letters at a local SMTP sink, and the checking
// tab's information.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "serversettings.h"
#include "smtp/smtpsender.h"
#include "smtpsinkprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// Drives a running server process through its command port and checks the replies, the rows it
// leaves in the database file and the letters it sends to a local SMTP sink. initTestCase writes
// the fixture, points the service's settings at the sink, starts the server and logs in three
// users, whose connections and session ids the tests then share through request(). One server and
// one database serve the whole run, so the tests that change data each keep to their own document.
// Letters gather in one shared sink, so a test that causes them has to collect them before the
// next one looks.
const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kAdmin = 110;   // right 0
const qint64 kWriter = 112;  // writes in Work
const qint64 kIgnorer = 122; // right 15, writes in Work
const QString kSinkLogin = QStringLiteral("edms");
// This login and password go both to the sink's options and to the service's settings in
// initTestCase, and the two sides have to agree.
const QString kSinkPassword = QStringLiteral("Секрет-1");

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// Gives a role mask of 64 characters in which the position is the right's number: roleMask(13) is
// thirteen zeros, a one and fifty zeros. The right has to lie in 0..63 to keep that width.
QString roleMask(int right)
{
    QString mask(64, '0');
    mask[right] = '1';
    return mask;
}

// Users: company 100; group 101 Dept (Admin 110, Writer 112, Ignorer 122,
// Watcher 124, Resp 126), group 102 Checkers (Checker 116 may check,
// Assigner 118 may assign), group 103 Lacking (Lone 120 may check, nobody
// assigns). Statuses: 70 the checker acts, 71 the responsible person acts
// (both 5 days), 72 no period. Documents in Work (1): 2 overdue in 70, 4
// overdue in 71, 5 overdue in 72, 6 due in 70, 3 in 71 come from 70, 7 and 8
// and 9 to change, 11 an estimate with A (3 versions) and folder D with B
// (1 version); 15 in Secret (16), which nobody reads.
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // Every user gets the md5 of kPassword, the same constant login() sends, so one password opens
    // any account of the fixture.
    const auto user = [](const QString& email) {
        return QVariantMap{{"password", StorageUserRows::md5(kPassword)}, {"mask", 256}, {"email", email}};
    };
    // Each arg() call fills the lowest numbered places still open, so the calls in row() have to
    // follow the column order here.
    const QString document = QStringLiteral(
        "INSERT INTO documents (id, parent_id, type, name, name_lower, owner, parent_perm, status, "
        "status_date_finish, responsible_id, checker_id) VALUES (%1, %2, %3, '%4', '%5', 0, %6, %7, '%8', %9, %10)");
    // A top folder (parent -1) gets parent_perm 0, everything below it gets 1. Secret therefore
    // stands on its own, while the documents in Work go by the permissions given on Work.
    const auto row = [&](int id, int parent, int type, const QString& name, int status = 0,
                         const QString& finish = QString(), int responsible = 0, int checker = 0) {
        return document.arg(id).arg(parent).arg(type).arg(name, name.toLower()).arg(parent == -1 ? 0 : 1)
            .arg(status).arg(finish).arg(responsible).arg(checker);
    };
    // Old users, roles and permissions go first, then the tables are filled. The chain stops at
    // the first statement that fails, and initTestCase fails with it.
    return db.execAll(
               {"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM doc_permissions",
                "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + roleMask(0) + "'), (2, 'check', '"
                    + roleMask(13) + "'), (3, 'assign', '" + roleMask(12) + "'), (4, 'ignore', '" + roleMask(15)
                    + "')",
                "INSERT INTO statuses (id, name, receiver, period, abilities, type, id_schema) VALUES "
                "(70, 'Check', 2, 5, 0, 1, 0), (71, 'Answer', 1, 5, 0, 1, 0), (72, 'Free', 2, 0, 0, 1, 0)",
                "INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES "
                "(70, 71, 2, 0), (72, 71, 2, 0), (71, 70, 0, 0)",
                row(1, -1, 0, "Work"), row(2, 1, 1, "Overdue", 70, "20000101", 112, 116),
                row(4, 1, 1, "Answer", 71, "20000101", 112, 116), row(5, 1, 1, "Free", 72, "x", 112, 116),
                row(6, 1, 1, "Due", 70, "29991231", 112, 116), row(3, 1, 1, "Back", 71, "29991231", 112, 116),
                row(7, 1, 1, "Order", 70, "29991231", 112, 116), row(8, 1, 1, "Group", 72, "", 126, 112),
                row(9, 1, 1, "Auto", 72, "", 112, 116), row(11, 1, 2, "Estimate"), row(12, 11, 1, "A"),
                row(13, 11, 0, "D"), row(14, 13, 1, "B"), row(16, -1, 0, "Secret"), row(15, 16, 1, "Hidden", 71),
                row(17, 1, 1, "Doomed", 0, "", 126, 116),
                "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES "
                "(12, 1, 112, '20240101000000', 1), (12, 2, 112, '20240101000000', 1), "
                "(12, 3, 112, '20240101000000', 1), (14, 1, 112, '20240101000000', 1)",
                "INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                "(3, 112, '20240101000000', 11, '0##70##71'), (15, 112, '20240101000000', 11, '0##70##71')",
                "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES "
                "(-1, -1, 1), (-1, 0, 7), (1, 112, 3), (1, 122, 3), (1, 124, 1)",
                "INSERT INTO subscribe (id_doc, id_user, mask_subscribe, mask_types_changes, auto_subscribe) VALUES "
                "(1, 124, 2, 32767, 0), (9, 116, 3, 32767, 1), (9, 124, 1, 32767, 0), (17, 110, 1, 32767, 0), "
                "(17, 124, 3, 32767, 0)"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, 101, 100, Group, "Dept")
           && addEntry(db, 102, 100, Group, "Checkers") && addEntry(db, 103, 100, Group, "Lacking")
           && addEntry(db, kAdmin, 101, User, "Admin", user("admin@example.com"))
           && addEntry(db, kWriter, 101, User, "Writer", user("writer@example.com"))
           && addEntry(db, kIgnorer, 101, User, "Ignorer", user("ignorer@example.com"))
           && addEntry(db, 124, 101, User, "Watcher", user("watcher@example.com"))
           && addEntry(db, 126, 101, User, "Resp", user("resp@example.com"))
           && addEntry(db, 116, 102, User, "Checker", user("checker@example.com"))
           && addEntry(db, 118, 102, User, "Assigner", user("assigner@example.com"))
           && addEntry(db, 120, 103, User, "Lone", user("lone@example.com")) && addUserRole(db, kAdmin, 1)
           && addUserRole(db, 116, 2) && addUserRole(db, 118, 3) && addUserRole(db, 120, 2)
           && addUserRole(db, kIgnorer, 4);
}

// Namespace processing is off because names such as command::edit_check contain colons and have to
// come back whole. A reply that does not parse gives a null element with an empty tag name, so the
// callers' tag comparison fails.
QDomElement rootOf(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply, false);
    return document.documentElement();
}

// Builds one change of a check edit. In these tests attr 0 is the status, 3 the checker and 4 the
// responsible person; checkChange(3, "116", "120") hands the check from user 116 to user 120. The
// old value is what the sender believes is stored. Values are not escaped, so they must be plain
// text.
QString checkChange(int attr, const QString& oldValue, const QString& newValue)
{
    return QStringLiteral("<doc_changeset attr_type=\"2\" attr=\"%1\" old_value=\"%2\" new_value=\"%3\"/>")
        .arg(attr)
        .arg(oldValue, newValue);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot ending in _data supplies the
// rows for the test of the same name.
class tst_CheckCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void blocking_data();
    void blocking();
    void responsibleFirst();
    void groupChoiceAndLetters();
    void plainCheckerIsSubscribed();
    void deletionLettersSkipTheDeleter();
    void transitions_data();
    void transitions();
    void unreadableAnswersAsUnknown();
    void includedDocs_data();
    void includedDocs();

private:
    // Sends one command in the user's own session and returns the raw reply. Only the users logged
    // in by initTestCase may be passed: for another id the map would insert a null client, which
    // is then dereferenced.
    QString request(qint64 user, const QString& root, const QString& attributes, const QString& children = QString())
    {
        // The root name fills both the opening and the closing tag. All the values go in with one
        // arg() call, so a percent sign in an attribute or child is not taken for a place to fill.
        return m_clients[user]->request(QStringLiteral("<%1 session_id=\"%2\" %3>%4</%1>")
                                            .arg(root, m_sessions[user], attributes, children));
    }
    // Reads the newest history entry straight from the database file as "type|params", the newest
    // being the one with the highest rowid. A document without history gives an empty string.
    QString lastHistory(qint64 docId)
    {
        return m_file.db()
            .rows(QStringLiteral("SELECT type, params FROM doc_history WHERE doc_id=%1 ORDER BY rowid DESC LIMIT 1")
                      .arg(docId))
            .value(0);
    }
    // The letters' recipients with their subjects, sorted, once count have come.
    QStringList letters(int count)
    {
        QStringList seen;
        // When the time runs out, the letters that did come are returned, so the caller's
        // comparison shows what is missing and the test does not hang.
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        while (seen.size() < count && !deadline.hasExpired()) {
            for (const QJsonObject& letter : m_sink.takeLetters()) {
                // The count is of recipients, not of letters: one letter to two addresses adds two
                // entries.
                for (const QJsonValue& to : letter.value("rcpt_tos").toArray())
                    seen << to.toString() + ": " + letter.value("subject").toString();
            }
            if (seen.size() < count)
                QTest::qWait(20);
        }
        // Letters may arrive in any order; sorting lets the callers compare against a fixed list.
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    SmtpSinkProcess m_sink;
    StorageDbFile m_file;
    // Declared after the sink and the file, so it is destroyed before them.
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // Shared pointers, since QMap needs values it can copy. The keys are the same user ids as in
    // m_sessions.
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
};

// The order matters: the sink has to run before its port can be stored in the settings, and the
// data and settings have to be in place before the server starts and loads its caches. A failed
// step ends the function, and no test is run.
void tst_CheckCommandsServer::initTestCase()
{
    SmtpSinkProcess::Options options;
    options.login = kSinkLogin;
    options.password = kSinkPassword;
    QVERIFY(m_sink.start(options));
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    // The service's settings, where the installed service reads them.
    QVERIFY(ServerSettings::setHost("127.0.0.1"));
    QVERIFY(ServerSettings::setPort(m_sink.port()));
    QVERIFY(ServerSettings::setLogin(kSinkLogin));
    QVERIFY(ServerSettings::setPass(kSinkPassword));
    QVERIFY(ServerSettings::setSmtpAuthMode(SmtpSender::AuthPlain));
    QVERIFY(ServerSettings::setSmtpSecureMode(SmtpSender::SecureNone));
    QVERIFY(ServerSettings::setAddress("edms@example.com"));
    QVERIFY(ServerSettings::setBlockingMode(0));

    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Only the users who send requests log in; the others in the fixture appear as checkers,
    // responsible persons or recipients of letters.
    const QMap<qint64, QString> names{{kAdmin, "Admin"}, {kWriter, "Writer"}, {kIgnorer, "Ignorer"}};
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        auto client = std::make_shared<CommandClient>();
        m_clients[it.key()] = client;
        // Logins are refused while the caches load.
        m_sessions[it.key()] =
            SessionUsers::logInOn(*client, m_ports.cmd, login(it.value()), ServerProcess::kWaitMs);
        QVERIFY(!m_sessions[it.key()].isEmpty());
    }
}

// The connections close before the server is stopped, and the database file is removed only after
// the server is gone.
void tst_CheckCommandsServer::cleanupTestCase()
{
    m_clients.clear();
    // There is no server if initTestCase failed before creating it. Otherwise it has to end with
    // exit code 0, so a crash during the run shows up here.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Mode 1 blocks for the responsible person, 2 for the checker, 3 for both. An overdue document
// blocks when the mode includes the one whose turn it is: document 2 in status 70 waits for the
// checker, so mode 2 blocks and mode 1 does not; document 4 in status 71 is the reverse.
void tst_CheckCommandsServer::blocking_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("blocked");

    QTest::newRow("checker acts, checker blocked") << kWriter << qint64(2) << 2u << true;
    QTest::newRow("checker acts, responsible blocked") << kWriter << qint64(2) << 1u << false;
    QTest::newRow("responsible acts, responsible blocked") << kWriter << qint64(4) << 1u << true;
    QTest::newRow("responsible acts, checker blocked") << kWriter << qint64(4) << 2u << false;
    // Status 72 has a period of 0, so document 5 blocks nobody even in mode 3; its finish date is
    // not a date at all.
    QTest::newRow("no period") << kWriter << qint64(5) << 3u << false;
    QTest::newRow("not yet due") << kWriter << qint64(6) << 3u << false;
    QTest::newRow("no blocking") << kWriter << qint64(2) << 0u << false;
    // The same overdue document that stops the writer in the first row, so it is the user's right
    // that lets this one and the administrator through.
    QTest::newRow("right 15") << kIgnorer << qint64(2) << 3u << false;
    QTest::newRow("administrator") << kAdmin << qint64(2) << 3u << false;
}

// The mode is changed while the server runs, so the test also needs the server to notice the new
// setting without a restart. The edit carries no changes, which leaves the documents as they were
// for the next row.
void tst_CheckCommandsServer::blocking()
{
    QFETCH(qint64, user);
    QFETCH(qint64, docId);
    QFETCH(uint, mode);
    QFETCH(bool, blocked);
    QVERIFY(ServerSettings::setBlockingMode(mode));
    const QString reply = ReplyShape::of(request(user, "command::edit_check", QStringLiteral("id=\"%1\"").arg(docId)));
    // Only the reply's tag, the part before the first blank, tells a refusal from an accepted
    // edit.
    QCOMPARE(reply.section(' ', 0, 0), blocked ? QStringLiteral("command::access_blocked")
                                               : QStringLiteral("command::edit_check"));
    QVERIFY(ServerSettings::setBlockingMode(0));
}

// Both requests start from document 7 in status 70 with responsible person 112; the first has to
// leave it untouched for the second to succeed.
void tst_CheckCommandsServer::responsibleFirst()
{
    // A stale responsible person refuses the request even though the status
    // before it would match.
    QCOMPARE(ReplyShape::of(request(kWriter, "command::edit_check", "id=\"7\"",
                                    checkChange(0, "70", "72") + checkChange(4, "999", "122"))),
             QStringLiteral("information::error code=12 removeTab=1"));
    // The refusal covers the whole request: the status change was listed first and its old value
    // matched, yet it was not stored.
    QCOMPARE(m_file.db().rows("SELECT status, responsible_id FROM documents WHERE id=7"), QStringList({"70|112"}));

    // Applied first, wherever it stands; a second one is passed over.
    const QDomElement reply = rootOf(request(
        kWriter, "command::edit_check", "id=\"7\"",
        checkChange(0, "70", "72") + checkChange(4, "112", "122") + checkChange(4, "122", "126")));
    QCOMPARE(reply.tagName(), QStringLiteral("command::edit_check"));
    // The second change of the responsible person, 122 to 126, would match the value just stored,
    // so 122 here shows that it was really passed over.
    QCOMPARE(m_file.db().rows("SELECT status, responsible_id FROM documents WHERE id=7"), QStringList({"72|122"}));
    // One history entry of type 11 holds both changes as attr##old##new, in the order they were
    // applied, not the order they were sent.
    QCOMPARE(lastHistory(7), QStringLiteral("11|4##112##122##0##70##72"));
    letters(3); // the change's letters, not this test's matter
}

// The new checker -1000 leaves the choice of the group to the server. Document 8 has responsible
// person 126 and checker 112, both from Dept.
void tst_CheckCommandsServer::groupChoiceAndLetters()
{
    // This drops only what has already reached the sink, which is why the tests before it wait for
    // their own letters.
    m_sink.takeLetters();
    // The checker's and the responsible person's group (Dept) never get the
    // check, Lacking has nobody to assign: Checkers it is.
    const QDomElement reply =
        rootOf(request(kWriter, "command::edit_check", "id=\"8\"", checkChange(3, "112", "-1000")));
    QCOMPARE(reply.tagName(), QStringLiteral("command::edit_check"));
    QCOMPARE(m_file.db().value("SELECT checker_id FROM documents WHERE id=8").toLongLong(), 102);
    // The history names the group that was chosen, not the -1000 that was sent.
    QCOMPARE(lastHistory(8), QStringLiteral("11|3##112##102"));
    // The group's assigners, the responsible person and the check
    // subscribers above; never the user who made the change.
    QCOMPARE(letters(3), QStringList({"assigner@example.com: Изменение в процессе проверки документа",
                                      "resp@example.com: Изменение в процессе проверки документа",
                                      "watcher@example.com: Изменение отслеживаемого документа"}));
    // A group as the checker is subscribed to nothing.
    QCOMPARE(m_file.db().value("SELECT count(*) FROM subscribe WHERE id_doc=8").toInt(), 0);
}

// Document 9 passes from checker 116, who holds an automatic subscription, to user 120, who holds
// none; watcher 124 subscribed by hand.
void tst_CheckCommandsServer::plainCheckerIsSubscribed()
{
    QCOMPARE(rootOf(request(kWriter, "command::edit_check", "id=\"9\"", checkChange(3, "116", "120"))).tagName(),
             QStringLiteral("command::edit_check"));
    // The previous checker's automatic subscription ends; manual ones stay.
    QCOMPARE(m_file.db().rows("SELECT id_user, mask_subscribe, mask_types_changes, auto_subscribe FROM subscribe "
                              "WHERE id_doc=9 ORDER BY id_user"),
             QStringList({"120|3|32767|1", "124|1|32767|0"}));
    // The two letters of this change are waited for but not compared, so that they do not turn up
    // in the next test.
    letters(2);
}

// Document 17 has responsible person 126, checker 116 and the subscribers 110 and 124. Of these
// four, 110 does the deleting, which leaves three recipients.
void tst_CheckCommandsServer::deletionLettersSkipTheDeleter()
{
    m_sink.takeLetters();
    QCOMPARE(ReplyShape::of(request(kAdmin, "command::delete_doc", "id=\"17\"")),
             QStringLiteral("command::delete_doc ids=17"));
    // The subscribers who may read it, its responsible person and its
    // checker; the administrator who deleted it is subscribed but not told.
    QStringList recipients;
    // Each entry reads "address: subject"; only the address is kept, and the sorted order carries
    // over.
    for (const QString& letter : letters(3))
        recipients << letter.section(':', 0, 0);
    QCOMPARE(recipients, QStringList({"checker@example.com", "resp@example.com", "watcher@example.com"}));
}

// Relations 70>71 and 72>71 both have flags 2 and differ only in document 3's history, which
// records the step from 70 to 71. That is why the writer is offered the first and not the second.
void tst_CheckCommandsServer::transitions_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QStringList>("relations");

    // Document 3 stands in 71 and came from 70: the cancel from 72 is not
    // offered to a plain user.
    QTest::newRow("plain user") << kWriter << QStringList({"70>71", "71>70"});
    QTest::newRow("administrator") << kAdmin << QStringList({"70>71", "71>70", "72>71"});
    QTest::newRow("right 15") << kIgnorer << QStringList({"70>71", "71>70", "72>71"});
}

void tst_CheckCommandsServer::transitions()
{
    QFETCH(qint64, user);
    QFETCH(QStringList, relations);
    const QDomElement reply = rootOf(request(user, "command::get_checking_info", "id=\"3\""));
    QCOMPARE(reply.attribute("status"), QStringLiteral("71"));
    QStringList offered;
    for (QDomElement relation = reply.firstChildElement("relation_info"); !relation.isNull();
         relation = relation.nextSiblingElement("relation_info")) {
        // The schema's own statuses are active too; only this test's count.
        const QString in = relation.attribute("id_in");
        const QString out = relation.attribute("id_out");
        // Keeps pairs where both ids have two digits and begin with 7, that is 70, 71 and 72 of
        // the fixture.
        if (in.startsWith('7') && out.startsWith('7') && in.size() == 2 && out.size() == 2)
            offered << in + '>' + out;
    }
    std::sort(offered.begin(), offered.end());
    QCOMPARE(offered, relations);
}

// Document 15 exists, stands in status 71 and has a history entry, but the writer may not read it.
// The reply has to equal the one for id 999, which is not in the fixture, or it would give away
// that the document exists.
void tst_CheckCommandsServer::unreadableAnswersAsUnknown()
{
    QString unreadable = ReplyShape::lines(request(kWriter, "command::get_checking_info", "id=\"15\"")).join('\n');
    const QString unknown = ReplyShape::lines(request(kWriter, "command::get_checking_info", "id=\"999\"")).join('\n');
    // The id is the one difference allowed, so it is evened out before the whole replies are
    // compared.
    QCOMPARE(unreadable.replace(QStringLiteral("id=15"), QStringLiteral("id=999")), unknown);
    // Equal replies alone would not show that the history is held back; this does.
    QVERIFY(!unknown.contains("history_info"));
}

void tst_CheckCommandsServer::includedDocs_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("info");

    // An estimate lists what lies under it, one line each: a document with its highest version, a
    // folder by name alone, and a document inside a folder with its path, as in D/B.
    QTest::newRow("estimate") << "id=\"11\" type=\"2\"" << "A (вер. 3)\nD\nD/B (вер. 1)\n";
    QTest::newRow("single document") << "id=\"12\" type=\"1\"" << "A (вер. 3)\n";
    // A folder asked for directly gives only its own name; B inside it is not listed, unlike under
    // the estimate.
    QTest::newRow("folder") << "id=\"13\" type=\"0\"" << "D\n";
    // The line keeps its form, but with an empty name and version 0, so nothing of the hidden
    // document shows.
    QTest::newRow("unreadable document") << "id=\"15\" type=\"1\"" << " (вер. 0)\n";
}

void tst_CheckCommandsServer::includedDocs()
{
    QFETCH(QString, attributes);
    QFETCH(QString, info);
    const QDomElement reply = rootOf(request(kWriter, "command::get_included_docs", attributes));
    QCOMPARE(reply.tagName(), QStringLiteral("command::included_docs_info"));
    QCOMPARE(reply.attribute("info"), info);
}

// Runs without a GUI application object, so the test needs no display. The moc file has to be
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_CheckCommandsServer)
#include "tst_checkcommandsserver.moc"
