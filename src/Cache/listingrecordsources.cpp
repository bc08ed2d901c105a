/*
 * Gathers the ids of the documents and users that a list of entries will ask about, reads them in
 * bulk in the constructor and then answers from three hashes. The hashes are filled only during
 * construction, and an id that was not gathered falls through to the base class and its single
 * lookup.
 */
#include "Cache/listingrecordsources.h"

#include "Cache/docactscache.h"
#include "Cache/docversionscache.h"
#include "records/docinfo.h"
#include "serversettings.h"

#include <QFuture>
#include <QSet>
#include <QtConcurrent>

namespace {

// The documents whose XML DocInfo::writeTo gives a version number and acts:
// the entries and the sources of the links among them.
struct Wanted
{
    QList<qint64> versions;
    QList<qint64> acts;
    QSet<qint64> users;
};

void collect(const DocInfo& entry, bool folderActs, Wanted& wanted)
{
    wanted.users << entry.owner << entry.checker_id << entry.responsible_id;
    // A link contributes its own users, but its version number and acts are those of its source,
    // so the walk goes on there. Without src_info it adds nothing more.
    if (entry.type == DocInfo::Link) {
        if (entry.src_info)
            collect(*entry.src_info, folderActs, wanted);
        return;
    }
    if (entry.type != DocInfo::Folder)
        wanted.versions << entry.id;
    if (entry.type == DocInfo::Estimate || (entry.type == DocInfo::Folder && folderActs))
        wanted.acts << entry.id;
}

} // namespace

ListingRecordSources::ListingRecordSources(const QList<DocInfo>& entries)
{
    const bool folderActs = ServerSettings::getShowFolderActs();
    Wanted wanted;
    for (const DocInfo& entry : entries)
        collect(entry, folderActs, wanted);
    // The acts are read while the version numbers are: both may wait on
    // the database, and neither needs the other.
    QFuture<void> acts;
    // The task writes m_acts and reads wanted by reference, so neither may be touched here or go
    // out of scope until the wait below has returned.
    if (!wanted.acts.isEmpty())
        acts = QtConcurrent::run([this, &wanted] { m_acts = DocActsCache::instance()->getActs(wanted.acts); });
    if (!wanted.versions.isEmpty())
        m_lastVersions = DocVersionsCache::instance()->getLastVersionNumbers(wanted.versions);
    // A future that was never given a task counts as finished, so this returns at once when no
    // acts were wanted.
    acts.waitForFinished();
    for (qint64 id : qAsConst(wanted.users))
        m_users.insert(id, CacheRecordSources::getUser(id));
}

UserInfo ListingRecordSources::getUser(qint64 id) const
{
    const auto user = m_users.constFind(id);
    return user != m_users.cend() ? *user : CacheRecordSources::getUser(id);
}

int ListingRecordSources::getLastVersionNumber(qint64 docId) const
{
    const auto number = m_lastVersions.constFind(docId);
    return number != m_lastVersions.cend() ? *number : CacheRecordSources::getLastVersionNumber(docId);
}

QList<DocActInfo> ListingRecordSources::getActs(qint64 docId) const
{
    const auto acts = m_acts.constFind(docId);
    return acts != m_acts.cend() ? *acts : CacheRecordSources::getActs(docId);
}
