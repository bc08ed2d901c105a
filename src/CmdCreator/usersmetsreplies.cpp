/*
 * Writes UserSmetInfo records, either as one flat list or grouped by user, and the groups that
 * belong to the company named in the server settings. Both record answers go through
 * appendUserSmet, so a record has the same attributes in each and differs only in the element it
 * hangs under. The order follows the caller's lists, except in the grouped report, where the
 * hashes decide it.
 */
#include "CmdCreator/usersmetsreplies.h"

#include "CmdCreator/cmdcreator.h"
#include "Utils/Sql/numberutils.h"
#include "records/userinfo.h"
#include "records/usersmetinfo.h"
#include "serversettings.h"

namespace CmdCreator {

namespace {

void appendUserSmet(TreeMessage& message, QDomElement& parent, const UserSmetInfo& record)
{
    QDomElement item = message.appendChild(parent, QStringLiteral("user_smets_info"));
    item.setAttribute(QStringLiteral("user_id"), record.user_id);
    item.setAttribute(QStringLiteral("loc_id"), record.loc_id);
    item.setAttribute(QStringLiteral("parent_id"), record.parent_id);
    item.setAttribute(QStringLiteral("number"), record.number);
    item.setAttribute(QStringLiteral("name"), record.name);
    // An invalid date gives an empty text.
    item.setAttribute(QStringLiteral("date"), record.date.toString(QStringLiteral("yyyyMMdd")));
    item.setAttribute(QStringLiteral("summ"), NumberUtils::floatingText(record.summ));
    item.setAttribute(QStringLiteral("type"), record.type);
    item.setAttribute(QStringLiteral("sort"), record.sort);
}

void setIdAndName(QDomElement& element, const UserInfo& entry)
{
    element.setAttribute(QStringLiteral("id"), entry.id);
    element.setAttribute(QStringLiteral("name"), entry.login);
}

} // namespace

QString sendUserSmetsInfo(const QList<UserSmetInfo>& records)
{
    TreeMessage message(QStringLiteral("command::send_user_smets_info"));
    for (const UserSmetInfo& record : records)
        appendUserSmet(message, message.root(), record);
    return message.text();
}

QString userSmetsReportData(const QHash<qint64, QMultiHash<qint64, UserSmetInfo>>& byUser)
{
    TreeMessage message(QStringLiteral("command::user_smets_report_data"));
    // QHash has no defined order, so the users may come out in a different sequence from one run
    // to the next. A user with no records still gets an element.
    for (auto user = byUser.cbegin(); user != byUser.cend(); ++user) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("user"));
        item.setAttribute(QStringLiteral("id"), user.key());
        const QMultiHash<qint64, UserSmetInfo>& groups = user.value();
        // uniqueKeys() yields each key once. With keys(), a key holding three records would appear
        // three times, and values(key) would write nine elements instead of three.
        const QList<qint64> keys = groups.uniqueKeys();
        for (qint64 key : keys) {
            const QList<UserSmetInfo> records = groups.values(key);
            for (const UserSmetInfo& record : records)
                appendUserSmet(message, item, record);
        }
    }
    return message.text();
}

QString createFilials(const QList<UserInfo>& companies, const QList<UserInfo>& groups)
{
    const QString companyName = ServerSettings::getFilialsCompanyName();
    TreeMessage message(QStringLiteral("command::create_filials"));
    for (const UserInfo& company : companies) {
        // The comparison is exact, including case. Companies that share the name each get an
        // element, and if none matches the root stays without children.
        if (company.login != companyName)
            continue;
        QDomElement companyItem = message.appendChild(message.root(), QStringLiteral("company_info"));
        setIdAndName(companyItem, company);
        for (const UserInfo& group : groups) {
            if (group.parent_id != company.id)
                continue;
            QDomElement filial = message.appendChild(companyItem, QStringLiteral("filial_info"));
            setIdAndName(filial, group);
        }
    }
    return message.text();
}

} // namespace CmdCreator
