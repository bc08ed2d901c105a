#pragma once

#include <QList>
#include <QMap>
#include <QMutex>

#include "estimates/vidsmetinfo.h"

class QSqlDatabase;

// Every estimate kind in memory, keyed by id, so that commands never read
// vid_smets while they answer. Filled at service start and on control code 8;
// edits made in the settings window reach it only through those.
//
// A reload reads the table aside and puts the new map in place only when the
// read worked; readers wait for a reload and then see the old map or the new
// one. The mutex is a leaf lock: nothing else is called while it is held.
class VidSmetsCache
{
public:
    static VidSmetsCache* instance();

    // With no connection it opens (and closes) its own. False, and the old
    // map kept, when no connection can be had ("db could not open!") or the
    // read fails.
    bool init(QSqlDatabase* db = nullptr);

    // The default record (id 0, empty name) for an id with no entry.
    VidSmetInfo getVidSmet(qint64 id) const;
    // Ascending id, deleted kinds included.
    QList<VidSmetInfo> getVidSmets() const;
    QMap<qint64, VidSmetInfo> getVidSmetsMap() const;

private:
    VidSmetsCache() = default;
    Q_DISABLE_COPY(VidSmetsCache)

    mutable QMutex m_mutex;
    QMap<qint64, VidSmetInfo> m_kinds;
};
