// The document message commands in-process: the DVK checking record through
// plain and resent messages, the refusals, the letter, the files a resend
// takes along, deleting messages and the DVK information answer.
#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/docmessagereplies.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/DocMessageCommands/createdocmessagecommand.h"
#include "Commands/DocMessageCommands/getdvkcheckinginfocommand.h"
#include "Commands/DocMessageCommands/removedocmessagecommand.h"
#include "Notifications/mailthread.h"
#include "records/dvkcheckinginfo.h"
#include "sessions/sessionregistry.h"
#include "smtp/smtpsender.h"

#include "cachedstorage.h"
#include "docmessagereplyxml.h"
#include "logcapture.h"
#include "sessioncommandtest.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDomDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>

#include <tuple>
#include <utility>

namespace {

// The user ids are the ones userRows() inserts. "Right N" is the character at index N of a role's
// 64-character mask, so a right is held through the role a user is given.
const qint64 kAdmin = 110;    // right 0
const qint64 kLead = 111;     // right 15
const qint64 kAssigner = 112; // right 12
const qint64 kChecker = 113;  // right 13, no address
const qint64 kPlain = 114;    // no rights
// This user is stored but marked deleted, and init() opens no session for it, so it can only
// appear as a recipient or as a former checker.
const qint64 kGone = 115;     // deleted, right 12
const qint64 kDoc = 2;
const qint64 kClosedDoc = 3;  // only the administrator may read it

// Session ids are derived from the user id, for example 7001_110 for the administrator, so a
// request builder can name a session without looking it up. init() registers these ids and
// cleanup() removes them.
QString sessionOf(qint64 userId)
{
    return QStringLiteral("7001_%1").arg(userId);
}

// The message goes into the XML attribute as it is, so the caller must pass it already escaped,
// and without percent markers, which the later arg() calls would replace. The request always
// carries with_attaches="1" together with resend="0", which plainFormIgnoresWithAttaches() relies
// on.
QString create(qint64 from, qint64 to, const QString& message, bool statusOn, qint64 docId = kDoc)
{
    return QStringLiteral("<command::create_doc_message session_id=\"%1\" doc_id=\"%2\" to_id=\"%3\" message=\"%4\" "
                          "status_on=\"%5\" resend=\"0\" with_attaches=\"1\"/>")
        .arg(sessionOf(from))
        .arg(docId)
        .arg(to)
        .arg(message)
        .arg(statusOn ? 1 : 0);
}

// A resend always asks for status_on="1". That lets checkingRecord() show that the flag does not
// count here: a record that is off stays off.
QString resend(qint64 from, qint64 to, bool withAttaches)
{
    return QStringLiteral("<command::create_doc_message session_id=\"%1\" doc_id=\"%2\" to_id=\"%3\" "
                          "message=\"again\" status_on=\"1\" resend=\"1\" with_attaches=\"%4\"/>")
        .arg(sessionOf(from))
        .arg(kDoc)
        .arg(to)
        .arg(withAttaches ? 1 : 0);
}

QString removal(qint64 by, qint64 messageId)
{
    return QStringLiteral("<command::delete_doc_message session_id=\"%1\" id=\"%2\"/>")
        .arg(sessionOf(by))
        .arg(messageId);
}

QString dvkInfo(qint64 by, qint64 docId = kDoc)
{
    return QStringLiteral("<command::get_doc_dvk_checking_info session_id=\"%1\" doc_id=\"%2\"/>")
        .arg(sessionOf(by))
        .arg(docId);
}

DvkCheckingInfo record(qint64 from, qint64 to, bool on)
{
    DvkCheckingInfo checking;
    checking.id_from = from;
    checking.id_to = to;
    checking.checking_on = on;
    return checking;
}

// Gives a record the "from|to|on" form that the data tables use and that the SQL in
// checkingRecord() builds, so cache, table and answer can be compared as plain strings, for
// example "111|113|1".
QString text(const DvkCheckingInfo& checking)
{
    return QStringLiteral("%1|%2|%3").arg(checking.id_from).arg(checking.id_to).arg(checking.checking_on ? 1 : 0);
}

using namespace DocMessageReplyXml;

// The file name carries the current day, built in the same way as in cleanup(), which deletes the
// file after each test. What is read here therefore comes from the running test only.
QByteArray commandLog()
{
    return readFile(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

// Every letter the mail thread hands over, kept instead of sent.
struct Outbox
{
    // Letters are added from the mail thread and read from the test thread, so each access to the
    // list takes this lock.
    QMutex mutex;
    QList<mail> letters;

    // Hands the letters over and leaves the list empty in one locked step, so no letter can be
    // lost or counted twice between reading and clearing.
    QList<mail> taken()
    {
        QMutexLocker locker(&mutex);
        return std::exchange(letters, {});
    }
    int count()
    {
        QMutexLocker locker(&mutex);
        return letters.size();
    }
};

// The outbox is borrowed, not owned. It has to outlive every sender, which holds because
// cleanupTestCase() stops the mail thread while the test object still exists.
class KeepingSender : public SmtpSender
{
public:
    explicit KeepingSender(Outbox* outbox)
        : m_outbox(outbox)
    {
    }
    void send(mail& letter, bool) override
    {
        QMutexLocker locker(&m_outbox->mutex);
        m_outbox->letters << letter;
        // Reports the letter as sent, although it was only copied into the outbox.
        status = StatusSent;
    }

private:
    Outbox* m_outbox;
};

// Clears users, roles and their links first, so that the rights in a test come from these rows
// alone. Each of the four roles has a single right: 0, 15, 12 or 13.
QStringList userRows()
{
    using namespace StorageUserRows;
    const QString none(64, '0');
    QString admin = none;
    admin[0] = '1';
    QString lead = none;
    lead[15] = '1';
    QString assigner = none;
    assigner[12] = '1';
    QString checker = none;
    checker[13] = '1';
    QStringList rows{"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                     "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                     "INSERT INTO roles (id, name, mask) VALUES (2, 'lead', '" + lead + "')",
                     "INSERT INTO roles (id, name, mask) VALUES (3, 'assigner', '" + assigner + "')",
                     "INSERT INTO roles (id, name, mask) VALUES (4, 'checker', '" + checker + "')",
                     "INSERT INTO users (id, parent_id, type, login, login_lower, is_deleted, domain_id) "
                     "VALUES (100, -1, 2, 'Trust', 'trust', 0, -1)"};
    // The fields are id, login, role id, address and deleted flag. Role 0 means that no role row
    // is written, and an empty address is what noAddressNoLetter() depends on.
    const QList<std::tuple<qint64, QString, int, QString, int>> users{
        {kAdmin, "Admin", 1, "admin@x.ru", 0},  {kLead, "Lead", 2, "lead@x.ru", 0},
        {kAssigner, "Assigner", 3, "assign@x.ru", 0}, {kChecker, "Checker", 4, "", 0},
        {kPlain, "Plain", 0, "plain@x.ru", 0},  {kGone, "Gone", 3, "gone@x.ru", 1}};
    for (const auto& user : users) {
        const QString id = QString::number(std::get<0>(user));
        // The login fills two places, the login itself and the full name, so user 110 becomes
        // "Фамилия Admin" with login "Admin", as the letter later shows. The four strings are
        // replaced in one arg() call, so none of them can be taken for a marker of another.
        rows << QStringLiteral("INSERT INTO users (id, parent_id, type, login, login_lower, fio, email, is_deleted, "
                               "domain_id) VALUES (%1, 100, 0, '%2', '%3', 'Фамилия %2', '%4', %5, -1)")
                    .arg(id, std::get<1>(user), std::get<1>(user).toLower(), std::get<3>(user))
                    .arg(std::get<4>(user));
        if (std::get<2>(user) != 0)
            rows << QStringLiteral("INSERT INTO user_roles VALUES (%1, %2)").arg(id).arg(std::get<2>(user));
    }
    return rows;
}

// Folder 1 > document 2, readable by everybody; document 3 keeps its own
// permissions.
QStringList fixture()
{
    // Document 3 has parent_perm 0 and one permission row, for user 110. Even the user with right
    // 15 is therefore turned away from it, while document 2 takes its permissions from the folder.
    return userRows() + QStringList{
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (2, 1, 1, 'Doc', 0, 1, 0)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (3, 1, 1, 'Closed', 0, 0, 0)",
        "INSERT INTO doc_permissions VALUES (3, 110, 7)",
    };
}

} // namespace

// The tests share process-wide objects: the caches, the session registry and the mail thread. Qt
// Test calls init() before and cleanup() after each test function and each of its data rows, so a
// row may change the storage freely but must not count on what an earlier row left behind.
class tst_DocMessageCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void checkingRecord_data();
    void checkingRecord();
    void refusals_data();
    void refusals();
    void letterToTheRecipient();
    void noAddressNoLetter();
    void resendTakesTheNewestReceivedFiles_data();
    void resendTakesTheNewestReceivedFiles();
    void plainFormIgnoresWithAttaches();
    void deleteMessage_data();
    void deleteMessage();
    void dvkInformation_data();
    void dvkInformation();
    void dvkInformationShowsOnlyOwnMessages();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }
    // Picks the factory by a piece of text found anywhere in the request, and everything else,
    // resends included, goes to the create factory. A message text that contains one of the two
    // searched command names would send the request to the wrong factory.
    QStringList run(const QString& request)
    {
        if (request.contains("delete_doc_message"))
            return runRequest<RemoveDocMessageCmdFactory>(request, &m_socket);
        if (request.contains("get_doc_dvk_checking_info"))
            return runRequest<GetDocDvkCheckingInfoCmdFactory>(request, &m_socket);
        return runRequest<CreateMessageCmdFactory>(request, &m_socket);
    }
    // Exactly one reply is expected. With none or several the result is a text such as "replies:
    // 0", so a failing comparison shows the number instead of crashing on first().
    QString reply(const QString& request)
    {
        const QStringList replies = run(request);
        return replies.size() == 1 ? replies.first() : QStringLiteral("replies: %1").arg(replies.size());
    }
    // Counts the messages of all documents, so a message stored under a wrong document is noticed
    // too.
    int messages() const { return db().value("SELECT count(*) FROM doc_messages").toInt(); }

    CachedStorage m_storage;
    QBuffer m_socket;
    Outbox m_outbox;
};

void tst_DocMessageCommands::initTestCase()
{
    QVERIFY(m_storage.start());
    // Set before any command runs, so that letters end in the outbox and not at a mail server. The
    // lambda holds this object, which is why the mail thread is stopped in cleanupTestCase().
    MailThread::instance()->setSenderFactory(
        [this] { return std::unique_ptr<SmtpSender>(new KeepingSender(&m_outbox)); });
    // The path is relative to the working directory, where commandLog() looks for the file.
    QVERIFY(QDir().mkpath("log"));
}

void tst_DocMessageCommands::cleanupTestCase()
{
    MailThread::stopInstance();
    m_storage.stop();
}

void tst_DocMessageCommands::init()
{
    // This has to come first: the sessions below are built from the users in UsersCache, which
    // must already be those of the fixture.
    QVERIFY(m_storage.reset(fixture()));
    // The cache keeps the DVK records of a server of another client over a
    // fill.
    DocumentsCache::instance()->setDvkChecking(kDoc, DvkCheckingInfo());
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateRunning);
    // The deleted user is left out on purpose, as no request is sent in its name.
    for (qint64 id : {kAdmin, kLead, kAssigner, kChecker, kPlain}) {
        SessionUserInfo session = SessionUserInfo::fromUser(UsersCache::instance()->getUser(id));
        session.clientType = 2;
        QCOMPARE(registry->addUser(sessionOf(id), session), 0);
    }
}

void tst_DocMessageCommands::cleanup()
{
    // The next init() registers the same session ids again and expects 0 for each of them.
    for (qint64 id : {kAdmin, kLead, kAssigner, kChecker, kPlain})
        SessionRegistry::instance()->removeUser(sessionOf(id));
    // The thread is stopped before the outbox is emptied, so that a letter still on its way does
    // not turn up in the next test.
    MailThread::instance()->stopThread();
    m_outbox.taken();
    // refusals() looks for the word "done" anywhere in the log, so lines of earlier tests must not
    // remain.
    QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

// "before" and "after" have the form sender|recipient|on. An empty "before" leaves the default
// record that init() has set.
void tst_DocMessageCommands::checkingRecord_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("after");
    const QString on = "111|113|1";
    const QString off = "111|113|0";
    QTest::newRow("administrator: sender and recipient, status from the request")
        << "" << create(kAdmin, kChecker, "m", true) << "110|113|1";
    QTest::newRow("right 15 switches it off") << on << create(kLead, kAssigner, "m", false) << "111|112|0";
    // The sender has no right 15, so status_on="0" is ignored and the record stays on. As the
    // recipient has right 15, it takes the first place and the checker stays: 110|113|1 becomes
    // 111|113|1.
    QTest::newRow("right 12 while on, to right 15") << "110|113|1" << create(kAssigner, kLead, "m", false)
                                                    << "111|113|1";
    // A recipient without right 15 takes the second place instead, so 111|113|1 becomes 111|114|1.
    QTest::newRow("right 12 while on, to another") << on << create(kAssigner, kPlain, "m", false) << "111|114|1";
    QTest::newRow("right 13 while on, to another") << on << create(kChecker, kPlain, "m", false) << "111|114|1";
    // The message itself is still accepted and stored; only the record is left alone.
    QTest::newRow("no right while on: unchanged") << on << create(kPlain, kAssigner, "m", false) << on;
    // The request says status_on="1", yet the record stays off and only the recipient changes,
    // from 113 to 114.
    QTest::newRow("resend by an administrator never switches")
        << off << resend(kAdmin, kPlain, false) << "111|114|0";
    // While checking is on, a user without any right may resend, and the record follows the same
    // rule for a recipient with right 15.
    QTest::newRow("resend to right 15") << "110|113|1" << resend(kPlain, kLead, false) << "111|113|1";
}

void tst_DocMessageCommands::checkingRecord()
{
    QFETCH(QString, before);
    QFETCH(QString, request);
    QFETCH(QString, after);
    if (!before.isEmpty()) {
        // The three parts are sender, recipient and the on flag, in the order text() writes them.
        const QStringList parts = before.split('|');
        DocumentsCache::instance()->setDvkChecking(kDoc, record(parts[0].toLongLong(), parts[1].toLongLong(),
                                                                parts[2] == "1"));
    }
    const QString answer = reply(request);
    QCOMPARE(dvkOf(answer), after);
    QCOMPARE(text(DocumentsCache::instance()->getDvkChecking(kDoc)), after);
    QCOMPARE(messages(), 1);
    // The starting record is put into the cache alone, so a row in the table can only come from
    // the command. When "before" equals "after", the table has to stay empty.
    const bool changed = after != before;
    QCOMPARE(db().rows("SELECT id_from || '|' || id_to || '|' || checking_on FROM doc_dvk_checking WHERE doc_id = 2"),
             changed ? QStringList{after} : QStringList());
    // The message is the answer's, as stored.
    const QDomDocument answerDocument = parsed(answer);
    // The plain answer is the message element itself, while the resend answer wraps it in a
    // message_info child.
    const QDomElement root = answerDocument.documentElement();
    const QDomElement message =
        root.tagName() == "command::create_doc_message" ? root : root.firstChildElement("message_info");
    // The values are joined with '|', as rows() returns the columns. Comparing with a list of one
    // string also proves that no second message was stored.
    const QStringList stored{message.attribute("id"), "2", message.attribute("date"), message.attribute("from_id"),
                             message.attribute("to_id")};
    QCOMPARE(db().rows("SELECT id, doc_id, date, id_from, id_to FROM doc_messages"), QStringList{stored.join('|')});
    const QByteArray log = commandLog();
    // Both forms come through the same factory but are logged under different command names.
    const QString name = request.contains("resend=\"1\"") ? "CreateResendDocMessageCommand" : "CreateDocMessageCommand";
    const QString userId = message.attribute("from_id");
    QVERIFY(log.contains((name + " start\t" + userId).toUtf8()));
    // The done line has a number between the name and the user id, and it differs from run to run,
    // so only its shape is checked.
    QVERIFY(QRegularExpression(name + " done\\t\\d+\\t" + userId).match(QString::fromUtf8(log)).hasMatch());
}

// A "before" that is not empty must be "111|113|0", because refusals() only looks at whether it is
// empty and then sets exactly this record.
void tst_DocMessageCommands::refusals_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    // One answer serves for a sender who may not write and for a recipient who is unknown or
    // deleted, so the client cannot tell these cases apart.
    const QString notPermitted = CmdCreator::informationError(12, true);
    // The same sender and recipient are accepted in checkingRecord_data() while the record is on;
    // the off state alone makes the difference.
    QTest::newRow("right 12 while off") << "111|113|0" << create(kAssigner, kPlain, "m", false) << notPermitted;
    QTest::newRow("no right, no record") << "" << create(kPlain, kAssigner, "m", true) << notPermitted;
    QTest::newRow("resend while off") << "111|113|0" << resend(kPlain, kAssigner, true) << notPermitted;
    QTest::newRow("recipient unknown") << "" << create(kAdmin, 999, "m", true) << notPermitted;
    QTest::newRow("recipient deleted") << "" << create(kAdmin, kGone, "m", true) << notPermitted;
    // An unknown document is answered with the deletion of its id, not with an error.
    QTest::newRow("document unknown") << "" << create(kAdmin, kPlain, "m", true, 99) << CmdCreator::deleteDoc({99});
    // Right 15 does not replace the permission on the document, which only user 110 has here.
    QTest::newRow("document not readable") << "" << create(kLead, kPlain, "m", true, kClosedDoc)
                                           << CmdCreator::accessDenied(kClosedDoc, 0, false);
    QTest::newRow("information: document unknown") << "" << dvkInfo(kPlain, 99) << CmdCreator::deleteDoc({99});
    QTest::newRow("information: document not readable")
        << "" << dvkInfo(kPlain, kClosedDoc) << CmdCreator::accessDenied(kClosedDoc, 0, false);
}

// Nothing is written, no letter goes, and no done line is logged.
void tst_DocMessageCommands::refusals()
{
    QFETCH(QString, before);
    QFETCH(QString, request);
    QFETCH(QString, answer);
    if (!before.isEmpty())
        DocumentsCache::instance()->setDvkChecking(kDoc, record(111, 113, false));
    LogCapture log;
    QCOMPARE(reply(request), answer);
    QCOMPARE(messages(), 0);
    QCOMPARE(db().value("SELECT count(*) FROM doc_dvk_checking").toInt(), 0);
    // A start line is allowed for a refused request; only the done line must be missing.
    QVERIFY(!commandLog().contains("done"));
    // Without stopping the thread first, a letter sent by mistake could arrive after the count and
    // go unnoticed.
    MailThread::instance()->stopThread();
    QCOMPARE(m_outbox.count(), 0);
}

void tst_DocMessageCommands::letterToTheRecipient()
{
    // The XML parser turns the attribute into <b>Смета</b>, a line break and готова. In the
    // expected body the markup is escaped again, so it is shown and not rendered, and the line
    // break has become "<br>" with a new line.
    QVERIFY(!reply(create(kAdmin, kAssigner, "&lt;b&gt;Смета&lt;/b&gt;&#10;готова", true)).isEmpty());
    MailThread::instance()->stopThread();
    const QList<mail> letters = m_outbox.taken();
    QCOMPARE(letters.size(), 1);
    QCOMPARE(letters.first().recipients, QStringList{"assign@x.ru"});
    QCOMPARE(letters.first().subject, QString("Уведомление о получении сообщения в анализе ДОиМЗД"));
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    // The sender is shown as full name and login, the path is built from the names of documents 1
    // and 2, and the status is active because the request switched checking on.
    QCOMPARE(letters.first().body,
             QString("Добрый день.<br>\nЭто письмо сформировано автоматически программой \"Кевра: Велонта\". "
                     "Вам отправлено новое сообщение об анализе ДОиМЗД.<br>\n"
                     "От: Фамилия Admin (Admin)<br>\n"
                     "Путь: Folder/Doc<br>\n"
                     "Дата создания: %1<br>\n"
                     "Статус анализа ДОиМЗД: активен<br>\n"
                     "Сообщение: &lt;b&gt;Смета&lt;/b&gt;<br>\nготова")
                 .arg(today));
    // The stored date is the same day.
    QCOMPARE(db().value("SELECT substr(date, 1, 8) FROM doc_messages").toString(),
             QDate::currentDate().toString("yyyyMMdd"));
}

// A missing address is not an error: the message is stored and answered as usual, and just the
// letter is left out.
void tst_DocMessageCommands::noAddressNoLetter()
{
    const QString answer = reply(create(kAdmin, kChecker, "m", true));
    QCOMPARE(tagOf(answer), QString("command::create_doc_message"));
    QCOMPARE(messages(), 1);
    MailThread::instance()->stopThread();
    QCOMPARE(m_outbox.count(), 0);
}

// "newestTo" is the recipient of message 81. If it is the plain user, 81 is the newest received
// and has no files, and the search does not go back to 80. If it is the administrator, 80 is the
// newest the plain user received, so file 90 goes along.
void tst_DocMessageCommands::resendTakesTheNewestReceivedFiles_data()
{
    QTest::addColumn<qint64>("newestTo");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("the newest received has none") << kPlain << QStringList();
    QTest::newRow("the newest is another's") << kAdmin << QStringList{"90"};
}

// 80 (to the plain user, with file 90) is older than 81 (no files).
void tst_DocMessageCommands::resendTakesTheNewestReceivedFiles()
{
    QFETCH(qint64, newestTo);
    QFETCH(QStringList, files);
    QVERIFY(db().execAll({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, extension) "
                          "VALUES (90, -1, 19, 'scan', 0, 1, 0, 'pdf')",
                          "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                          "VALUES (80, 2, '20240101000000', 110, 114, 'old')",
                          "INSERT INTO doc_message_files VALUES (80, 90)",
                          QStringLiteral("INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                                         "VALUES (81, 2, '20240102000000', 111, %1, 'new')")
                              .arg(newestTo)}));
    // The rows were written straight into the database, so the caches are filled again before the
    // command runs.
    QVERIFY(m_storage.fillCaches());
    // The plain user has no rights and may resend only while checking is on; otherwise the answer
    // would be a refusal.
    DocumentsCache::instance()->setDvkChecking(kDoc, record(111, 113, true));
    const QString answer = reply(resend(kPlain, kAdmin, true));
    const QDomDocument answerDocument = parsed(answer);
    const QDomElement message = answerDocument.documentElement().firstChildElement("message_info");
    QStringList sent;
    // Only the file_info children of this message are walked, in document order, so the comparison
    // below covers their number and order too.
    for (QDomElement file = message.firstChildElement("file_info"); !file.isNull();
         file = file.nextSiblingElement("file_info"))
        sent << file.attribute("id");
    QCOMPARE(sent, files);
    // New ids continue above the stored messages.
    QVERIFY(message.attribute("id").toLongLong() > 81);
    QCOMPARE(db().rows("SELECT file_id FROM doc_message_files WHERE message_id = " + message.attribute("id")), files);
}

// Both requests carry with_attaches="1". The root tag of the answer follows the resend flag alone.
void tst_DocMessageCommands::plainFormIgnoresWithAttaches()
{
    QCOMPARE(tagOf(reply(create(kAdmin, kPlain, "m", true))), QString("command::create_doc_message"));
    QCOMPARE(tagOf(reply(resend(kAdmin, kPlain, true))), QString("command::create_resend_doc_message"));
}

// The stored message 80 goes from the plain user to the assigner, so these two are its sender and
// its recipient.
void tst_DocMessageCommands::deleteMessage_data()
{
    QTest::addColumn<qint64>("by");
    QTest::addColumn<qint64>("messageId");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("its sender") << kPlain << qint64(80) << true;
    QTest::newRow("an administrator") << kAdmin << qint64(80) << true;
    QTest::newRow("right 15") << kLead << qint64(80) << true;
    QTest::newRow("its recipient") << kAssigner << qint64(80) << false;
    // Here "deleted" is false because message 80 must survive, not because the request is refused.
    QTest::newRow("no such message") << kPlain << qint64(4242) << false;
}

void tst_DocMessageCommands::deleteMessage()
{
    QFETCH(qint64, by);
    QFETCH(qint64, messageId);
    QFETCH(bool, deleted);
    QVERIFY(db().exec("INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                      "VALUES (80, 2, '20240101000000', 114, 112, 'mine')"));
    DocumentsCache::instance()->setDvkChecking(kDoc, record(111, 113, true));
    // Only the recipient's attempt counts as refused. For the unknown id 4242 this is false, so
    // the ordinary deletion answer with that id is expected, while message 80 still counts as one.
    const bool refused = messageId == 80 && !deleted;
    QCOMPARE(reply(removal(by, messageId)),
             refused ? CmdCreator::informationError(12, true) : CmdCreator::deleteDocMessage(messageId));
    QCOMPARE(messages(), deleted ? 0 : 1);
    // Deleting a message does not touch the checking record, even when the message is the only one
    // of the document.
    QCOMPARE(text(DocumentsCache::instance()->getDvkChecking(kDoc)), QString("111|113|1"));
}

// "checkers" lists former checkers from the oldest to the newest history row. "answer" is the
// record the client receives, which can differ from the stored one while checking is off.
void tst_DocMessageCommands::dvkInformation_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("checkers");
    QTest::addColumn<QString>("answer");
    // While checking is on the history is not used: 112 is in it, but 113 stays the checker.
    QTest::newRow("on: as stored") << "111|113|1" << QStringList{"112"} << "111|113|1";
    QTest::newRow("off, no check history: as stored") << "111|113|0" << QStringList() << "111|113|0";
    QTest::newRow("never had one") << "" << QStringList() << "0|0|0";
    // User 115 is deleted and drops out, while 112 has right 12 and is proposed in place of the
    // stored 113.
    QTest::newRow("off: the former checker who may check")
        << "111|113|0" << QStringList{"115", "112"} << "111|112|0";
    // User 114 has no rights and 115 is deleted, so the checker becomes 0 while the sender 111 is
    // kept.
    QTest::newRow("off: no former checker may check") << "111|113|0" << QStringList{"114", "115"} << "111|0|0";
}

void tst_DocMessageCommands::dvkInformation()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, checkers);
    QFETCH(QString, answer);
    // The position in the list gives the day, so the first checker gets 20240101 and the second
    // 20240102. This needs different ids and at most nine of them, as the day has one free digit.
    // The checker's id is the last field of params.
    for (const QString& checker : checkers)
        QVERIFY(db().exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES (2, 110, '2024010" +
                          QString::number(checkers.indexOf(checker) + 1) + "000000', 11, '3##0##" + checker + "')"));
    if (!stored.isEmpty()) {
        const QStringList parts = stored.split('|');
        DocumentsCache::instance()->setDvkChecking(kDoc, record(parts[0].toLongLong(), parts[1].toLongLong(),
                                                                parts[2] == "1"));
    }
    // The plain user asks, which shows that reading the information needs no right beyond access
    // to the document.
    const QString answered = reply(dvkInfo(kPlain));
    QCOMPARE(tagOf(answered), QString("command::dvk_checking_info"));
    QCOMPARE(dvkOf(answered), answer);
    // Only proposed: the cache keeps the stored record.
    if (!stored.isEmpty())
        QCOMPARE(text(DocumentsCache::instance()->getDvkChecking(kDoc)), stored);
    // The command name must match the logged text letter for letter.
    QVERIFY(commandLog().contains("CreateDocDvkCkechingInfoCommand done\t"));
}

void tst_DocMessageCommands::dvkInformationShowsOnlyOwnMessages()
{
    QVERIFY(db().execAll({"INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                          "VALUES (80, 2, '20240101000000', 110, 112, 'theirs')",
                          "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                          "VALUES (81, 2, '20240102000000', 110, 114, 'mine')"}));
    // Collects the message ids in the order of the answer, so the comparisons below check the
    // sorting as well.
    auto ids = [this](qint64 by) {
        QStringList found;
        const QDomDocument document = parsed(reply(dvkInfo(by)));
        const QDomElement root = document.documentElement();
        for (QDomElement item = root.firstChildElement("message_info"); !item.isNull();
             item = item.nextSiblingElement("message_info"))
            found << item.attribute("id");
        return found;
    };
    // Both messages come from the administrator, and only 81 is addressed to the plain user.
    QCOMPARE(ids(kPlain), QStringList{"81"});
    // The user with right 15 is neither sender nor recipient of the two messages but gets both,
    // the newest first.
    QCOMPARE(ids(kLead), (QStringList{"81", "80"}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DocMessageCommands)
#include "tst_docmessagecommands.moc"
