// The schemas cache filled from a storage database made by our schema
// (schemas 0 "Общая схема" and 1 of the first company).
#include "Cache/schemascache.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QtTest>

#include <memory>

namespace {

SchemasCache* cache()
{
    return SchemasCache::instance();
}

// This is the record returned for an id or company that is not cached. Its id 0 is also that of a
// real schema, so the empty name is what tells the two apart.
void verifyDefault(const SchemaInfo& schema)
{
    QCOMPARE(schema.id, qint64(0));
    QCOMPARE(schema.id_company, qint64(0));
    QVERIFY(schema.name.isEmpty());
    QVERIFY(schema.is_active);
    QVERIFY(schema.use_general);
}

} // namespace

class TestSchemasCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Runs first: the cache is process-wide.
    void defaultRecordBeforeFirstReload();
    void companySchemaIsSmallestId();
    void lookups();
    void removedSchemaGoneAfterReload();
    void failedReloadKeepsMap_data();
    void failedReloadKeepsMap();

private:
    StorageDbFile m_file;
};

void TestSchemasCache::initTestCase()
{
    QVERIFY(m_file.build());
}

// The file is renewed for each case but the cache is not: it keeps the content of the last reload.
// Cases that expect certain content therefore call the cache's init() first.
void TestSchemasCache::init()
{
    QVERIFY(m_file.renew());
}

void TestSchemasCache::cleanup()
{
    m_file.remove();
}

void TestSchemasCache::defaultRecordBeforeFirstReload()
{
    verifyDefault(cache()->getCompanySchema(7));
    verifyDefault(cache()->getCompanySchema(0));
    verifyDefault(cache()->getSchema(1));
}

void TestSchemasCache::companySchemaIsSmallestId()
{
    // Inserted out of order: the smallest id wins, not the first row.
    QVERIFY(m_file.db().execAll({"INSERT INTO schema (id, id_company, name) VALUES (5, 7, 'later')",
                           "INSERT INTO schema (id, id_company, name, use_general) VALUES (3, 7, 'first', 0)"}));
    QVERIFY(cache()->init(m_file.db().db()));
    // Company 7 has schemas 5 and 3, stored in that order, and must get 3.
    const SchemaInfo schema = cache()->getCompanySchema(7);
    QCOMPARE(schema.id, qint64(3));
    QCOMPARE(schema.name, QStringLiteral("first"));
    // The default record has use_general set, so a false value proves that the column was read.
    QVERIFY(!schema.use_general);
    verifyDefault(cache()->getCompanySchema(8));
}

void TestSchemasCache::lookups()
{
    // With a null handle the cache opens the database file itself.
    QVERIFY(cache()->init(nullptr));
    QCOMPARE(cache()->getSchema(0).name, QStringLiteral("Общая схема"));
    const SchemaInfo own = cache()->getSchema(1);
    QCOMPARE(own.name, QStringLiteral("Наша организация"));
    QCOMPARE(cache()->getCompanySchema(own.id_company).id, qint64(1));
    verifyDefault(cache()->getSchema(42));
}

void TestSchemasCache::removedSchemaGoneAfterReload()
{
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(cache()->getSchema(1).id, qint64(1));
    QVERIFY(m_file.db().exec("DELETE FROM schema WHERE id = 1"));
    // Lookups do not go to the database: the deleted schema stays visible until the next reload,
    // which must replace the map and not just add to it.
    QCOMPARE(cache()->getSchema(1).id, qint64(1));
    QVERIFY(cache()->init(m_file.db().db()));
    verifyDefault(cache()->getSchema(1));
}

void TestSchemasCache::failedReloadKeepsMap_data()
{
    QTest::addColumn<bool>("fileMissing");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << true << "db could not open!";
    QTest::newRow("schema unreadable") << false << "schemas cache not refilled";
}

void TestSchemasCache::failedReloadKeepsMap()
{
    QFETCH(bool, fileMissing);
    QFETCH(QString, message);
    // A good reload comes first, so that there is content to keep when the second one fails.
    QVERIFY(cache()->init(nullptr));
    QCOMPARE(cache()->getSchema(1).id, qint64(1));

    if (fileMissing) {
        m_file.remove();
    } else {
        QVERIFY(m_file.db().exec("DROP TABLE schema"));
    }
    // Capturing starts after the good reload, so the single expected error can only come from the
    // failing one.
    LogCapture log;
    QVERIFY(!cache()->init(nullptr));
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(cache()->getSchema(1).name, QStringLiteral("Наша организация"));
    QCOMPARE(cache()->getSchema(0).name, QStringLiteral("Общая схема"));
}

QTEST_GUILESS_MAIN(TestSchemasCache)
#include "tst_schemascache.moc"
