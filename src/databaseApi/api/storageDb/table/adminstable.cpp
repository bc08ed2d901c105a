#include "databaseApi/api/storageDb/table/adminstable.h"

#include "utils.h"

#include <QCryptographicHash>
#include <QSqlField>
#include <QSqlRecord>

#include "databaseApi/api/storageDb/iqueryapi.h"
#include "databaseApi/api/storageDb/table/admininfo.h"

namespace {

// A null text would be matched as SQL NULL; the comparison is on texts.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QSqlField textField(const QString& name, const QString& value)
{
    QSqlField field(name, QVariant::String);
    field.setValue(nonNull(value));
    return field;
}

} // namespace

AdminsTable::AdminsTable(const QSharedPointer<IDatabaseQuery>& query,
                         const QSharedPointer<IQueryApi>& queryApi)
    : DbApiBase(query, queryApi)
{
}

AdminsTable::~AdminsTable() = default;

QString AdminsTable::tableName() const
{
    return QStringLiteral("admins");
}

bool AdminsTable::setPassword(const QString& password, qint64 id)
{
    return query->updateField(tableName(), QStringLiteral("password"), password,
                              QStringLiteral("id=%1").arg(id));
}

// Both texts are bound, so a quote in the login cannot change the statement;
// SQLite compares them byte for byte, case included.
bool AdminsTable::checkLogin(const QString& login, const QString& password)
{
    QSqlRecord wanted;
    wanted.append(textField(QStringLiteral("login"), login));
    wanted.append(textField(QStringLiteral("password"), password));
    return query->exists(tableName(), wanted, QStringList());
}

bool AdminsTable::deleteAdmin(qint64 id)
{
    return query->exec(QStringLiteral("DELETE FROM %1 WHERE id=%2").arg(tableName()).arg(id));
}

bool AdminsTable::getAdmins(QList<AdminInfo>* admins)
{
    QList<QSqlRecord> records;
    if (!query->selectRecords(QStringLiteral("SELECT * FROM %1").arg(tableName()), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records)) {
        AdminInfo admin;
        admin.id = record.value(QStringLiteral("id")).toLongLong();
        admin.login = record.value(QStringLiteral("login")).toString();
        admins->append(admin);
    }
    return true;
}

bool AdminsTable::getLogin(qint64 id, QString* login)
{
    const QString sql = QStringLiteral("SELECT login FROM %1 WHERE id=%2").arg(tableName()).arg(id);
    if (query->selectString(sql, login))
        return true;
    *login = QString();
    return false;
}

// Compared here rather than in SQL: Qt's case folding covers Cyrillic logins,
// SQLite's built-in one only ASCII.
bool AdminsTable::loginExists(const QString& login)
{
    QStringList logins;
    if (!query->selectColumnStrings(QStringLiteral("SELECT login FROM %1").arg(tableName()),
                                    QStringLiteral("login"), &logins))
        return false;
    for (const QString& stored : qAsConst(logins)) {
        if (stored.compare(login, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

