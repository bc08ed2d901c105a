#pragma once

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QString>

#include "documentStatus/statusinfo.h"

class QSqlDatabase;

// Everything about statuses that the running service needs while it answers
// clients: every status of every schema, the group names, each schema's start
// status, every allowed transition and the two holiday-exception texts.
// Filled at service start and on control code 5; it does not follow the
// database in between.
//
// A reload builds the new content aside and puts it in place only when every
// read worked; readers wait for a reload and then see the old content or the
// new one. Every reader returns copies.
class StatusesCache
{
public:
    static StatusesCache* instance();

    // With no connection it opens (and closes) its own. False, and the old
    // content kept, when no connection can be had ("db could not open!") or
    // a read fails.
    bool init(QSqlDatabase* db = nullptr);

    // The default record (numbers 0, empty name, active) for an id that is
    // not a cached status: a group, a deleted status, an id never used.
    StatusInfo getStatus(qint64 id) const;
    QMap<qint64, StatusInfo> getStatusesMap() const;
    // Ascending id order.
    QList<StatusInfo> getStatuses() const;
    // The schema's start status; 0 when it has none. Of several, the one
    // with the highest id.
    qint64 getStartStatusId(qint64 schemaId) const;
    QString getGroupName(qint64 groupId) const;
    // Every cached status id under its receiver value.
    QMultiMap<int, qint64> getStatusIdsByReceiver() const;
    // The transitions, in stored order, between two cached active statuses.
    QList<StatusRelationInfo> getActiveRelations() const;
    // The transitions open to a document in that status: those leaving it
    // for a cached active status, and those entering it that may be undone
    // (flag 0x2) from a cached active status. Each once, in stored order.
    QList<StatusRelationInfo> getRelationsOfStatus(qint64 statusId) const;
    void getHolidays(QString* excludedWorkdays, QString* excludedHolidays) const;

private:
    struct Content
    {
        QMap<qint64, StatusInfo> statuses;
        QMap<qint64, QString> groupNames;
        QMap<qint64, qint64> startStatuses; // schema id -> status id
        QList<StatusRelationInfo> relations;
        QString excludedWorkdays;
        QString excludedHolidays;
    };

    StatusesCache() = default;
    Q_DISABLE_COPY(StatusesCache)

    bool isActiveStatusNoLock(qint64 id) const;

    mutable QMutex m_mutex;
    Content m_content;
};
