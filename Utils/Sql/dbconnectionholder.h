#pragma once

#include "Utils/Sql/sqlmgr.h"

#include <QString>
#include <qnamespace.h>

class QSqlDatabase;

// Hands out connections on the hot read paths. In the recorded main thread
// every caller shares one long-lived connection per file; any other thread
// gets connections of its own, closed with the holder.
class DbConnectionHolder
{
public:
    DbConnectionHolder() = default;
    ~DbConnectionHolder() = default;

    static void setMainThreadId(Qt::HANDLE id);

    // Null when the file cannot be opened. A failed main-thread open is not
    // remembered: the next call tries again.
    QSqlDatabase* getDb(const QString& path, bool create);
    // A shared connection stays open; an own connection is closed.
    void releaseDb(QSqlDatabase* db);

    // Closes every shared connection; a later main-thread request opens anew.
    static void closeSharedConnections();

private:
    Q_DISABLE_COPY(DbConnectionHolder)

    static bool inMainThread();

    SqlMgr m_own;
};
