/*
 * Exercises the storage object that Database hands out for a connection, on an in-memory database
 * made anew before every test function. Setup creates the schema first and then fetches the
 * storage object; the tests write through its facades and read back with plain SQL on the same
 * connection. The transaction test takes the object that begins and ends the transaction from its
 * data row, while the writes go through the users and admins facade, so it passes only if both act
 * on one connection.
 */
#include <QtTest>

#include <memory>

#include "databaseApi/api/storageDb/docattrvalues.h"
#include "databaseApi/api/storageDb/documents.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/api/storageDb/storageserverapi.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "databaseApi/database.h"
#include "storageschematestdb.h"

namespace {

// Selects the object on which a data row of transactionCoversFacadeWrites calls begin, commit or
// rollback; transactionObject turns the value into a pointer.
enum class Through { StorageDb, Documents, DocAttrValues };

AdminInfo admin(const QString& login)
{
    AdminInfo info;
    info.login = login;
    info.password = QStringLiteral("password");
    return info;
}

} // namespace

// Needed for addColumn and QFETCH to carry the enum. The macro specialises a Qt template, so it
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Through)

class TestStorageApi : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registryBuildsOneCompleteSetPerConnection();
    void facadeReachesTheConnection();
    void transactionCoversFacadeWrites_data();
    void transactionCoversFacadeWrites();
    void documentFacadesOnlyRunTransactions();
    void serverApiAnswersNothing();

private:
    ICommonBaseDb* transactionObject(Through through);
    int count(const QString& table) const;

    std::unique_ptr<StorageSchemaTestDb> m_db;
    QSharedPointer<IStorageDb> m_storage;
};

void TestStorageApi::init()
{
    m_db.reset(new StorageSchemaTestDb(QStringLiteral(":memory:")));
    QVERIFY(m_db->isOpen());
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(m_db->db()), 1);
    m_storage = Database::instance()->getStorageDb(m_db->db());
    QVERIFY(m_storage);
}

void TestStorageApi::cleanup()
{
    // The handle goes before the connection it was fetched for, the reverse of the order in init.
    m_storage.reset();
    m_db.reset();
}

// The result is borrowed. For the two facades the temporary shared pointer dies on return, so the
// raw pointer stays valid only because m_storage hands out the same object each time.
ICommonBaseDb* TestStorageApi::transactionObject(Through through)
{
    switch (through) {
    case Through::StorageDb:
        return m_storage.data();
    case Through::Documents:
        return m_storage->getDocuments().data();
    case Through::DocAttrValues:
        return m_storage->getDocAttrValues().data();
    }
    return nullptr;
}

int TestStorageApi::count(const QString& table) const
{
    // A table name cannot be a bound SQL value, so it is put into the text; callers pass literals.
    // The query runs on the test's own connection and therefore also sees rows not yet committed.
    return m_db->value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
}

void TestStorageApi::registryBuildsOneCompleteSetPerConnection()
{
    QVERIFY(m_storage->getUsersAndAdmins());
    QVERIFY(m_storage->getDocuments());
    QVERIFY(m_storage->getDocAttrValues());
    QCOMPARE(m_storage->intValue(), -1);

    // Shared pointers compare by address, so equality here means the same object and not merely an
    // equal one.
    QCOMPARE(Database::instance()->getStorageDb(m_db->db()), m_storage);
    QCOMPARE(m_storage->getUsersAndAdmins(), m_storage->getUsersAndAdmins());
    QCOMPARE(m_storage->getDocuments(), m_storage->getDocuments());
    QCOMPARE(m_storage->getDocAttrValues(), m_storage->getDocAttrValues());

    // No schema is created for this second database: fetching its storage object must work without
    // tables.
    StorageSchemaTestDb other(QStringLiteral(":memory:"));
    const QSharedPointer<IStorageDb> otherStorage = Database::instance()->getStorageDb(other.db());
    QVERIFY(otherStorage);
    QVERIFY(otherStorage != m_storage);
    QVERIFY(otherStorage->getUsersAndAdmins() != m_storage->getUsersAndAdmins());
}

// The administrators table of the set numbers new rows itself.
void TestStorageApi::facadeReachesTheConnection()
{
    const QSharedPointer<IUsersAndAdmins> facade = m_storage->getUsersAndAdmins();

    QCOMPARE(facade->addAdmin(admin(QStringLiteral("first"))), qint64(1));
    QCOMPARE(facade->addAdmin(admin(QStringLiteral("second"))), qint64(2));
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, login FROM admins ORDER BY id")),
             (QStringList{QStringLiteral("1|first"), QStringLiteral("2|second")}));
}

void TestStorageApi::transactionCoversFacadeWrites_data()
{
    QTest::addColumn<Through>("through");
    QTest::addColumn<bool>("commit");

    QTest::newRow("storage api, rollback") << Through::StorageDb << false;
    QTest::newRow("storage api, commit") << Through::StorageDb << true;
    QTest::newRow("documents, rollback") << Through::Documents << false;
    QTest::newRow("attribute values, rollback") << Through::DocAttrValues << false;
}

void TestStorageApi::transactionCoversFacadeWrites()
{
    QFETCH(Through, through);
    QFETCH(bool, commit);
    const QSharedPointer<IUsersAndAdmins> facade = m_storage->getUsersAndAdmins();
    ICommonBaseDb* transaction = transactionObject(through);
    // The schema comes with built-in roles.
    const int rolesBefore = count(QStringLiteral("roles"));

    QVERIFY(transaction->begin());
    // The admins table starts empty, so the first id is 1 in every data row.
    QCOMPARE(facade->addAdmin(admin(QStringLiteral("root"))), qint64(1));
    QVERIFY(facade->addRole(QStringLiteral("role"), QStringLiteral("1")) > 0);
    QCOMPARE(count(QStringLiteral("admins")), 1);
    QVERIFY(commit ? transaction->commit() : transaction->rollback());

    // After a rollback both tables are back at their earlier counts; after a commit each has grown
    // by one.
    const int expected = commit ? 1 : 0;
    QCOMPARE(count(QStringLiteral("admins")), expected);
    QCOMPARE(count(QStringLiteral("roles")), rolesBefore + expected);
}

void TestStorageApi::documentFacadesOnlyRunTransactions()
{
    const QSharedPointer<IDocuments> documents = m_storage->getDocuments();
    const QSharedPointer<IDocAttrValues> attrValues = m_storage->getDocAttrValues();

    // Each transaction is begun on one facade and ended on the other, which requires that neither
    // keeps a transaction state of its own.
    QVERIFY(documents->begin());
    QVERIFY(attrValues->commit());
    QVERIFY(attrValues->begin());
    QVERIFY(documents->rollback());
}

void TestStorageApi::serverApiAnswersNothing()
{
    // Built without a connection, and still expected to return empty strings after a statement was
    // prepared and bound.
    StorageServerApi api;
    api.prepare(QStringLiteral("SELECT 1"));
    api.bind(QStringLiteral(":a"), QStringLiteral("b"));
    api.reset();

    QVERIFY(api.text().isEmpty());
    QVERIFY(api.lastError().isEmpty());
    QVERIFY(api.tableName().isEmpty());
    QVERIFY(api.fieldName(0).isEmpty());
}

QTEST_GUILESS_MAIN(TestStorageApi)
#include "tst_storageapi.moc"
