/*
 * Fills a users entry from a database row, builds the names shown for it, and lists what changed
 * between two states of it. The row reader takes columns by name and turns NULL flags into false.
 * The change list is one flat string list in steps of three, built by small helpers that append
 * nothing for an unchanged field. Roles are compared as sets of ids, so their triple carries added
 * and removed ids instead of an old and a new value.
 */
#include "records/userinfo.h"

#include "utils.h"

#include <QSqlRecord>
#include <QVariant>

namespace {

// These numbers are written as text into the change list, so its readers depend on them:
// renumbering a field changes what a list means. 17 has no field here.
enum FieldCode {
    CodeParentId = 0,
    CodeType = 1,
    CodeLogin = 2,
    CodeFio = 3,
    CodeProfession = 4,
    CodeDivision = 5,
    CodeDesc = 6,
    CodeEmail = 7,
    CodeIsDeleted = 8,
    CodeIsDisabled = 9,
    CodeRoot = 10,
    CodeDomainId = 11,
    CodeDateCreate = 12,
    CodeDateDisabled = 13,
    CodeDisabledMessage = 14,
    CodeMask = 15,
    CodeRoles = 16,
    CodeSaveWithExit = 18,
};

void appendIfChanged(QStringList& result, int code, const QString& before, const QString& after)
{
    if (before != after)
        result << QString::number(code) << before << after;
}

// The bool, quint8 and int fields land here too, by conversion to qint64: is_deleted going from
// false to true gives "8", "0", "1".
void appendIfChanged(QStringList& result, int code, qint64 before, qint64 after)
{
    if (before != after)
        result << QString::number(code) << QString::number(before) << QString::number(after);
}

// Keeps the order and the duplicates of list: {5, 3, 5} against {3} gives {5, 5}. A value held
// twice in one list and once in the other is no difference.
QList<qint64> onlyIn(const QList<qint64>& list, const QList<qint64>& other)
{
    QList<qint64> result;
    for (qint64 value : list) {
        if (!other.contains(value))
            result << value;
    }
    return result;
}

QList<qint64> toLongLongs(const QList<int>& ids)
{
    QList<qint64> result;
    result.reserve(ids.size());
    for (int id : ids)
        result << id;
    return result;
}

// Only a value that converts to exactly 1 counts as set; NULL, a missing column, text that is no
// number and 2 all give false.
bool isOne(const QVariant& value)
{
    bool ok = false;
    return value.toInt(&ok) == 1 && ok;
}

} // namespace

void UserInfo::clear()
{
    id = 0;
    parent_id = 0;
    // Not 0, which is TypeUser: a cleared entry would then pass for a real user.
    type = TypeUnset;
    domain_id = -1;
    mask = 0;
    login.clear();
    fio.clear();
    profession.clear();
    division.clear();
    desc.clear();
    email.clear();
    is_deleted = false;
    is_disabled = false;
    save_with_exit = false;
}

void UserInfo::fromSqlRecord(const QSqlRecord& record)
{
    // A column the query left out reads as zero or empty text, and so overwrites what the field
    // held before.
    id = record.value(QStringLiteral("id")).toLongLong();
    parent_id = record.value(QStringLiteral("parent_id")).toLongLong();
    // The cast keeps the low eight bits, so a stored -1 becomes 255, which is TypeUnset.
    type = static_cast<quint8>(record.value(QStringLiteral("type")).toInt());
    login = record.value(QStringLiteral("login")).toString();
    fio = record.value(QStringLiteral("fio")).toString();
    profession = record.value(QStringLiteral("profession")).toString();
    division = record.value(QStringLiteral("division")).toString();
    desc = record.value(QStringLiteral("desc")).toString();
    email = record.value(QStringLiteral("email")).toString();
    is_deleted = isOne(record.value(QStringLiteral("is_deleted")));
    is_disabled = isOne(record.value(QStringLiteral("is_disabled")));
    root = record.value(QStringLiteral("root")).toString();
    domain_id = record.value(QStringLiteral("domain_id")).toLongLong();
    date_create = record.value(QStringLiteral("date_create")).toString();
    date_disabled = record.value(QStringLiteral("date_disabled")).toString();
    disabled_message = record.value(QStringLiteral("disabled_message")).toString();
    mask = record.value(QStringLiteral("mask")).toInt();
    save_with_exit = isOne(record.value(QStringLiteral("save_with_exit")));
}

QString UserInfo::nameOrLogin() const
{
    return fio.isEmpty() ? login : fio;
}

QString UserInfo::displayName() const
{
    // With fio "Ann Lee", login "ann" and division "Sales" the result is "Ann Lee (ann,Sales)".
    // Without the fio the login moves to the front and is not repeated: "ann (Sales)".
    QString result;
    QStringList extras;
    if (fio.isEmpty()) {
        result = login;
    } else {
        result = fio;
        extras << login;
    }
    if (!profession.isEmpty())
        extras << profession;
    if (!division.isEmpty())
        extras << division;
    if (!extras.isEmpty())
        result += QStringLiteral(" (%1)").arg(extras.join(QLatin1Char(',')));
    return result;
}

// The order of the calls is the order of the triples. id and last_news_date are not compared, so a
// difference in them alone gives an empty list.
QStringList UserInfo::diff(const UserInfo& before, const UserInfo& after)
{
    QStringList result;
    appendIfChanged(result, CodeParentId, before.parent_id, after.parent_id);
    appendIfChanged(result, CodeType, before.type, after.type);
    appendIfChanged(result, CodeLogin, before.login, after.login);
    appendIfChanged(result, CodeFio, before.fio, after.fio);
    appendIfChanged(result, CodeProfession, before.profession, after.profession);
    appendIfChanged(result, CodeDivision, before.division, after.division);
    appendIfChanged(result, CodeDesc, before.desc, after.desc);
    appendIfChanged(result, CodeEmail, before.email, after.email);
    appendIfChanged(result, CodeIsDeleted, before.is_deleted, after.is_deleted);
    appendIfChanged(result, CodeIsDisabled, before.is_disabled, after.is_disabled);
    appendIfChanged(result, CodeRoot, before.root, after.root);
    appendIfChanged(result, CodeDomainId, before.domain_id, after.domain_id);
    appendIfChanged(result, CodeDateCreate, before.date_create, after.date_create);
    appendIfChanged(result, CodeDateDisabled, before.date_disabled, after.date_disabled);
    appendIfChanged(result, CodeDisabledMessage, before.disabled_message, after.disabled_message);
    appendIfChanged(result, CodeMask, before.mask, after.mask);
    appendListDiff(result, CodeRoles, toLongLongs(before.roles), toLongLongs(after.roles));
    appendIfChanged(result, CodeSaveWithExit, before.save_with_exit, after.save_with_exit);
    return result;
}

void UserInfo::appendListDiff(QStringList& result, int code, const QList<qint64>& before,
                              const QList<qint64>& after)
{
    // Before {1, 2} and after {2, 3} give the code, then 3, then 1. The same ids in another order
    // give nothing, and an empty side still takes its place so that the list stays in steps of
    // three.
    const QList<qint64> added = onlyIn(after, before);
    const QList<qint64> removed = onlyIn(before, after);
    if (added.isEmpty() && removed.isEmpty())
        return;
    result << QString::number(code) << Utils::joinNumbers(added) << Utils::joinNumbers(removed);
}
