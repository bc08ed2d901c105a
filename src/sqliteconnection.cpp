#include "sqliteconnection.h"

#include <QMutex>
#include <QMutexLocker>

// The SQL module adds its exit clean-up with the first connection added
// after its last clean-up, looking and adding without a lock: two threads
// adding connections at once may both add it, and the exit then runs it for
// ever, each run adding it again. One at a time, it is added once.
QSqlDatabase addSqliteConnection(const QString& name)
{
    static QMutex adding;
    const QMutexLocker lock(&adding);
    return QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
}
