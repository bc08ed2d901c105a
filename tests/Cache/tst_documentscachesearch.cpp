// The selections of the documents cache that are no folder listings: the
// waiting scopes of the document search, the documents of the daily check
// letters under every combination of check_settings and blockingMode, and
// the tender offers of the last day.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "records/winnerestimateinfo.h"
#include "serversettings.h"

#include "logcapture.h"
#include "recordids.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QtTest>

#include <algorithm>

using namespace StorageDocRows;

namespace {

const qint64 Responsible = 21;
const qint64 Checker = 22;
const qint64 Stranger = 99;

// Statuses: 1 the general schema's start, then by who must act.
const int StartStatus = 1;
const int CheckerActs = 2;
const int ResponsibleActs = 3;
const int AnybodyActs = 4;
const int NobodyActs = 5;
// A status row may carry id 0, the status of a document never sent anywhere.
const int ZeroStatus = 0;

const QDate Today(2024, 6, 1);

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class TestDocumentsCacheSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void findDocs_data();
    void findDocs();
    void checkNotification_data();
    void checkNotification();
    void tenderOffers();

private:
    StorageDbFile m_file;
};

// Documents in statuses (responsible 21, checker 22), dated against Today:
//   10 folder, 11 document: checker's status, overdue
//   12 document, 20 folder: responsible's status, overdue
//   13 anybody's status, 14 nobody's status, both overdue
//   15 checker's status, due today; 16 start status; 17 status and deadline
//   on one day; 18 bare folder in the checker's status; 19 status 0
// The offers tree 50... sits in the start status, out of the others' way.
void TestDocumentsCacheSearch::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(db.exec("BEGIN"));
    const QString status("INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                         "VALUES (%1, 's%1', %2, %3, 1, 0)");
    QVERIFY(db.execAll({"DELETE FROM statuses", status.arg(StartStatus).arg(0).arg(8),
                        status.arg(CheckerActs).arg(2).arg(0), status.arg(ResponsibleActs).arg(1).arg(0),
                        status.arg(AnybodyActs).arg(3).arg(0), status.arg(NobodyActs).arg(0).arg(0),
                        status.arg(ZeroStatus).arg(3).arg(0)}));

    auto checked = [&db](qint64 id, int type, int statusId, const QString& finish, const QString& start = "20240101") {
        return addDocument(db, id, -1, type, QString("d%1").arg(id),
                           {{"status", statusId}, {"responsible_id", Responsible}, {"checker_id", Checker},
                            {"status_date", start}, {"status_date_finish", finish}});
    };
    QVERIFY(checked(10, Folder, CheckerActs, "20240110"));
    QVERIFY(checked(11, Document, CheckerActs, "20240110"));
    QVERIFY(checked(12, Document, ResponsibleActs, "20240110"));
    QVERIFY(checked(13, Document, AnybodyActs, "20240110"));
    QVERIFY(checked(14, Document, NobodyActs, "20240110"));
    QVERIFY(checked(15, Document, CheckerActs, "20240601"));
    QVERIFY(checked(16, Document, StartStatus, "20240110"));
    QVERIFY(checked(17, Document, CheckerActs, "20240110", "20240110"));
    QVERIFY(checked(18, BareFolder, CheckerActs, "20240110"));
    QVERIFY(checked(19, Document, ZeroStatus, "20240110", "20240110"));
    QVERIFY(checked(20, Folder, ResponsibleActs, "20240110"));

    // Conclusion 30 waits for the responsible user, the checker agreed, user
    // 23 refused; 31 has no delivery row and is not cached.
    QVERIFY(addDocument(db, 30, 11, Conclusion, "c30", {{"status", StartStatus}}));
    QVERIFY(addDocument(db, 31, 11, Conclusion, "c31", {{"status", StartStatus}}));
    const QString answer("INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) "
                         "VALUES (%1, %2, %3, '', '20240301')");
    QVERIFY(db.execAll({"INSERT INTO doc_delivery VALUES (30, '')", answer.arg(30).arg(Responsible).arg(0),
                        answer.arg(30).arg(Checker).arg(1), answer.arg(30).arg(23).arg(2),
                        answer.arg(31).arg(Responsible).arg(0)}));

    // Offers since 2024-06-01 12:00: 53 and 55 under a lot's offers folder;
    // 54 a second too early; 56 a folder; 59 under offers of no lot; 64 under
    // a folder whose chain breaks.
    const QList<std::tuple<qint64, qint64, int, QString, QString, QString>> offers{
        {50, -1, Folder, "Тендеры", "", "20240601120000"},
        {51, 50, Folder, "Лот №5", "", "20240601120000"},
        {52, 51, Folder, "ОФЕРТА ПОТЕНЦИАЛЬНОГО ПОБЕДИТЕЛЯ", "", "20240601120000"},
        {53, 52, Estimate, "Смета победителя", "5000000.01", "20240601120000"},
        {54, 52, Estimate, "Ранняя", "9000000", "20240601115959"},
        {55, 52, Document, "Пояснение", "5000000", "20240602080000"},
        {56, 52, Folder, "Подпапка", "9000000", "20240602080000"},
        {57, -1, Folder, "Прочее", "", "20240601120000"},
        {58, 57, Folder, "Оферта потенциального победителя", "", "20240601120000"},
        {59, 58, Estimate, "Без лота", "9000000", "20240602080000"},
        {63, 998, Folder, "Лот 1/Оферта потенциального победителя", "", "20240601120000"},
        {64, 63, Estimate, "Обрыв", "9000000", "20240602080000"}};
    for (const auto& [id, parent, type, name, sum, date] : offers)
        QVERIFY(addDocument(db, id, parent, type, name,
                            {{"status", StartStatus}, {"sum", sum}, {"date", date}, {"owner", 7}}));
    QVERIFY(db.exec("COMMIT"));
    for (bool filled : {UsersCache::instance()->init(db.db()), StatusesCache::instance()->init(db.db()),
                        SchemasCache::instance()->init(db.db()), PermissionsMgr::instance()->init(db.db()),
                        cache()->init(db.db()), DocAttrsCache::instance()->init(db.db())})
        QVERIFY(filled);
    // In the database only: the letters pass over what the cache lacks.
    QVERIFY(checked(25, Document, AnybodyActs, "20240110"));
}

void TestDocumentsCacheSearch::cleanupTestCase()
{
    m_file.remove();
}

void TestDocumentsCacheSearch::findDocs_data()
{
    QTest::addColumn<qint64>("scope");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::newRow("ordinary folder id") << qint64(5) << Checker << QList<qint64>{};
    QTest::newRow("top of the tree") << qint64(-1) << Checker << QList<qint64>{};
    // The checker's statuses for the checker, anybody's for all; a bare
    // folder never; status 0 only for the responsible user.
    QTest::newRow("waiting, checker") << qint64(DocumentsCache::WaitingForUser) << Checker
                                      << QList<qint64>{10, 11, 13, 15, 17};
    QTest::newRow("waiting, responsible") << qint64(DocumentsCache::WaitingForUser) << Responsible
                                          << QList<qint64>{12, 13, 19, 20};
    QTest::newRow("waiting, anybody") << qint64(DocumentsCache::WaitingForUser) << Stranger << QList<qint64>{13};
    QTest::newRow("group waiting, alike") << qint64(DocumentsCache::WaitingForGroup) << Responsible
                                          << QList<qint64>{12, 13, 19, 20};
    QTest::newRow("reconcile, waiting") << qint64(DocumentsCache::ToReconcile) << Responsible << QList<qint64>{30};
    QTest::newRow("reconcile, agreed") << qint64(DocumentsCache::ToReconcile) << Checker << QList<qint64>{};
    QTest::newRow("reconcile, refused") << qint64(DocumentsCache::ToReconcile) << qint64(23) << QList<qint64>{};
}

void TestDocumentsCacheSearch::findDocs()
{
    QFETCH(qint64, scope);
    QFETCH(qint64, user);
    QFETCH(QList<qint64>, ids);
    QCOMPARE(cache()->findDocs(scope, user), ids);
}

// Of the letters' candidates {10, 11, 12, 13, 14, 15, 20}, folders are 10
// and 20; blocking bit 2 drops the checker's overdue 10 and 11, bit 1 the
// responsible user's overdue 12 and 20. 15 is due today, not overdue.
void TestDocumentsCacheSearch::checkNotification_data()
{
    QTest::addColumn<unsigned>("checkSettings");
    QTest::addColumn<unsigned>("blockingMode");
    QTest::addColumn<QList<qint64>>("ids");
    const QList<qint64> all{10, 11, 12, 13, 14, 15, 20};
    const QList<qint64> allButChecker{12, 13, 14, 15, 20};
    const QList<qint64> allButResponsible{10, 11, 13, 14, 15};
    const QList<qint64> neitherOverdue{13, 14, 15};
    for (unsigned kinds : {0u, 3u}) {
        const QByteArray name = "both kinds (" + QByteArray::number(kinds) + "), blocking ";
        QTest::newRow(name + "0") << kinds << 0u << all;
        QTest::newRow(name + "1") << kinds << 1u << allButResponsible;
        QTest::newRow(name + "2") << kinds << 2u << allButChecker;
        QTest::newRow(name + "3") << kinds << 3u << neitherOverdue;
    }
    QTest::newRow("folders, blocking 0") << 1u << 0u << QList<qint64>{10, 20};
    QTest::newRow("folders, blocking 1") << 1u << 1u << QList<qint64>{10};
    QTest::newRow("folders, blocking 2") << 1u << 2u << QList<qint64>{20};
    QTest::newRow("folders, blocking 3") << 1u << 3u << QList<qint64>{};
    QTest::newRow("documents, blocking 0") << 2u << 0u << QList<qint64>{11, 12, 13, 14, 15};
    QTest::newRow("documents, blocking 1") << 2u << 1u << QList<qint64>{11, 13, 14, 15};
    QTest::newRow("documents, blocking 2") << 2u << 2u << QList<qint64>{12, 13, 14, 15};
    QTest::newRow("documents, blocking 3") << 2u << 3u << neitherOverdue;
    QTest::newRow("higher bits of either do not count") << 5u << 6u << QList<qint64>{20};
}

void TestDocumentsCacheSearch::checkNotification()
{
    QFETCH(unsigned, checkSettings);
    QFETCH(unsigned, blockingMode);
    QFETCH(QList<qint64>, ids);
    QVERIFY(ServerSettings::setCheckSettings(checkSettings));
    QVERIFY(ServerSettings::setBlockingMode(blockingMode));
    LogCapture log;
    QCOMPARE(sorted(idsOf(cache()->getDocsForCheckNotification(Today))), ids);
    QVERIFY2(log.errors().isEmpty(), qPrintable(log.errors().join('\n')));
}

void TestDocumentsCacheSearch::tenderOffers()
{
    QVERIFY(ServerSettings::setWinnerImportantValue("5000000"));
    QList<WinnerEstimateInfo> offers{WinnerEstimateInfo()};
    LogCapture log;
    cache()->getTenderOffers(QDateTime(QDate(2024, 6, 1), QTime(12, 0)), offers);
    std::sort(offers.begin(), offers.end(),
              [](const WinnerEstimateInfo& a, const WinnerEstimateInfo& b) { return a.id < b.id; });
    QCOMPARE(idsOf(offers), (QList<qint64>{53, 55}));
    const WinnerEstimateInfo& first = offers.first();
    QCOMPARE(first.parent_id, qint64(52));
    QCOMPARE(first.name, QString("Смета победителя"));
    QCOMPARE(first.path, QString("Тендеры/Лот №5/ОФЕРТА ПОТЕНЦИАЛЬНОГО ПОБЕДИТЕЛЯ/"));
    QCOMPARE(first.owner, qint64(7));
    QCOMPARE(first.date, QString("20240601120000"));
    QVERIFY(first.important);
    // Exactly the threshold is not above it.
    QVERIFY(!offers.last().important);
    QVERIFY(log.errorCount("invalid doc id:") >= 1);
}

QTEST_GUILESS_MAIN(TestDocumentsCacheSearch)
#include "tst_documentscachesearch.moc"
