/*
 * Joins the administrators interface to DbApiBase, whose query object runs the statements.
 * addAdmin is not declared here and stays pure virtual, so a subclass must supply it. setPassword
 * and checkLogin use the password as given, without digesting it.
 */
#pragma once

#include <QByteArray>

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/table/iadminstable.h"

// Everything of the administrators table but the way a new row gets its id.
class AdminsTable : public IAdminsTable, public DbApiBase
{
public:
    AdminsTable(const QSharedPointer<IDatabaseQuery>& query,
                const QSharedPointer<IQueryApi>& queryApi);
    ~AdminsTable() override;

    QString tableName() const override;
    bool setPassword(const QString& password, qint64 id) override;
    bool checkLogin(const QString& login, const QString& password) override;
    bool deleteAdmin(qint64 id) override;
    bool getAdmins(QList<AdminInfo>* admins) override;
    bool getLogin(qint64 id, QString* login) override;
    bool loginExists(const QString& login) override;
};
