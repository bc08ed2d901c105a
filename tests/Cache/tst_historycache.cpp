// The history cache on a storage database made by our schema: the stored
// form of the params, the two parts of a document's history read once each,
// the readers of the check history, the answers with user names and the
// daily purge.
#include "Cache/historycache.h"
#include "Cache/userscache.h"

#include "lazycachefixture.h"
#include "logcapture.h"
#include "storageuserrows.h"

#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// The cache is one instance for the whole process, so all tests share it. Several tests reuse
// document ids such as 4 and 7, and a part still held from an earlier test would answer in place
// of the rows a later one adds.
HistoryCache* cache()
{
    return HistoryCache::instance();
}

// The default author 3 is the same as in addRow(), so an added entry and a stored row differ only
// in what a test sets.
HistoryEntry entry(int type, const QString& date, const QStringList& params, qint64 userId = 3)
{
    HistoryEntry result;
    result.user_id = userId;
    result.type = type;
    result.date = date;
    result.params = params;
    return result;
}

// Keeps the order of the entries, so a comparison checks the order of the answer as well as which
// rows are in it.
QStringList types(const QList<HistoryEntry>& entries)
{
    QStringList result;
    for (const HistoryEntry& e : entries)
        result << QString::number(e.type);
    return result;
}

QStringList dates(const QList<HistoryItem>& items)
{
    QStringList result;
    for (const HistoryItem& item : items)
        result << item.date;
    return result;
}

// Takes the list by value and sorts that copy. Used where a test checks which ids come back and
// makes no claim about their order.
QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// QFETCH and addColumn need the element type declared; Qt then accepts QList<HistoryEntry> as a
// column type by itself.
Q_DECLARE_METATYPE(HistoryEntry)

class TestHistoryCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedParams_data();
    void storedParams();
    void storedParamsKeepTheirPlaces();
    void entryGoesToItsPart_data();
    void entryGoesToItsPart();
    void partsAreReadApart();
    void newEntryAfterStoredRows();
    void skipLoadReadsNothing();
    void documentWithoutRowsIsReadOnce();
    void historiesOfManyDocuments();
    void loadOnAnotherThread();
    void lastCheckEntry_data();
    void lastCheckEntry();
    void checkHistoryMap_data();
    void checkHistoryMap();
    void historyTexts_data();
    void historyTexts();
    void checkHistoryNamesCheckerAndResponsible();
    void answersAreNewestFirst();
    void purgeDropsEachPartOnItsOwn_data();
    void purgeDropsEachPartOnItsOwn();
    void removeDocumentDropsBothParts();
    void withoutDatabase();

private:
    // Writes straight to the table, past the cache: a part that is already held does not show the
    // new row. A failed insert marks the test as failed, but the QVERIFY returns only from this
    // helper and the caller goes on.
    void addRow(qint64 docId, const QString& date, int type, const QString& params, qint64 userId = 3);

    // The hook is the daily purge, which goes by age and is no full reset: a part used seven days
    // ago survives it, one used eight days ago does not.
    LazyCacheFixture m_fixture{[] { cache()->clearOldData(); }};
};

void TestHistoryCache::initTestCase()
{
    QVERIFY(m_fixture.build());
}

// Qt Test calls this before each test function and also before each data row, so rows that reuse a
// document id each get their own start.
void TestHistoryCache::init()
{
    QVERIFY(m_fixture.start());
}

void TestHistoryCache::cleanup()
{
    m_fixture.finish();
}

void TestHistoryCache::addRow(qint64 docId, const QString& date, int type, const QString& params, qint64 userId)
{
    QVERIFY(m_fixture.db().insertRow(QStringLiteral("doc_history"), {{"doc_id", docId},
                                                                   {"user_id", userId},
                                                                   {"date", date},
                                                                   {"type", type},
                                                                   {"params", params}}));
}

void TestHistoryCache::storedParams_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("readBack");

    QTest::newRow("plain") << QStringList{"a", "b"} << "a##b" << QStringList{"a", "b"};
    QTest::newRow("none") << QStringList{} << "" << QStringList{};
    // Two separators with nothing between them are an empty param, not an escape: "a####b" must
    // split into three, or "b" would move to the second place.
    QTest::newRow("empty middle") << QStringList{"a", "", "b"} << "a####b" << QStringList{"a", "", "b"};
    // A name holding the separator stays one param, escaped or not by the
    // caller.
    QTest::newRow("name with separator") << QStringList{"Смета ## 2", "1"} << "Смета \\## 2##1"
                                         << QStringList{"Смета \\## 2", "1"};
    QTest::newRow("escaped by the caller") << QStringList{"a\\##b", "1"} << "a\\##b##1"
                                           << QStringList{"a\\##b", "1"};
    // Only the first two hashes form a separator and get the backslash; the third is left over as
    // plain text of the same param.
    QTest::newRow("three hashes") << QStringList{"x###y", "z"} << "x\\###y##z" << QStringList{"x\\###y", "z"};
    QTest::newRow("only separators") << QStringList{"####", "z"} << "\\##\\##" "##z"
                                     << QStringList{"\\##\\##", "z"};
    // A backslash or "#" at the end would fuse with the separator that
    // follows; so would an empty param before a "#".
    QTest::newRow("ends in backslash") << QStringList{"a\\", "b", "c"} << "a\\ ##b##c"
                                       << QStringList{"a\\ ", "b", "c"};
    // Unpadded, "a#" and "b" would be stored as "a###b", which splits after the first two hashes
    // into "a" and "#b". The blank keeps the "#" with its own param.
    QTest::newRow("ends in hash") << QStringList{"a#", "b"} << "a# ##b" << QStringList{"a# ", "b"};
    QTest::newRow("hash after empty") << QStringList{"", "#a"} << " ###a" << QStringList{" ", "#a"};
    // The first empty param gets a blank because what follows its separator starts with "#" again;
    // the second is followed by "z" and stays empty, as in the "empty middle" row.
    QTest::newRow("two empty before more") << QStringList{"", "", "z"} << " ####z" << QStringList{" ", "", "z"};
    // Nothing follows the last param, so its backslash has no separator to fuse with and no blank
    // is added.
    QTest::newRow("last ends in backslash") << QStringList{"a", "b\\"} << "a##b\\" << QStringList{"a", "b\\"};
    // The separator is taken from the left: of the three hashes in "x###a" the first two split,
    // and the third stays with "a".
    QTest::newRow("starts with hash") << QStringList{"x", "#a"} << "x###a" << QStringList{"x", "#a"};
}

void TestHistoryCache::storedParams()
{
    QFETCH(QStringList, params);
    QFETCH(QString, stored);
    QFETCH(QStringList, readBack);
    QCOMPARE(HistoryEntry::joinParams(params), stored);
    // Compared with readBack and not with params: joining may add escapes and blanks, and
    // splitting leaves both in place.
    QCOMPARE(HistoryEntry::splitParams(stored), readBack);

    // What the cache reads from such a row.
    addRow(1, "20240510101010", 1, stored);
    // The row has to be stored before this first read, since the answer is held afterwards. Type 1
    // puts it in the part that getHistory() returns.
    const QList<HistoryEntry> loaded = cache()->getHistory(1);
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().params, readBack);
}

void TestHistoryCache::storedParamsKeepTheirPlaces()
{
    // Every text of up to three characters from "a", "#" and a backslash,
    // in every place of three params: each reads back in its own place, as
    // itself once the escapes are undone and the added blanks trimmed.
    QStringList texts{QString()};
    // Each pass appends the three characters to the texts of the length before. The ranges are 0
    // to 1, 1 to 4 and 4 to 13, which adds 3, 9 and 27 texts; with the empty one that makes 40,
    // and 64000 triples below.
    for (int length = 1, from = 0; length <= 3; ++length) {
        // The end is fixed before the inner loop, because that loop appends to the same list and
        // would otherwise run into its own results.
        const int to = texts.size();
        for (int i = from; i < to; ++i) {
            for (QChar c : {QChar('a'), QChar('#'), QChar('\\')})
                texts << texts.at(i) + c;
        }
        from = to;
    }
    // Applied to both sides of the comparison, since a generated text can itself be a backslash
    // and two hashes and must then equal its own unescaped form.
    const auto plain = [](QString text) { return text.replace(QStringLiteral("\\##"), QStringLiteral("##")); };
    for (const QString& first : qAsConst(texts)) {
        for (const QString& second : qAsConst(texts)) {
            for (const QString& third : qAsConst(texts)) {
                const QStringList params{first, second, third};
                const QStringList readBack = HistoryEntry::splitParams(HistoryEntry::joinParams(params));
                // The size is compared first: a lost or extra separator shows up here, and the
                // loop below may then index both lists with the same i.
                bool same = readBack.size() == params.size();
                // Only the text read back is trimmed. The generated texts hold no blanks, so any
                // blank found there was added by joinParams().
                for (int i = 0; same && i < params.size(); ++i)
                    same = plain(readBack.at(i).trimmed()) == plain(params.at(i));
                if (!same)
                    QFAIL(qPrintable(params.join(" | ") + " read back as " + readBack.join(" | ")));
            }
        }
    }
}

void TestHistoryCache::entryGoesToItsPart_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("check");
    for (int type : {11, 14, 15, 16})
        QTest::addRow("type %d", type) << type << true;
    // 10, 12 and 17 lie right beside the check types, so treating everything from 11 to 16 as a
    // check entry would fail here.
    for (int type : {1, 8, 10, 12, 17})
        QTest::addRow("type %d", type) << type << false;
}

void TestHistoryCache::entryGoesToItsPart()
{
    QFETCH(int, type);
    QFETCH(bool, check);
    cache()->addEntry(5, entry(type, "20240510101010", {}));
    // Both getters are asked, so an entry that landed in both parts fails just as one that landed
    // in the wrong part.
    QCOMPARE(cache()->getHistory(5).size(), check ? 0 : 1);
    QCOMPARE(cache()->getCheckHistory(5).size(), check ? 1 : 0);
}

void TestHistoryCache::partsAreReadApart()
{
    addRow(7, "20240501000001", 1, "1");
    addRow(7, "20240501000002", 11, "0##1##2");
    addRow(7, "20240501000003", 14, "Заключение");
    // The row of document 8 must not turn up in the answers for 7, although it has the same type
    // as the first row.
    addRow(8, "20240501000004", 1, "1");
    QCOMPARE(types(cache()->getHistory(7)), QStringList{"1"});
    QStringList checkTypes;
    for (const HistoryItem& item : cache()->getCheckHistory(7))
        checkTypes << QString::number(item.type);
    QCOMPARE(checkTypes, (QStringList{"14", "11"}));
}

void TestHistoryCache::newEntryAfterStoredRows()
{
    addRow(7, "20240501000001", 1, "1");
    addRow(7, "20240501000002", 3, "");
    // The part has not been read yet, so adding first loads the two stored rows and then puts the
    // new entry in front of them. Without that load the list would hold one entry.
    cache()->addEntry(7, entry(1, "20240510101010", {"2"}));
    const QList<HistoryEntry> listed = cache()->getHistory(7);
    // Last added first: the new entry, then the rows in reverse query order.
    QCOMPARE(listed.size(), 3);
    QCOMPARE(listed.at(0).date, QStringLiteral("20240510101010"));
    QCOMPARE(listed.at(0).params, QStringList{"2"});
    QCOMPARE(listed.at(1).date, QStringLiteral("20240501000002"));
    // An empty params column reads back as no params at all, not as one empty param.
    QVERIFY(listed.at(1).params.isEmpty());
    QCOMPARE(listed.at(2).date, QStringLiteral("20240501000001"));
    QCOMPARE(listed.at(2).user_id, qint64(3));
}

void TestHistoryCache::skipLoadReadsNothing()
{
    addRow(7, "20240501000001", 1, "1");
    // With the last argument true the part counts as held without a read, so the stored row stays
    // unseen in the later getHistory() too.
    cache()->addEntry(7, entry(1, "20240510101010", {"2"}), true);
    const QList<HistoryEntry> listed = cache()->getHistory(7);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().date, QStringLiteral("20240510101010"));
}

void TestHistoryCache::documentWithoutRowsIsReadOnce()
{
    QVERIFY(cache()->getHistory(9).isEmpty());
    addRow(9, "20240501000001", 1, "1");
    // The empty answer is held like any other, so the row added in between does not show.
    QVERIFY(cache()->getHistory(9).isEmpty());
    // Once purged, the next use reads again.
    m_fixture.clock().advance(8);
    cache()->clearOldData();
    QCOMPARE(cache()->getHistory(9).size(), 1);
}

// The sources of a copy are read at once, in the order a read of one gives;
// a held document answers from the cache, and every one read is held.
void TestHistoryCache::historiesOfManyDocuments()
{
    addRow(7, "20240501000001", 1, "1");
    addRow(7, "20240501000002", 3, "");
    addRow(7, "20240501000003", 11, "0##1##2");
    addRow(8, "20240501000004", 1, "1");
    // Loads the stored row of document 8 and adds type 2 in front, so the call below finds 8 held
    // and must return both entries, including the one that is not in the database.
    cache()->addEntry(8, entry(2, "20240510101010", {"held"}));
    const QHash<qint64, QList<HistoryEntry>> histories = cache()->getHistories({7, 8, 9});
    QCOMPARE(types(histories.value(7)), (QStringList{"3", "1"}));
    QCOMPARE(types(histories.value(8)), (QStringList{"2", "1"}));
    // A document without rows still gets a key with an empty list. value() alone could not show
    // this, as it returns an empty list for a missing key as well.
    QVERIFY(histories.contains(9));
    QVERIFY(histories.value(9).isEmpty());

    // These rows come after the read. If 7 or 9 had not been kept by getHistories(), the next
    // calls would go to the database and return them.
    addRow(7, "20240501000005", 1, "2");
    addRow(9, "20240501000006", 1, "1");
    QCOMPARE(types(cache()->getHistory(7)), (QStringList{"3", "1"}));
    QVERIFY(cache()->getHistory(9).isEmpty());
}

void TestHistoryCache::loadOnAnotherThread()
{
    // A file-server connection thread reads with a connection of its own.
    addRow(7, "20240501000001", 2, "1");
    QList<HistoryEntry> listed;
    // QThread::create() leaves the thread object to the caller, hence the unique_ptr. The lambda
    // writes to a local of this function, which is read only after wait() has reported the end of
    // the thread.
    std::unique_ptr<QThread> thread(QThread::create([&listed] { listed = cache()->getHistory(7); }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QCOMPARE(types(listed), QStringList{"2"});
}

void TestHistoryCache::lastCheckEntry_data()
{
    QTest::addColumn<QList<HistoryEntry>>("entries");
    QTest::addColumn<qint64>("status");

    // Params of type 11 come in triples of a code and two values. Code 0 is the status, and the
    // answer is the value right after it: {1,5,6} is passed over and {0,2,3} gives 2.
    QTest::newRow("second triple") << QList<HistoryEntry>{entry(11, "20240501000001", {"1", "5", "6", "0", "2", "3"})}
                                   << qint64(2);
    QTest::newRow("no status triple") << QList<HistoryEntry>{entry(11, "20240501000001", {"1", "5", "6", "3", "2", "3"})}
                                      << qint64(0);
    // The triple may be cut short: the answer needs just the code and the first value, so {0,9}
    // still gives 9. With the code alone, as in the next row, the answer is 0.
    QTest::newRow("old value only") << QList<HistoryEntry>{entry(11, "20240501000001", {"0", "9"})} << qint64(9);
    QTest::newRow("code without value") << QList<HistoryEntry>{entry(11, "20240501000001", {"5", "1", "2", "0"})}
                                        << qint64(0);
    // The newest entry with a status change counts, whatever the order of
    // adding; other types and short entries are passed over.
    QTest::newRow("newest wins") << QList<HistoryEntry>{entry(11, "20240503000000", {"0", "30", "31"}),
                                                        entry(11, "20240501000000", {"0", "10", "11"}),
                                                        entry(11, "20240502000000", {"0", "20", "21"})}
                                 << qint64(30);
    // Going back from the newest, {0} is too short, type 14 is another type and {3,7,8} has no
    // status, so the oldest entry decides with 10.
    QTest::newRow("newer without status") << QList<HistoryEntry>{entry(11, "20240501000000", {"0", "10", "11"}),
                                                                 entry(11, "20240502000000", {"3", "7", "8"}),
                                                                 entry(14, "20240503000000", {"0", "1"}),
                                                                 entry(11, "20240504000000", {"0"})}
                                          << qint64(10);
}

void TestHistoryCache::lastCheckEntry()
{
    QFETCH(QList<HistoryEntry>, entries);
    QFETCH(qint64, status);
    for (const HistoryEntry& e : entries)
        cache()->addEntry(4, e);
    QCOMPARE(cache()->getLastCheckEntry(4), status);
}

void TestHistoryCache::checkHistoryMap_data()
{
    QTest::addColumn<QList<HistoryEntry>>("entries");
    QTest::addColumn<QList<qint64>>("ids");

    // Code 3 marks the checkers, and both values of such a triple are collected. Zero stands for
    // no user and is not an id to return.
    QTest::newRow("zero left out") << QList<HistoryEntry>{entry(11, "20240501000001", {"3", "7", "0"})}
                                   << QList<qint64>{7};
    // Unlike getLastCheckEntry(), a triple without its third member is ignored as a whole, so even
    // the 7 is not returned.
    QTest::newRow("incomplete triple") << QList<HistoryEntry>{entry(11, "20240501000001", {"3", "7"})}
                                       << QList<qint64>{};
    QTest::newRow("checker triples only")
        << QList<HistoryEntry>{entry(11, "20240501000001", {"4", "5", "6", "3", "7", "8", "0", "9", "10"})}
        << QList<qint64>{7, 8};
    // 8 is in both entries of type 11 but is returned once. The entry of type 16 is in the same
    // part of the history, yet its 1 and 2 are not collected.
    QTest::newRow("each once") << QList<HistoryEntry>{entry(11, "20240501000001", {"3", "7", "8"}),
                                                      entry(11, "20240502000001", {"3", "8", "9"}),
                                                      entry(16, "20240503000001", {"3", "1", "2"})}
                               << QList<qint64>{7, 8, 9};
}

void TestHistoryCache::checkHistoryMap()
{
    QFETCH(QList<HistoryEntry>, entries);
    QFETCH(QList<qint64>, ids);
    for (const HistoryEntry& e : entries)
        cache()->addEntry(4, e);
    QCOMPARE(sorted(cache()->getCheckHistoryMap(4)), ids);
}

void TestHistoryCache::historyTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QStringList>("rendered");

    // The form of a user with details is the name, then login and profession in brackets. A user
    // without them, as Petrov below, is shown by login alone.
    const QString ivanov = QStringLiteral("Иванов (Ivanov,инженер)");
    const QString petrov = QStringLiteral("Petrov");
    // Type 9 comes in triples with a user id first. The ids -1 and 0 have fixed texts, and the 7
    // in the middle of the second triple stays a number although a user 7 exists.
    QTest::newRow("permissions") << 9 << QStringList{"-1", "1", "3", "0", "7", "1"}
                                 << QStringList{"Все", "1", "3", "Автор", "7", "1"};
    QTest::newRow("permissions of a user") << 9 << QStringList{"3", "-1", "3"} << QStringList{ivanov, "-1", "3"};
    // In type 8 the code 4 marks the responsible user, so both values after it become names; the
    // triple with code 0 is left alone.
    QTest::newRow("responsible in an edit") << 8 << QStringList{"4", "3", "7", "0", "a", "b"}
                                            << QStringList{"4", ivanov, petrov, "0", "a", "b"};
    // A name for a position past the end is appended.
    QTest::newRow("short edit triple") << 8 << QStringList{"4", "3"} << QStringList{"4", ivanov, ""};
    // Subscription changes come in fours; the last member of each group is a
    // mask, not a user.
    QTest::newRow("subscriptions") << 17 << QStringList{"3", "1", "3", "5", "-1", "-1", "1", "32767"}
                                   << QStringList{ivanov, "1", "3", "5", "Все", "-1", "1", "32767"};
    QTest::newRow("other types as they are") << 1 << QStringList{"3", "4", "7"} << QStringList{"3", "4", "7"};
}

void TestHistoryCache::historyTexts()
{
    QFETCH(int, type);
    QFETCH(QStringList, params);
    QFETCH(QStringList, rendered);
    using StorageUserRows::addEntry;
    QVERIFY(addEntry(m_fixture.db(), 3, 2, StorageUserRows::User, "Ivanov",
                     {{"fio", "Иванов"}, {"profession", "инженер"}}));
    QVERIFY(addEntry(m_fixture.db(), 7, 2, StorageUserRows::User, "Petrov"));
    // Done after both rows are stored, so that the users are there for the cache to find when the
    // ids are turned into names.
    QVERIFY(UsersCache::instance()->init(m_fixture.db().db()));

    cache()->addEntry(4, entry(type, "20240501000001", params, 7));
    const QList<HistoryItem> items = cache()->getHistoryTexts(4);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().params, rendered);
    QCOMPARE(items.first().type, type);
    QCOMPARE(items.first().author.login, QStringLiteral("Petrov"));
    // The cached entry keeps its ids.
    QCOMPARE(cache()->getHistory(4).first().params, params);
}

void TestHistoryCache::checkHistoryNamesCheckerAndResponsible()
{
    QVERIFY(StorageUserRows::addEntry(m_fixture.db(), 7, 2, StorageUserRows::User, "Petrov"));
    QVERIFY(UsersCache::instance()->init(m_fixture.db().db()));
    // Three triples: {3,7,0} and {4,0,7} get names, with a zero id turned into an empty text,
    // while {0,7,8} keeps its 7 because code 0 holds no users. Author 99 has no user row.
    cache()->addEntry(4, entry(11, "20240501000001", {"3", "7", "0", "4", "0", "7", "0", "7", "8"}, 99));
    // Starts with 3 and 7 like a checker triple but is of type 14, so its params must come back
    // unchanged.
    cache()->addEntry(4, entry(14, "20240501000002", {"3", "7", "7"}));
    const QList<HistoryItem> items = cache()->getCheckHistory(4);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).params, (QStringList{"3", "7", "7"}));
    QCOMPARE(items.at(1).params, (QStringList{"3", "Petrov", "", "4", "", "Petrov", "0", "7", "8"}));
    // An author the users cache does not hold gets the empty record.
    QCOMPARE(items.at(1).author.id, qint64(0));
    QVERIFY(items.at(1).author.login.isEmpty());
}

void TestHistoryCache::answersAreNewestFirst()
{
    // The stored rows and the added entries interleave by date, so neither the order of adding nor
    // stored before added gives the expected answer by chance.
    addRow(4, "20240502000000", 1, "1");
    addRow(4, "20240504000000", 1, "2");
    cache()->addEntry(4, entry(1, "20240501000000", {"3"}));
    cache()->addEntry(4, entry(1, "20240503000000", {"4"}));
    QCOMPARE(dates(cache()->getHistoryTexts(4)),
             (QStringList{"20240504000000", "20240503000000", "20240502000000", "20240501000000"}));
    // The plain list keeps the order of adding.
    QCOMPARE(cache()->getHistory(4).first().date, QStringLiteral("20240503000000"));
}

void TestHistoryCache::purgeDropsEachPartOnItsOwn_data()
{
    // The age is counted from the last use of the part: seven days is the last age that is kept,
    // eight the first that is dropped.
    QTest::addColumn<int>("generalAge");
    QTest::addColumn<bool>("generalKept");
    QTest::newRow("used 7 days ago") << 7 << true;
    QTest::newRow("used 8 days ago") << 8 << false;
}

void TestHistoryCache::purgeDropsEachPartOnItsOwn()
{
    QFETCH(int, generalAge);
    QFETCH(bool, generalKept);
    // Worked out before the clock moves. With an age of 8 the general part is used on day 0, the
    // check part on day 7, and the purge runs on day 8: the first is dropped and the second, one
    // day old, stays.
    const QDate purgeDay = m_fixture.clock().day().addDays(generalAge);
    // Added without a load and never stored, so the entry exists only in the cache and a dropped
    // part reads back as empty.
    cache()->addEntry(4, entry(1, "20240501000000", {"1"}), true);
    m_fixture.clock().setDay(purgeDay.addDays(-1));
    cache()->addEntry(4, entry(11, "20240501000000", {"0", "1", "2"}), true);
    m_fixture.clock().setDay(purgeDay);
    cache()->clearOldData();
    // A dropped part is read again: the database has no rows for it.
    QCOMPARE(cache()->getHistory(4).size(), generalKept ? 1 : 0);
    QCOMPARE(cache()->getCheckHistory(4).size(), 1);
}

void TestHistoryCache::removeDocumentDropsBothParts()
{
    cache()->addEntry(4, entry(1, "20240501000000", {"1"}), true);
    cache()->addEntry(4, entry(11, "20240501000000", {"0", "1", "2"}), true);
    addRow(4, "20240502000000", 1, "7");
    // Only the cache lets go of the document. The stored row with "7" is still there and is what
    // the next read returns, in place of the two entries that were never stored.
    cache()->removeDocument(4);
    QCOMPARE(types(cache()->getHistory(4)), QStringList{"1"});
    QCOMPARE(cache()->getHistory(4).first().params, QStringList{"7"});
    QVERIFY(cache()->getCheckHistory(4).isEmpty());
}

void TestHistoryCache::withoutDatabase()
{
    m_fixture.file().remove();
    LogCapture capture;
    // A read without a database gives an empty list and logs one error, and the part then counts
    // as used like after a normal read.
    QVERIFY(cache()->getHistory(4).isEmpty());
    QCOMPARE(capture.errorCount(QStringLiteral("db is null")), 1);
    // Entries added since are served; the use day keeps the document from
    // being read when the file is back.
    cache()->addEntry(4, entry(1, "20240501000000", {"1"}));
    QVERIFY(m_fixture.file().renew());
    addRow(4, "20240502000000", 1, "7");
    QCOMPARE(types(cache()->getHistory(4)), QStringList{"1"});
    // The entry and the stored row have the same type, so the params tell them apart: "1" comes
    // from the cache, "7" would mean that the table was read.
    QCOMPARE(cache()->getHistory(4).first().params, QStringList{"1"});
}

// Runs on a QCoreApplication with an event loop but without a display, which is enough for the
// cache, the database and the thread.
QTEST_GUILESS_MAIN(TestHistoryCache)
#include "tst_historycache.moc"
