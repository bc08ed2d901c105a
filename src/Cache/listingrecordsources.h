#pragma once

#include "Cache/cacherecordsources.h"
#include "records/docactinfo.h"
#include "records/userinfo.h"

#include <QHash>
#include <QList>

class DocInfo;

// The live caches as CacheRecordSources reads them, for writing a long list
// of entries: the last version numbers and the acts the entries' XML names
// are read up front, in batches, so that a listing costs no database read
// and no lock per entry; the users it names are asked once each, up front
// too.
class ListingRecordSources : public CacheRecordSources
{
public:
    explicit ListingRecordSources(const QList<DocInfo>& entries);

    UserInfo getUser(qint64 id) const override;
    int getLastVersionNumber(qint64 docId) const override;
    QList<DocActInfo> getActs(qint64 docId) const override;

private:
    QHash<qint64, int> m_lastVersions;
    QHash<qint64, QList<DocActInfo>> m_acts;
    QHash<qint64, UserInfo> m_users;
};
