/*
 * Creates buildings and contracts in the document tree. A factory copies the request's attributes
 * into a record, and the command keeps that record from the parent check through the queued write
 * to the reply. The shared base class runs these steps, while the subclasses supply the reply text
 * and, for a building, the journal row. Owner, access and path don't come from the request: the
 * owner is set before the check, the other two once the write has succeeded.
 */
#include "Commands/CreateCommands/constructionobjectcommands.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/CreateCommands/creationrules.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "records/sessionuserinfo.h"

#include <QDomElement>

namespace {

// What both requests carry.
DocInfo objectOf(const QDomElement& request, DocInfo::Kind kind)
{
    DocInfo object;
    // A missing or non-numeric parent_id becomes 0 here without an error; it is left to the parent
    // check in execute() to judge it.
    object.parent_id = request.attribute(QStringLiteral("parent_id")).toLongLong();
    object.name = request.attribute(QStringLiteral("name"));
    object.code = request.attribute(QStringLiteral("obj_id"));
    object.desc = request.attribute(QStringLiteral("desc"));
    object.type = kind;
    object.date = CreationRules::nowStamp();
    // Both dates share one stamp, so a new object has a change date equal to its creation date.
    object.date_changed = object.date;
    return object;
}

} // namespace

CreateConstructionObjectCommand::CreateConstructionObjectCommand(const DocInfo& object)
    : m_object(object)
{
}

CreateConstructionObjectCommand::~CreateConstructionObjectCommand() = default;

void CreateConstructionObjectCommand::execute()
{
    const SessionUserInfo& session = context().user;
    // Set before the check below, which takes the owner as an argument.
    m_object.owner = session.id;
    m_object.responsible_id = session.id;
    DocInfo parent;
    // A local of execute(), so whatever it holds is kept until after createDocument() has been
    // called.
    TreeHold hold;
    const QString refusal = CreationRules::parentRefusal(m_object.owner, m_object.parent_id, session, &parent, hold);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        // This return comes before finishLater(), so a refused request takes the ordinary finish
        // and must not emit finished() itself.
        return;
    }
    // The document manager gives the object the start status of its owner's
    // company schema.
    finishLater();
    // The callback works on this command's record and socket, so the command has to live until it
    // runs. finished() is emitted after stored(), on success and failure alike; without it the
    // command would never end.
    DocMgr::createDocument(m_object, true, this, [this](QueuedWrite::Outcome outcome) {
        stored(outcome);
        emit finished();
    });
}

// Empty on purpose rather than pure virtual: a contract doesn't override it and so leaves no
// journal row from here.
void CreateConstructionObjectCommand::journal(const DocInfo&, const SessionUserInfo&) const
{
}

void CreateConstructionObjectCommand::stored(QueuedWrite::Outcome outcome)
{
    // On failure the client gets a refusal, and neither the object's answer nor a journal row
    // follows.
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "construction object not stored:" << m_object.id << "kind:" << m_object.type
                << "parent:" << m_object.parent_id;
        refuse(CreationRules::notStored());
        return;
    }
    const SessionUserInfo& session = context().user;
    m_object.access = CreationRules::accessOf(m_object.id, session);
    QString path;
    DocumentsCache::instance()->getPath(m_object.id, path, false);
    // Has to be set before the two calls below: a building's journal row takes its full name from
    // this path, and the answer is built from the same record.
    m_object.path = path;
    emit signalSendCmd(socket, answer(m_object));
    journal(m_object, session);
}

CreateBuildingCommand::CreateBuildingCommand(const DocInfo& building)
    : CreateConstructionObjectCommand(building)
{
}

CreateBuildingCommand::~CreateBuildingCommand() = default;

void CreateBuildingCommand::execute()
{
    // Written by hand because this text is spelled differently from logName(); writesStartLine()
    // returns false so that the start isn't logged under that name as well.
    writeCommandLog(QStringLiteral("CreateBuldingCommand start"));
    CreateConstructionObjectCommand::execute();
}

QString CreateBuildingCommand::logName() const
{
    return QStringLiteral("CreateBuildingCommand");
}

bool CreateBuildingCommand::writesStartLine() const
{
    return false;
}

QString CreateBuildingCommand::answer(const DocInfo& object) const
{
    return CmdCreator::createBuilding(object, CacheRecordSources());
}

void CreateBuildingCommand::journal(const DocInfo& object, const SessionUserInfo& session) const
{
    AccessHistoryRecord record;
    record.full_name = object.path;
    AccessMonitoringMgr::logEvent(AccessEventType::CreateBuilding, record, session);
}

CreateContractCommand::CreateContractCommand(const DocInfo& contract)
    : CreateConstructionObjectCommand(contract)
{
}

CreateContractCommand::~CreateContractCommand() = default;

QString CreateContractCommand::logName() const
{
    return QStringLiteral("CreateContractCommand");
}

QString CreateContractCommand::answer(const DocInfo& object) const
{
    return CmdCreator::createContract(object, CacheRecordSources());
}

QString CreateBuildingCmdFactory::name()
{
    return QStringLiteral("command::create_building");
}

Command* CreateBuildingCmdFactory::create(const QDomElement& request)
{
    DocInfo building = objectOf(request, DocInfo::Building);
    // The values are taken as text, the years included, with no parsing or range check. An absent
    // attribute leaves an empty string.
    DocBuildingInfo& part = building.building.edit();
    part.region = request.attribute(QStringLiteral("region"));
    part.adress = request.attribute(QStringLiteral("adress"));
    part.year_start = request.attribute(QStringLiteral("start"));
    part.year_finish = request.attribute(QStringLiteral("finish"));
    part.our_org = request.attribute(QStringLiteral("our_org"));
    part.investor = request.attribute(QStringLiteral("investor"));
    part.customer = request.attribute(QStringLiteral("customer"));
    part.technadzor = request.attribute(QStringLiteral("techNadzor"));
    part.contractors = request.attribute(QStringLiteral("contractors"));
    return new CreateBuildingCommand(building);
}

SessionSource CreateBuildingCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString CreateContractCmdFactory::name()
{
    return QStringLiteral("command::create_contract");
}

Command* CreateContractCmdFactory::create(const QDomElement& request)
{
    // A contract has no part of its own, so the common attributes are all it takes from the
    // request.
    return new CreateContractCommand(objectOf(request, DocInfo::ContractFolder));
}

SessionSource CreateContractCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
