// The document manager: creating documents and links, moves, rows counts,
// passwords, check fields, version copies and version files.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "DocMgr/docattributewrites.h"
#include "DocMgr/docmgrinternal.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "logging.h"
#include "zimpath.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <iterator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using DocMgrInternal::idCondition;
using DocMgrInternal::kStampFormat;

const QString kDocuments = QStringLiteral("documents");
// Changes of a link: category 1, its name (0) and its source (7).
const int kLinkChanges = 1;
const int kLinkName = 0;
const int kLinkSource = 7;

CacheRefresh documentsRefresh(const QList<qint64>& ids)
{
    CacheRefresh refresh;
    refresh.documents = ids;
    return refresh;
}

// One list for every row: the SQL thread then knows a row's statement at
// once (SqlStatementReuse).
const QStringList& documentColumns(bool withIdVid)
{
    // The order is a contract with documentInsert, which pairs its values with these names by
    // position. A new column needs its value at the same place there.
    static const QStringList common{
        QStringLiteral("id"), QStringLiteral("parent_id"), QStringLiteral("type"), QStringLiteral("name"),
        QStringLiteral("name_lower"), QStringLiteral("extension"), QStringLiteral("owner"), QStringLiteral("date"),
        QStringLiteral("desc"), QStringLiteral("parent_perm"), QStringLiteral("status"),
        QStringLiteral("status_date"), QStringLiteral("status_date_finish"), QStringLiteral("checker_id"),
        QStringLiteral("responsible_id"), QStringLiteral("status_comment"), QStringLiteral("sum"),
        QStringLiteral("code"), QStringLiteral("password"), QStringLiteral("date_changed"), QStringLiteral("rows"),
        QStringLiteral("cumul_statement_id"), QStringLiteral("cumul_statement_connect_doc_id"),
        QStringLiteral("cumul_statement_connect_vers"), QStringLiteral("smeta_indicators"),
        QStringLiteral("info_widgets_state")};
    // id_vid stands last, so documentInsert can append its value without shifting the 26 common
    // ones.
    static const QStringList withVid = common + QStringList{QStringLiteral("id_vid")};
    return withIdVid ? withVid : common;
}

// Builds the full documents row. name_lower is derived from name here and in the other writers of
// a name (addLinkCreation, editLink); a writer that set name alone would leave the two columns
// apart.
SQLCommand* documentInsert(const DocInfo& doc)
{
    QVariantList values{doc.id, doc.parent_id, int(doc.type), doc.name, doc.name.toLower(), doc.extension,
                        doc.owner, doc.date, doc.desc, doc.parent_perm ? 1 : 0, doc.status, doc.status_date,
                        doc.status_date_finish, doc.checker_id, doc.responsible_id, doc.status_comment,
                        doc.doc_sum, doc.code, doc.password, doc.date_changed, int(doc.rows),
                        doc.cumul_statement_id, doc.cumul_statement_connect_doc_id,
                        int(doc.cumul_statement_connect_vers), doc.smeta_indicators, doc.info_widgets_state};
    // A message file's id_vid is its message, kept in doc_message_files.
    const bool withIdVid = doc.type != DocInfo::MessageFile;
    if (withIdVid)
        values << doc.id_vid;
    return new SqlInsertCommand(kDocuments, documentColumns(withIdVid), values);
}

// Every field of the parts goes into the row, so that a reload gives back
// the building or plan the cache holds.
SQLCommand* buildingInsert(const DocInfo& doc)
{
    // Columns and values pair by position, 14 of each, with doc_id tying the row to its documents
    // row. is_active is stored as the text 1 or 0, unlike parent_perm, which is written as a
    // number.
    const DocBuildingInfo& building = doc.building.get();
    return new SqlInsertCommand(
        QStringLiteral("buildings_data"),
        {QStringLiteral("doc_id"), QStringLiteral("is_active"), QStringLiteral("region"), QStringLiteral("adress"),
         QStringLiteral("our_org"), QStringLiteral("investor"), QStringLiteral("customer"),
         QStringLiteral("techNadzor"), QStringLiteral("contractors"), QStringLiteral("cur_stage"),
         QStringLiteral("year_start"), QStringLiteral("year_finish"), QStringLiteral("build_state"),
         QStringLiteral("designers")},
        {doc.id, building.is_active ? QStringLiteral("1") : QStringLiteral("0"), building.region, building.adress,
         building.our_org, building.investor, building.customer, building.technadzor, building.contractors,
         int(building.cur_stage), building.year_start, building.year_finish, int(building.build_state),
         building.designers});
}

SQLCommand* planInsert(const DocInfo& doc)
{
    // Several fields and columns differ in name, so the position decides: plan_version goes to
    // plan_id, fact_version to fact_id, complited to completed, rent_dog to rent_dog_fact and
    // prognosis_date to prognos_date.
    const DocPlanInfo& plan = doc.plan.get();
    return new SqlInsertCommand(
        QStringLiteral("plans_data"),
        {QStringLiteral("doc_id"), QStringLiteral("plan_id"), QStringLiteral("fact_id"), QStringLiteral("header"),
         QStringLiteral("object"), QStringLiteral("region"), QStringLiteral("adress"),
         QStringLiteral("start_date_plan"), QStringLiteral("completed"), QStringLiteral("percent_fact"),
         QStringLiteral("percent_plan"), QStringLiteral("finish_date_plan"), QStringLiteral("start_date_fact"),
         QStringLiteral("finish_date_fact"), QStringLiteral("cost_dog"), QStringLiteral("cost_plan"),
         QStringLiteral("rent_dog_fact"), QStringLiteral("rent_plan_fact"), QStringLiteral("contractors"),
         QStringLiteral("plan_state"), QStringLiteral("cur_stage"), QStringLiteral("prognos_date")},
        {doc.id, int(plan.plan_version), int(plan.fact_version), plan.header, plan.object, plan.region, plan.adress,
         plan.start_date_plan, plan.complited, plan.percent_fact, plan.percent_plan, plan.finish_date_plan,
         plan.start_date_fact, plan.finish_date_fact, plan.cost_dog, plan.cost_plan, plan.rent_dog, plan.rent_plan,
         plan.contractors, int(plan.plan_state), int(plan.cur_stage), plan.prognosis_date});
}

// Makes the folder before resolving it, because canonicalFilePath gives an empty string for a path
// that does not exist. The result has links and dots resolved, and moveTempFileToStorage relies on
// that for its prefix test.
QString canonicalDir(unsigned int kind)
{
    const QString path = zimPath::getPath(kind);
    QDir().mkpath(path);
    return QFileInfo(path).canonicalFilePath();
}

// What a new document puts in the cache and in the unit.
void addCreation(DocInfo& doc, bool hashPassword, QueuedWrite::Unit& unit, bool withTrail = true)
{
    // Done before both the cache call and the insert, so that both get the digest, and the
    // caller's doc holds it afterwards too. For a password that is already a digest hashPassword
    // must be false, or it would be digested twice.
    if (hashPassword)
        doc.password = DocMgr::passwordDigest(doc.password);
    DocumentsCache* cache = DocumentsCache::instance();
    // The writes below are built from doc as it stands after this call, its id included.
    cache->addDocument(doc);

    unit.add(documentInsert(doc));
    // A bare folder gets no attribute rows and no bread crumbs, whatever withTrail says.
    if (doc.type != DocInfo::BareFolder) {
        for (SQLCommand* write : DocAttributeMgr::attrValueWrites(doc.id, doc.attr_values))
            unit.add(write);
        if (withTrail)
            cache->fillBreadCrumbs(doc);
    }
    // The counterpart of documentInsert leaving id_vid out for this type: the message id is stored
    // here instead, and without this row the file would lose its message.
    if (doc.type == DocInfo::MessageFile) {
        unit.add(new SqlInsertCommand(QStringLiteral("doc_message_files"),
                                      QHash<QString, QVariant>{{QStringLiteral("message_id"), doc.id_vid},
                                                               {QStringLiteral("file_id"), doc.id}}));
    } else if (doc.type == DocInfo::Building) {
        unit.add(buildingInsert(doc));
    } else if (doc.type == DocInfo::CalendarPlan) {
        unit.add(planInsert(doc));
    }
}

// What a new link puts in the cache and in the unit; touched: the documents
// the write changes. False, nothing done, when the source is not cached.
bool addLinkCreation(DocInfo& link, qint64 srcId, QueuedWrite::Unit& unit, QList<qint64>* touched)
{
    DocumentsCache* cache = DocumentsCache::instance();
    // Comes before the unit is touched, so a missing source leaves no half-built link behind. The
    // values below are read from link after this call.
    if (!cache->addLinkDocument(srcId, link)) {
        LOG_ERR << "link source not found:" << srcId;
        return false;
    }
    // A link's row names just these ten columns; the others are left to the table's defaults. Its
    // source is not among them but goes to doc_links below.
    unit.add(new SqlInsertCommand(
        kDocuments,
        {QStringLiteral("id"), QStringLiteral("parent_id"), QStringLiteral("type"), QStringLiteral("name"),
         QStringLiteral("name_lower"), QStringLiteral("owner"), QStringLiteral("date"), QStringLiteral("date_changed"),
         QStringLiteral("parent_perm"), QStringLiteral("rows")},
        {link.id, link.parent_id, int(link.type), link.name, link.name.toLower(), link.owner, link.date,
         link.date_changed, link.parent_perm ? 1 : 0, int(link.rows)}));
    // Works because the link is already in the cache. Each distinct ancestor gains the link's
    // rows: with link.rows at 3, a folder counting 40 goes to 43. Passing unit.group() puts these
    // updates in the same group as the link's own row.
    const QList<qint64> ancestors = cache->getAncestors(link.id);
    DocMgr::addRowsToDocuments(ancestors, link.rows, unit.group());
    unit.add(new SqlInsertCommand(QStringLiteral("doc_links"), {QStringLiteral("link_id"), QStringLiteral("src_id")},
                                  {link.id, srcId}));
    *touched = QList<qint64>{link.id} + ancestors;
    return true;
}

// 1 MiB: the largest buffer of a copy, and so also the most that is copied between two questions
// to stopped.
const qint64 kCopyPiece = 1 << 20;

// source copied into a new "copy_*" file of folder (an existing one); the
// new file's path, or empty (and nothing left) when it cannot be made or
// stopped asks to stop between two of its pieces (*wasStopped, when given,
// then says so).
QString copyIntoFolder(const QString& source, const QString& folder, const DocMgr::CopyStop& stopped,
                       bool* wasStopped = nullptr)
{
    QFile in(source);
    QTemporaryFile out(folder + QStringLiteral("/copy_XXXXXX.tmp"));
    // The file has to outlive this object, since its path is the result. The price is that each
    // failure after the opening must remove the file itself.
    out.setAutoRemove(false);
    // The source is opened first: if that fails, out.open() is not evaluated and no file is
    // created.
    if (!in.open(QIODevice::ReadOnly) || !out.open())
        return QString();
    // One buffer for all the pieces, no larger than the file: most version
    // files are small, and a piece's worth for each would cost more than
    // the copy.
    const qint64 size = in.isSequential() ? kCopyPiece : qBound<qint64>(1, in.size(), kCopyPiece);
    // An empty file gets a buffer of 1 byte, a file of 300 bytes one of 300, a file of 5 MiB one
    // of 1 MiB. The bytes can start uninitialized because read fills them before write takes them,
    // and write is given just the count that was read.
    QByteArray piece(int(size), Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(piece.data(), piece.size());
        if (read == 0)
            break;
        // A negative count is a read error; a write shorter than the piece counts as a failure
        // too, so a truncated copy is not handed out.
        if (read < 0 || out.write(piece.constData(), read) != read) {
            out.remove();
            return QString();
        }
        // However large the file, a stop is heard within a piece.
        if (stopped && !in.atEnd() && stopped()) {
            // After the last piece the question is not asked: a file of 2.5 MiB can be stopped
            // after its first and second piece, and one that fits in a single piece is copied
            // whole.
            out.remove();
            if (wasStopped)
                *wasStopped = true;
            return QString();
        }
    }
    // Written bytes may still sit in the buffer, so a full disk can show up as late as here.
    // Without this check the path of an incomplete copy would be returned.
    if (!out.flush()) {
        out.remove();
        return QString();
    }
    out.close();
    return out.fileName();
}

} // namespace

namespace DocMgr {

// The copy lies directly in the canonical temporary folder, so its path has the form
// moveTempFileToStorage accepts. The caller owns the file. An empty result stands for a stop as
// well as for a failure.
QString copyToTempFile(const QString& source, const CopyStop& stopped)
{
    return copyIntoFolder(source, canonicalDir(zimPath::StorageTempDir), stopped);
}

// An empty password stays empty, which keeps "no password" distinct: hashing it would give 32 hex
// digits like any other. setDocPassword and addCreation both go through here, so the stored forms
// match.
QString passwordDigest(const QString& password)
{
    if (password.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The cache holds the document before its row is written, and a failed write refreshes it. The
// refresh list is built after addCreation, so it names the id doc has by then.
bool createDocument(DocInfo& doc, bool hashPassword, SqlGroupCommand* group, bool withTrail)
{
    QueuedWrite::Unit unit(group);
    addCreation(doc, hashPassword, unit, withTrail);
    return unit.finish(documentsRefresh({doc.id}).handler());
}

// The doc is completed before this returns, while the outcome of the write comes through done. A
// null group means the unit here is not part of a caller's group.
void createDocument(DocInfo& doc, bool hashPassword, QObject* context, QueuedWrite::Completion done,
                    bool withTrail)
{
    QueuedWrite::Unit unit(nullptr);
    addCreation(doc, hashPassword, unit, withTrail);
    unit.finishAsync(context, std::move(done), documentsRefresh({doc.id}).handler());
}

// Changes the parent in the row and in the cache, and records no history; moveDocument is the
// variant that does.
bool setParent(qint64 id, qint64 parent, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    unit.add(new SqlUpdateCommand(kDocuments, QStringLiteral("parent_id"), parent, idCondition(id)));
    DocumentsCache::instance()->setParent(id, parent);
    return unit.finish(documentsRefresh({id}).handler());
}

bool moveDocument(qint64 id, qint64 parent, const QString& oldPath, const QString& newPath, qint64 userId,
                  SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    unit.add(new SqlUpdateCommand(kDocuments, QStringLiteral("parent_id"), parent, idCondition(id)));
    DocumentsCache* cache = DocumentsCache::instance();
    // Has to come before the record is read back: nearestOwner climbs from the parent_id in that
    // record, so the history goes to the owner at the new place, not the old one.
    cache->setParent(id, parent);

    DocInfo moved;
    cache->getDocument(id, moved);
    // A document of another kind is its own anchor. A bare folder under attachment holder 12,
    // itself under document 5, leads to 5, and the entry is recorded there.
    const DocInfo anchor = DocMgrInternal::nearestOwner(moved, {DocInfo::BareFolder, DocInfo::AttachmentHolder});
    HistoryEntry entry;
    entry.user_id = userId;
    entry.type = HistoryEntry::Move;
    entry.date = DocMgrInternal::nowStamp();
    // The order is name, old path, new path; the paths are the caller's texts and are not checked
    // against the tree.
    entry.params = QStringList{moved.name, oldPath, newPath};
    addHistory(anchor.id, entry, unit.group());

    CacheRefresh refresh = documentsRefresh({id});
    refresh.histories << anchor.id;
    return unit.finish(refresh.handler());
}

// False with nothing added to the unit when the source is not cached. Otherwise the refresh covers
// the link and its ancestors, since the cached counts of those changed as well.
bool createLink(DocInfo& link, qint64 srcId, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    QList<qint64> touched;
    if (!addLinkCreation(link, srcId, unit, &touched))
        return false;
    return unit.finish(documentsRefresh(touched).handler());
}

void createLink(DocInfo& link, qint64 srcId, QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::Unit unit(nullptr);
    QList<qint64> touched;
    if (!addLinkCreation(link, srcId, unit, &touched)) {
        // This overload returns nothing, so the missing source has to reach the caller through
        // done, as a failed write does.
        QueuedWrite::tellLater(context, std::move(done), QueuedWrite::Outcome::Failed);
        return;
    }
    unit.finishAsync(context, std::move(done), documentsRefresh(touched).handler());
}

// Turns the change list into row updates and leaves DocumentsCache as it is. Changes of other
// categories, or with other numbers than the name and the source, are passed over.
bool editLink(qint64 linkId, const QList<DocChangeInfo>& changes, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    for (const DocChangeInfo& change : changes) {
        if (change.attr_type != kLinkChanges)
            continue;
        if (change.attr == kLinkName) {
            unit.add(new SqlUpdateCommand(kDocuments, {QStringLiteral("name"), QStringLiteral("name_lower")},
                                          {change.new_value, change.new_value.toLower()}, idCondition(linkId)));
        } else if (change.attr == kLinkSource) {
            // The link keeps its own id and place; a new_value of 42 just makes its doc_links row
            // point to document 42.
            unit.add(new SqlUpdateCommand(QStringLiteral("doc_links"), QStringLiteral("src_id"), change.new_value,
                                          QStringLiteral("link_id=%1").arg(linkId)));
        }
    }
    return unit.finish(documentsRefresh({linkId}).handler());
}

// Adds delta, which may be negative, to the rows count of each distinct document in ids. A caller
// already inside a unit passes that unit's group, so that the counts belong to the same write as
// their cause.
bool addRowsToDocuments(const QList<qint64>& ids, int delta, SqlGroupCommand* group)
{
    // A document can be listed twice, for instance as an ancestor of both a source and its link,
    // but must be counted once: ids 5, 9, 5 with delta 3 raise document 5 by 3, not 6.
    QList<qint64> unique = QSet<qint64>(ids.cbegin(), ids.cend()).values();
    // A QSet has no dependable order; sorting makes the updates run by ascending id.
    std::sort(unique.begin(), unique.end());
    DocumentsCache* cache = DocumentsCache::instance();
    QueuedWrite::Unit unit(group);
    QList<qint64> changed;
    for (qint64 id : qAsConst(unique)) {
        // Passes over ids that name no document, such as the -1 that stands for the top of the
        // tree.
        if (id <= 0)
            continue;
        DocInfo record;
        const int rows = cache->getDocument(id, record) ? record.rows : 0;
        // The count is held in 16 bits, so rows + delta has to stay between -32768 and 32767.
        const qint16 value = qint16(rows + delta);
        // Writes the new total, not an increment: a cached count of 40 and a delta of -3 store 37.
        // The row therefore follows the cache.
        unit.add(new SqlUpdateCommand(kDocuments, QStringLiteral("rows"), int(value), idCondition(id)));
        // Set at once, so a later call starts from this total even if the update is still waiting.
        cache->setRows(id, value);
        changed << id;
    }
    return unit.finish(documentsRefresh(changed).handler());
}

// Takes the plain password, not a digest. An empty one clears the document's password in the cache
// and in the row.
bool setDocPassword(qint64 id, const QString& password, SqlGroupCommand* group)
{
    const QString digest = passwordDigest(password);
    DocumentsCache::instance()->setPassword(id, digest);
    QueuedWrite::Unit unit(group);
    unit.add(new SqlUpdateCommand(kDocuments, QStringLiteral("password"), digest, idCondition(id)));
    return unit.finish(documentsRefresh({id}).handler());
}

namespace {

// The update the check-field changes make; null when none applies (an update
// without columns would only be refused by the database).
SQLCommand* checkFieldsUpdate(qint64 id, const QList<DocChangeInfo>& changes)
{
    // The position is the change's attr number: 0 is status, 3 is checker_id, 5 is status_comment.
    // Reordering the list would send changes to the wrong columns.
    static const char* const columns[] = {"status",     "status_date",    "status_date_finish",
                                          "checker_id", "responsible_id", "status_comment"};
    QStringList fields;
    QVariantList values;
    for (const DocChangeInfo& change : changes) {
        // Numbers outside 0 to 5 are skipped, which also keeps the index below within the array.
        if (change.attr_type != DocChangeInfo::kCheckFields || change.attr < 0 || change.attr >= int(std::size(columns)))
            continue;
        fields << QLatin1String(columns[change.attr]);
        values << change.new_value;
    }
    if (fields.isEmpty())
        return nullptr;
    return new SqlUpdateCommand(kDocuments, fields, values, idCondition(id));
}

} // namespace

// No applicable change counts as success, here and in the two overloads below. None of the three
// alters the cache itself; they differ in running alone, joining a group, or reporting through
// done.
bool updateCheckFields(qint64 id, const QList<DocChangeInfo>& changes)
{
    SQLCommand* update = checkFieldsUpdate(id, changes);
    if (!update)
        return true;
    return QueuedWrite::run(update, documentsRefresh({id}).handler());
}

bool updateCheckFields(qint64 id, const QList<DocChangeInfo>& changes, SqlGroupCommand* group)
{
    SQLCommand* update = checkFieldsUpdate(id, changes);
    if (!update)
        return true;
    QueuedWrite::Unit unit(group);
    unit.add(update);
    return unit.finish(documentsRefresh({id}).handler());
}

void updateCheckFields(qint64 id, const QList<DocChangeInfo>& changes, QObject* context,
                       QueuedWrite::Completion done)
{
    SQLCommand* update = checkFieldsUpdate(id, changes);
    if (!update) {
        // Reports Stored although nothing is written, to match the true of the other overloads, so
        // done hears of this case too.
        QueuedWrite::tellLater(context, std::move(done), QueuedWrite::Outcome::Stored);
        return;
    }
    QueuedWrite::runAsync(update, context, std::move(done), documentsRefresh({id}).handler());
}

// Copies the files one by one under their old version numbers and adds a row for each file that is
// in place. A version that cannot be copied is logged and left out without changing the result; a
// stop ends the loop and makes the result false.
bool copyVersions(qint64 srcId, const QList<DocVersionInfo>& versions, qint64 dstId, SqlGroupCommand* group,
                  const CopyStop& stopped)
{
    QueuedWrite::Unit unit(group);
    QList<DocVersionInfo> copied;
    bool whole = true;
    // The copies are this function's own files, put in place by a rename of
    // their own: none of them is a path a client named.
    const QString tempDir = zimPath::getPath(zimPath::StorageTempDir);
    // copyIntoFolder expects the folder to exist.
    if (!versions.isEmpty())
        QDir().mkpath(tempDir);
    for (const DocVersionInfo& version : versions) {
        const QString source = versionFilePath(srcId, version.version);
        const QString target = versionFilePath(dstId, version.version);
        bool wasStopped = false;
        const QString copy = copyIntoFolder(source, tempDir, stopped, &wasStopped);
        // Told apart from a failed copy, which also gives an empty path but just skips one
        // version. Versions finished before the stop keep their files and still get their rows.
        if (wasStopped) {
            whole = false;
            break;
        }
        if (copy.isEmpty()
            || std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(target).constData()) != 0) {
            // The copy exists but could not be renamed, so it is removed here; nothing else would
            // delete it from the temporary folder.
            if (!copy.isEmpty())
                QFile::remove(copy);
            LOG_ERR << FS_ERR << "copy error!" << source << target;
            continue;
        }
        unit.add(new SqlInsertCommand(
            QStringLiteral("doc_versions"),
            {QStringLiteral("doc_id"), QStringLiteral("version"), QStringLiteral("author"), QStringLiteral("date"),
             QStringLiteral("comment"), QStringLiteral("type"), QStringLiteral("extension"), QStringLiteral("sum"),
             QStringLiteral("rows")},
            {dstId, int(version.version), version.author, version.date.toString(QLatin1String(kStampFormat)),
             version.comment, int(version.type), version.extension, version.sum, int(version.rows)}));
        // Reached after the rename has succeeded, so the list given to the cache names no version
        // whose copy failed.
        copied << version;
    }
    // A document without versions is read (and found without) when asked.
    if (!copied.isEmpty())
        DocVersionsCache::instance()->setVersions(dstId, copied);
    CacheRefresh refresh;
    refresh.versions << dstId;
    // finish stands first on purpose: with whole in front, a stop would skip it and the copied
    // versions would not be written.
    return unit.finish(refresh.handler()) && whole;
}

// Document 12, version 3 gives 12_3.ver, joined to the folder without a separator, so the
// configured path must end with one. This is the single place that forms the name; changing it
// would lose the files already stored.
QString versionFilePath(qint64 docId, int version)
{
    return zimPath::getPath(zimPath::StorageDir) + QStringLiteral("%1_%2.ver").arg(docId).arg(version);
}

bool moveTempFileToStorage(const QString& source, const QString& target)
{
    const QFileInfo file(source);
    const QString tempDir = canonicalDir(zimPath::StorageTempDir);
    const QString canonical = file.canonicalFilePath();
    // The prefix test uses the resolved path, so a name that climbs out with ".." does not pass.
    // The added slash keeps a sibling such as /srv/temp2 from matching /srv/temp. An empty tempDir
    // is refused because the prefix would then be just "/", which fits every absolute path.
    if (file.isSymLink() || !file.isFile() || tempDir.isEmpty()
        || !canonical.startsWith(tempDir + QLatin1Char('/'))) {
        LOG_ERR << FS_ERR << "not a temporary file of the server:" << source;
        return false;
    }
    // rename(2) replaces an existing target in one step: a reader sees the
    // old version file or the new one, never none.
    if (std::rename(QFile::encodeName(canonical).constData(), QFile::encodeName(target).constData()) != 0) {
        LOG_ERR << FS_ERR << "cannot move" << source << "to" << target << ":" << std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace DocMgr
