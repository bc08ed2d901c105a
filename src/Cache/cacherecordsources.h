#pragma once

#include "records/recordsources.h"

// The record writers' view of the live caches: users, statuses and
// documents, each read through that cache's own locking operation; the
// version number and the acts come from the lazily loaded versions and acts
// caches.
class CacheRecordSources : public RecordSources
{
public:
    UserInfo getUser(qint64 id) const override;
    int getLastVersionNumber(qint64 docId) const override;
    QList<DocActInfo> getActs(qint64 docId) const override;
    QString getDocumentName(qint64 docId) const override;
    bool findBuildingAbove(qint64 parentId, DocInfo& building) const override;
    QList<ReconcilementInfo> getReconcilements(qint64 conclusionId) const override;
    QString getPath(qint64 docId) const override;
    QString getStatusName(qint64 statusId) const override;
};
