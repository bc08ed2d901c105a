#include "Utils/Sql/dbconnectionholder.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QThread>

#include <atomic>

namespace {

std::atomic<Qt::HANDLE> g_mainThreadId{nullptr};

// The main thread's connections, one per file path.
QHash<QString, QSqlDatabase*>& sharedTable()
{
    static QHash<QString, QSqlDatabase*> table;
    return table;
}

QMutex& sharedMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

void DbConnectionHolder::setMainThreadId(Qt::HANDLE id)
{
    g_mainThreadId = id;
}

bool DbConnectionHolder::inMainThread()
{
    const Qt::HANDLE mainId = g_mainThreadId.load();
    return mainId && mainId == QThread::currentThreadId();
}

QSqlDatabase* DbConnectionHolder::getDb(const QString& path, bool create)
{
    if (!inMainThread())
        return m_own.openDb(path, create);

    QMutexLocker locker(&sharedMutex());
    QHash<QString, QSqlDatabase*>& table = sharedTable();
    if (QSqlDatabase* db = table.value(path))
        return db;
    // A failed open is not kept: the file may appear or become readable later.
    QSqlDatabase* db = SqlMgr::openSqlite(path, create);
    if (db)
        table.insert(path, db);
    return db;
}

void DbConnectionHolder::releaseDb(QSqlDatabase* db)
{
    {
        QMutexLocker locker(&sharedMutex());
        const QHash<QString, QSqlDatabase*>& table = sharedTable();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (it.value() == db)
                return;
        }
    }
    // The main thread hands out null for a failed open; giving it back is fine.
    if (!db && inMainThread())
        return;
    m_own.closeDb(db);
}

void DbConnectionHolder::closeSharedConnections()
{
    QMutexLocker locker(&sharedMutex());
    QHash<QString, QSqlDatabase*>& table = sharedTable();
    for (QSqlDatabase* db : qAsConst(table))
        SqlMgr::closeSqlite(db);
    table.clear();
}
