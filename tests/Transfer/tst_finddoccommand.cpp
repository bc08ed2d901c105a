// The document search of the file channel, end to end: the real server on
// free ports with a storage database made by our schema, a login on the
// command port, the search and its pages on the data port.
#include "commandclient.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include "Transfer/finddoccommand.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// Both frame codes are qint16, since the code takes two bytes on the wire: 14 is the 00 0e in the
// end frame that pagesOfFifty() compares.
const qint16 kSearch = 13;
// This code travels both ways: the server's answers carry it, and so does the client's request for
// the next page.
const qint16 kFindAnswer = 14;
// In an answer this byte is followed by the page's text; sent by the client, it asks for another
// page and stands alone.
const qint8 kPage = 1;
// Nothing follows this byte, so nextFindAnswer() must not try to read a text after it.
const qint8 kEnd = 2;

// Ivanov's root is his company's, "/trust"; everything he may find lies in
// the folder "trust".
const qint64 kTrust = 1000;
const qint64 kObjects = 1001; // trust/Объекты
const qint64 kHouse = 1002;   // trust/Объекты/Дом
const qint64 kPlans = 1003;   // trust/Объекты/Дом/Планы
// "trustee" starts with "trust", so a root test by bare prefix would let its document 1091 into
// Ivanov's results.
const qint64 kTrustee = 1090; // a folder whose name begins like the root's
const qint64 kOwn = 1100;     // Rooted's root, "/own"
const qint64 kMany = 1200;    // trust/Много, with kManyCount documents
// The ids run from 5000 to 5119, above every other id in the test data, so criteria() can drop
// these documents with one comparison.
const qint64 kFirstOfMany = 5000;
// The count gives two full pages of 50 and a short one of 20; a new value needs new sizes in
// pagesOfFifty().
const int kManyCount = 120;
// Document 2010 belongs to this user, and the search by group owner expects it to be left out.
const qint64 kGone = 106; // a deleted member of the group
// The same id is written out as 5 in the INSERT statements of initTestCase() and in the "attr_5"
// criteria, so they have to change together.
const qint64 kAttr = 5;

using StorageDocRows::addDocument;
// Request attributes over those of a search with everything open.
using Criteria = QMap<QString, QString>;
using Ids = QList<qint64>;

// The map is taken by value, so the lower-cased name goes into a copy and the caller's columns
// stay as they were.
bool addNamed(const StorageSchemaTestDb& db, qint64 id, qint64 parent, int type, const QString& name,
              QVariantMap more = QVariantMap())
{
    // Searches by name ignore case, and the expected rows rely on this column holding the
    // lower-cased form, Cyrillic included. It replaces any name_lower passed in.
    more.insert(QStringLiteral("name_lower"), name.toLower());
    return addDocument(db, id, parent, type, name, more);
}

QByteArray searchFrame(const QString& request)
{
    // QDataStream writes a QString with its length in front, so the request needs no terminator.
    return FileClient::frame(kSearch, [&](QDataStream& out) { out << request; });
}

// A code other than kPage makes a frame of the right type that asks for nothing;
// otherFramesAreSkippedWhole() sends 7 that way.
QByteArray nextPageFrame(qint8 code = kPage)
{
    return FileClient::frame(kFindAnswer, [&](QDataStream& out) { out << code; });
}

// A request with every criterion open, then the overrides; an empty
// override value drops the attribute. "attr_<id>" overrides become
// "attr_value" children.
QString searchRequest(const QString& session, const Criteria& overrides)
{
    // "-1" leaves a criterion open, while the folder uses "0" for no restriction. Leaving "type"
    // out is not the same as "-1": the search then finds folders alone.
    QMap<QString, QString> attributes{{"session_id", session},  {"id_vid", "-1"},    {"owner_id", "-1"},
                                      {"responsible_id", "-1"}, {"checker_id", "-1"}, {"status_id", "-1"},
                                      {"cur_folder_id", "0"},   {"type", "-1"}};
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("command::find_doc"));
    document.appendChild(root);
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        // Tested before the empty value, so an empty "attr_5" still becomes a child with value=""
        // and does not vanish like an empty plain attribute.
        if (it.key().startsWith(QLatin1String("attr_"))) {
            QDomElement value = document.createElement(QStringLiteral("attr_value"));
            // Cuts off the five characters of "attr_": "attr_5" gives the id "5".
            value.setAttribute(QStringLiteral("attr_id"), it.key().mid(5));
            value.setAttribute(QStringLiteral("value"), it.value());
            root.appendChild(value);
        } else if (it.value().isEmpty()) {
            // Lets a test send a request that lacks an attribute altogether, as the rows without a
            // type or a session id do.
            attributes.remove(it.key());
        } else {
            // Replaces an open default, or adds a criterion that has none, such as "name", "code"
            // or a date bound.
            attributes.insert(it.key(), it.value());
        }
    }
    // The attributes are set through the DOM, which escapes them, so values with quotes such as
    // x'y reach the server unchanged.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        root.setAttribute(it.key(), it.value());
    // An indent of -1 adds no white space or line breaks between the elements.
    return document.toString(-1);
}

// One answer of the search: a page's items, or the end.
struct FindAnswer
{
    // Stays false when no answer came, when the frame had another code, or when its kind was
    // neither page nor end.
    bool received = false;
    bool end = false;
    QByteArray frame; // the whole frame, count included
    // QDomElement is a counted reference to its node, so the items remain usable after the page's
    // document goes out of scope.
    QList<QDomElement> items;
};

// Reads one frame from the client and sorts it into page or end. Anything unexpected returns with
// received still false, which the callers check or treat as the end of their loop.
FindAnswer nextFindAnswer(FileClient& client)
{
    FindAnswer answer;
    const FileClient::Answer raw = client.nextAnswer();
    if (!raw.received || raw.code != kFindAnswer)
        return answer;
    // FileClient has already split the frame, so its bytes are put together again for the exact
    // comparisons: code and payload first, then the count of both in front. For an end frame the
    // body is 00 0e 02, three bytes, and the count becomes 00 00 00 03.
    QByteArray body;
    QDataStream(&body, QIODevice::WriteOnly) << raw.code;
    body += raw.payload;
    QDataStream(&answer.frame, QIODevice::WriteOnly) << qint32(body.size());
    answer.frame += body;
    qint8 kind = 0;
    QString text;
    // The text is read for a page alone, because an end frame has no bytes left after its kind.
    raw.read([&](QDataStream& in) { in >> kind; if (kind == kPage) in >> text; });
    answer.received = kind == kPage || kind == kEnd;
    answer.end = kind == kEnd;
    QDomDocument page;
    // For an end frame the text is empty and the parse yields no root element, so the tag test
    // below returns the answer without items.
    page.setContent(text);
    if (page.documentElement().tagName() != QLatin1String("command::find_result"))
        return answer;
    for (QDomElement item = page.documentElement().firstChildElement(QStringLiteral("item_info")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item_info")))
        answer.items << item;
    return answer;
}

// Collects the ids in ascending order, so the comparisons do not depend on the order in which the
// server sends items. Repeated ids are kept, so a document sent twice shows up as a difference.
QList<qint64> ids(const QList<QDomElement>& items)
{
    QList<qint64> found;
    for (const QDomElement& item : items)
        found << item.attribute(QStringLiteral("id")).toLongLong();
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// Runs the tests against one server process and one database, both set up in initTestCase(). The
// search tests read that data without changing it and open their own connections, so they do not
// depend on each other's paging. pathBelowRoot() and nameWords() call the code directly and need
// no connection.
class tst_FindDocCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void criteria_data();
    void criteria();
    void pagesOfFifty();
    void itemCarriesTheDocument();
    void otherFramesAreSkippedWhole();
    void unknownSessionGetsTheEndOnly_data();
    void unknownSessionGetsTheEndOnly();
    void pathBelowRoot_data();
    void pathBelowRoot();
    void nameWords_data();
    void nameWords();

private:
    // Returns the session id that requests carry as "session_id"; initTestCase() takes an empty
    // one as a failed login.
    QString login(const QString& name);
    // Every item the search finds, page by page, until the end frame.
    QList<QDomElement> searchAll(const QString& request);

    StorageDbFile m_file;
    // Declared after m_file, so that on destruction the server goes before the database file it
    // works on.
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // Session ids, not user names; searchRequest() puts them into the requests.
    QString m_ivanov;
    QString m_rooted;
};

// The order matters: the database is filled first, then the server is started on free ports, and
// the logins come last because they need it running. A failed check leaves the function at once,
// so later members may still be unset in cleanupTestCase().
void tst_FindDocCommand::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(StorageUserRows::addEntry(db, kGone, SessionUsers::kGroup, StorageUserRows::User, "Gone",
                                      {{"is_deleted", 1}}));
    const qint64 ivanov = SessionUsers::kIvanov;
    const qint64 blocked = SessionUsers::kBlocked;

    QVERIFY(addNamed(db, kTrust, -1, Folder, "trust"));
    QVERIFY(addNamed(db, kObjects, kTrust, Folder, "Объекты"));
    QVERIFY(addNamed(db, kHouse, kObjects, Folder, "Дом"));
    QVERIFY(addNamed(db, kPlans, kHouse, Folder, "Планы"));
    // Created at noon on 10 March, so a search up to "20240310" finds it only if the bound reaches
    // the end of that day.
    QVERIFY(addNamed(db, 2001, kHouse, Document, "Смета Дом",
                     {{"code", "A-1"}, {"owner", ivanov}, {"date", "20240310120000"}}));
    // Its code "A-10" contains "A-1", which tells an exact code search from a partial one. It is
    // also the document with a deadline, 20240401.
    QVERIFY(addNamed(db, 2002, kHouse, Document, "План работ",
                     {{"code", "A-10"}, {"owner", blocked}, {"checker_id", ivanov},
                      {"status_date_finish", "20240401"}}));
    // The names of 2003 to 2006 contain "Смета" too, but their kinds are not searched, so no
    // expected list holds them.
    QVERIFY(addNamed(db, 2003, 2001, BareFolder, "Смета приложение"));
    QVERIFY(addNamed(db, 2004, kHouse, Link, "Смета ссылка"));
    QVERIFY(addNamed(db, 2005, 2001, Conclusion, "Смета заключение"));
    QVERIFY(addNamed(db, 2006, 2001, MessageFile, "Смета файл"));
    // Name and code contain "%_" so that the wildcard rows have one true match. The owner is the
    // group itself, which a search by that group must not return: it stands for its members.
    QVERIFY(addNamed(db, 2007, kHouse, Estimate, "Смета 50%_скидка",
                     {{"code", "50%_1"}, {"owner", SessionUsers::kGroup}, {"id_vid", 4}}));
    QVERIFY(addNamed(db, 2008, kHouse, Document, "O'Neil отчёт",
                     {{"code", "x'y"}, {"responsible_id", blocked}, {"status_date", "20240315"}}));
    // Dated exactly midnight, the first moment that a lower bound of "20240312" has to include. It
    // lies one folder deeper than the others, so a search in kHouse must miss it.
    QVERIFY(addNamed(db, 2009, kPlans, Document, "Смета глубокая",
                     {{"date", "20240312000000"}, {"status", 7}, {"code", "B-2"}}));
    QVERIFY(addNamed(db, 2010, kHouse, Document, "Удалённого", {{"owner", kGone}}));
    // The near miss for 2007: if "_" worked as a wildcard, a partial search for "_1" would also
    // find the code "501".
    QVERIFY(addNamed(db, 2011, kHouse, Document, "Смета 500 скидка", {{"code", "501"}}));
    // The two values hold the same words in different case and order, so a search for one word in
    // capitals must find both 2001 and 2002.
    QVERIFY(db.execAll({"INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (2001, 5, 'Кирпич Красный')",
                        "INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (2002, 5, 'красный кирпич')",
                        "INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (2011, 5, 'Бетон')"}));

    // Outside Ivanov's root, though the folder's name begins like it.
    QVERIFY(addNamed(db, kTrustee, -1, Folder, "trustee"));
    // Matches the word "Смета", so it would appear in the name searches if the root test let it
    // through.
    QVERIFY(addNamed(db, 1091, kTrustee, Document, "Смета чужая"));

    // Rooted has no rights: only what the permission entries give him.
    QVERIFY(addNamed(db, kOwn, -1, Folder, "own", {{"parent_perm", 0}}));
    QVERIFY(addPermission(db, kOwn, SessionUsers::kRooted, 1));
    QVERIFY(addNamed(db, 1101, kOwn, Document, "Своя"));
    // Cuts itself off from the folder's entry and has none of its own, so Rooted must not find it,
    // though he finds its neighbour 1101.
    QVERIFY(addNamed(db, 1102, kOwn, Document, "Закрытая", {{"parent_perm", 0}}));

    QVERIFY(addNamed(db, kMany, kTrust, Folder, "Много"));
    // Makes all the rows in one statement. The recursion starts at 5000 and adds one while i is
    // below 5119, so 5119 is the last id. The names are lower-case already and serve for
    // name_lower as well.
    QVERIFY(db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                                   "INSERT INTO documents (id, parent_id, type, name, name_lower, owner, date, "
                                   "parent_perm, status) "
                                   "SELECT i, %3, %4, 'many ' || i, 'many ' || i, 0, '20240311094500', 1, 0 FROM n")
                        .arg(kFirstOfMany)
                        .arg(kFirstOfMany + kManyCount - 1)
                        .arg(kMany)
                        .arg(Document)));

    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_ivanov = login(QStringLiteral("Ivanov"));
    QVERIFY(!m_ivanov.isEmpty());
    m_rooted = login(QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
}

void tst_FindDocCommand::cleanupTestCase()
{
    // The pointer is still null if initTestCase() stopped before creating the server.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    // The server process object is let go before the database file is removed.
    m_server.reset();
    m_file.remove();
}

QString tst_FindDocCommand::login(const QString& name)
{
    return SessionUsers::logIn(m_ports.cmd, name);
}

// Sends the request on a new connection, then asks for a page after each one received. The end
// frame, a missing answer or a failed send stops it, and what was gathered so far is returned.
QList<QDomElement> tst_FindDocCommand::searchAll(const QString& request)
{
    QList<QDomElement> items;
    FileClient client;
    if (!client.connectTo(m_ports.data) || !client.sendRaw(searchFrame(request)))
        return items;
    // The bound of 121 answers keeps a server that never sends the end from holding the test
    // forever.
    for (int page = 0; page <= kManyCount; ++page) {
        const FindAnswer answer = nextFindAnswer(client);
        if (!answer.received || answer.end)
            return items;
        items += answer.items;
        if (!client.sendRaw(nextPageFrame()))
            break;
    }
    return items;
}

void tst_FindDocCommand::criteria_data()
{
    QTest::addColumn<bool>("rooted");
    QTest::addColumn<Criteria>("criteria");
    QTest::addColumn<Ids>("found");

    const Ids folders{kObjects, kHouse, kPlans, kMany};
    const Ids documents{2001, 2002, 2008, 2009, 2010, 2011};
    // Sorted because ids() sorts what was found, and the lists are compared element by element.
    // The root folder kTrust is left out: the search finds what lies below it.
    Ids everything = folders + documents + Ids{2007};
    std::sort(everything.begin(), everything.end());
    QTest::newRow("all open: every kind but 8, 10, 11, 19, below the root") << false << Criteria{} << everything;
    // 2009 is missing because it lies in kPlans, a child of this folder, while kPlans itself is
    // listed.
    QTest::newRow("folder scope") << false << Criteria{{"cur_folder_id", QString::number(kHouse)}}
                                  << Ids{kPlans, 2001, 2002, 2007, 2008, 2010, 2011};
    QTest::newRow("no type means folders") << false << Criteria{{"type", ""}} << folders;
    for (int kind : {8, 10, 11, 19})
        QTest::addRow("kind %d is never found", kind) << false << Criteria{{"type", QString::number(kind)}} << Ids{};
    QTest::newRow("kind 1") << false << Criteria{{"type", "1"}, {"cur_folder_id", QString::number(kHouse)}}
                            << Ids{2001, 2002, 2008, 2010, 2011};
    QTest::newRow("folder scope: direct children only")
        << false << Criteria{{"cur_folder_id", QString::number(kPlans)}} << Ids{2009};
    QTest::newRow("estimate kind") << false << Criteria{{"id_vid", "4"}} << Ids{2007};

    QTest::newRow("owner") << false << Criteria{{"owner_id", QString::number(SessionUsers::kIvanov)}} << Ids{2001};
    // 2001 and 2002 belong to members of the group. 2007, owned by the group itself, and 2010,
    // owned by its deleted member, stay out.
    QTest::newRow("a group owner means its live members")
        << false << Criteria{{"owner_id", QString::number(SessionUsers::kGroup)}} << Ids{2001, 2002};
    QTest::newRow("checker") << false << Criteria{{"checker_id", QString::number(SessionUsers::kIvanov)}} << Ids{2002};
    QTest::newRow("a group checker means its members")
        << false << Criteria{{"checker_id", QString::number(SessionUsers::kGroup)}} << Ids{2002};
    QTest::newRow("responsible") << false << Criteria{{"responsible_id", QString::number(SessionUsers::kBlocked)}}
                                 << Ids{2008};
    QTest::newRow("status") << false << Criteria{{"status_id", "7"}} << Ids{2009};

    QTest::newRow("created up to a day: to 235959")
        << false << Criteria{{"type", "1"}, {"date_create_finish", "20240310"}} << Ids{2001};
    QTest::newRow("created from a day: from 000000")
        << false << Criteria{{"type", "1"}, {"date_create_start", "20240312"}} << Ids{2009};
    // Covers 20240311000000 to 20240311235959, which leaves out 2001 from the day before and 2009
    // from midnight of the day after.
    QTest::newRow("created within one day")
        << false << Criteria{{"type", "1"}, {"date_create_start", "20240311"}, {"date_create_finish", "20240311"}}
        << Ids{2002, 2008, 2010, 2011};
    // Were the bound read as 10 March, 2009 from 12 March would be lost.
    QTest::newRow("a malformed date leaves the bound open")
        << false << Criteria{{"type", "1"}, {"date_create_finish", "2024-03-10"}, {"cur_folder_id", QString::number(kPlans)}}
        << Ids{2009};
    // These criteria work on the column status_date_finish, which 2002 has as 20240401.
    QTest::newRow("deadline from: empty deadlines left out")
        << false << Criteria{{"check_date_start", "20240101"}} << Ids{2002};
    QTest::newRow("deadline up to: empty deadlines left out")
        << false << Criteria{{"check_date_finish", "20241231"}} << Ids{2002};
    // Here "status_date_finish" is the upper bound on the column status_date, unlike the column of
    // the same name, which the check_date criteria use.
    QTest::newRow("status date within")
        << false << Criteria{{"status_date_start", "20240315"}, {"status_date_finish", "20240315"}} << Ids{2008};

    QTest::newRow("name word, any case") << false << Criteria{{"name", "СМЕТА"}} << Ids{2001, 2007, 2009, 2011};
    // The words are "смета" and "дом". Four documents contain the first, but 2001 alone has both.
    QTest::newRow("name words all needed, repeats and blanks harmless")
        << false << Criteria{{"name", "Смета  смета ДОМ"}} << Ids{2001};
    QTest::newRow("name with a quote") << false << Criteria{{"name", "O'Neil"}} << Ids{2008};
    // As wildcards these two would match any name of at least one character; as text they occur in
    // "Смета 50%_скидка" alone.
    QTest::newRow("percent and underscore in a name are text") << false << Criteria{{"name", "%_"}} << Ids{2007};
    QTest::newRow("code exactly") << false << Criteria{{"code", "A-1"}} << Ids{2001};
    QTest::newRow("code in part") << false << Criteria{{"code", "A-1"}, {"check_part_of_code", "1"}}
                                  << Ids{2001, 2002};
    QTest::newRow("code with a quote") << false << Criteria{{"code", "x'y"}} << Ids{2008};
    QTest::newRow("a quote closing the literal is text")
        << false << Criteria{{"code", "' OR '1'='1"}} << Ids{};
    QTest::newRow("percent in a code part is text")
        << false << Criteria{{"code", "%"}, {"check_part_of_code", "1"}} << Ids{2007};
    QTest::newRow("underscore in a code part is text")
        << false << Criteria{{"code", "_1"}, {"check_part_of_code", "1"}} << Ids{2007};

    QTest::newRow("attribute value, any case, in part")
        << false << Criteria{{"attr_5", "КРАСНЫЙ"}} << Ids{2001, 2002};
    // 2008 and 2010 have no attribute rows at all and are still expected, so an empty value must
    // not demand that a row exists.
    QTest::newRow("an empty attribute value matches all")
        << false << Criteria{{"attr_5", ""}, {"cur_folder_id", QString::number(kHouse)}, {"type", "1"}}
        << Ids{2001, 2002, 2008, 2010, 2011};
    // 2001 and 2002 satisfy the first condition, but no document has an attribute 6.
    QTest::newRow("every attribute must match")
        << false << Criteria{{"attr_5", "кирпич"}, {"attr_6", "x"}} << Ids{};

    QTest::newRow("only what the entries give")
        << true << Criteria{{"type", "1"}} << Ids{1101};
    QTest::newRow("the rights' test leaves no document of another root")
        << true << Criteria{{"name", "смета"}} << Ids{};
}

void tst_FindDocCommand::criteria()
{
    QFETCH(bool, rooted);
    QFETCH(Criteria, criteria);
    QFETCH(Ids, found);
    QList<QDomElement> items = searchAll(searchRequest(rooted ? m_rooted : m_ivanov, criteria));
    QList<qint64> got = ids(items);
    // Wide searches also reach the 120 generated documents. Their ids are removed here so that the
    // expected lists can stay short.
    if (criteria.value(QStringLiteral("cur_folder_id")) != QString::number(kMany)) {
        // The many documents are found by the searches that reach them.
        got.erase(std::remove_if(got.begin(), got.end(), [](qint64 id) { return id >= kFirstOfMany; }), got.end());
    }
    QCOMPARE(got, found);
}

// 120 documents: 50, 50, 20, then the end, and the end again for every
// later request.
void tst_FindDocCommand::pagesOfFifty()
{
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(searchFrame(searchRequest(m_ivanov, {{"cur_folder_id", QString::number(kMany)},
                                                                 {"type", "1"}}))));
    QList<int> sizes;
    QList<qint64> all;
    // Five answers are read: the first comes from the search itself, the other four from next-page
    // requests, and the last two of them arrive after the documents have run out.
    for (int request = 0; request < 5; ++request) {
        const FindAnswer answer = nextFindAnswer(client);
        QVERIFY(answer.received);
        if (answer.end) {
            // The whole end frame: count 3, code 14 in two bytes, then kind 2.
            QCOMPARE(answer.frame, QByteArray::fromHex("00000003000e02"));
            sizes << 0;
        } else {
            sizes << answer.items.size();
            all += ids(answer.items);
        }
        QVERIFY(client.sendRaw(nextPageFrame()));
    }
    QCOMPARE(sizes, (QList<int>{50, 50, 20, 0, 0}));
    std::sort(all.begin(), all.end());
    QCOMPARE(all.size(), kManyCount);
    QCOMPARE(all.first(), kFirstOfMany);
    QCOMPARE(all.last(), kFirstOfMany + kManyCount - 1);
}

// The item names the document, its parent's path below the user's root,
// its people as the users cache holds them and its attribute values.
void tst_FindDocCommand::itemCarriesTheDocument()
{
    // The code "B-2" belongs to 2009 alone, the document three folders below the root.
    const QList<QDomElement> deep = searchAll(searchRequest(m_ivanov, {{"code", "B-2"}}));
    // Checked before first() is called, which needs a list that is not empty.
    QCOMPARE(deep.size(), 1);
    // The root's own name "trust" is left out, and the path ends with a slash.
    QCOMPARE(deep.first().attribute("path"), QStringLiteral("Объекты/Дом/Планы/"));
    QCOMPARE(deep.first().attribute("date"), QStringLiteral("20240312000000"));
    QCOMPARE(deep.first().attribute("status"), QStringLiteral("7"));

    const QList<QDomElement> found = searchAll(searchRequest(m_ivanov, {{"code", "A-10"}}));
    QCOMPARE(found.size(), 1);
    const QDomElement item = found.first();
    QCOMPARE(item.attribute("name"), QStringLiteral("План работ"));
    QCOMPARE(item.attribute("type"), QStringLiteral("1"));
    QCOMPARE(item.attribute("path"), QStringLiteral("Объекты/Дом/"));
    QCOMPARE(item.attribute("owner_id"), QString::number(SessionUsers::kBlocked));
    QCOMPARE(item.attribute("owner_login"), QStringLiteral("Blocked"));
    QCOMPARE(item.attribute("owner_parent_id"), QString::number(SessionUsers::kGroup));
    QCOMPARE(item.attribute("checker_id"), QString::number(SessionUsers::kIvanov));
    QCOMPARE(item.attribute("checker_fio"), QStringLiteral("Иванов Иван"));
    QCOMPARE(item.attribute("checker_type"), QStringLiteral("0"));
    // No responsible person was stored for this document: the id is then 0 and the type -1, while
    // the checker, a real user, has type 0.
    QCOMPARE(item.attribute("responsible_id"), QStringLiteral("0"));
    QCOMPARE(item.attribute("responsible_type"), QStringLiteral("-1"));
    QCOMPARE(item.attribute("status_date_finish"), QStringLiteral("20240401"));
    const QDomElement value = item.firstChildElement("attr_value");
    QCOMPARE(value.attribute("attr_id"), QString::number(kAttr));
    // The value comes back as it was stored, though the search compares it without regard to case.
    QCOMPARE(value.attribute("value"), QStringLiteral("красный кирпич"));
}

// A frame of another type is taken whole, though its payload looks like a
// request for the next page; a next-page frame with another code gets no
// answer. The answers that follow stay in step with the requests.
void tst_FindDocCommand::otherFramesAreSkippedWhole()
{
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(searchFrame(searchRequest(m_ivanov, {{"cur_folder_id", QString::number(kMany)},
                                                                 {"type", "1"}}))));
    QCOMPARE(nextFindAnswer(client).items.size(), 50);
    const QByteArray disguised = nextPageFrame() + nextPageFrame();
    // writeRawData() adds no length, so the payload is byte for byte two next-page frames inside a
    // frame of type 3.
    QVERIFY(client.sendRaw(FileClient::frame(3, [&](QDataStream& out) { out.writeRawData(disguised.constData(), disguised.size()); })));
    QVERIFY(client.sendRaw(nextPageFrame(7)));
    QVERIFY(client.sendRaw(nextPageFrame()));
    QCOMPARE(nextFindAnswer(client).items.size(), 50);
    QVERIFY(client.sendRaw(nextPageFrame()));
    QCOMPARE(nextFindAnswer(client).items.size(), 20);
    QVERIFY(client.sendRaw(nextPageFrame()));
    QVERIFY(nextFindAnswer(client).end);
    QVERIFY(client.isConnected());
}

void tst_FindDocCommand::unknownSessionGetsTheEndOnly_data()
{
    QTest::addColumn<QString>("request");
    // The data functions run after initTestCase(), so m_ivanov is already filled when the last row
    // uses it.
    QTest::newRow("unknown session") << searchRequest(QStringLiteral("77_7"), {});
    QTest::newRow("no session") << searchRequest(QString(), {{"session_id", ""}});
    // Holds a valid session id, but not as an attribute of an XML element, so it must be refused
    // like the others.
    QTest::newRow("not XML") << QStringLiteral("session_id=") + m_ivanov;
}

// Each from an address of its own: what a connection without a session
// makes the server write is paced per address.
void tst_FindDocCommand::unknownSessionGetsTheEndOnly()
{
    QFETCH(QString, request);
    // The rows share one server and its output keeps growing, so each compares with the count it
    // started from.
    const int refusals = m_server->errors().count("search refused: session not found!");
    FileClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_ports.data));
    QVERIFY(client.sendRaw(searchFrame(request)));
    const FindAnswer answer = nextFindAnswer(client);
    QVERIFY(answer.end);
    QCOMPARE(answer.frame, QByteArray::fromHex("00000003000e02"));
    // The log line may reach the test later than the answer does, so the count is polled until it
    // has risen by one.
    QTRY_COMPARE(m_server->errors().count("search refused: session not found!"), refusals + 1);
    // The refused search leaves the connection open, and asking for more gets the end again.
    QVERIFY(client.sendRaw(nextPageFrame()));
    QVERIFY(nextFindAnswer(client).end);
}

void tst_FindDocCommand::pathBelowRoot_data()
{
    QTest::addColumn<QString>("folderPath");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("shown");
    const QString plans = QStringLiteral("Объекты/Дом/Планы/");
    const QString house = QStringLiteral("Объекты/Дом");
    const QString below = QStringLiteral("Планы/");
    QTest::newRow("below the root") << plans << house << true << below;
    QTest::newRow("root with a trailing slash") << plans << QString(house + "/") << true << below;
    QTest::newRow("root with a leading slash") << plans << QString("/" + house) << true << below;
    // The folder is the root itself: it counts as inside, and nothing of its path remains to be
    // shown.
    QTest::newRow("the root's own folder") << QString(house + "/") << house << true << QString();
    QTest::newRow("root / is the whole tree") << plans << QStringLiteral("/") << true << plans;
    QTest::newRow("no root is the whole tree") << plans << QString() << true << plans;
    // "Объекты/Домик/" begins with the characters of "Объекты/Дом", so the match has to stop at a
    // slash.
    QTest::newRow("a folder named like the root, longer")
        << QStringLiteral("Объекты/Домик/") << house << false << QString();
    QTest::newRow("outside") << QStringLiteral("Склад/") << house << false << QString();
    QTest::newRow("the top, under a root") << QString() << house << false << QString();
    QTest::newRow("case counts") << QStringLiteral("объекты/Дом/") << house << false << QString();
}

void tst_FindDocCommand::pathBelowRoot()
{
    QFETCH(QString, folderPath);
    QFETCH(QString, root);
    QFETCH(bool, inside);
    QFETCH(QString, shown);
    QString path;
    QCOMPARE(FindDocCommand::pathBelowRoot(folderPath, root, &path), inside);
    // The path is compared for folders inside the root alone; for the others the return value is
    // all that is checked.
    if (inside)
        QCOMPARE(path, shown);
}

void tst_FindDocCommand::nameWords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("blanks dropped, lower-cased") << QStringLiteral("  Смета   ДОМ ") << QStringList{"смета", "дом"};
    // "Дом" and "дом" differ when repeats are dropped, so both remain and become equal afterwards;
    // the third word goes as a repeat of the first.
    QTest::newRow("repeats dropped before lower-casing")
        << QStringLiteral("Дом дом  Дом") << QStringList{"дом", "дом"};
    QTest::newRow("empty") << QString() << QStringList{};
}

void tst_FindDocCommand::nameWords()
{
    QFETCH(QString, name);
    QFETCH(QStringList, words);
    // Compares the order of the words as well as the words themselves.
    QCOMPARE(FindDocQuery::nameWords(name), words);
}

// Creates a QCoreApplication, which gives the sockets an event loop without needing a display.
QTEST_GUILESS_MAIN(tst_FindDocCommand)
#include "tst_finddoccommand.moc"
