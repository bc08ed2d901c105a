/*
 * Answers a download with a file header that carries a text after the size, and may start the
 * tracking of a check while building that text. The base class takes the request; only the request
 * type and the header differ here. The text depends on cached records of the user, of the nearest
 * folder with a status and of that status, and the storage database is asked only once those tests
 * have passed.
 */
#include "filesenderwithxml.h"

#include "Cache/documentscache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "CmdCreator/checkingreplies.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/fileframe.h"
#include "Utils/Sql/sqlmgr.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "records/trackinfo.h"
#include "zimpath.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const char* const kTrackingAllowed = "tracking_allowed";

// Whether the checking of this version in this folder and status is tracked
// already; a database that cannot be read counts as not tracked.
bool isTracked(const TrackInfo& track, qint64 checkerId)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return false;
    QSqlQuery query(*db);
    query.prepare(QStringLiteral("SELECT count(*) FROM user_activity WHERE id = :id AND version_num = :version "
                                 "AND folder_id = :folder AND status_id = :status AND checker_id = :checker"));
    query.bindValue(QStringLiteral(":id"), track.id);
    query.bindValue(QStringLiteral(":version"), track.version);
    query.bindValue(QStringLiteral(":folder"), track.id_folder);
    query.bindValue(QStringLiteral(":status"), track.id_status);
    query.bindValue(QStringLiteral(":checker"), checkerId);
    // count(*) yields one row even when nothing matches, so a failing next() is an error here and
    // not an answer of zero.
    if (!query.exec() || !query.next()) {
        LOG_ERR << DB_ERR << "user_activity cannot be read:" << query.lastError().text();
        return false;
    }
    return query.value(0).toLongLong() > 0;
}

void startTracking(const TrackInfo& track, qint64 checkerId)
{
    // The values stand in the order of the column names, so a column added to one list needs its
    // value at the same place in the other; both times start at 0.
    SQLCommandThread::addCommand(new SqlInsertCommand(
        QStringLiteral("user_activity"),
        {QStringLiteral("id"), QStringLiteral("version_num"), QStringLiteral("folder_id"), QStringLiteral("status_id"),
         QStringLiteral("checker_id"), QStringLiteral("time_checking"), QStringLiteral("time_fun")},
        {track.id, track.version, track.id_folder, track.id_status, checkerId, 0, 0}));
}

} // namespace

FileSenderWithXml::FileSenderWithXml(QIODevice* socket, QObject* parent)
    : FileSenderBySessionId(socket, parent)
{
    // Set after the base constructor has run, so it replaces the base's default of 1.
    requestType = 18;
}

void FileSenderWithXml::sendFileHeader()
{
    FileFrame::Writer writer(FileFrame::AnswerFileHeaderWithXml);
    writer.payload() << qint64(file.size()) << trackingText();
    socket->write(writer.frame());
}

// Reads userId, documentId and version, so these must be set before the header is sent.
QString FileSenderWithXml::trackingText()
{
    const SessionUserInfo checker = SessionUserInfo::fromUser(UsersCache::instance()->getUser(userId));
    DocumentsCache* cache = DocumentsCache::instance();
    const qint64 folder = cache->findStatusedAncestor(documentId);
    DocInfo record;
    {
        // The lock covers only the copying of the record; the status lookup and the database work
        // below run without it.
        DocumentsCache::DataLock lock;
        if (!cache->getDocumentNoLock(folder, record))
            return QString();
    }
    const StatusInfo status = StatusesCache::instance()->getStatus(record.status);
    if (!checker.hasRight(RightsMask::DoCheck) || record.checker_id != userId
        || status.receiver != StatusInfo::Checker)
        return QString();

    TrackInfo track;
    track.id = documentId;
    track.version = qint16(version);
    track.id_folder = folder;
    track.id_status = record.status;
    // A repeated download of the same version in the same folder and status adds no second row but
    // still gets the text.
    if (!isTracked(track, record.checker_id))
        startTracking(track, record.checker_id);
    return CmdCreator::trackingDocInfoItem(track, QLatin1String(kTrackingAllowed));
}
