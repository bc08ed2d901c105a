/*
 * Reads the undeleted users of type 0 and writes each one's lowered login to login_lower, row by
 * row, stopping at the first failed update.
 */
#include "userlowerloginscreator.h"

#include <QSqlRecord>

#include "databaseApi/api/ismetadb.h"
#include "storageschema.h"

bool UserLowerLoginsCreator::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    QList<QSqlRecord> users;
    if (!sdb->selectRecords(QStringLiteral("SELECT id, login FROM users WHERE type = 0 AND is_deleted = 0"), &users))
        return false;
    for (const QSqlRecord& user : users) {
        const QString where = QStringLiteral("id = %1").arg(user.value(QStringLiteral("id")).toLongLong());
        // QString lowers Cyrillic letters too; SQLite's built-in lower() would change only the
        // ASCII ones.
        if (!sdb->updateField(QStringLiteral("users"), QStringLiteral("login_lower"),
                              user.value(QStringLiteral("login")).toString().toLower(), where))
            return false;
    }
    return true;
}
