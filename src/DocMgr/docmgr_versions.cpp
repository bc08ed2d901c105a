// The document manager: versions, their files and their comments.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/docversioninfo.h"
#include "Cache/docversionscache.h"
#include "Cache/historyentry.h"
#include "DocMgr/docmgrinternal.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

#include <QFile>

namespace {

using DocMgrInternal::idCondition;

const QString kDocuments = QStringLiteral("documents");

// Gives the row for one version. The field and value lists pair by position, so the optional part
// has to extend both in the same order.
SQLCommand* versionInsert(const ExpandedDocInfo& rec)
{
    QStringList fields{QStringLiteral("doc_id"), QStringLiteral("version"),   QStringLiteral("author"),
                       QStringLiteral("date"),   QStringLiteral("comment"),   QStringLiteral("type"),
                       QStringLiteral("extension"), QStringLiteral("sum"),    QStringLiteral("rows"),
                       QStringLiteral("parent_vers")};
    QVariantList values{rec.id,        rec.version,  rec.author,     rec.version_date,
                        rec.comment,   int(rec.type), rec.extension, rec.doc_sum,
                        int(rec.rows), int(rec.cumul_statement_connect_vers)};
    // A cumulative statement's details go into four more columns whose names differ from the
    // fields: name_invest goes to num_invest, name_works to name_estimate and sectionNumber() to
    // num_estimate.
    if (const CumulStatementInfo* row = rec.cumul_statement.data()) {
        fields << QStringLiteral("num_invest") << QStringLiteral("grounding") << QStringLiteral("name_estimate")
               << QStringLiteral("num_estimate");
        values << row->name_invest << row->grounding << row->name_works << row->sectionNumber();
    }
    return new SqlInsertCommand(QStringLiteral("doc_versions"), fields, values);
}

// The ancestors of the document, then each link to it followed by the
// link's ancestors: every document whose rows count holds the document's.
QList<qint64> rowsHolders(qint64 docId)
{
    DocumentsCache* cache = DocumentsCache::instance();
    QList<qint64> ids = cache->getAncestors(docId);
    for (qint64 link : cache->getLinksOfDocument(docId))
        ids << link << cache->getAncestors(link);
    // An id may occur more than once, for example when a link lies in the same folder as its
    // source; addRowsToDocuments drops the repeats.
    return ids;
}

} // namespace

namespace DocMgr {

// The steps depend on each other: the cache gives the number, the number names the file, and the
// rows are written once the file is in place. rec.path must be a file in the temporary folder,
// which is moved away, not copied.
bool createVersion(ExpandedDocInfo& rec, SqlGroupCommand* group)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocVersionsCache* versions = DocVersionsCache::instance();
    // Message files are not cached.
    DocInfo old;
    // Has to be read before updateFromVersion puts the new values in the cache, because the old
    // rows count is needed for the delta.
    const bool cached = rec.type != DocInfo::MessageFile && cache->getDocument(rec.id, old);

    // Numbering under the versions cache's lock gives two uploads to one
    // document two numbers.
    versions->addVersion(rec);
    // A cumulative statement's content is its rows: the versions the
    // statement commands make have no file.
    const bool withFile = rec.type != DocInfo::CumulativeStatement || !rec.path.isEmpty();
    const QString file = withFile ? versionFilePath(rec.id, rec.version) : QString();
    if (withFile && !moveTempFileToStorage(rec.path, file)) {
        // Read again, the versions no longer hold the number given out.
        versions->removeDocument(rec.id);
        return false;
    }
    // Waits until the file has been moved, so a refused file does not change the cached document.
    cache->updateFromVersion(rec);

    QueuedWrite::Unit unit(group);
    unit.add(versionInsert(rec));
    unit.add(new SqlUpdateCommand(kDocuments,
                                  {QStringLiteral("sum"), QStringLiteral("type"), QStringLiteral("extension"),
                                   QStringLiteral("rows"), QStringLiteral("smeta_indicators")},
                                  {rec.doc_sum, int(rec.type), rec.extension, int(rec.rows), rec.smeta_indicators},
                                  idCondition(rec.id)));
    // For an attachment the change date belongs to the parent, otherwise to the document itself.
    // That is why date_changed has an update of its own, apart from the columns above.
    const bool attachment = rec.type == DocInfo::BareFolder;
    const qint64 stamped = attachment ? rec.parent_id : rec.id;
    unit.add(new SqlUpdateCommand(kDocuments, QStringLiteral("date_changed"), rec.date_changed,
                                  idCondition(stamped)));

    CacheRefresh refresh;
    refresh.documents << rec.id << stamped;
    refresh.versions << rec.id;
    // The first version counts in full: 10 rows add 10 to the holders. A later one adds the
    // difference, so going from 10 rows to 7 gives -3.
    const int delta = rec.version == 1 ? rec.rows : rec.rows - old.rows;
    // Without a cached record there is no old count to compare with, and a delta of 0 would
    // rewrite the same totals.
    if (cached && delta != 0) {
        const QList<qint64> holders = rowsHolders(rec.id);
        addRowsToDocuments(holders, delta, unit.group());
        // addRowsToDocuments has already changed these counts in the cache, so a failed write must
        // refresh the holders too.
        refresh.documents += holders;
    }

    HistoryEntry entry;
    entry.user_id = rec.author;
    entry.date = rec.date_changed;
    qint64 recordedOn = rec.id;
    if (attachment) {
        // The change is the owning document's: the first above the
        // attachment's holders.
        DocInfo parent;
        cache->getDocument(rec.parent_id, parent);
        // With attachment 30 in holder 12 of document 5, the climb starts at 12 and passes it, and
        // the entry goes to 5.
        recordedOn = DocMgrInternal::nearestOwner(parent, {DocInfo::AttachmentHolder}).id;
        QString path;
        cache->getPath(rec.id, path, false);
        entry.type = HistoryEntry::NewAttachmentVersion;
        entry.params = QStringList{path};
    } else {
        entry.type = HistoryEntry::NewVersion;
        entry.params = QStringList{QString::number(rec.version)};
    }
    cache->setDateChanged(stamped, rec.date_changed);
    addHistory(recordedOn, entry, unit.group());
    refresh.histories << recordedOn;

    // Without its row the file is no version of anything.
    return unit.finish([refresh, file] {
        refresh.apply();
        if (!file.isEmpty())
            QFile::remove(file);
    });
}

bool editVersionComment(qint64 docId, const DocVersionInfo& rec, SqlGroupCommand* group)
{
    DocVersionsCache* versions = DocVersionsCache::instance();
    // Read before the cache is overwritten on the next line, because the history entry needs the
    // old comment.
    const DocVersionInfo old = versions->getVersion(docId, rec.version);
    versions->setVersionComment(docId, rec.version, rec);

    QueuedWrite::Unit unit(group);
    unit.add(new SqlUpdateCommand(QStringLiteral("doc_versions"), QStringLiteral("comment"), rec.comment,
                                  QStringLiteral("doc_id=%1 AND version=%2").arg(docId).arg(rec.version)));
    // One stamp serves the row, the cache and the history entry, so the three agree; separate
    // calls could differ.
    const QString now = DocMgrInternal::nowStamp();
    unit.add(new SqlUpdateCommand(kDocuments, QStringLiteral("date_changed"), now, idCondition(docId)));
    DocumentsCache::instance()->setDateChanged(docId, now);

    HistoryEntry entry;
    // rec.author is entered as the user who made this change, so the caller sets it to the editor.
    entry.user_id = rec.author;
    entry.type = HistoryEntry::VersionCommentChange;
    entry.date = now;
    entry.params = QStringList{QString::number(rec.version), QStringLiteral("0"), old.comment, rec.comment};
    addHistory(docId, entry, unit.group());

    CacheRefresh refresh;
    refresh.documents << docId;
    refresh.versions << docId;
    refresh.histories << docId;
    return unit.finish(refresh.handler());
}

// Lists a path for each version without looking at the disk; a cumulative statement's version may
// have no file behind its path.
QStringList getVersionFilePaths(qint64 docId)
{
    QStringList paths;
    for (const DocVersionInfo& version : DocVersionsCache::instance()->getVersions(docId))
        paths << versionFilePath(docId, version.version);
    return paths;
}

QStringList getVersionFilePaths(const QList<qint64>& docIds)
{
    QStringList paths;
    // One cache call fetches the numbers of all the documents. The hash has no fixed order, so the
    // paths do not follow the order of docIds.
    const QHash<qint64, QList<int>> numbers = DocVersionsCache::instance()->getVersionNumbers(docIds);
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
        for (int version : it.value())
            paths << versionFilePath(it.key(), version);
    }
    return paths;
}

} // namespace DocMgr
