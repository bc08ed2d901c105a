#pragma once

#include "databaseApi/api/storageDb/table/adminstable.h"

// The variant every connection uses: the "admins" id column is not filled by
// the database, so a new row gets the largest id plus 1.
class AdminsTableWithoutAutoIncrement : public AdminsTable
{
public:
    using AdminsTable::AdminsTable;
    ~AdminsTableWithoutAutoIncrement() override;

    qint64 addAdmin(const AdminInfo& admin) override;
};
