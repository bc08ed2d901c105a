/*
 * Turns a journalled user edit into readable text, one block per changed field.
 * getUserChangesText() cuts add_info into triples, getFieldTitle() names the code and
 * getValueChangeText() renders the two values. Their meaning depends on the code: old and new for
 * plain fields and module masks, added and removed ids for roles and bases. Roles and bases are
 * stored as ids, so their names are looked up when the row is read.
 */
#include "accessMonitoring/Events/eventedituser.h"

#include "Cache/userscache.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/paramslist.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "sessions/sessionregistry.h"
#include "zimpath.h"

#include <QMap>

namespace {

// Codes with a rendering of their own in getValueChangeText(). They are matched against codes read
// from stored rows, so renumbering would misread those rows.
enum FieldCode {
    Blocked = 9,
    Modules = 15,
    Roles = 16,
    Bases = 17,
};

QString addedAndRemoved(const QStringList& added, const QStringList& removed)
{
    QString text;
    if (!added.isEmpty())
        text += QStringLiteral("\nДобавлены:\n") + added.join(QLatin1Char('\n'));
    if (!removed.isEmpty())
        text += QStringLiteral("\nУдалены:\n") + removed.join(QLatin1Char('\n'));
    return text;
}

// Every non-zero sub-mask of the bits, highest first, that names a module.
QStringList moduleCaptions(int bits)
{
    QStringList captions;
    const UsersCache* users = UsersCache::instance();
    // Subtracting one and masking steps to the next lower sub-mask: bits 5 gives 5, 4, 1, and 0
    // ends the loop. A name held by a combination of bits is thus found too, at 2^k - 1 lookups
    // for k set bits.
    for (int s = bits; s != 0; s = (s - 1) & bits) {
        const QString caption = users->getModuleName(s);
        if (!caption.isEmpty())
            captions << caption;
    }
    return captions;
}

QMap<int, QString> roleNames()
{
    QMap<int, QString> names;
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    // Without the database no role gets a name: the field title still shows, with no lists under
    // it.
    if (!db) {
        LOG_ERR << DB_ERR << "db==0";
        return names;
    }
    Database::instance()->getStorageDb(db)->getUsersAndAdmins()->getRoleNames(&names);
    holder.releaseDb(db);
    return names;
}

QStringList namedRoles(const QString& ids, const QMap<int, QString>& names)
{
    QStringList found;
    for (const QString& id : ids.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
        // value() gives an empty string for an id that is not in the map, so a role without a name
        // is dropped.
        const QString name = names.value(id.toInt());
        if (!name.isEmpty())
            found << name;
    }
    return found;
}

QStringList namedBases(const QString& ids)
{
    QStringList found;
    const SessionRegistry* registry = SessionRegistry::instance();
    for (const QString& id : ids.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
        const QString name = registry->getBaseName(id.toLongLong());
        if (!name.isEmpty())
            found << name;
    }
    return found;
}

} // namespace

EventEditUser::EventEditUser(const AccessHistoryRecord& record)
    : Event(record)
{
}

// Writes through skip unconditionally, so the pointer must be valid; a row without params has no
// administrator to name and asks to be skipped.
QString EventEditUser::getUser(bool* skip) const
{
    *skip = params.isEmpty();
    return *skip ? QString() : params.first();
}

QString EventEditUser::getEventName() const
{
    return QStringLiteral("Пользователи");
}

QString EventEditUser::getAccessObject() const
{
    return full_name;
}

QString EventEditUser::getAddInfo() const
{
    return getUserChangesText();
}

QString EventEditUser::getFieldTitle(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("Логин");
    case 3:
        return QStringLiteral("ФИО");
    case 4:
        return QStringLiteral("Профессия");
    case 5:
        return QStringLiteral("Подразделение");
    case 6:
        return QStringLiteral("Описание");
    case 7:
        return QStringLiteral("E-mail");
    case 8:
        return QStringLiteral("Удаленный пользователь");
    case Blocked:
        return QStringLiteral("Заблокированный пользователь");
    case 10:
        return QStringLiteral("Корневая директория");
    case 13:
        return QStringLiteral("Дата блокировки");
    case 14:
        return QStringLiteral("Причина блокировки");
    case Modules:
        return QStringLiteral("Модули");
    case Roles:
        return QStringLiteral("Роли");
    case Bases:
        return QStringLiteral("Базы");
    // Codes such as 11 and 12 end here, as does an item that is no number and reads as 0;
    // getUserChangesText() then leaves out the values as well.
    default:
        return QString();
    }
}

QString EventEditUser::getValueChangeText(int code, const QString& first, const QString& second)
{
    switch (code) {
    case Blocked:
        return QStringLiteral("\nНовое значение: ")
               + (second.toInt() != 0 ? QStringLiteral("Заблокирован") : QStringLiteral("Не заблокирован"));
    case Modules: {
        // With 5 before and 6 after, 6 & ~5 = 2 was added and 5 & ~6 = 1 removed; bit 4, set in
        // both, is not mentioned.
        const int before = first.toInt();
        const int after = second.toInt();
        return addedAndRemoved(moduleCaptions(after & ~before), moduleCaptions(before & ~after));
    }
    case Roles: {
        const QMap<int, QString> names = roleNames();
        return addedAndRemoved(namedRoles(first, names), namedRoles(second, names));
    }
    case Bases:
        return addedAndRemoved(namedBases(first), namedBases(second));
    default:
        // The two-argument arg() replaces both markers in one pass, so a "%2" inside the old value
        // stays as it is.
        return QStringLiteral("\nСтарое значение: %1\nНовое значение: %2").arg(first, second);
    }
}

QString EventEditUser::getUserChangesText() const
{
    const QStringList items = ParamsList::readItems(add_info);
    const int n = items.size();
    if (n < 3) {
        LOG_ERR << "incorrect params!";
        return QString();
    }
    QString text;
    for (int i = 0;;) {
        const int code = items.at(i).toInt();
        const QString title = getFieldTitle(code);
        if (!title.isEmpty())
            text += title + getValueChangeText(code, items.at(i + 1), items.at(i + 2));
        i += 3;
        if (i >= n)
            return text;
        // A cut-off last triple costs only itself: with 7 items the triples at 0 and 3 are
        // rendered, then 7 - 6 = 1 item is left, which is logged and dropped. The check also keeps
        // at(i + 2) in range.
        if (n - i < 3) {
            LOG_ERR << "incorrect params!";
            return text;
        }
        text += QLatin1Char('\n');
    }
}
