#pragma once

#include "Utils/Sql/sqlmgr.h"

#include <QSharedPointer>

class ISmetaDb;
class IUsersAndAdmins;
class QSqlDatabase;

// One step's connection of a settings page to the storage database, closed
// with the object; the file is never created. A file that cannot be opened
// is logged ("db is null") and leaves db() null.
class StorageConnection
{
public:
    StorageConnection();

    QSqlDatabase* db() const { return m_db; }
    bool isOpen() const { return m_db != nullptr; }
    // Only while isOpen().
    QSharedPointer<ISmetaDb> api() const;
    QSharedPointer<IUsersAndAdmins> users() const;

private:
    Q_DISABLE_COPY(StorageConnection)

    SqlMgr m_connections;
    QSqlDatabase* m_db;
};
