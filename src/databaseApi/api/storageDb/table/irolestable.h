#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSqlRecord>
#include <QString>

// The "roles" table: named rights masks, one "0"/"1" character per right
// position. The id is an automatic key, so a deleted role's id never returns.
class IRolesTable
{
public:
    virtual ~IRolesTable() = default;

    virtual QString tableName() const = 0;
    // Every role's mask padded with "0" to 64 characters (a longer one is kept
    // whole) under its id; other entries of masks stay.
    virtual bool getRoleMasks(QHash<int, QString>* masks) = 0;
    // Only the roles row; the user_roles rows of the role stay.
    virtual bool deleteRole(int id) = 0;
    // The new role's id, or -1.
    virtual int addRole(const QString& name, const QString& mask) = 0;
    // id -1 for every role. records is cleared first.
    virtual bool getRoles(QList<QSqlRecord>* records, int id) = 0;
    // Every role's name under its id; other entries of names stay.
    virtual bool getRoleNames(QMap<int, QString>* names) = 0;
    virtual bool updateRole(const QString& name, const QString& mask, qint64 id) = 0;
};
