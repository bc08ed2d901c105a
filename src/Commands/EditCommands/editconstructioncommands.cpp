/*
 * Edits buildings and plans in one sequence, with the subclasses supplying what differs: how a
 * change is applied, how the set is stored and what the reply says. execute() applies the set to
 * m_doc, the command's copy, while m_params collects the history; the first stale value ends the
 * request with nothing written. Then the document, the cache and the history entry are updated
 * under one time stamp, and the reply follows once the write is stored. Reply and access log are
 * both made in answer(), which also serves an empty set.
 */
#include "Commands/EditCommands/editconstructioncommands.h"

#include "Cache/cacherecordsources.h"
#include "Cache/cacherefresh.h"
#include "Cache/docattrscache.h"
#include "Cache/doccodemask.h"
#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/vidsmetscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"

#include <QDomElement>

namespace {

const int kStaleValue = 12;
const int kPropertyChange = 1;
const int kFirstAttributeChange = 4;
// The history code of an attribute value is its change family plus this.
const int kAttributeCodeBase = 997;

// These numbers are matched against change.attr and also written into the history as the first
// part of a triple. Renumbering one would misread both incoming requests and history already
// stored. Name, Description and EstimateKind are shared by buildings and plans.
enum Code {
    Name = 0,
    Description = 1,
    DocCode = 5,
    EstimateKind = 8,
    // Buildings
    Region = 10,
    Address = 11,
    Active = 12,
    BuildingStage = 13,
    YearStart = 14,
    YearFinish = 15,
    Investor = 16,
    Customer = 17,
    OurOrg = 18,
    Technadzor = 19,
    BuildingContractors = 20,
    Designers = 21,
    // Plans
    Header = 22,
    Object = 23,
    PlanRegion = 24,
    PlanAddress = 25,
    PlanStage = 26,
    Completed = 27,
    PercentPlan = 28,
    PercentFact = 29,
    PlanContractors = 39,
};

QString kindName(qint64 id)
{
    return VidSmetsCache::instance()->getVidSmet(id).name;
}

} // namespace

ConstructionEditCommand::ConstructionEditCommand(qint64 docId, const QList<DocChangeInfo>& changes)
    : m_docId(docId)
    , m_changes(changes)
{
}

void ConstructionEditCommand::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    if (!cache->getDocument(m_docId, m_doc)) {
        refuse(CmdCreator::deleteDoc({m_docId}));
        return;
    }
    // permissionId() may depend on the document's type and parent, so it can be asked only after
    // m_doc is loaded.
    const int mask = cache->getPermission(permissionId(), context().user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
        refuse(CmdCreator::accessDenied(m_docId, mask, m_doc.parent_perm));
        return;
    }
    // Changes are applied in the order sent, to the copy alone. A refusal halfway therefore leaves
    // the cache and the store as they were.
    for (const DocChangeInfo& change : qAsConst(m_changes)) {
        if (!applyChange(change)) {
            refuse(CmdCreator::informationError(kStaleValue, true));
            return;
        }
    }
    // An empty set gets the current record and an access log entry, but no write, no history and
    // no new change date.
    if (m_changes.isEmpty()) {
        answer();
        return;
    }

    // One stamp serves the change date, the stored row and the history entry, so the three cannot
    // differ by a second.
    const QString now = EditCommon::nowStamp();
    m_doc.date_changed = now;
    QueuedWrite::Unit unit(nullptr);
    store(now, unit.group());
    // Where the mask covers this type, the code is made again at each stored edit, replacing the
    // one in the record. It has to happen before updateDocument(), or the cache would keep the old
    // code.
    const QString codeMask = DocCodeMask::getMask();
    if (DocCodeMask::appliesToDocType(codeMask, m_doc.type))
        m_doc.code = DocCodeMask::makeCode(codeMask, DocAttrsCache::instance()->getDocAttrValues(m_docId), m_docId,
                                           m_doc.date);
    cache->updateDocument(m_doc);

    HistoryEntry entry;
    entry.user_id = context().user.id;
    entry.date = now;
    entry.params = m_params;
    entry.type = HistoryEntry::Edit;
    qint64 historyDoc = m_docId;
    // An attachment's edit is recorded on the document it belongs to.
    if (m_doc.type == DocInfo::BareFolder) {
        // The name, as it stands after the edit, follows the triples: the entry lies in the
        // parent's history and would not tell otherwise which attachment was changed.
        entry.params << EditCommon::escapeParam(m_doc.name);
        entry.type = HistoryEntry::AttachmentEdit;
        historyDoc = m_doc.parent_id;
    }
    DocMgr::addHistory(historyDoc, entry, unit.group());
    // Taken back so that the access log written in answer() carries the attachment's name too.
    m_params = entry.params;
    // Filled in after the cache has taken m_doc; they serve the reply, which is built from this
    // copy.
    m_doc.hist_type = qint8(entry.type);
    m_doc.hist_params = HistoryEntry::joinParams(entry.params);
    m_doc.hist_date = entry.date;

    CacheRefresh refresh;
    refresh.documents << m_docId;
    // For an attachment this is the parent, where the entry was added, and not the document
    // edited.
    refresh.histories << historyDoc;
    // The callback ends the command instead of execute(), because stored() still needs m_doc and
    // m_params for the reply.
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            stored(outcome);
            emit finished();
        },
        refresh.handler());
}

void ConstructionEditCommand::appendTriple(int code, const QString& oldValue, const QString& newValue)
{
    // A name changed from A to B gives the three params 0, A and B. The values are escaped because
    // a ## inside one would read as a separator once the params are joined.
    m_params << QString::number(code) << EditCommon::escapeParam(oldValue) << EditCommon::escapeParam(newValue);
}

// With compared false the new value is taken whatever the field holds, and the history shows the
// old value the client sent, not the one replaced. With compared true a difference leaves both the
// field and the history alone.
bool ConstructionEditCommand::applyText(QString& field, const DocChangeInfo& change, bool compared)
{
    if (compared && field != change.old_value)
        return false;
    field = change.new_value;
    appendTriple(change.attr, change.old_value, change.new_value);
    return true;
}

void ConstructionEditCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "edit not stored:" << m_docId;
        refuse(EditCommon::notStored());
        return;
    }
    answer();
}

void ConstructionEditCommand::answer()
{
    const SessionUserInfo& user = context().user;
    // Set before answerText() so that the reply can carry it; the access log below uses the same
    // path.
    m_doc.path = EditCommon::userPath(m_docId, user);
    emit signalSendCmd(socket, answerText());

    AccessHistoryRecord record;
    record.full_name = m_doc.path;
    record.add_info = HistoryEntry::joinParams(m_params);
    // Anything that is not a Folder, an attachment included, is logged as a document edit.
    AccessMonitoringMgr::logEvent(m_doc.type == DocInfo::Folder ? AccessEventType::EditFolder
                                                                 : AccessEventType::EditDoc,
                                  record, user);
}

bool EditBuildingCommand::applyChange(const DocChangeInfo& change)
{
    // Returning true passes over a change of another family without a history entry; false is kept
    // for stale values, which refuse the whole set.
    if (change.attr_type != kPropertyChange)
        return true;
    DocBuildingInfo& building = m_doc.building.edit();
    switch (change.attr) {
    case Name: return applyText(m_doc.name, change, false);
    case Description:
        if (m_doc.type == DocInfo::BareFolder)
            m_params << change.new_value;
        return applyText(m_doc.desc, change, false);
    case EstimateKind: {
        // The kind is compared even for buildings, whose text fields are not. Ids are compared as
        // numbers, so text that is no number counts as 0.
        if (change.old_value.toLongLong() != m_doc.id_vid)
            return false;
        const qint64 oldKind = m_doc.id_vid;
        m_doc.id_vid = change.new_value.toLongLong();
        // The history gets the names of the two kinds, not their ids, so it stays readable without
        // a lookup.
        appendTriple(EstimateKind, kindName(oldKind), kindName(m_doc.id_vid));
        return true;
    }
    case Region: return applyText(building.region, change, false);
    case Address: return applyText(building.adress, change, false);
    // The text 1 switches the flag on and anything else switches it off; no triple is added.
    case Active: building.is_active = change.new_value == QLatin1String("1"); return true;
    case BuildingStage:
        // Text that is no number becomes stage 0, while the history keeps it as sent.
        building.cur_stage = qint16(change.new_value.toInt());
        appendTriple(change.attr, change.old_value, change.new_value);
        return true;
    case YearStart: return applyText(building.year_start, change, false);
    case YearFinish: return applyText(building.year_finish, change, false);
    case Investor: return applyText(building.investor, change, false);
    case Customer: return applyText(building.customer, change, false);
    case OurOrg: return applyText(building.our_org, change, false);
    case Technadzor: return applyText(building.technadzor, change, false);
    case BuildingContractors: return applyText(building.contractors, change, false);
    case Designers: return applyText(building.designers, change, false);
    // An unknown code does not refuse the set; the remaining changes are still applied.
    default: return true;
    }
}

void EditBuildingCommand::store(const QString& now, SqlGroupCommand* group)
{
    DocMgr::editBuilding(m_docId, now, m_changes, group);
}

QString EditBuildingCommand::answerText()
{
    return CmdCreator::editBuilding(m_doc);
}

qint64 EditBuildingCommand::permissionId() const
{
    // The right to edit an attachment of a building is the right to edit the document it hangs on.
    return m_doc.type == DocInfo::BareFolder ? m_doc.parent_id : m_docId;
}

bool EditPlanCommand::applyChange(const DocChangeInfo& change)
{
    // In these families change.attr is the id of an attribute and not one of the codes above. An
    // attribute without a value reads as an empty string, so the first value set must come with an
    // empty old value.
    if (change.attr_type >= kFirstAttributeChange) {
        if (m_doc.attr_values.value(change.attr) != change.old_value)
            return false;
        m_doc.attr_values[change.attr] = change.new_value;
        // The triple carries the family and not the attribute's id: attr_type 4 is written as
        // 1001, attr_type 5 as 1002.
        appendTriple(change.attr_type + kAttributeCodeBase, change.old_value, change.new_value);
        return true;
    }
    if (change.attr_type != kPropertyChange)
        return true;
    DocPlanInfo& plan = m_doc.plan.edit();
    switch (change.attr) {
    // Unlike buildings, plans compare the name, description, code and contractors with the old
    // value sent, so a concurrent edit of one of them refuses the set.
    case Name: return applyText(m_doc.name, change, true);
    case Description:
        if (m_doc.type == DocInfo::BareFolder)
            m_params << change.new_value;
        return applyText(m_doc.desc, change, true);
    case DocCode:
        // The mask makes the code; a code sent is passed over unchecked.
        if (DocCodeMask::appliesToDocType(DocCodeMask::getMask(), m_doc.type))
            return true;
        return applyText(m_doc.code, change, true);
    case EstimateKind: {
        if (change.old_value.toLongLong() != m_doc.id_vid)
            return false;
        const qint64 oldKind = m_doc.id_vid;
        m_doc.id_vid = change.new_value.toLongLong();
        appendTriple(EstimateKind, kindName(oldKind), kindName(m_doc.id_vid));
        return true;
    }
    case Header: return applyText(plan.header, change, false);
    case Object: return applyText(plan.object, change, false);
    case PlanRegion: return applyText(plan.region, change, false);
    case PlanAddress: return applyText(plan.adress, change, false);
    case PlanStage:
        plan.cur_stage = qint16(change.new_value.toInt());
        appendTriple(change.attr, change.old_value, change.new_value);
        return true;
    case Completed:
        // Text that is no number becomes 0, while the history keeps the text as sent.
        plan.complited = change.new_value.toDouble();
        appendTriple(change.attr, change.old_value, change.new_value);
        return true;
    case PercentPlan: return applyText(plan.percent_plan, change, false);
    case PercentFact: return applyText(plan.percent_fact, change, false);
    case PlanContractors: return applyText(plan.contractors, change, true);
    default: return true;
    }
}

void EditPlanCommand::store(const QString& now, SqlGroupCommand* group)
{
    DocMgr::editPlan(m_docId, now, m_changes, group);
}

QString EditPlanCommand::answerText()
{
    // Built once, so the text logged is the very text that is sent.
    const QString text = CmdCreator::editPlan(m_doc, CacheRecordSources());
    LOG_DBG << text;
    return text;
}

QString EditBuildingCmdFactory::name()
{
    return QStringLiteral("command::edit_building");
}

Command* EditBuildingCmdFactory::create(const QDomElement& request)
{
    // The children are counted before any is read, so a list past its bound is never built.
    if (!EditCommon::changeSetFits(request))
        return createRefused();
    return new EditBuildingCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                   EditCommon::readChangeSet(request));
}

Command* EditBuildingCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(EditBuildingCommand::staticMetaObject);
}

SessionSource EditBuildingCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString EditPlanCmdFactory::name()
{
    return QStringLiteral("command::edit_plan");
}

Command* EditPlanCmdFactory::create(const QDomElement& request)
{
    if (!EditCommon::changeSetFits(request))
        return createRefused();
    return new EditPlanCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                               EditCommon::readChangeSet(request));
}

Command* EditPlanCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(EditPlanCommand::staticMetaObject);
}

SessionSource EditPlanCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
