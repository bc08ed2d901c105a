#pragma once

#include <QList>
#include <QString>

class DocActInfo;
class DocInfo;
class ReconcilementInfo;
class UserInfo;

// What the records' XML writers and report fillers read from the server's
// caches. The records sit below the caches, so they ask through this
// interface; the server passes the implementation that reads the live caches,
// each call through that cache's own locking operation. A caller of a writer
// must not hold the documents cache's data mutex, which these reads take.
class RecordSources
{
public:
    virtual ~RecordSources() = default;

    // The users cache's record of the id; the empty record (ids 0, type 255,
    // empty texts) for an unknown id.
    virtual UserInfo getUser(qint64 id) const = 0;
    // The highest version number of the document; 0 when it has none.
    virtual int getLastVersionNumber(qint64 docId) const = 0;
    // The acts of the document in the acts cache's order.
    virtual QList<DocActInfo> getActs(qint64 docId) const = 0;
    // The name of a cached document; empty when the documents cache does not
    // hold it.
    virtual QString getDocumentName(qint64 docId) const = 0;
    // The nearest document of kind 30 (building) from parentId upwards, as
    // DocInfo::findBuilding walks it over the cached documents; false when
    // there is none.
    virtual bool findBuildingAbove(qint64 parentId, DocInfo& building) const = 0;
    // The approvals of a conclusion, in ascending user id.
    virtual QList<ReconcilementInfo> getReconcilements(qint64 conclusionId) const = 0;
    // The path of the document in the tree from the top, "A/B/C".
    virtual QString getPath(qint64 docId) const = 0;
    // The name of the status; empty for an unknown id.
    virtual QString getStatusName(qint64 statusId) const = 0;
};
