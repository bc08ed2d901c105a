#include "CmdCreator/findreplies.h"

#include "CmdCreator/cmdcreator.h"
#include "records/attrvaluesxml.h"
#include "records/docinfo.h"
#include "records/recordsources.h"
#include "records/userinfo.h"

namespace CmdCreator {

namespace {

// prefix_login ... prefix_group of a user record.
void setUserTexts(QDomElement& element, const QString& prefix, const UserInfo& user)
{
    element.setAttribute(prefix + QLatin1String("_login"), user.login);
    element.setAttribute(prefix + QLatin1String("_fio"), user.fio);
    element.setAttribute(prefix + QLatin1String("_profession"), user.profession);
    element.setAttribute(prefix + QLatin1String("_group"), user.division);
}

// The checker and the responsible user: the type as a signed number, so an
// unknown user's reads -1.
void setAssignee(QDomElement& element, const QString& prefix, qint64 id, const UserInfo& user)
{
    element.setAttribute(prefix + QLatin1String("_id"), id);
    element.setAttribute(prefix + QLatin1String("_parent_id"), user.parent_id);
    element.setAttribute(prefix + QLatin1String("_type"), int(qint8(user.type)));
    setUserTexts(element, prefix, user);
}

void setItem(TreeMessage& message, QDomElement& item, const DocInfo& document, const RecordSources& sources)
{
    item.setAttribute(QStringLiteral("id"), document.id);
    item.setAttribute(QStringLiteral("name"), document.name);
    item.setAttribute(QStringLiteral("code"), document.code);
    item.setAttribute(QStringLiteral("date"), document.date);
    item.setAttribute(QStringLiteral("date_changed"), document.date_changed);
    item.setAttribute(QStringLiteral("status_date_finish"), document.status_date_finish);
    item.setAttribute(QStringLiteral("status"), document.status);
    item.setAttribute(QStringLiteral("status_date"), document.status_date);
    item.setAttribute(QStringLiteral("type"), int(document.type));
    item.setAttribute(QStringLiteral("id_vid"), document.id_vid);
    item.setAttribute(QStringLiteral("desc"), document.desc);
    item.setAttribute(QStringLiteral("path"), document.path);

    const UserInfo owner = sources.getUser(document.owner);
    item.setAttribute(QStringLiteral("owner_id"), owner.id);
    setUserTexts(item, QStringLiteral("owner"), owner);
    item.setAttribute(QStringLiteral("owner_parent_id"), owner.parent_id);
    setAssignee(item, QStringLiteral("checker"), document.checker_id, sources.getUser(document.checker_id));
    setAssignee(item, QStringLiteral("responsible"), document.responsible_id,
                sources.getUser(document.responsible_id));
    item.setAttribute(QStringLiteral("doc_sum"), document.doc_sum);
    DocAttributeMgr::appendAttrValues(document.attr_values, message.document(), item);
}

} // namespace

QString findResult(const QList<DocInfo>& documents, const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::find_result"));
    for (const DocInfo& document : documents) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("item_info"));
        setItem(message, item, document, sources);
    }
    return message.text();
}

} // namespace CmdCreator
