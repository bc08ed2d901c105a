#pragma once

#include "databaseApi/api/storageDb/table/adminstable.h"

// For an "admins" table whose id the database fills itself; the storage
// schema's is not one, so the system does not build this variant.
class AdminsTableWithAutoIncrement : public AdminsTable
{
public:
    using AdminsTable::AdminsTable;
    ~AdminsTableWithAutoIncrement() override;

    qint64 addAdmin(const AdminInfo& admin) override;
};
