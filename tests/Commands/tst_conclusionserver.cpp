// Conclusions end to end: the real server on free ports with a storage
// database made by our schema; conclusions are created by uploads on the
// data port, edited, answered and deleted on the command port, and the
// storage database is read once the command has answered. The checking
// report runs over status histories written as fixtures.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QDir>
#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

using StorageDocRows::addDocument;
using SessionUsers::kIvanov; // right 0
using SessionUsers::kRooted; // the checker of kTrust, right 16 only

const qint64 kTrust = 1000;  // "/trust", readable by everyone who inherits
const qint64 kChecked = 1001; // the checked document
const qint64 kLocked = 1600; // a folder that gives Rooted no permission
const qint64 kClosed = 1601;  // a document in it
// The SQL fixtures and the expected texts spell these ids out as 2000 to 2005, so a change here
// must be made there too.
const qint64 kReport = 2000; // documents of the checking report from here

using Attributes = QMap<QString, QString>;

QString request(const QString& root, const QString& session, const Attributes& attributes,
                const QString& children = QString())
{
    QDomDocument document;
    QDomElement element = document.createElement(root);
    document.appendChild(element);
    element.setAttribute(QStringLiteral("session_id"), session);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        element.setAttribute(it.key(), it.value());
    QString text = document.toString(-1);
    // Opens the self-closed element to take the children. Each short closing in the text is
    // replaced, so this must run while the element stands alone and its attribute values must hold
    // no such closing.
    if (!children.isEmpty())
        text.replace(QStringLiteral("/>"), QStringLiteral(">") + children + QStringLiteral("</") + root + QStringLiteral(">"));
    return text;
}

// The tag depends on the request: reconc_info lists the approvers of a new conclusion,
// created_recon adds one in an edit. Result 0 with a blank comment and date stands for no answer
// yet.
QString approver(qint64 userId, const QString& tag = QStringLiteral("reconc_info"))
{
    return QStringLiteral("<%1 user_id=\"%2\" result=\"0\" comment=\"\" date=\"\"/>").arg(tag).arg(userId);
}

QDomElement parsed(const QString& text)
{
    QDomDocument reply;
    reply.setContent(text);
    return reply.documentElement();
}

} // namespace

// The tests share one server and one database and run in the order of their declaration.
// Conclusions made by one test stay for the next, so counts are taken per conclusion or against a
// number read beforehand.
class tst_ConclusionServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Has to stay ahead of the other tests that create on kChecked: it reads the creation event
    // there without saying which conclusion it belongs to.
    void createdWithItsRowsAndHistory();
    void createOnHiddenItemRefused();
    void editRefusals_data();
    void editRefusals();
    void editWritesHistory();
    void reconcilementStates();
    void deleteRules();
    void reportKinds_data();
    void reportKinds();
    void reportCheckSettings_data();
    void reportCheckSettings();
    void durationReport();
    void overrunReport();

private:
    // The conclusion's id, or 0.
    qint64 create(const QString& session, qint64 parent, const QString& name, const QList<qint64>& approvers,
                  QDomElement* replyOut = nullptr);
    QDomElement command(const QString& session, const QString& root, const Attributes& attributes,
                        const QString& children = QString());
    // Reads the database file directly, past the server, so it shows what has really been stored
    // and not what a reply claims.
    QVariant value(const QString& sql) const { return m_file.db().value(sql); }
    // Rows that follow an answer from the SQL queue.
    bool becomes(const QString& sql, const QVariant& expected) const
    {
        // Asks again until the value matches or ten seconds have passed. QVariant compares numbers
        // by value, so a plain int may be expected for an integer column.
        return QTest::qWaitFor([&] { return m_file.db().value(sql) == expected; }, 10000);
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_ivanov;
    QString m_rooted;
};

// Writes the database in full before the server starts, then logs both users in. The report
// fixtures use fixed dates in January 2023, so their durations do not depend on the day of the
// run.
void tst_ConclusionServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    // Rooted makes conclusions as the checker of kTrust.
    QVERIFY(db.execAll({"INSERT INTO roles (id, name, mask) VALUES (3, 'checker', '" + QString(16, '0') + "1"
                            + QString(47, '0') + "')",
                        QStringLiteral("INSERT INTO user_roles VALUES (%1, 3)").arg(kRooted)}));
    // The checker_id ties Rooted to this folder. His role above has a mask of 64 places, 16 zeros,
    // a 1 and 47 zeros, so the place set is number 16 counted from 0.
    QVERIFY(addDocument(db, kTrust, -1, Folder, "trust", {{"checker_id", kRooted}}));
    QVERIFY(addDocument(db, kChecked, kTrust, Document, "Проверяемый"));
    // With parent_perm 0 the folder takes no permissions from above, which is what keeps Rooted
    // out of the document inside it.
    QVERIFY(addDocument(db, kLocked, -1, Folder, "locked", {{"parent_perm", 0}}));
    QVERIFY(addDocument(db, kClosed, kLocked, Document, "Закрытый"));

    // Report fixtures: status changes of 5 January 2023 (a Thursday).
    QVERIFY(addDocument(db, kReport, kTrust, Document, "Часы", {{"date", "20230105100000"}, {"status", 3}}));
    // In a status change the second piece is the old status and the third the new one. Document
    // 2000 is thus in status 1 from 10:00, in 2 from 10:15 and in 3 from 10:45; the row of 11:00
    // must not cut that last stretch in two.
    QVERIFY(db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                    "(2000, 102, '20230105101500', 11, '0##1##2'), (2000, 102, '20230105104500', 11, '0##2##3'), "
                    // Four pieces are no change at all.
                    "(2000, 102, '20230105110000', 11, '0##3##4##5')"));
    // Two changes one second apart test the finest step of the report: 1/3600 of an hour, shown as
    // 0.0003.
    QVERIFY(addDocument(db, kReport + 1, kTrust, Document, "Секунда", {{"date", "20230105133000"}, {"status", 3}}));
    QVERIFY(db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                    "(2001, 102, '20230105140000', 11, '0##1##2'), (2001, 102, '20230105140001', 11, '0##2##3')"));
    // A folder in status 3, for the check settings.
    QVERIFY(addDocument(db, kReport + 2, kTrust, Folder, "Папка", {{"date", "20230105100000"}, {"status", 3}}));
    QVERIFY(db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                    "(2002, 102, '20230105120000', 11, '0##1##3')"));

    // Type 5: in status 1 without a checker, then in status 5 checked by
    // Rooted; version 1 (50 rows, made before the planned finish) was
    // checked for 30 minutes; estimate kind 7 plans 40 per hundred rows.
    QVERIFY(addDocument(db, kReport + 3, kTrust, Estimate, "Смета",
                        {{"date", "20230105100000"}, {"status", 5}, {"status_date", "20230120"}, {"id_vid", 7}}));
    // The longer form of a change adds the old and the new checker as its last two pieces here: 0,
    // meaning nobody, and 104, who is Rooted. That gives the status 1 before it no checker and the
    // status 5 after it a checker.
    QVERIFY(db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                    "(2003, 102, '20230105120000', 11, '0##1##5##3##0##104')"));
    // Version 2 dates from 1 February, after the planned finish of 20 January, so its 80 rows must
    // not count. Taking them would make the plan 32 instead of 20.
    QVERIFY(db.exec("INSERT INTO doc_versions (doc_id, version, author, date, comment, rows) VALUES "
                    "(2003, 1, 102, '20230110090000', '', 50), (2003, 2, 102, '20230201090000', '', 80)"));
    QVERIFY(db.exec("INSERT INTO vid_smets (id, name, duration, is_deleted, ord) VALUES (7, 'Ремонт', 40, 0, 1)"));
    // The recorded time belongs to the same version, status and checker as the stretch under test;
    // these are what link the 30 minutes to it.
    QVERIFY(db.exec("INSERT INTO user_activity (id, version_num, folder_id, status_id, checker_id, time_checking, "
                    "time_fun) VALUES (2003, 1, 2003, 5, 104, 30, 0)"));

    // Type 2: status 60 may last 3 working days, 62 five, 61 has no limit.
    // Document 2004 stayed in 60 from Monday 2 January 09:00 to Friday
    // 09:00, checked by Ivanov with the answer planned for the 5th; then
    // Rooted took over. Document 2005 left 60 after two days.
    QVERIFY(db.exec("INSERT OR REPLACE INTO statuses (id, name, receiver, period, abilities, type, id_schema) VALUES "
                    "(60, 'Проверка', 2, 3, 0, 1, 0), (61, 'Ответ', 1, 0, 0, 1, 0), (62, 'Доработка', 1, 5, 0, 1, 0)"));
    // The present state differs from the history on purpose: status 61, checker Rooted and 20
    // January here, against status 60, Ivanov and 5 January while the overrun happened. A report
    // that read the document row instead of the history would show the wrong ones.
    QVERIFY(addDocument(db, kReport + 4, kTrust, Document, "Просрочка",
                        {{"date", "20230101120000"}, {"status", 61}, {"status_date", "20230120"},
                         {"checker_id", kRooted}, {"responsible_id", kRooted}}));
    QVERIFY(addDocument(db, kReport + 5, kTrust, Document, "В срок", {{"date", "20230101120000"}, {"status", 61}}));
    // The first row also moves the planned finish from the 4th to the 5th in its last two pieces.
    // Status 62 lasts from Friday the 6th to Monday the 9th, which is within its five days even
    // with the weekend counted.
    QVERIFY(db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                    "(2004, 102, '20230102090000', 11, '0##1##60##3##0##102##2##20230104##20230105'), "
                    "(2004, 102, '20230106090000', 11, '0##60##62##3##102##104'), "
                    "(2004, 102, '20230109090000', 11, '0##62##61'), "
                    "(2005, 102, '20230102090000', 11, '0##1##60'), (2005, 102, '20230104090000', 11, '0##60##61')"));

    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_ivanov = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!m_ivanov.isEmpty());
    m_rooted = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
}

void tst_ConclusionServer::cleanupTestCase()
{
    // Qt Test calls the cleanup even when initTestCase has failed, and then there may be no server
    // to stop.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Uploads a small pdf conclusion with a fixed list of two mail addresses, which the creation test
// and the stale mail list case rely on. The bytes go out only after the server answers Ready.
qint64 tst_ConclusionServer::create(const QString& session, qint64 parent, const QString& name,
                                    const QList<qint64>& approvers, QDomElement* replyOut)
{
    QString children;
    for (qint64 id : approvers)
        children += approver(id);
    const QString text = request(QStringLiteral("command::create_conclusion"), session,
                                 {{"parent_id", QString::number(parent)}, {"name", name}, {"extension", "pdf"},
                                  {"mail_list", "a@example.org;b@example.org"}},
                                 children);
    const QByteArray data("conclusion bytes");
    FileClient client;
    if (!client.connectTo(m_ports.data) || !client.sendRaw(FileClient::uploadFrame(-1, 1, session, data.size(), text)))
        return 0;
    if (client.nextAnswer().code != FileClient::Ready)
        return 0;
    client.sendChunks(data);
    const FileClient::Answer answer = client.nextAnswer();
    if (answer.code != FileClient::Text)
        return 0;
    const QDomElement reply = parsed(answer.text());
    // Set for a refusal as well, so a caller who gets 0 can still read why. If the dialogue breaks
    // off before the final text, the caller's element stays as it was.
    if (replyOut)
        *replyOut = reply;
    return reply.tagName() == QLatin1String("command::create_conclusion") ? reply.attribute("id").toLongLong() : 0;
}

// Opens a connection for each request; the session attribute alone says who is asking. A failed
// connection gives a null element, and its empty tag name fails the comparison in the test.
QDomElement tst_ConclusionServer::command(const QString& session, const QString& root, const Attributes& attributes,
                                          const QString& children)
{
    CommandClient client;
    if (!client.connectTo(m_ports.cmd))
        return QDomElement();
    return parsed(client.request(request(root, session, attributes, children)));
}

// The reply carries the conclusion as written for clients; its rows, its
// file and the history event on the checked item are stored.
void tst_ConclusionServer::createdWithItsRowsAndHistory()
{
    QDomElement reply;
    // The author may list himself as an approver: both rows are expected below, in the order given
    // here, with Rooted first.
    const qint64 id = create(m_ivanov, kChecked, QStringLiteral("Заключение"), {kRooted, kIvanov}, &reply);
    QVERIFY(id > 0);
    QCOMPARE(reply.attribute("parent_id").toLongLong(), kChecked);
    QCOMPARE(reply.attribute("owner_id").toLongLong(), kIvanov);
    QCOMPARE(reply.attribute("mail_list"), QStringLiteral("a@example.org;b@example.org"));
    QCOMPARE(reply.elementsByTagName("reconc_info").size(), 2);
    QCOMPARE(reply.firstChildElement("reconc_info").attribute("user_id").toLongLong(), kRooted);
    // The server sets the date, so the test cannot know the exact second and checks that it is
    // less than a minute old.
    QVERIFY(QDateTime::fromString(reply.attribute("date"), "yyyyMMddhhmmss").secsTo(QDateTime::currentDateTime()) < 60);

    // Type 11 marks a conclusion among the documents, and 102 is Ivanov's id; joining the columns
    // lets one query check the three together.
    QCOMPARE(value(QStringLiteral("SELECT type || '/' || owner || '/' || name FROM documents WHERE id = %1").arg(id)),
             QVariant(QStringLiteral("11/102/Заключение")));
    QCOMPARE(value(QStringLiteral("SELECT emails FROM doc_delivery WHERE doc_id = %1").arg(id)),
             QVariant(QStringLiteral("a@example.org;b@example.org")));
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM doc_reconcilement WHERE doc_id = %1").arg(id)).toInt(), 2);
    QCOMPARE(value(QStringLiteral("SELECT params FROM doc_history WHERE doc_id = %1 AND type = 14").arg(kChecked)),
             QVariant(QStringLiteral("Заключение")));
    // The uploaded bytes are kept as version 1 of the new document, under its id.
    QVERIFY(QFile::exists(QStringLiteral("storage/%1_1.ver").arg(id)));
}

// An item the author cannot read takes no conclusion; the upload goes.
void tst_ConclusionServer::createOnHiddenItemRefused()
{
    // Earlier tests leave conclusions behind, so the count is compared with itself and not with a
    // fixed number.
    const int before = value("SELECT COUNT(*) FROM documents WHERE type = 11").toInt();
    QDomElement reply;
    // The refusal comes as the final answer, after the bytes have been received, which is why an
    // uploaded file is left to be removed at all.
    QCOMPARE(create(m_rooted, kClosed, QStringLiteral("Скрытое"), {}, &reply), qint64(0));
    QCOMPARE(reply.tagName(), QStringLiteral("command::access_denied"));
    // The id names the item that could not be read, since no conclusion was made.
    QCOMPARE(reply.attribute("id").toLongLong(), kClosed);
    QCOMPARE(value("SELECT COUNT(*) FROM documents WHERE type = 11").toInt(), before);
    // The removal of the upload may finish after the answer, so the folder is polled for up to
    // five seconds.
    QVERIFY(QTest::qWaitFor(
        [&] { return QDir(QStringLiteral("storage/temp")).entryList(QDir::Files).isEmpty(); }, 5000));
}

void tst_ConclusionServer::editRefusals_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<qint64>("parent");
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("answer");
    // An edit carries the old value as the client last saw it. The stored name is the one given at
    // creation, so this old value does not match and the edit is refused as out of date.
    QTest::newRow("stale name") << "ivanov" << kChecked << Attributes{}
                                << "<change_info attr_type=\"1\" attr=\"0\" old_value=\"Другое\" new_value=\"Новое\"/>"
                                << "information::error code=12 removeTab=1";
    // The old value holds just the first of the two stored addresses: the lists must agree in
    // full, a part is not enough.
    QTest::newRow("stale mail list")
        << "ivanov" << kChecked << Attributes{}
        << "<change_info attr_type=\"2\" attr=\"0\" old_value=\"a@example.org\" new_value=\"c@example.org\"/>"
        << "information::error code=12 removeTab=1";
    QTest::newRow("approver still listed") << "ivanov" << kChecked << Attributes{} << approver(kRooted, "created_recon")
                                           << "information::error code=12 removeTab=1";
    // User 555 is not an approver yet, so the clash lies within the request itself and not with
    // the stored rows, unlike the case before.
    QTest::newRow("approver added twice") << "ivanov" << kChecked << Attributes{}
                                          << approver(555, "created_recon") + approver(555, "created_recon")
                                          << "information::error code=12 removeTab=1";
    // Rooted is an approver of this conclusion, but that gives him no right to edit it while he
    // cannot write to the item it was made on.
    QTest::newRow("no write on the checked item") << "rooted" << kClosed << Attributes{} << QString() << "command::access_denied";
}

// A refused edit writes nothing: the stored conclusion stays as it was.
void tst_ConclusionServer::editRefusals()
{
    QFETCH(QString, session);
    QFETCH(qint64, parent);
    QFETCH(Attributes, attributes);
    QFETCH(QString, children);
    QFETCH(QString, answer);
    // Ivanov creates the conclusion in each case, so the session column decides only who tries to
    // edit it.
    const qint64 id = create(m_ivanov, parent, QStringLiteral("Стоит"), {kRooted});
    QVERIFY(id > 0);
    // The id is not known when the data rows are built, so it is added to the fetched copy here.
    attributes.insert("id", QString::number(id));
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    const QString reply = client.request(request("command::edit_conclusion", session == "ivanov" ? m_ivanov : m_rooted,
                                                 attributes, children));
    QVERIFY2(ReplyShape::of(reply).startsWith(answer), qPrintable(reply));
    QCOMPARE(value(QStringLiteral("SELECT name FROM documents WHERE id = %1").arg(id)), QVariant("Стоит"));
    // The count stays at the one approver given at creation, so neither a repeated nor a doubled
    // approver has left a row.
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM doc_reconcilement WHERE doc_id = %1").arg(id)).toInt(), 1);
}

// The edit event lists the changes, the approvers as sorted texts ("10"
// before "9") and a "##" of the name escaped.
void tst_ConclusionServer::editWritesHistory()
{
    // Approvers 9 and 10 are chosen because they sort differently as texts and as numbers, which
    // makes the order in the event visible.
    const qint64 id = create(m_ivanov, kChecked, QStringLiteral("Старое"), {9});
    QVERIFY(id > 0);
    const QDomElement reply =
        command(m_ivanov, "command::edit_conclusion", {{"id", QString::number(id)}, {"removed_recons", ""}},
                "<change_info attr_type=\"1\" attr=\"0\" old_value=\"Старое\" new_value=\"Новое##имя\"/>"
                    + approver(10, "created_recon"));
    QCOMPARE(reply.tagName(), QStringLiteral("command::edit_conclusion"));
    QCOMPARE(reply.attribute("name"), QStringLiteral("Новое##имя"));
    // The pieces after 6 are the old and the new name, those after 8 the approvers before and
    // after, and the last is the conclusion's name. Without the backslash the "##" inside the name
    // would read as a border between pieces. Taking the highest rowid picks the latest edit of the
    // item.
    QVERIFY(becomes(QStringLiteral("SELECT params FROM doc_history WHERE doc_id = %1 AND type = 16 ORDER BY rowid DESC LIMIT 1").arg(kChecked),
                    QStringLiteral("6##Старое##Новое\\##имя##8##9##10;9##Новое\\##имя")));
    // The escape belongs to the history alone; the document row and the reply keep the name as
    // typed.
    QCOMPARE(value(QStringLiteral("SELECT name FROM documents WHERE id = %1").arg(id)), QVariant("Новое##имя"));
    // Approver 9 stays, as removed_recons is empty, and 10 joins him.
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM doc_reconcilement WHERE doc_id = %1").arg(id)).toInt(), 2);
}

// Only approvers answer, with 0, 1 or 2; each answer is stored.
void tst_ConclusionServer::reconcilementStates()
{
    const qint64 id = create(m_ivanov, kChecked, QStringLiteral("Ответы"), {kRooted});
    QVERIFY(id > 0);
    const auto answer = [&](const QString& session, const QString& result) {
        return command(session, "command::set_reconcilement",
                       {{"id", QString::number(id)}, {"result", result}, {"comment", "ок"}});
    };
    // Being the author does not make Ivanov an approver, so his answer is refused like the two bad
    // values after it.
    QCOMPARE(answer(m_ivanov, "1").attribute("code"), QStringLiteral("12"));
    QCOMPARE(answer(m_rooted, "5").attribute("code"), QStringLiteral("12"));
    // A text that is no number would turn into 0 in a plain conversion, and 0 is a valid answer,
    // so it needs a case of its own.
    QCOMPARE(answer(m_rooted, "x").attribute("code"), QStringLiteral("12"));
    const QDomElement agreed = answer(m_rooted, "1");
    QCOMPARE(agreed.tagName(), QStringLiteral("command::set_reconcilement"));
    QCOMPARE(agreed.attribute("user_id").toLongLong(), kRooted);
    QCOMPARE(agreed.attribute("date"), QDate::currentDate().toString("yyyyMMdd"));
    // The reply may come before the row is written, hence the wait. The row must hold the answer
    // together with its comment.
    QVERIFY(becomes(QStringLiteral("SELECT result || comment FROM doc_reconcilement WHERE doc_id = %1").arg(id),
                    QStringLiteral("1ок")));
    // An answer can be taken back: 0 after 1 is accepted and replaces the stored result.
    QCOMPARE(answer(m_rooted, "0").tagName(), QStringLiteral("command::set_reconcilement"));
    QVERIFY(becomes(QStringLiteral("SELECT result FROM doc_reconcilement WHERE doc_id = %1").arg(id), 0));
}

// Another's conclusion without right 21 or 0 refuses the whole request;
// with it, both go in one second and each keeps its history row, and ids the
// cache lacks are echoed.
void tst_ConclusionServer::deleteRules()
{
    const qint64 first = create(m_ivanov, kTrust, QStringLiteral("Первое"), {});
    const qint64 second = create(m_rooted, kTrust, QStringLiteral("Второе"), {});
    QVERIFY(first > 0 && second > 0);
    // The later conclusion is put first, to tell the order of the request from the order of the
    // history rows, and the last id belongs to no document.
    const QString ids = QStringLiteral("%1;%2;999999").arg(second).arg(first);
    QDomElement reply = command(m_rooted, "command::delete_conclusion", {{"ids", ids}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::access_denied"));
    QCOMPARE(reply.attribute("perms"), QStringLiteral("0"));
    // Rooted's own conclusion stays as well, since one forbidden id stops the deletion of the
    // others.
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id IN (%1, %2)").arg(first).arg(second)).toInt(),
             2);

    reply = command(m_ivanov, "command::delete_conclusion", {{"ids", ids}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::delete_conclusion"));
    // The ids come back exactly as sent, in the same order and with the unknown one among them.
    QCOMPARE(reply.attribute("ids"), ids);
    QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id IN (%1, %2)").arg(first).arg(second)).toInt(),
             0);
    // The events stand in the order of creation although the request named the later conclusion
    // first. Both must be there: two deletions on one item within the same second must not
    // overwrite each other.
    QCOMPARE(value(QStringLiteral("SELECT group_concat(params, '|') FROM (SELECT params FROM doc_history "
                                  "WHERE doc_id = %1 AND type = 15 ORDER BY rowid)")
                       .arg(kTrust)),
             QVariant(QStringLiteral("Первое|Второе")));
    // The stored file is removed separately from the rows and may go a little after the answer.
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(QStringLiteral("storage/%1_1.ver").arg(first)); }, 5000));
}

void tst_ConclusionServer::reportKinds_data()
{
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QString>("expected"); // doc_id:status=duration,... per doc_info, joined with " "
    // The statuses select documents by their present status: 2000 to 2002 stand in 3, while 2003
    // is in 5 and the last two are in 61. The same day at both ends covers that day up to
    // 23:59:59.
    const Attributes day{{"date_from", "20230105"}, {"date_to", "20230105"}, {"statuses", "3;4"}};
    Attributes hours = day;
    hours.insert("type", "3");
    // 10:00-10:15 ends in hour 11, so the exact seconds count: a quarter;
    // 10:15-10:45 half an hour; the last status runs to 23:59:59. 13:30 to
    // 14:00:00 keeps hour 14 (half an hour), 14:00:00 to 14:00:01 is one
    // second.
    QTest::newRow("type 3: hours per status")
        << hours << "2000:1=0.2500,2=0.5000,3=13.2497 2001:1=0.5000,2=0.0003,3=9.9994 2002:1=2.0000,3=11.9997";
    // The figures equal the last stretch of each document in the hours report: from 10:45 to
    // 23:59:59 is 13 hours, 14 minutes and 59 seconds, or 13.2497.
    Attributes still = day;
    still.insert("type", "1");
    QTest::newRow("type 1: the current status only")
        << still << "2000:3=13.2497 2001:3=9.9994 2002:3=11.9997";
    // This is the type of the report, not of a document. The reply keeps its usual tag and just
    // holds no documents.
    Attributes unknown = day;
    unknown.insert("type", "11");
    QTest::newRow("unknown type: empty") << unknown << "";
    // An empty list means no status at all; it is not read as a missing filter that would let
    // everything through.
    Attributes noStatuses = hours;
    noStatuses.insert("statuses", "");
    QTest::newRow("no statuses: nothing selected") << noStatuses << "";
    Attributes injected = hours;
    injected.insert("statuses", "3) OR (1=1");
    QTest::newRow("a status that is no number selects nothing") << injected << "";
    Attributes badDate = hours;
    badDate.insert("date_from", "2023' OR '1");
    QTest::newRow("a date that is no day selects no history") << badDate << "";
}

void tst_ConclusionServer::reportKinds()
{
    QFETCH(Attributes, attributes);
    QFETCH(QString, expected);
    const QDomElement reply = command(m_ivanov, "command::get_checking_report_data", attributes);
    QCOMPARE(reply.tagName(), QStringLiteral("command::checking_report_data"));
    QStringList rows;
    for (QDomElement doc = reply.firstChildElement("doc_info"); !doc.isNull(); doc = doc.nextSiblingElement("doc_info")) {
        QStringList durations;
        for (QDomElement status = doc.firstChildElement("status_data"); !status.isNull();
             status = status.nextSiblingElement("status_data"))
            durations << status.attribute("id") + "=" + status.attribute("duration");
        // Documents with lower ids are passed over, so that the expected text speaks of the report
        // fixtures alone.
        if (doc.attribute("doc_id").toLongLong() >= kReport)
            rows << doc.attribute("doc_id") + ":" + durations.join(",");
    }
    QCOMPARE(rows.join(" "), expected);
}

void tst_ConclusionServer::reportCheckSettings_data()
{
    QTest::addColumn<uint>("settings");
    QTest::addColumn<QString>("expected");
    // Document 2002 is the one folder among the three fixtures in status 3; 2000 and 2001 are
    // plain documents.
    QTest::newRow("1: folders only") << 1u << "2002";
    QTest::newRow("2: documents only") << 2u << "2000 2001";
    QTest::newRow("0: every kind") << 0u << "2000 2001 2002";
    // 3 joins the values for folders and documents. It gives the same report as 0, where neither
    // is set.
    QTest::newRow("3: every kind") << 3u << "2000 2001 2002";
}

// Which kinds the server checks narrows the report of a user who is no
// administrator.
void tst_ConclusionServer::reportCheckSettings()
{
    QFETCH(uint, settings);
    QFETCH(QString, expected);
    // Written while the server is running, so the next request must already follow the new value
    // without a restart.
    QVERIFY(ServerSettings::setCheckSettings(settings));
    const QDomElement reply = command(m_rooted, "command::get_checking_report_data",
                                      {{"type", "3"}, {"date_from", "20230105"}, {"date_to", "20230105"},
                                       {"statuses", "3"}});
    QStringList ids;
    for (QDomElement doc = reply.firstChildElement("doc_info"); !doc.isNull(); doc = doc.nextSiblingElement("doc_info"))
        ids << doc.attribute("doc_id");
    // Put back before the comparison, because a failed QCOMPARE leaves the function at once and
    // the later tests would then run with this case's setting.
    QVERIFY(ServerSettings::setCheckSettings(3));
    QCOMPARE(ids.join(" "), expected);
}

// Plan against recorded time per checker, and per hundred rows of the kind;
// the status without a checker is left out.
void tst_ConclusionServer::durationReport()
{
    // Status 5 selects document 2003 alone, and type 5 answers under a tag of its own.
    const QDomElement reply = command(m_ivanov, "command::get_checking_report_data",
                                      {{"type", "5"}, {"date_from", "20230105"}, {"date_to", "20230105"},
                                       {"statuses", "5"}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::checking_duration_report_data"));
    QStringList rows;
    for (QDomElement doc = reply.firstChildElement("doc_info"); !doc.isNull(); doc = doc.nextSiblingElement("doc_info"))
        rows << QStringList{doc.attribute("doc_id"), doc.attribute("checker_id"), doc.attribute("rows_count"),
                            doc.attribute("plan_duration"), doc.attribute("fact_duration")}
                    .join("/");
    // The plan is 40 per hundred rows, so 50 rows give 20, against 30 recorded for Rooted.
    QCOMPARE(rows, QStringList{"2003/104/50/20/30"});
    const QDomElement kind = reply.firstChildElement("duration_info");
    QCOMPARE(kind.attribute("id_vid"), QStringLiteral("7"));
    // The recorded time is scaled to a hundred rows of the kind: 30 for 50 rows makes 60, to be
    // set against the planned 40.
    QCOMPARE(kind.attribute("duration"), QStringLiteral("60"));
}

// Type 2 counts whole working days: four days in a status of three is an
// overrun, reported with the checker and the planned finish in force when
// the status ended; two days of three, or a status without a limit, are not.
void tst_ConclusionServer::overrunReport()
{
    // Status 61 is where both documents stand now and serves to select them; the overrun itself is
    // looked for in the statuses they passed through in these ten days.
    const QDomElement reply = command(m_ivanov, "command::get_checking_report_data",
                                      {{"type", "2"}, {"date_from", "20230101"}, {"date_to", "20230110"},
                                       {"statuses", "61"}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::checking_report_data"));
    QStringList rows;
    for (QDomElement doc = reply.firstChildElement("doc_info"); !doc.isNull(); doc = doc.nextSiblingElement("doc_info")) {
        QStringList durations;
        for (QDomElement status = doc.firstChildElement("status_data"); !status.isNull();
             status = status.nextSiblingElement("status_data"))
            durations << status.attribute("id") + "=" + status.attribute("duration");
        rows << QStringList{doc.attribute("doc_id"), doc.attribute("cur_status"), doc.attribute("status_date"),
                            doc.attribute("checker_login"), doc.attribute("responsible_login"),
                            doc.attribute("rows_count"), durations.join(",")}
                    .join("/");
    }
    // Monday 09:00 to Friday 09:00 makes 4.0 days against a limit of three. The status, date and
    // checker are those of that stretch, the responsible user comes from the document, and the row
    // count is 0 as the document has no versions. Document 2005 is absent with its two days.
    QCOMPARE(rows, QStringList{"2004/60/20230105/Ivanov/Rooted/0/60=4.0"});
}

QTEST_MAIN(tst_ConclusionServer)
#include "tst_conclusionserver.moc"
