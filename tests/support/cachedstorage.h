#pragma once

#include <QDateTime>
#include <QStringList>
#include <QtTest>

#include "Cache/docactscache.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/usedates.h"
#include "Cache/userscache.h"
#include "SQL/sqlcommandthread.h"
#include "sqlqueuegate.h"
#include "storagedbfile.h"

// For the tests of code that writes through the SQL command thread and the
// caches: a storage database made by our schema where the server finds it,
// the SQL command thread working on it, and the caches filled from it.
//
// The SQL command thread keeps its one connection to the file for the whole
// test binary, so the file is never replaced: reset() (in init) waits for the
// queue, puts the template's rows back into every table, runs the test's
// fixture and fills the caches again. A test makes a write fail with a
// trigger (reset() drops them), never by dropping a table. Needs the test to
// link zimcache, zimstoragedb and zimsql.
class CachedStorage
{
public:
    bool start()
    {
        // The fixtures are rewritten before every test; waiting for the disk
        // each time would only make the tests slow.
        if (!m_file.build() || !m_file.renew() || !db().exec(QStringLiteral("PRAGMA synchronous = OFF")))
            return false;
        drainSqlQueue();
        return true;
    }

    bool reset(const QStringList& fixture = QStringList())
    {
        drainSqlQueue();
        return restoreTemplate() && db().execAll(fixture) && fillCaches();
    }

    void stop()
    {
        SQLCommandThread::instance()->stop();
        m_file.remove();
    }

    const StorageSchemaTestDb& db() const { return m_file.db(); }

    // The documents cache's record of id as stored there; a default record
    // when it is not cached.
    static DocInfo record(qint64 id)
    {
        DocInfo found;
        DocumentsCache::DataLock lock;
        DocumentsCache::instance()->getDocumentNoLock(id, found);
        return found;
    }
    static bool holds(qint64 id)
    {
        DocInfo found;
        DocumentsCache::DataLock lock;
        return DocumentsCache::instance()->getDocumentNoLock(id, found);
    }

    // The caches filled again from the file as it is now; the lazily loading
    // ones emptied.
    bool fillCaches()
    {
        QSqlDatabase* connection = db().db();
        const bool filled = UsersCache::instance()->init(connection) && StatusesCache::instance()->init(connection)
                            && SchemasCache::instance()->init(connection)
                            && PermissionsMgr::instance()->init(connection)
                            && DocAttrsCache::instance()->init(connection)
                            && DocumentsCache::instance()->init(connection)
                            && DocAttrsCache::instance()->init(connection);
        UseDates::setClock([] { return QDateTime::currentDateTime().addDays(36500); });
        HistoryCache::instance()->clearOldData();
        DocVersionsCache::instance()->clearOldData();
        DocActsCache::instance()->clearOldData();
        UseDates::setClock(nullptr);
        return filled;
    }

private:
    bool restoreTemplate()
    {
        const StorageSchemaTestDb& file = db();
        QStringList statements;
        for (const QString& trigger : file.rows("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
            statements << QStringLiteral("DROP TRIGGER %1").arg(trigger);
        statements << QStringLiteral("ATTACH DATABASE 'template_db' AS template") << QStringLiteral("BEGIN");
        for (const QString& table : file.rows("SELECT name FROM sqlite_master WHERE type = 'table'"))
            statements << QStringLiteral("DELETE FROM main.%1").arg(table)
                       << QStringLiteral("INSERT INTO main.%1 SELECT * FROM template.%1").arg(table);
        statements << QStringLiteral("COMMIT") << QStringLiteral("DETACH DATABASE template");
        return file.execAll(statements);
    }

    StorageDbFile m_file;
};
