/*
 * Creates cumulative statements, lists what can go into them, adds estimate rows, applies edits
 * and shows changes. Each factory parses its request into a command, and the ones that read lists
 * or attribute values first check their bounds and return a refused request when these are
 * exceeded. Creating a statement writes the document and its first version as one asynchronous
 * unit and replies from the callback. Adding rows and updating go through checkStatement and
 * storeThenAnswer, while the listings read the cache and reply at once. The session is known only
 * in execute, so owner, author and permissions are settled there and not in the factories.
 */
#include "Commands/CumulStatementCommands/cumulstatementcommands.h"

#include "Cache/cacherecordsources.h"
#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/cumulstatementreplies.h"
#include "Commands/CreateCommands/creationrules.h"
#include "Commands/refusedrequest.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "Notifications/newscontroller.h"
#include "Notifications/newsinfo.h"
#include "SQL/queuedwrite.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "records/attrvaluesxml.h"
#include "records/requestlist.h"
#include "records/sessionuserinfo.h"

#include <QDomElement>

#include <algorithm>

namespace {

// The top of the tree has no folder above it, so a step up stops here.
const qint64 kTop = -1;

qint64 idAttribute(const QDomElement& request, const char* name)
{
    // Missing or unreadable text gives 0, without an error.
    return request.attribute(QLatin1String(name)).toLongLong();
}

QString textAttribute(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name));
}

// A flag is set when its text reads as the number 1 ("1", "01", " 1").
bool flagAttribute(const QDomElement& request, const char* name)
{
    return textAttribute(request, name).toInt() == 1;
}

// A request whose list is past its bound is answered as a failed one.
Command* refusedRequest(const QMetaObject& command)
{
    // The refused command is never constructed, so its meta object is passed to say which one it
    // was.
    return new RefusedRequest(command, CmdCreator::informationError(StatementCommand::kNotStored, true));
}

} // namespace

// --- Creating a statement ---

CreateCumulativeStatement::CreateCumulativeStatement(const ExpandedDocInfo& record)
    : m_record(record)
{
}

void CreateCumulativeStatement::execute()
{
    const SessionUserInfo& session = context().user;
    // The factory leaves these ids unset, and whatever the request says, they are the session's. A
    // session id of 0 then fails the user test in parentRefusal.
    m_record.owner = session.id;
    m_record.responsible_id = session.id;
    m_record.author = session.id;
    DocInfo parent;
    // Declared at this level so that the folder stays held until execute returns, which is after
    // the write has been handed over. In a narrower scope the folder could be deleted in between.
    TreeHold hold;
    const QString refusal = CreationRules::parentRefusal(m_record.owner, m_record.parent_id, session, &parent, hold);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }

    QueuedWrite::Unit unit(nullptr);
    // The cache gives the document its id, its start status and its code.
    DocMgr::createDocument(m_record, true, unit.group());
    m_record.version = 1;
    // Has to follow createDocument, which gives the record the id that the version and the refresh
    // lists below need. Both writes go into the same group.
    DocMgr::createVersion(m_record, unit.group());
    CacheRefresh refresh;
    refresh.documents << m_record.id << DocumentsCache::instance()->getAncestors(m_record.id);
    refresh.versions << m_record.id;
    refresh.histories << m_record.id;
    // The command outlives execute: the callback emits finished() once the outcome is known. A
    // refusal above returns before this call and therefore emits nothing itself.
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            // Every outcome other than Stored is answered as a refusal. finished() follows both
            // branches, so neither may return early.
            if (outcome == QueuedWrite::Outcome::Stored) {
                stored();
            } else {
                LOG_ERR << DB_ERR << "statement not stored:" << m_record.id << "parent:" << m_record.parent_id;
                refuse(CreationRules::notStored());
            }
            emit finished();
        },
        refresh.handler());
}

void CreateCumulativeStatement::stored()
{
    const SessionUserInfo& session = context().user;
    NewsInfo news;
    news.id = m_record.id;
    news.id_user = m_record.owner;
    news.action = NewsActions::CumulStatementCreated;
    news.date = m_record.date;
    news.params = QStringLiteral("1");
    NewsController::instance()->addNews(news, {});

    DocumentsCache* cache = DocumentsCache::instance();
    // Access and path are filled in only now, because they belong to a document that had no id
    // before the write. The reply and the access event below both use the path, so it has to be
    // read before them.
    m_record.access = CreationRules::accessOf(m_record.id, session);
    QString path;
    cache->getPath(m_record.id, path, false);
    m_record.path = path;
    emit signalSendCmd(socket, CmdCreator::createCumulativeStatement(m_record, CacheRecordSources()));

    AccessHistoryRecord event;
    event.full_name = m_record.path;
    event.add_info = AccessMonitoringMgr::makeDocParams(m_record.id, m_record.type, m_record.desc);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateCumulStatement, event, session);
}

QString CreateCumulativeStatementCmdFactory::name()
{
    return QStringLiteral("command::create_cumulative_statement");
}

Command* CreateCumulativeStatementCmdFactory::create(const QDomElement& request)
{
    // The bound is checked before any attribute value is read, so an oversized request costs no
    // parsing.
    if (!DocAttributeMgr::attrValuesFit(request))
        return createRefused();
    ExpandedDocInfo record;
    record.parent_id = idAttribute(request, "parent_id");
    // Whatever kind the request names, this command makes statements only.
    record.type = DocInfo::CumulativeStatement;
    record.name = textAttribute(request, "name");
    record.code = textAttribute(request, "code");
    record.desc = textAttribute(request, "desc");
    record.attr_values = DocAttributeMgr::readAttrValues(request);
    // The clock is read once and the stamp copied, so the creation, change and version dates of a
    // new statement are equal.
    record.date = CreationRules::nowStamp();
    record.date_changed = record.date;
    record.version = 1;
    record.version_date = record.date;
    return new CreateCumulativeStatement(record);
}

Command* CreateCumulativeStatementCmdFactory::createRefused()
{
    return refusedRequest(CreateCumulativeStatement::staticMetaObject);
}

// --- Folder and estimate listings ---

GetFolderDataCumulativeStatementCommand::GetFolderDataCumulativeStatementCommand(
    qint64 folderId, int type, const QString& grounding, const QString& estimateNumber, bool up)
    : m_folderId(folderId)
    , m_type(type)
    , m_grounding(grounding)
    , m_estimateNumber(estimateNumber)
    , m_up(up)
{
}

void GetFolderDataCumulativeStatementCommand::execute()
{
    const SessionUserInfo& session = context().user;
    DocumentsCache* cache = DocumentsCache::instance();
    // This may become the folder above. The reply names this value and not the one requested, so
    // the client learns which folder is listed.
    qint64 folder = m_folderId;
    if (m_up && folder != kTop) {
        // A folder the cache cannot place stays where it is.
        const QList<qint64> ancestors = cache->getAncestors(folder);
        if (!ancestors.isEmpty())
            folder = ancestors.first();
    }
    // Stays empty for any other kind, for statements asked without a grounding, and for a
    // grounding and estimate number that already stand in a row. The reply is sent all the same,
    // with no records.
    QList<DocInfo> records;
    if (m_type == DocInfo::CumulativeStatement) {
        if (!m_grounding.isEmpty() && !cache->hasCumulativeStatementRow(m_grounding, m_estimateNumber))
            records = cache->getFoldersAndStatements(folder, session);
    } else if (m_type == DocInfo::Estimate) {
        records = cache->getCumulStatementEstimates(folder, session);
    }
    cache->addAttrTexts(records, session);
    emit signalSendCmd(socket, CmdCreator::getFolderCumulStatement(records, folder, CacheRecordSources()));
}

QString GetFolderDataCumulativeStatementCmdFactory::name()
{
    return QStringLiteral("command::get_folder_cumul_statement");
}

Command* GetFolderDataCumulativeStatementCmdFactory::create(const QDomElement& request)
{
    return new GetFolderDataCumulativeStatementCommand(
        idAttribute(request, "folder_id"), textAttribute(request, "type").toInt(), textAttribute(request, "grounding"),
        textAttribute(request, "num_estimate"), flagAttribute(request, "up"));
}

GetEstimatesDataCumulativeStatementCommand::GetEstimatesDataCumulativeStatementCommand(const QList<qint64>& ids)
    : m_ids(ids)
{
}

void GetEstimatesDataCumulativeStatementCommand::execute()
{
    // The ids may name folders as well as estimates, so the result can hold documents that were
    // not asked for by id. The permission filter therefore runs on the records found and not on
    // the ids.
    QList<DocInfo> records = DocumentsCache::instance()->getEstimateDocs(m_ids, context().user);
    // Each row shows the estimate's sum and owner: only those the session
    // may read are listed.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [this](const DocInfo& record) { return !DocMgr::canRead(record.id, context().user); }),
                  records.end());
    emit signalSendCmd(socket, CmdCreator::getEstimatesCumulStatement(records, CacheRecordSources()));
}

QString GetEstimatesDataCumulativeStatementCmdFactory::name()
{
    return QStringLiteral("command::get_estimates_cumul_statement");
}

Command* GetEstimatesDataCumulativeStatementCmdFactory::create(const QDomElement& request)
{
    QStringList parts;
    // "7##9" gives the ids 7 and 9. A list past its bound refuses the whole request, while a part
    // that is not a number only becomes 0.
    if (!RequestList::split(textAttribute(request, "ids"), QStringLiteral("##"), &parts))
        return createRefused();
    QList<qint64> ids;
    for (const QString& part : qAsConst(parts))
        ids << part.toLongLong();
    return new GetEstimatesDataCumulativeStatementCommand(ids);
}

Command* GetEstimatesDataCumulativeStatementCmdFactory::createRefused()
{
    return refusedRequest(GetEstimatesDataCumulativeStatementCommand::staticMetaObject);
}

// --- Adding estimates ---

CreateEstimatesCumulativeStatementCommand::CreateEstimatesCumulativeStatementCommand(const Rows& rows,
                                                                                     qint64 statementId)
    : m_rows(rows)
    , m_statementId(statementId)
{
}

void CreateEstimatesCumulativeStatementCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    // The rows join the statement that was checked, whatever they name.
    for (const auto& row : qAsConst(m_rows))
        row->smet_id = m_statementId;
    // The loop above changed the rows through their shared pointers, so m_rows already carries the
    // checked statement id when it is written.
    storeThenAnswer(
        m_statementId,
        [this](SqlGroupCommand* group) { DocMgr::fillCumulativeStatementRows(m_rows, -1, group); },
        [] { return QString(); });
}

QString CreateEstimatesCumulativeStatementCmdFactory::name()
{
    return QStringLiteral("command::create_estimates_cumul_statement");
}

Command* CreateEstimatesCumulativeStatementCmdFactory::create(const QDomElement& request)
{
    // The number of items is checked before the first row object is allocated.
    if (!RequestList::childrenWithin(request, QStringLiteral("item_info")))
        return createRefused();
    StatementCommand::Rows rows;
    for (QDomElement item = request.firstChildElement(QStringLiteral("item_info")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item_info"))) {
        // The shared pointer frees the row through sharedDelete instead of a plain delete, so rows
        // built elsewhere for such a list need the same deleter.
        QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
        row->fromXml(item);
        // Set after fromXml, so it ends at 1 whatever the item held.
        row->is_show = 1;
        rows << row;
    }
    return new CreateEstimatesCumulativeStatementCommand(rows, idAttribute(request, "smet_id"));
}

Command* CreateEstimatesCumulativeStatementCmdFactory::createRefused()
{
    return refusedRequest(CreateEstimatesCumulativeStatementCommand::staticMetaObject);
}

// --- Updating a statement ---

UpdateCumulStateCommand::UpdateCumulStateCommand(qint64 statementId, bool newVersion, const Edits& edits)
    : m_statementId(statementId)
    , m_newVersion(newVersion)
    , m_edits(edits)
{
}

void UpdateCumulStateCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    const SessionUserInfo& session = context().user;
    DocumentsCache* cache = DocumentsCache::instance();
    ExpandedDocInfo record;
    // This copy is the template for a possible new version: the write step below changes its
    // dates, author, path and version number before passing it on.
    cache->getDocument(m_statementId, record);
    const qint64 statementId = m_statementId;

    // Filled by the write step and read by the reply. An empty list means that nothing changed or
    // that no column is shown.
    auto rows = QSharedPointer<Rows>::create();
    storeThenAnswer(
        statementId,
        [&](SqlGroupCommand* group) {
            // Both results are kept in variables so that both operations run. Calling them inside
            // the condition with || would skip the pending rows whenever an edit had succeeded.
            const bool edited = DocMgr::applyCumulativeStatementEdits(m_edits, statementId, group);
            record.version_date = CreationRules::nowStamp();
            record.date_changed = record.version_date;
            record.author = session.id;
            const bool applied = DocMgr::applyPendingRows(statementId, group);
            if (edited || applied)
                *rows = shownColumns(statementId);
            // The list is filled only after a change, so asking for a new version of an unchanged
            // statement creates none.
            if (m_newVersion && !rows->isEmpty()) {
                // The statement's content is its rows: no file to put in place.
                record.path.clear();
                record.version = 0;
                DocMgr::createVersion(record, group);
            }
        },
        [&] {
            // The number sent comes from the versions cache, since the record's own version was
            // set to 0 for the write.
            const int version = DocVersionsCache::instance()->getLastVersionNumber(statementId);
            // The flag is read once, then stored in the cache and sent, so the client and the
            // cache hold the same value.
            const bool changes = cache->hasCumulativeStatementChanges(statementId);
            cache->setShowChangesCs(statementId, changes);
            return CmdCreator::updateCumulStatement(*rows, version, m_newVersion, changes);
        });
}

QString UpdateCumulStateCmdFactory::name()
{
    return QStringLiteral("command::update_cumul_statement");
}

Command* UpdateCumulStateCmdFactory::create(const QDomElement& request)
{
    const QString tag = QStringLiteral("changes_info");
    if (!RequestList::childrenWithin(request, tag))
        return createRefused();
    UpdateCumulStateCommand::Edits edits;
    const QString separator = QStringLiteral("##");
    // The cells of all rows share one bound.
    int cellsLeft = RequestList::kMaxEntries;
    for (QDomElement change = request.firstChildElement(tag); !change.isNull();
         change = change.nextSiblingElement(tag)) {
        const QString columnsText = change.attribute(QStringLiteral("columns"));
        // The counter is passed by pointer and runs on from change to change. Once it is exceeded
        // the whole request is refused, including the changes already read, whereas a mismatch of
        // columns and values below drops just the one change.
        if (!RequestList::takePieces(columnsText, separator, &cellsLeft))
            return createRefused();
        const QStringList columns = columnsText.split(separator);
        // More values than columns: unequal, so the change is passed over
        // unsplit.
        QStringList values;
        if (!RequestList::split(change.attribute(QStringLiteral("values")), separator, &values, columns.size())
            || columns.size() != values.size())
            continue;
        QMap<int, QString> fields;
        // Columns "3##5" with values "a##b" give 3 = a and 5 = b. A column named twice keeps its
        // last value: "4##4" with "x##y" leaves 4 = y. A column that is not a number is stored
        // under 0.
        for (int i = 0; i < columns.size(); ++i)
            fields.insert(columns.at(i).toInt(), values.at(i));
        // A second change for the same row replaces the first one's cells and is not merged with
        // them.
        edits.insert(change.attribute(QStringLiteral("cs_id")).toLongLong(), fields);
    }
    return new UpdateCumulStateCommand(idAttribute(request, "smet_id"),
                                       flagAttribute(request, "is_new_version"), edits);
}

Command* UpdateCumulStateCmdFactory::createRefused()
{
    return refusedRequest(UpdateCumulStateCommand::staticMetaObject);
}

// --- Showing changes ---

ShowChangesCumulStateCommand::ShowChangesCumulStateCommand(qint64 statementId)
    : m_statementId(statementId)
{
}

void ShowChangesCumulStateCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    // Nothing is written here, so the reply needs no storeThenAnswer and goes out before execute
    // returns. The statement check still comes first, as in the commands that write.
    const Rows rows = DocumentsCache::instance()->getChangedCumulativeStatementRows(m_statementId);
    emit signalSendCmd(socket, CmdCreator::showChangesCumulStatement(rows));
}

QString ShowChangesCumulStateCmdFactory::name()
{
    return QStringLiteral("command::show_changes_cumul_statement");
}

Command* ShowChangesCumulStateCmdFactory::create(const QDomElement& request)
{
    return new ShowChangesCumulStateCommand(idAttribute(request, "smet_id"));
}
