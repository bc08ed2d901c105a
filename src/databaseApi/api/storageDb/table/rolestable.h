/*
 * Declares the store for roles behind the IRolesTable interface; the shared query object and query
 * API come in through the constructor, and reads fill a container the caller passes by pointer.
 */
#pragma once

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/table/irolestable.h"

class RolesTable : public IRolesTable, public DbApiBase
{
public:
    RolesTable(const QSharedPointer<IDatabaseQuery>& query,
               const QSharedPointer<IQueryApi>& queryApi);
    ~RolesTable() override;

    QString tableName() const override;
    bool getRoleMasks(QHash<int, QString>* masks) override;
    bool deleteRole(int id) override;
    int addRole(const QString& name, const QString& mask) override;
    bool getRoles(QList<QSqlRecord>* records, int id) override;
    bool getRoleNames(QMap<int, QString>* names) override;
    bool updateRole(const QString& name, const QString& mask, qint64 id) override;
};
