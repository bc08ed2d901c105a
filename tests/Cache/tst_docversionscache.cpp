// The document versions cache on a storage database made by our schema: the
// lazy read of versions and agreement results, the numbering of new
// versions, the changes, the author-joined list and the daily purge.
#include "Cache/docversionscache.h"
#include "Cache/userscache.h"
#include "records/docinfo.h"

#include "lazycachefixture.h"
#include "logcapture.h"
#include "storageuserrows.h"

#include <QtTest>

namespace {

DocVersionsCache* cache()
{
    return DocVersionsCache::instance();
}

// Keeps the order of the list, so comparing the result checks the sorting of the versions as well
// as their numbers.
QList<int> numbers(const QList<DocVersionInfo>& versions)
{
    QList<int> result;
    for (const DocVersionInfo& v : versions)
        result << v.version;
    return result;
}

// Makes a version with only number, type and comment set. The comment is what tells it from a
// version read from the file.
DocVersionInfo version(int number, const QString& comment = QString())
{
    DocVersionInfo info;
    info.version = static_cast<qint16>(number);
    info.type = 1;
    info.comment = comment;
    return info;
}

// An approval row: the version it belongs to, its stage and result.
struct Stage
{
    int version;
    int stage;
    int resAgree;
    // Rows of type 26 carry the result of a stage. The "approver rows" case passes 25 to show that
    // other rows are ignored.
    int type = 26;
};

} // namespace

// QtTest keeps the values of a data column as QVariant, which needs the list type declared as a
// metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Stage>)

class TestDocVersionsCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void documentWithoutVersions();
    void getVersionHoldsTheDocument();
    void lastVersionNumbersOfManyDocuments();
    void versionsOfManyDocuments();
    void versionFromRow();
    void agreementResult_data();
    void agreementResult();
    void addVersionNumbers_data();
    void addVersionNumbers();
    void addVersionOfEstimate_data();
    void addVersionOfEstimate();
    void updateVersionReplacesOrAdds();
    void setVersionComment();
    void lastVersionParts();
    void versionsWithAuthors();
    void removeDocumentReadsAgain();
    void purge_data();
    void purge();
    void withoutDatabaseTriesAgain();

private:
    // Writes directly to the file, past the cache. Many tests rely on this: a row added after a
    // document is held stays unseen until the document is read again.
    void addRow(qint64 docId, int number, const QVariantMap& more = QVariantMap());
    void addStage(qint64 docId, const Stage& stage);

    // Ids such as 5 and 6 recur in several tests that expect nothing to be held at first. The call
    // passed here is what the fixture has for emptying the cache.
    LazyCacheFixture m_fixture{[] { cache()->clearOldData(); }};
};

void TestDocVersionsCache::initTestCase()
{
    QVERIFY(m_fixture.build());
}

void TestDocVersionsCache::init()
{
    QVERIFY(m_fixture.start());
}

void TestDocVersionsCache::cleanup()
{
    // QtTest calls cleanup() after a failed test function too, so the fixture is finished either
    // way.
    m_fixture.finish();
}

void TestDocVersionsCache::addRow(qint64 docId, int number, const QVariantMap& more)
{
    QVariantMap values{{"doc_id", docId}, {"version", number}, {"author", 3}, {"date", "20240501101010"}};
    // Values in more replace the defaults with the same key: {"author", 9} gives author 9 instead
    // of 3.
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        values.insert(it.key(), it.value());
    // A failed check leaves only this helper and the calling test goes on, but the test is still
    // marked as failed.
    QVERIFY(m_fixture.db().insertRow(QStringLiteral("doc_versions"), values));
}

void TestDocVersionsCache::addStage(qint64 docId, const Stage& stage)
{
    QVERIFY(m_fixture.db().insertRow(QStringLiteral("agreements"), {{"parent_id", docId},
                                                                  {"type", stage.type},
                                                                  {"version", stage.version},
                                                                  {"stage", stage.stage},
                                                                  {"res_agree", stage.resAgree}}));
}

void TestDocVersionsCache::documentWithoutVersions()
{
    // An empty answer from getVersions() is not remembered, unlike one from getVersion(), which
    // the next test shows.
    QVERIFY(cache()->getVersions(5).isEmpty());
    QCOMPARE(cache()->getLastVersionNumber(5), 0);
    // Nothing is held for a document without rows: the next request reads again.
    addRow(5, 1);
    QCOMPARE(cache()->getLastVersionNumber(5), 1);
}

void TestDocVersionsCache::getVersionHoldsTheDocument()
{
    const DocVersionInfo none = cache()->getVersion(5, 1);
    // Type -1, result -2 and version 0 together mark a version that does not exist.
    QCOMPARE(none.type, qint8(-1));
    QCOMPARE(none.res_agree, qint8(-2));
    QCOMPARE(none.version, qint16(0));
    // The lookup of a version made the document held, with no versions.
    addRow(5, 1);
    // The row is in the file now, but the document is already held as empty, so it is not read.
    QVERIFY(cache()->getVersions(5).isEmpty());
}

// A listing asks for many documents at once: a held document answers from
// the cache, the others with their numbers alone from the file, which are
// not kept, so a later read of their versions reads them whole.
void TestDocVersionsCache::lastVersionNumbersOfManyDocuments()
{
    addRow(6, 1);
    addRow(7, 2);
    addRow(6, 3);
    // The highest number counts, and a document without rows is still in the answer, with 0.
    QCOMPARE(cache()->getLastVersionNumbers({6, 7, 8}), (QHash<qint64, int>{{6, 3}, {7, 2}, {8, 0}}));
    // The request for a single document reads and keeps its versions, so from here on 7 is held
    // and 6 and 8 are not.
    QCOMPARE(cache()->getLastVersionNumber(7), 2);
    addRow(6, 4);
    addRow(7, 5);
    addRow(8, 1);
    // 7 still answers 2 although the file has 5 by now, while 6 and 8 show their new rows.
    QCOMPARE(cache()->getLastVersionNumbers({6, 7, 8}), (QHash<qint64, int>{{6, 4}, {7, 2}, {8, 1}}));
    // Versions 1, 3 and 4. Had the listing kept something for 6, the row added last would be
    // missing here.
    QCOMPARE(cache()->getVersions(6).size(), 3);
}

// The sources of a copy are read at once: a held document answers from the
// cache, the others from the file, and all of them are held from then on,
// those without rows too, so that nothing is read again per document.
void TestDocVersionsCache::versionsOfManyDocuments()
{
    addRow(6, 1);
    // This makes 6 held with version 1 from the file and version 2 that has no row. Getting both
    // back below shows that the answer came from the cache.
    cache()->updateVersion(version(2, "held only"), 6);
    addRow(7, 1);
    addRow(7, 2);
    addStage(7, {2, 1, 1});
    const QHash<qint64, QList<DocVersionInfo>> versions = cache()->getVersions(QList<qint64>{6, 7, 8});
    QCOMPARE(numbers(versions.value(6)), (QList<int>{1, 2}));
    QCOMPARE(numbers(versions.value(7)), (QList<int>{1, 2}));
    // Reading many documents at once must fetch the agreement results as well. The stored 1 is
    // answered as 2.
    QCOMPARE(versions.value(7).at(1).res_agree, qint8(2));
    // value() would give an empty list for a missing key too, so the key itself is checked first.
    QVERIFY(versions.contains(8));
    QVERIFY(versions.value(8).isEmpty());

    addRow(7, 3);
    addRow(8, 1);
    QCOMPARE(cache()->getLastVersionNumber(7), 2);
    QCOMPARE(cache()->getLastVersionNumber(8), 0);
    // A copy's versions are held as given, nothing read.
    addRow(9, 1);
    // Version 1 in the file does not appear below: the given list stands in place of what is
    // stored.
    cache()->setVersions(9, {version(4, "copied")});
    QCOMPARE(numbers(cache()->getVersions(9)), (QList<int>{4}));
}

void TestDocVersionsCache::versionFromRow()
{
    addRow(6, 2, {{"author", 9},
                  {"date", "20240315083005"},
                  {"comment", "правки"},
                  {"type", 2},
                  {"extension", "xml"},
                  {"sum", "150.5"},
                  {"rows", 40},
                  {"num_invest", "И-1"},
                  {"grounding", "ФЕР"},
                  {"name_estimate", "Кровля"},
                  {"num_estimate", "02-01"},
                  {"parent_vers", "1"}});
    // Inserted after version 2 but expected before it, so the list is sorted by number. The row of
    // document 7 must not slip in.
    addRow(6, 1);
    addRow(7, 1);
    const QList<DocVersionInfo> versions = cache()->getVersions(6);
    QCOMPARE(numbers(versions), (QList<int>{1, 2}));
    const DocVersionInfo& v = versions.at(1);
    QCOMPARE(v.author, qint64(9));
    // The date is stored as the text yyyyMMddhhmmss, so "20240315083005" is 15 March 2024,
    // 08:30:05.
    QCOMPARE(v.date, QDateTime(QDate(2024, 3, 15), QTime(8, 30, 5)));
    QCOMPARE(v.comment, QStringLiteral("правки"));
    QCOMPARE(v.type, qint8(2));
    QCOMPARE(v.extension, QStringLiteral("xml"));
    QCOMPARE(v.sum, QStringLiteral("150.5"));
    QCOMPARE(v.rows, qint16(40));
    QCOMPARE(v.num_invest, QStringLiteral("И-1"));
    QCOMPARE(v.grounding, QStringLiteral("ФЕР"));
    QCOMPARE(v.name_estimate, QStringLiteral("Кровля"));
    QCOMPARE(v.num_estimate, QStringLiteral("02-01"));
    QCOMPARE(v.parent_vers, QStringLiteral("1"));
    QCOMPARE(v.res_agree, qint8(-2));
    QCOMPARE(cache()->getVersion(6, 2).comment, QStringLiteral("правки"));
}

// Stages are written as {version, stage, result} and optionally the type. The result of version 2
// comes from its highest stage above 0 whose result is not -2, and a 1 is answered as 2. Without
// such a stage the result is -2.
void TestDocVersionsCache::agreementResult_data()
{
    QTest::addColumn<QList<Stage>>("stages");
    QTest::addColumn<int>("result");

    QTest::newRow("no approval rows") << QList<Stage>{} << -2;
    QTest::newRow("highest stage, 1 answers as 2") << QList<Stage>{{2, 1, 0}, {2, 2, 1}} << 2;
    QTest::newRow("2 stays 2") << QList<Stage>{{2, 1, 2}} << 2;
    // Stage 2 is higher but has no result yet, so the 3 of stage 1 stands.
    QTest::newRow("a -2 does not raise the stage") << QList<Stage>{{2, 1, 3}, {2, 2, -2}} << 3;
    QTest::newRow("stages 0 and below") << QList<Stage>{{2, 0, 1}, {2, -1, 5}} << -2;
    // Stage 2 comes first and still wins over the later row of stage 1: the number of the stage
    // decides, not the order of reading.
    QTest::newRow("order of rows") << QList<Stage>{{2, 2, 5}, {2, 1, 7}} << 5;
    QTest::newRow("other version") << QList<Stage>{{3, 3, 0}} << -2;
    QTest::newRow("approver rows") << QList<Stage>{{2, 3, 4, 25}} << -2;
}

void TestDocVersionsCache::agreementResult()
{
    QFETCH(QList<Stage>, stages);
    QFETCH(int, result);
    addRow(8, 1);
    addRow(8, 2);
    for (const Stage& stage : stages)
        addStage(8, stage);
    // A higher stage of another document. If documents were mixed up, its 0 would replace the
    // expected result.
    addStage(9, {2, 5, 0});
    QCOMPARE(int(cache()->getVersion(8, 2).res_agree), result);
    // Version 1 never gets a stage of its own, so the results of version 2 must not spill over to
    // it.
    QCOMPARE(int(cache()->getVersion(8, 1).res_agree), -2);
}

// A given number of 0 or below asks for the next one, which is the highest plus one. Gaps are not
// filled: 1, 2, 5 gives 6 and not 3. A message file gets its number as well, but no version is
// held for it.
void TestDocVersionsCache::addVersionNumbers_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QList<int>>("held");

    QTest::newRow("first") << QList<int>{} << 0 << 1 << 1 << QList<int>{1};
    QTest::newRow("after the highest") << QList<int>{1, 2, 5} << 0 << 1 << 6 << QList<int>{1, 2, 5, 6};
    QTest::newRow("negative") << QList<int>{1} << -1 << 1 << 2 << QList<int>{1, 2};
    QTest::newRow("given number replaces") << QList<int>{1, 2, 3} << 3 << 1 << 3 << QList<int>{1, 2, 3};
    QTest::newRow("message file") << QList<int>{1} << 0 << 19 << 2 << QList<int>{1};
}

void TestDocVersionsCache::addVersionNumbers()
{
    QFETCH(QList<int>, stored);
    QFETCH(int, given);
    QFETCH(int, kind);
    QFETCH(int, number);
    QFETCH(QList<int>, held);
    for (int n : stored)
        addRow(10, n, {{"comment", "stored"}});
    ExpandedDocInfo rec;
    rec.id = 10;
    rec.type = static_cast<qint8>(kind);
    rec.version = given;
    rec.author = 4;
    rec.version_date = QStringLiteral("20240510120000");
    rec.comment = QStringLiteral("new");
    rec.extension = QStringLiteral("pdf");
    rec.doc_sum = QStringLiteral("12");
    rec.rows = 3;
    cache()->addVersion(rec);
    // The number chosen is written back into the record passed in, where the caller finds it.
    QCOMPARE(rec.version, number);
    QCOMPARE(numbers(cache()->getVersions(10)), held);
    // No version was added in this case, so there are no fields to compare.
    if (kind == DocInfo::MessageFile)
        return;
    const DocVersionInfo added = cache()->getVersion(10, number);
    QCOMPARE(added.comment, QStringLiteral("new"));
    QCOMPARE(added.author, qint64(4));
    QCOMPARE(added.date, QDateTime(QDate(2024, 5, 10), QTime(12, 0)));
    QCOMPARE(added.type, qint8(kind));
    QCOMPARE(added.extension, QStringLiteral("pdf"));
    QCOMPARE(added.sum, QStringLiteral("12"));
    QCOMPARE(added.rows, qint16(3));
    QCOMPARE(added.res_agree, qint8(-2));
    // This record has no statement, so the parts taken from one stay empty.
    QVERIFY(added.num_estimate.isEmpty());
}

// The type of the statement row picks which of its three numbers is used: 1 the project, 2 the
// normative, 3 the contract one. Type 4 gives no number, but the other fields are still taken. For
// a document that is not an estimate the statement is ignored altogether.
void TestDocVersionsCache::addVersionOfEstimate_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("rowType");
    QTest::addColumn<QString>("numEstimate");
    QTest::addColumn<bool>("withRow");

    QTest::newRow("project") << 2 << 1 << "П-1" << true;
    QTest::newRow("normative") << 2 << 2 << "Н-1" << true;
    QTest::newRow("contract") << 2 << 3 << "Д-1" << true;
    QTest::newRow("text row") << 2 << 4 << "" << true;
    QTest::newRow("not an estimate") << 1 << 1 << "" << false;
}

void TestDocVersionsCache::addVersionOfEstimate()
{
    QFETCH(int, kind);
    QFETCH(int, rowType);
    QFETCH(QString, numEstimate);
    QFETCH(bool, withRow);
    ExpandedDocInfo rec;
    rec.id = 11;
    rec.type = static_cast<qint8>(kind);
    rec.cumul_statement_connect_vers = 4;
    rec.cumul_statement = QSharedPointer<CumulStatementInfo>::create();
    rec.cumul_statement->type = static_cast<qint8>(rowType);
    rec.cumul_statement->name_invest = QStringLiteral("Инвест");
    rec.cumul_statement->grounding = QStringLiteral("ФЕР");
    rec.cumul_statement->name_works = QStringLiteral("Работы");
    // All three numbers are filled in each case, so taking the wrong one shows in the result.
    rec.cumul_statement->project_estimate_number = QStringLiteral("П-1");
    rec.cumul_statement->norm_est_number = QStringLiteral("Н-1");
    rec.cumul_statement->contr_est_number = QStringLiteral("Д-1");
    cache()->addVersion(rec);
    // Document 11 has no rows, so its first version gets the number 1.
    const DocVersionInfo added = cache()->getVersion(11, 1);
    QCOMPARE(added.num_estimate, numEstimate);
    QCOMPARE(added.num_invest, withRow ? QStringLiteral("Инвест") : QString());
    QCOMPARE(added.grounding, withRow ? QStringLiteral("ФЕР") : QString());
    QCOMPARE(added.name_estimate, withRow ? QStringLiteral("Работы") : QString());
    // The connected version 4 of the statement is kept as text.
    QCOMPARE(added.parent_vers, withRow ? QStringLiteral("4") : QString());
}

// The number decides: 1 is held already and is replaced, 3 is new and is added, and the gap at 2
// stays.
void TestDocVersionsCache::updateVersionReplacesOrAdds()
{
    addRow(12, 1, {{"comment", "old"}});
    cache()->updateVersion(version(1, "replaced"), 12);
    cache()->updateVersion(version(3, "added"), 12);
    const QList<DocVersionInfo> versions = cache()->getVersions(12);
    QCOMPARE(numbers(versions), (QList<int>{1, 3}));
    QCOMPARE(versions.at(0).comment, QStringLiteral("replaced"));
    QCOMPARE(versions.at(1).comment, QStringLiteral("added"));
}

void TestDocVersionsCache::setVersionComment()
{
    addRow(12, 1, {{"comment", "old"}, {"extension", "doc"}});
    // The number 7 and the extension set below are there to be ignored. The version is found by
    // the argument, and only its comment changes.
    DocVersionInfo change = version(7, "new comment");
    change.extension = QStringLiteral("pdf");
    cache()->setVersionComment(12, 1, change);
    // There is no version 2. The call must not create one.
    cache()->setVersionComment(12, 2, change);
    const QList<DocVersionInfo> versions = cache()->getVersions(12);
    QCOMPARE(numbers(versions), QList<int>{1});
    QCOMPARE(versions.first().comment, QStringLiteral("new comment"));
    QCOMPARE(versions.first().extension, QStringLiteral("doc"));
}

void TestDocVersionsCache::lastVersionParts()
{
    QVERIFY(!cache()->lastVersionHasGrounding(13));
    QCOMPARE(cache()->getLastEstimateNumberAndGrounding(13), qMakePair(QString(), QString()));
    addRow(14, 1, {{"grounding", "ФЕР"}, {"num_estimate", "01"}});
    // The last version alone counts: version 1 has a grounding, but it does not stand in for the
    // one missing here.
    addRow(14, 2, {{"num_estimate", "02"}});
    QVERIFY(!cache()->lastVersionHasGrounding(14));
    QCOMPARE(cache()->getLastEstimateNumberAndGrounding(14), qMakePair(QStringLiteral("02"), QString()));
    addRow(15, 1, {{"grounding", "ГЭСН"}, {"num_estimate", "03"}});
    QVERIFY(cache()->lastVersionHasGrounding(15));
    QCOMPARE(cache()->getLastEstimateNumberAndGrounding(15), qMakePair(QStringLiteral("03"), QStringLiteral("ГЭСН")));
}

void TestDocVersionsCache::versionsWithAuthors()
{
    QVERIFY(StorageUserRows::addEntry(m_fixture.db(), 3, 2, StorageUserRows::User, "Ivanov", {{"fio", "Иванов"}}));
    // The authors are joined from UsersCache, so it has to be filled after the user row is written
    // and before the list is requested.
    QVERIFY(UsersCache::instance()->init(m_fixture.db().db()));
    addRow(16, 1);
    addRow(16, 3, {{"author", 99}});
    addRow(16, 2);
    // This list runs from the newest version to the oldest, the reverse of getVersions(). The rows
    // go in as 1, 3, 2, so neither order can come from the file by chance.
    const QList<DocVersionAuthorInfo> versions = cache()->getVersionsWithAuthors(16);
    QCOMPARE(versions.size(), 3);
    QCOMPARE(int(versions.at(0).version), 3);
    QCOMPARE(int(versions.at(1).version), 2);
    QCOMPARE(int(versions.at(2).version), 1);
    QCOMPARE(versions.at(1).author_info.fio, QStringLiteral("Иванов"));
    QCOMPARE(versions.at(1).author, qint64(3));
    // No user has the id 99. The version stays in the list with its author id, and only the joined
    // user data is empty.
    QCOMPARE(versions.at(0).author, qint64(99));
    QCOMPARE(versions.at(0).author_info.id, qint64(0));
    QVERIFY(versions.at(0).author_info.login.isEmpty());
}

void TestDocVersionsCache::removeDocumentReadsAgain()
{
    addRow(17, 1);
    // This read makes the document held, so the stage and the version added next are not seen
    // until it is removed.
    QCOMPARE(int(cache()->getVersion(17, 1).res_agree), -2);
    addStage(17, {1, 1, 3});
    addRow(17, 2);
    QCOMPARE(numbers(cache()->getVersions(17)), QList<int>{1});
    // Only the cache forgets the document. Its rows stay in the file, and the next request reads
    // them again with the new result.
    cache()->removeDocument(17);
    QCOMPARE(numbers(cache()->getVersions(17)), (QList<int>{1, 2}));
    QCOMPARE(int(cache()->getVersion(17, 1).res_agree), 3);
}

// The two sides of the limit: seven days without use are still kept, eight are not.
void TestDocVersionsCache::purge_data()
{
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("kept");
    QTest::newRow("used 7 days ago") << 7 << true;
    QTest::newRow("used 8 days ago") << 8 << false;
}

void TestDocVersionsCache::purge()
{
    QFETCH(int, age);
    QFETCH(bool, kept);
    addRow(18, 1);
    QCOMPARE(cache()->getLastVersionNumber(18), 1);
    // Tells the two outcomes apart: an answer of 1 comes from the held copy, 2 from a fresh read.
    addRow(18, 2);
    m_fixture.clock().advance(age);
    cache()->clearOldData();
    QCOMPARE(cache()->getLastVersionNumber(18), kept ? 1 : 2);
}

void TestDocVersionsCache::withoutDatabaseTriesAgain()
{
    m_fixture.file().remove();
    {
        LogCapture capture;
        // The request must end with an empty list and one logged error. It must not leave 19 held
        // as a document without versions, or the row added later would never be seen.
        QVERIFY(cache()->getVersions(19).isEmpty());
        QCOMPARE(capture.errorCount(QStringLiteral("db is null")), 1);
    }
    QVERIFY(m_fixture.file().renew());
    addRow(19, 1);
    QCOMPARE(numbers(cache()->getVersions(19)), QList<int>{1});
}

QTEST_GUILESS_MAIN(TestDocVersionsCache)
#include "tst_docversionscache.moc"
