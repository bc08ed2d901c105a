/*
 * Opens and closes SQLite connections, each registered with Qt under a name of its own. openSqlite
 * hands the connection to the caller, who must return it to closeSqlite; openDb also enters it in
 * the manager's list, from which closeDb or the destructor closes it. The files preparer and the
 * name counter are shared by all managers.
 */
#include "Utils/Sql/sqlmgr.h"

#include "Utils/Sql/ifilespreparer.h"
#include "logging.h"
#include "sqliteconnection.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

std::atomic<IFilesPreparer*> g_preparer{nullptr};
QAtomicInteger<quint32> g_connectionCounter(1);

const QString kMemory = QStringLiteral(":memory:");

QString nextConnectionName(const QString& path)
{
    const quint32 number = g_connectionCounter.fetchAndAddOrdered(1);
    // Qt replaces a connection when its name is registered again, so a counter tells apart those
    // to one file: number 10 for "a.db" gives "a.db_0000000a". Formatting the number separately
    // keeps a "%1" in the path from being filled in.
    return path + QLatin1Char('_') + QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0'));
}

QString pointerList(const QList<QSqlDatabase*>& list)
{
    QStringList items;
    for (QSqlDatabase* db : list)
        items.append(QStringLiteral("0x%1").arg(quintptr(db), 0, 16));
    return QStringLiteral("(%1)").arg(items.join(QStringLiteral(", ")));
}

} // namespace

SqlMgr::~SqlMgr()
{
    for (QSqlDatabase* db : qAsConst(db_list))
        closeSqlite(db);
    db_list.clear();
}

void SqlMgr::setFilesPreparer(IFilesPreparer* preparer)
{
    g_preparer = preparer;
}

QSqlDatabase* SqlMgr::openSqlite(const QString& path, bool create)
{
    if (path.isEmpty())
        return nullptr;
    // An in-memory database has no file to prepare or look for.
    if (path != kMemory) {
        if (IFilesPreparer* preparer = g_preparer.load())
            preparer->prepare(path);
        // Checked before a name is registered, so a refused open leaves nothing behind.
        if (!create && !QFileInfo::exists(path))
            return nullptr;
    }
    const QString name = nextConnectionName(path);
    auto* db = new QSqlDatabase(addSqliteConnection(name));
    db->setDatabaseName(path);
    if (!db->open()) {
        // This also takes the registered name back.
        closeSqlite(db);
        return nullptr;
    }
    LOG_DBG << "open db: " << name;
    return db;
}

void SqlMgr::closeSqlite(QSqlDatabase* db)
{
    if (!db) {
        LOG_ERR << "close db: m_db == 0";
        return;
    }
    // Read now, because removeDatabase needs the name after the object is gone.
    const QString name = db->connectionName();
    if (db->isOpen()) {
        db->close();
        if (db->isOpen())
            LOG_ERR << "could not close " << db->databaseName();
    }
    LOG_DBG << "close db" << name;
    // Must come before removeDatabase, which warns of a connection still in use while a
    // QSqlDatabase refers to it.
    delete db;
    QSqlDatabase::removeDatabase(name);
}

bool SqlMgr::useWriteAheadLog(QSqlDatabase* db)
{
    if (!db || !db->isOpen())
        return false;
    QSqlQuery query(*db);
    // The switch needs the file to itself for a moment: a connection of
    // another process may keep it busy, and the next start tries again.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()) {
        LOG_ERR << "cannot switch to the write-ahead log:" << db->databaseName() << query.lastError().text();
        return false;
    }
    // SQLite answers with the mode now in force, which may be the old one without any error.
    return query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

QSqlDatabase* SqlMgr::openDb(const QString& path, bool create)
{
    QSqlDatabase* db = openSqlite(path, create);
    if (db)
        db_list.append(db);
    return db;
}

void SqlMgr::closeDb(QSqlDatabase* db)
{
    if (!db) {
        LOG_ERR << "close db: m_db == 0";
        return;
    }
    // Only connections from this manager's openDb are closed; taking them off the list keeps the
    // destructor from closing them again.
    if (!db_list.removeOne(db)) {
        LOG_ERR << "!db_list.contains(m_db)" << static_cast<const void*>(db);
        LOG_ERR << pointerList(db_list);
        return;
    }
    closeSqlite(db);
}
