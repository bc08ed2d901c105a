/*
 * Assembles the single large reply a client gets after logging in. loginSuccessfull creates the
 * message and looks up the session, then hands the message or its root to small helpers that
 * either set root attributes or append child elements. The values come from the caller's
 * arguments, the server settings, the export folder, the session registry and the users and
 * schemas caches. The helpers pass nothing to each other, and the order in which they are called
 * is the order of the child elements in the text.
 */
#include "CmdCreator/cmdcreator.h"

#include "Cache/schemascache.h"
#include "Cache/userscache.h"
#include "DocAttributeMgr/docattributeinfo.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "documentStatus/statusinfo.h"
#include "estimates/vidsmetinfo.h"
#include "exportfolder.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"

#include <QFileInfo>

namespace CmdCreator {

namespace {

void setNotifyContact(QDomElement& root)
{
    root.setAttribute(QStringLiteral("notify_email"), ServerSettings::getNotifyEmail());
    root.setAttribute(QStringLiteral("notify_phone"), ServerSettings::getNotifyPhone());
}

void setSettingsAttributes(QDomElement& root)
{
    root.setAttribute(QStringLiteral("smets_without_nds"), flag(ServerSettings::getSmetSumWithoutNds()));
    root.setAttribute(QStringLiteral("smets_without_rz"), flag(ServerSettings::getSmetSumWithoutRZ()));
    root.setAttribute(QStringLiteral("smets_without_acts"), flag(ServerSettings::getSmetWithoutActs()));
    root.setAttribute(QStringLiteral("enabled_filetypes_mode"), ServerSettings::getEnabledFiletypesMode());
    // Entries "a" and "b" go out as "a b"; an empty list gives an empty value.
    root.setAttribute(QStringLiteral("enabled_filetypes"), ServerSettings::getEnabledFiletypes().join(QLatin1Char(' ')));
    root.setAttribute(QStringLiteral("check_params"), ServerSettings::getCheckSettings());
    // Only whether the folder is there: its path stays on the server.
    const QString exportPath = ExportFolder::read();
    // A path that is set but missing on disk gives "0", the same as an unset one. The emptiness
    // test comes first, so the disk is asked only about a path that is set.
    root.setAttribute(QStringLiteral("path_export_data_cp"),
                      flag(!exportPath.isEmpty() && QFileInfo::exists(exportPath)));
}

// Mixes two sources: root and permissions_mask come from the session, the rest from the users
// cache, found by the session's user id. Besides the user's own record it reads those of the
// parent and of the company.
void appendUserInfo(TreeMessage& message, const SessionUserInfo& session)
{
    const UsersCache* users = UsersCache::instance();
    const UserInfo user = users->getUser(session.id);
    const qint64 companyId = users->getCompanyId(session.id);
    QDomElement info = message.appendChild(message.root(), QStringLiteral("user_info"));
    info.setAttribute(QStringLiteral("user_id"), user.id);
    info.setAttribute(QStringLiteral("parent_id"), user.parent_id);
    info.setAttribute(QStringLiteral("user_name"), user.login);
    info.setAttribute(QStringLiteral("fio"), user.fio);
    info.setAttribute(QStringLiteral("profession"), user.profession);
    // Here "group" is the login of the parent's record, while setHistoryAttributes puts the user's
    // division under the same name.
    info.setAttribute(QStringLiteral("group"), users->getUser(user.parent_id).login);
    info.setAttribute(QStringLiteral("company_id"), companyId);
    info.setAttribute(QStringLiteral("root"), session.root);
    info.setAttribute(QStringLiteral("permissions_mask"), session.rightsMask);
    // Taken from the company's record and not from the user's own, so users with the same company
    // id get the same value.
    info.setAttribute(QStringLiteral("save_with_exit"), flag(users->getUser(companyId).save_with_exit));
}

void appendCompanyChecking(TreeMessage& message)
{
    // The setting must split into exactly two parts, or the element is left out. "5;12" gives
    // id_status 5 and id_reciever 12; an empty setting splits into one empty part and "5;12;" into
    // three, so neither is sent. The parts go out as text, just as they stand in the setting.
    const QStringList parts = ServerSettings::getSpecCheckingStr().split(QLatin1Char(';'));
    if (parts.size() != 2)
        return;
    QDomElement checking = message.appendChild(message.root(), QStringLiteral("company_checking_info"));
    checking.setAttribute(QStringLiteral("id_status"), parts.at(0));
    checking.setAttribute(QStringLiteral("id_reciever"), parts.at(1));
}

// The status's schema is sent only when the schema follows the general one;
// an unknown schema counts as one that does not.
qint64 generalSchemaId(const StatusInfo& status)
{
    const SchemaInfo schema = SchemasCache::instance()->getSchema(status.id_schema);
    // The id comparison catches a lookup that did not return the wanted schema. For id_schema 7
    // the result is 7 when the cache returns schema 7 with use_general set, and 0 when use_general
    // is off or the returned id differs.
    return schema.id == status.id_schema && schema.use_general ? status.id_schema : 0;
}

void appendStatuses(TreeMessage& message, const QList<StatusInfo>& statuses)
{
    for (const StatusInfo& status : statuses) {
        // Each status becomes a direct child of the root, in the order of the list, with no
        // element around the group.
        QDomElement element = message.appendChild(message.root(), QStringLiteral("status_info"));
        element.setAttribute(QStringLiteral("id"), status.id);
        element.setAttribute(QStringLiteral("name"), status.name);
        element.setAttribute(QStringLiteral("period"), status.period);
        element.setAttribute(QStringLiteral("receiver"), int(status.receiver));
        element.setAttribute(QStringLiteral("remind_day_count"), status.remind_day_count);
        element.setAttribute(QStringLiteral("is_active"), flag(status.is_active));
        // The inner cast keeps the low eight bits as a signed number, and the outer one makes
        // setAttribute write digits. A value of 5 stays 5, while 200 goes out as -56, so a reader
        // has to expect a signed byte.
        element.setAttribute(QStringLiteral("ability"), int(qint8(status.abilities)));
        element.setAttribute(QStringLiteral("changer"), int(status.changer));
        element.setAttribute(QStringLiteral("ord"), status.ord);
        element.setAttribute(QStringLiteral("id_schema"), generalSchemaId(status));
    }
}

void appendVidSmets(TreeMessage& message, const QList<VidSmetInfo>& vidSmets)
{
    for (const VidSmetInfo& kind : vidSmets) {
        QDomElement element = message.appendChild(message.root(), QStringLiteral("vid_smet_info"));
        element.setAttribute(QStringLiteral("id"), kind.id);
        element.setAttribute(QStringLiteral("name"), kind.name);
        element.setAttribute(QStringLiteral("ord"), kind.ord);
    }
}

void appendAttributes(TreeMessage& message, const QList<DocAttributeInfo>& attributes)
{
    const QString separator = QStringLiteral(";");
    for (const DocAttributeInfo& attribute : attributes) {
        // An inactive attribute is dropped together with its values, so fewer elements can be sent
        // than the list has entries.
        if (!attribute.is_active)
            continue;
        QDomElement element = message.appendChild(message.root(), QStringLiteral("attr_info"));
        element.setAttribute(QStringLiteral("id"), attribute.id);
        element.setAttribute(QStringLiteral("name"), attribute.name);
        element.setAttribute(QStringLiteral("desc"), attribute.desc);
        element.setAttribute(QStringLiteral("type"), attribute.type);
        // Two params "a" and "b" become "a;b"; doc_types below uses the same separator.
        element.setAttribute(QStringLiteral("params"), attribute.params.join(separator));
        element.setAttribute(QStringLiteral("use_in_search"), flag(attribute.use_in_search));
        element.setAttribute(QStringLiteral("show_in_columns"), flag(attribute.show_in_columns));
        element.setAttribute(QStringLiteral("def_val"), attribute.def_val);
        element.setAttribute(QStringLiteral("doc_types"), DocAttributeMgr::joinIds(attribute.doc_types, separator));
        for (const AttrValueInfo& value : attribute.values) {
            // Appended to the attribute's own element, not to the root, which ties each value to
            // its attribute. An attribute without values gives an element with no value_info.
            QDomElement valueElement = message.appendChild(element, QStringLiteral("value_info"));
            valueElement.setAttribute(QStringLiteral("id"), value.id);
            valueElement.setAttribute(QStringLiteral("value"), value.value);
            valueElement.setAttribute(QStringLiteral("desc"), value.desc);
        }
    }
}

// Every client type gets the account: the type is the client's own claim,
// so withholding it from some types would protect nothing.
void appendCommonBase(TreeMessage& message)
{
    QDomElement element = message.appendChild(message.root(), QStringLiteral("client_KL_info"));
    element.setAttribute(QStringLiteral("mySql_IP"), ServerSettings::getMySqlIp());
    element.setAttribute(QStringLiteral("mySql_Port"), ServerSettings::getMySqlPort());
    element.setAttribute(QStringLiteral("login"), ServerSettings::commonBaseLogin());
    element.setAttribute(QStringLiteral("pass"), ServerSettings::getCommonBasePassword());
}

} // namespace

QString loginSuccessfull(const QString& sessionId, const QString& documentCodeMask,
                         const QList<StatusInfo>& statuses, const QString& excludedWorkdays,
                         const QString& excludedHolidays, const QList<DocAttributeInfo>& attributes,
                         int modules, const QList<VidSmetInfo>& vidSmets)
{
    TreeMessage message(QStringLiteral("command::login_successfull"));
    // A reference to the message's own root, so attributes set through it and those set by the
    // helpers land on the same element.
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("session_id"), sessionId);
    root.setAttribute(QStringLiteral("client_id"), ServerSettings::getClientId());
    root.setAttribute(QStringLiteral("document_code_mask"), documentCodeMask);

    // user_info takes its user id, root and rightsMask from this record, so sessionId has to name
    // a session the registry already holds.
    const SessionUserInfo session = SessionRegistry::instance()->getSession(sessionId);
    // The temporary returned by appendChild is a handle to the appended node, so the mask reaches
    // the tree.
    message.appendChild(root, QStringLiteral("modules")).setAttribute(QStringLiteral("mask"), modules);
    // Root attributes may still be set after a child was appended: the tree stores the two apart,
    // and nothing is serialised until text().
    setSettingsAttributes(root);
    setNotifyContact(root);

    appendUserInfo(message, session);
    appendCompanyChecking(message);
    appendStatuses(message, statuses);
    // Sent even when both texts are empty, unlike company_checking_info, which can be missing.
    QDomElement days = message.appendChild(root, QStringLiteral("excl_days"));
    days.setAttribute(QStringLiteral("excl_workdays"), excludedWorkdays);
    days.setAttribute(QStringLiteral("excl_holidays"), excludedHolidays);
    appendVidSmets(message, vidSmets);
    appendAttributes(message, attributes);
    appendCommonBase(message);
    return message.text();
}

} // namespace CmdCreator
