#include "Commands/EditCommands/sendtrackingkeycommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/checkingreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "SQL/sqlcommand.h"
#include "logging.h"
#include "records/docinfo.h"

#include <QDomElement>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

namespace {

const QString kUpdated = QStringLiteral("tracking_updated");
const QString kCanceled = QStringLiteral("tracking_canceled");

// Adds the entries' times to their user_activity rows and notes, per entry,
// whether a row took it: a report for a row that does not exist counts for
// nothing.
class TrackingTimeUpdate : public SQLCommand
{
public:
    TrackingTimeUpdate(const QList<TrackInfo>& entries, const QSharedPointer<QVector<bool>>& taken)
        : m_entries(entries)
        , m_taken(taken)
    {
    }

    bool execute(QSqlDatabase* db) override
    {
        if (!db || !db->isOpen())
            return false;
        QSqlQuery query(*db);
        query.prepare(QStringLiteral("UPDATE user_activity SET time_checking=(time_checking+:time) WHERE id=:id "
                                     "AND version_num=:version AND folder_id=:folder AND status_id=:status"));
        for (int i = 0; i < m_entries.size(); ++i) {
            const TrackInfo& entry = m_entries.at(i);
            query.bindValue(QStringLiteral(":time"), entry.time_checking);
            query.bindValue(QStringLiteral(":id"), entry.id);
            query.bindValue(QStringLiteral(":version"), int(entry.version));
            query.bindValue(QStringLiteral(":folder"), entry.id_folder);
            query.bindValue(QStringLiteral(":status"), entry.id_status);
            if (!query.exec()) {
                LOG_ERR << DB_ERR << "user_activity not updated:" << query.lastError().text();
                return false;
            }
            (*m_taken)[i] = query.numRowsAffected() > 0;
        }
        return true;
    }

private:
    QList<TrackInfo> m_entries;
    QSharedPointer<QVector<bool>> m_taken;
};

} // namespace

SendTrackingKeyCmd::SendTrackingKeyCmd(const QList<TrackInfo>& entries)
    : m_entries(entries)
{
}

void SendTrackingKeyCmd::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    const qint64 userId = context().user.id;
    QList<TrackInfo> counted;
    QList<int> countedAt;
    for (int i = 0; i < m_entries.size(); ++i) {
        TrackInfo& entry = m_entries[i];
        entry.result = kCanceled;
        DocInfo governing;
        if (!cache->getDocument(cache->findStatusedAncestor(entry.id), governing) || governing.checker_id != userId)
            continue;
        counted << entry;
        countedAt << i;
    }
    if (counted.isEmpty()) {
        emit signalSendCmd(socket, CmdCreator::trackingDocInfo(m_entries));
        return;
    }
    auto taken = QSharedPointer<QVector<bool>>::create(counted.size(), false);
    QueuedWrite::Unit unit(nullptr);
    unit.add(new TrackingTimeUpdate(counted, taken));
    finishLater();
    unit.finishAsync(this, [this, taken, countedAt](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            for (int i = 0; i < countedAt.size(); ++i) {
                if (taken->at(i))
                    m_entries[countedAt.at(i)].result = kUpdated;
            }
            emit signalSendCmd(socket, CmdCreator::trackingDocInfo(m_entries));
        } else {
            LOG_ERR << DB_ERR << "checking time not stored";
            refuse(EditCommon::notStored());
        }
        emit finished();
    });
}

QString SendTrackingKeyCmdFactory::name()
{
    return QStringLiteral("command::send_tracking_key");
}

Command* SendTrackingKeyCmdFactory::create(const QDomElement& request)
{
    QList<TrackInfo> entries;
    const QString tag = QStringLiteral("track_info");
    for (QDomElement child = request.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        TrackInfo entry;
        entry.id = child.attribute(QStringLiteral("id")).toLongLong();
        entry.version = qint16(child.attribute(QStringLiteral("version")).toInt());
        entry.id_folder = child.attribute(QStringLiteral("id_folder")).toLongLong();
        entry.id_status = child.attribute(QStringLiteral("id_status")).toLongLong();
        entry.time_checking = qint32(child.attribute(QStringLiteral("time_checking")).toLongLong());
        entries << entry;
    }
    return new SendTrackingKeyCmd(entries);
}

SessionSource SendTrackingKeyCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
