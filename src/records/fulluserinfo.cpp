/*
 * Extends the common user record with estimate bases and a password, and carries the whole between
 * a database row, XML attributes and a list of changes. listsFit has to run before fromXml, which
 * reads the same two lists and does no counting itself. clear, fromSqlRecord and diff each call
 * the UserInfo version first and then add their own part.
 */
#include "records/fulluserinfo.h"

#include "records/requestlist.h"
#include "records/userdirectory.h"
#include "utils.h"

#include <QCryptographicHash>
#include <QDomElement>
#include <QSqlRecord>
#include <QVariant>

namespace {

const int CodeBases = 17;

QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

// Goes by the parsed number, not the characters: "1" and "01" are true, while "2", "true" and an
// empty text are false.
bool isOne(const QString& text)
{
    bool ok = false;
    return text.toInt(&ok) == 1 && ok;
}

} // namespace

void FullUserInfo::clear()
{
    UserInfo::clear();
    password.clear();
    bases.clear();
}

void FullUserInfo::fromSqlRecord(const QSqlRecord& record)
{
    UserInfo::fromSqlRecord(record);
    // A record without this column gives an invalid QVariant, which isNull also reports, so it
    // ends as no bases just like NULL.
    const QVariant baseIds = record.value(QStringLiteral("base_ids"));
    // NULL means no bases; an empty text is one piece and so one base 0.
    bases = baseIds.isNull()
        ? QList<qint64>()
        : Utils::toLongLongList(baseIds.toString().split(QLatin1Char(';')));
    password = record.value(QStringLiteral("password")).toString();
}

// Both lists draw on the same *left, bases first. With 5 left, bases "1;2;3" leave 2, then roles
// "4;5;6" do not fit: the result is false and *left stays at 2, so a failure does not give back
// what bases took.
bool FullUserInfo::listsFit(const QDomElement& element, int* left)
{
    const QString separator = QStringLiteral(";");
    return RequestList::takePieces(element.attribute(QStringLiteral("bases")), separator, left)
           && RequestList::takePieces(element.attribute(QStringLiteral("user_roles")), separator, left);
}

// Overwrites every field it reads even when the attribute is missing: texts become empty, numbers
// 0 and flags false. A request must therefore carry the full set of attributes, not just the
// changed ones.
void FullUserInfo::fromXml(const QDomElement& element)
{
    auto text = [&element](const char* name) { return element.attribute(QLatin1String(name)); };

    parent_id = text("parent_id").toLongLong();
    login = text("login");
    fio = text("fio");
    profession = text("profession");
    division = text("group");
    desc = text("desc");
    email = text("email");
    mask = text("mask").toInt();
    bases = Utils::splitToLongLongList(text("bases"), QStringLiteral(";"));
    password = text("password");
    type = static_cast<quint8>(text("type").toInt());
    is_disabled = isOne(text("is_disabled"));
    roles = Utils::toIntList(text("user_roles").split(QLatin1Char(';')));
    root = text("root");
    domain_id = text("domainId").toLongLong();
    date_create = text("date_create");
    date_disabled = text("date_disabled");
    disabled_message = text("disabled_message");
    save_with_exit = isOne(text("save_with_exit"));
}

void FullUserInfo::toXml(QDomElement& element, bool hashPassword) const
{
    element.setAttribute(QStringLiteral("parent_id"), QString::number(parent_id));
    element.setAttribute(QStringLiteral("login"), login);
    element.setAttribute(QStringLiteral("fio"), fio);
    element.setAttribute(QStringLiteral("profession"), profession);
    element.setAttribute(QStringLiteral("group"), division);
    element.setAttribute(QStringLiteral("mask"), QString::number(mask));
    element.setAttribute(QStringLiteral("bases"), Utils::joinNumbers(bases));
    element.setAttribute(QStringLiteral("desc"), desc);
    element.setAttribute(QStringLiteral("email"), email);
    // Pass hashPassword only while the field holds typed text; a stored digest would come out as
    // the digest of a digest.
    element.setAttribute(QStringLiteral("password"), hashPassword ? Utils::passwordDigest(password) : password);
    element.setAttribute(QStringLiteral("user_id"), QString::number(id));
    element.setAttribute(QStringLiteral("type"), QString::number(type));
    element.setAttribute(QStringLiteral("is_disabled"), flagText(is_disabled));
    element.setAttribute(QStringLiteral("user_roles"), Utils::joinNumbers(roles));
    element.setAttribute(QStringLiteral("company_id"), QString::number(UserDirectory::companyId(id)));
    element.setAttribute(QStringLiteral("root"), root);
    element.setAttribute(QStringLiteral("domainId"), QString::number(domain_id));
    element.setAttribute(QStringLiteral("date_create"), date_create);
    element.setAttribute(QStringLiteral("date_disabled"), date_disabled);
    element.setAttribute(QStringLiteral("disabled_message"), disabled_message);
    element.setAttribute(QStringLiteral("save_with_exit"), flagText(save_with_exit));
}

// Of the fields added here only bases are compared, so a changed password leaves no entry.
QStringList FullUserInfo::diff(const FullUserInfo& before, const FullUserInfo& after)
{
    QStringList result = UserInfo::diff(before, after);
    appendListDiff(result, CodeBases, before.bases, after.bases);
    return result;
}
