/*
 * Carries out edits of a document, of a link and of a version's comment, built by the factories at
 * the end from a request element. A command reads its record from the cache and tests the
 * permission and, for a change set, the old values against its own copy, so a refusal there leaves
 * cache and store untouched. It then gathers its writes in one QueuedWrite::Unit; documents and
 * links also change the shared cache at once, ahead of the store's outcome. The unit's callback
 * answers or refuses and then emits finished(), so whatever the answer needs is kept in members.
 */
#include "Commands/EditCommands/editdoccommands.h"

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
#include "SQL/sqlcommand.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"

#include <QDomElement>

namespace {

const int kStaleValue = 12;
const int kNoAccess = 11;
const int kReadOnly = 17;
// Two families of change are acted on in a document's set: 1 for the properties below, 4 and above
// for attribute values. Families 2 and 3 match neither branch of applyChanges() and leave no
// triple.
const int kPropertyChange = 1;
const int kFirstAttributeChange = 4;
// The history code of an attribute value is its change family plus this:
// the readers of the history take it as 1000 plus the attribute id.
const int kAttributeCodeBase = 997;

// These numbers arrive in change.attr and are written as text into the history triples, so
// renumbering one would change the meaning of both requests and stored history.
enum Property { Name = 0, Description = 1, LinkSource = 7, Code = 5, Sum = 6, EstimateKind = 8 };

// Maps a property code to the field it edits inside the given record. The pointer is good only as
// long as that record lives; null means the code has no plain text field, and the caller passes
// the change over.
QString* textField(DocInfo& doc, int attr)
{
    switch (attr) {
    case Name: return &doc.name;
    case Description: return &doc.desc;
    case Code: return &doc.code;
    case Sum: return &doc.doc_sum;
    default: return nullptr;
    }
}

// The history keeps a kind of estimate by its name, while the change itself carries the id.
QString kindName(qint64 id)
{
    return VidSmetsCache::instance()->getVidSmet(id).name;
}

// Adds three entries per change, in the order code, old, new: a rename from A to B gives 0, A, B.
// The values are client text and are escaped before the list is joined; the code is a number and
// needs none.
void appendTriple(QStringList& params, const QString& code, const QString& oldValue, const QString& newValue)
{
    params << code << EditCommon::escapeParam(oldValue) << EditCommon::escapeParam(newValue);
}

// A copy of the source's record for a link's answer, with its path below
// the session's root.
DocInfo* sourcePart(qint64 sourceId, const SessionUserInfo& user)
{
    // The caller owns the record; both uses hand it straight to src_info.reset().
    auto* source = new DocInfo;
    DocumentsCache::instance()->getDocument(sourceId, *source);
    source->path = EditCommon::userPath(sourceId, user);
    return source;
}

} // namespace

EditDocCommand::EditDocCommand(qint64 docId, const QList<DocChangeInfo>& changes)
    : m_docId(docId)
    , m_changes(changes)
{
}

void EditDocCommand::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    if (!cache->getDocument(m_docId, m_doc)) {
        refuse(CmdCreator::deleteDoc({m_docId}));
        return;
    }
    // An attachment is edited with the permission of the document it belongs to.
    const qint64 permissionId = m_doc.type == DocInfo::BareFolder ? m_doc.parent_id : m_docId;
    const int mask = cache->getPermission(permissionId, context().user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
        refuse(CmdCreator::accessDenied(m_docId, mask, m_doc.parent_perm));
        return;
    }
    if (!applyChanges()) {
        refuse(CmdCreator::informationError(kStaleValue, true));
        return;
    }
    // An empty set is answered with the record as it stands: no new date, no history entry, and
    // the history type and date in the answer keep their initial 0 and empty text.
    if (m_changes.isEmpty()) {
        answer();
        return;
    }

    // One stamp serves the document, its parent and the history entry, so the three dates agree.
    const QString now = EditCommon::nowStamp();
    m_doc.date_changed = now;
    // The field changes, the parent's date and the history entry all join this unit's group, so
    // they go to the store together and share one outcome.
    QueuedWrite::Unit unit(nullptr);
    DocMgr::editDocument(m_docId, now, m_changes, unit.group());
    unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("date_changed"), now,
                                  QStringLiteral("id=%1").arg(m_doc.parent_id)));
    cache->setDateChanged(m_doc.parent_id, now);
    // The masked code is made before updateDocument(), so the cache and the answer both carry the
    // new code. It replaces whatever code the copy held.
    const QString codeMask = DocCodeMask::getMask();
    if (DocCodeMask::appliesToDocType(codeMask, m_doc.type))
        m_doc.code = DocCodeMask::makeCode(codeMask, DocAttrsCache::instance()->getDocAttrValues(m_docId), m_docId,
                                           m_doc.date);
    // From here other commands see the edit and compare their old values with it, although the
    // store has not yet reported.
    cache->updateDocument(m_doc);

    HistoryEntry entry;
    entry.user_id = context().user.id;
    entry.date = now;
    entry.params = m_params;
    qint64 historyDoc = m_docId;
    if (m_doc.type == DocInfo::BareFolder) {
        // An attachment's history is kept on its parent, so the entry ends with the attachment's
        // name to tell which one was edited. The name is the one after the edit: a rename from A
        // to B gives 0, A, B, B.
        entry.params << EditCommon::escapeParam(m_doc.name);
        entry.type = HistoryEntry::AttachmentEdit;
        historyDoc = m_doc.parent_id;
    } else {
        entry.type = HistoryEntry::Edit;
    }
    DocMgr::addHistory(historyDoc, entry, unit.group());
    // Taken back from the entry so that the answer and the journal also carry the attachment's
    // name.
    m_params = entry.params;
    m_histType = entry.type;
    m_histDate = entry.date;

    CacheRefresh refresh;
    refresh.documents << m_docId << m_doc.parent_id;
    refresh.histories << historyDoc;
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            stored(outcome);
            emit finished();
        },
        refresh.handler());
}

// Each change is tested against the copy as the earlier ones left it: A to B followed by B to C
// passes, while A to B followed by A to C fails at the second. On failure the copy may be half
// changed, so execute() must refuse and not use it further.
bool EditDocCommand::applyChanges()
{
    const bool maskedCode = DocCodeMask::appliesToDocType(DocCodeMask::getMask(), m_doc.type);
    for (const DocChangeInfo& change : qAsConst(m_changes)) {
        if (change.attr_type == kPropertyChange) {
            if (change.attr == EstimateKind) {
                // The kind is compared as a number, not as text, so "5" and "05" count as the same
                // old value.
                if (change.old_value.toLongLong() != m_doc.id_vid)
                    return false;
                const qint64 oldKind = m_doc.id_vid;
                m_doc.id_vid = change.new_value.toLongLong();
                appendTriple(m_params, QString::number(EstimateKind), kindName(oldKind), kindName(m_doc.id_vid));
                continue;
            }
            // The mask makes the code; a code sent is passed over unchecked.
            if (change.attr == Code && maskedCode)
                continue;
            QString* field = textField(m_doc, change.attr);
            if (!field)
                continue;
            if (*field != change.old_value)
                return false;
            *field = change.new_value;
            appendTriple(m_params, QString::number(change.attr), change.old_value, change.new_value);
        } else if (change.attr_type >= kFirstAttributeChange) {
            // An attribute with no value yet reads as empty, so the change that first sets it must
            // carry an empty old value.
            if (m_doc.attr_values.value(change.attr) != change.old_value)
                return false;
            m_doc.attr_values[change.attr] = change.new_value;
            // A change of family 4 is recorded under code 4 + 997 = 1001.
            appendTriple(m_params, QString::number(change.attr_type + kAttributeCodeBase), change.old_value,
                         change.new_value);
        }
    }
    return true;
}

void EditDocCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "document edit not stored:" << m_docId;
        refuse(EditCommon::notStored());
        return;
    }
    answer();
}

void EditDocCommand::answer()
{
    const SessionUserInfo& user = context().user;
    // The path is set on the copy first because both the answer and the journal record below read
    // it.
    m_doc.path = EditCommon::userPath(m_docId, user);
    emit signalSendCmd(socket, CmdCreator::editDoc(m_doc, m_params, m_histType, m_histDate, CacheRecordSources()));

    AccessHistoryRecord record;
    record.full_name = m_doc.path;
    record.add_info = HistoryEntry::joinParams(m_params);
    // Only a folder gets its own event; an attachment is logged as a document edit.
    AccessMonitoringMgr::logEvent(m_doc.type == DocInfo::Folder ? AccessEventType::EditFolder
                                                                 : AccessEventType::EditDoc,
                                  record, user);
}

EditDocLinkCommand::EditDocLinkCommand(qint64 linkId, const QList<DocChangeInfo>& changes)
    : m_linkId(linkId)
    , m_changes(changes)
{
}

void EditDocLinkCommand::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    const SessionUserInfo& user = context().user;
    if (!cache->getDocument(m_linkId, m_link)) {
        refuse(CmdCreator::deleteDoc({m_linkId}));
        return;
    }
    const int mask = cache->getPermission(m_linkId, user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
        refuse(CmdCreator::accessDenied(m_linkId, mask, m_link.parent_perm));
        return;
    }
    m_source = cache->getLinkSource(m_linkId);
    bool sourceSet = false;
    // The loop takes changes by reference because it rewrites them: the store is later given this
    // same list, with links resolved and the family set.
    for (DocChangeInfo& change : m_changes) {
        if (change.attr == Name) {
            if (m_link.name != change.old_value) {
                refuse(CmdCreator::informationError(kStaleValue, true));
                return;
            }
            m_link.name = change.new_value;
        } else if (change.attr == LinkSource) {
            if (change.old_value.toLongLong() != m_source) {
                refuse(CmdCreator::informationError(kStaleValue, true));
                return;
            }
            qint64 target = change.new_value.toLongLong();
            DocInfo record;
            if (!cache->getDocument(target, record)) {
                refuse(EditCommon::notStored());
                return;
            }
            // A link points at the final source, never at another link.
            if (record.type == DocInfo::Link) {
                // If link 20 points at document 7, a new value of 20 becomes 7 in the change too,
                // so the store and the cache get the same source. The record is read again because
                // the permission test and the refusal need the source's own.
                target = cache->getLinkSource(target);
                change.new_value = QString::number(target);
                if (!cache->getDocument(target, record)) {
                    refuse(EditCommon::notStored());
                    return;
                }
            }
            // A link would show what the user may not read.
            const int sourceMask = cache->getPermission(target, user, false);
            if (!EditCommon::grants(sourceMask, PermissionsMgr::Read)) {
                refuse(CmdCreator::accessDenied(target, sourceMask, record.parent_perm));
                return;
            }
            m_link.src_info.reset(sourcePart(target, user));
            // A later source change in the same set must name this resolved source as its old
            // value.
            m_source = target;
            sourceSet = true;
        } else {
            continue;
        }
        // The cache takes every rename and source change; so does the store,
        // whatever family the client named, or a rename would not outlive a
        // restart.
        change.attr_type = kPropertyChange;
    }
    // The answer shows the source even after a plain rename, so its record is filled in here when
    // no change did it.
    if (!sourceSet)
        m_link.src_info.reset(sourcePart(m_source, user));

    QueuedWrite::Unit unit(nullptr);
    DocMgr::editLink(m_linkId, m_changes, unit.group());
    // Name and source are set together; the one the set did not change is passed with its current
    // value.
    cache->setLinkSource(m_linkId, m_source, m_link.name);
    CacheRefresh refresh;
    refresh.documents << m_linkId;
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            stored(outcome);
            emit finished();
        },
        refresh.handler());
}

void EditDocLinkCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "link edit not stored:" << m_linkId;
        refuse(EditCommon::notStored());
        return;
    }
    emit signalSendCmd(socket, CmdCreator::editDocLink(m_link, CacheRecordSources()));
}

EditDocVersionCommand::EditDocVersionCommand(qint64 docId, const DocVersionInfo& version)
    : m_docId(docId)
    , m_version(version)
{
}

void EditDocVersionCommand::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo doc;
    if (!cache->getDocument(m_docId, doc)) {
        refuse(EditCommon::notStored());
        return;
    }
    const int mask = EditCommon::clientMask(cache->getPermission(m_docId, context().user, false));
    // No rights and the mask 0xff both count as no access here. A mask of exactly Read gets its
    // own code below, and any other mask may edit the comment.
    if (mask == 0 || mask == 0xff) {
        refuse(CmdCreator::informationError(kNoAccess, true));
        return;
    }
    if (mask == PermissionsMgr::Read) {
        refuse(CmdCreator::informationError(kReadOnly, true));
        return;
    }
    // The comment is stored under the session's user; the request has no say in the author.
    m_version.author = context().user.id;
    QueuedWrite::Unit unit(nullptr);
    DocMgr::editVersionComment(m_docId, m_version, unit.group());
    CacheRefresh refresh;
    refresh.documents << m_docId;
    refresh.versions << m_docId;
    refresh.histories << m_docId;
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            if (outcome != QueuedWrite::Outcome::Stored) {
                LOG_ERR << DB_ERR << "version comment not stored:" << m_docId << m_version.version;
                refuse(EditCommon::notStored());
            }
            emit finished();
        },
        refresh.handler());
}

QString EditDocCmdFactory::name()
{
    return QStringLiteral("command::edit_doc");
}

Command* EditDocCmdFactory::create(const QDomElement& request)
{
    // The size of the set is checked before it is read, so a request that does not fit never
    // becomes an edit command.
    if (!EditCommon::changeSetFits(request))
        return createRefused();
    return new EditDocCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                              EditCommon::readChangeSet(request));
}

Command* EditDocCmdFactory::createRefused()
{
    // The refused command is given the edit command's meta object, which ties the refusal to the
    // class it stands in for.
    return EditCommon::refusedRequest(EditDocCommand::staticMetaObject);
}

SessionSource EditDocCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString EditDocLinkCmdFactory::name()
{
    return QStringLiteral("command::edit_doc_link");
}

Command* EditDocLinkCmdFactory::create(const QDomElement& request)
{
    if (!EditCommon::changeSetFits(request))
        return createRefused();
    return new EditDocLinkCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                  EditCommon::readChangeSet(request));
}

Command* EditDocLinkCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(EditDocLinkCommand::staticMetaObject);
}

SessionSource EditDocLinkCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString EditDocVersionCmdFactory::name()
{
    return QStringLiteral("command::edit_doc_version");
}

Command* EditDocVersionCmdFactory::create(const QDomElement& request)
{
    DocVersionInfo version;
    // A missing or non-numeric version reads as 0, as does the id below.
    version.version = qint16(request.attribute(QStringLiteral("version")).toInt());
    version.comment = request.attribute(QStringLiteral("comment"));
    return new EditDocVersionCommand(request.attribute(QStringLiteral("id")).toLongLong(), version);
}

SessionSource EditDocVersionCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
