/*
 * Turns a client's report of checking times into additions to user_activity rows and answers with
 * a result for each entry it kept. The factory reads the entries; execute has checkedBy pick, on a
 * worker, those whose governing status the user checks, and hands their places to write. That
 * queues one TrackingTimeUpdate for the picked entries and, once it is stored, marks those a row
 * took. The places tie these steps together, so m_entries must keep its order and size from
 * execute to the answer.
 */
#include "Commands/EditCommands/sendtrackingkeycommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/checkingreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "SQL/sqlcommand.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/requestlist.h"

#include <QDomElement>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <limits>

namespace {

// Write leaves one of these two as the result of every entry: canceled is set first, and updated
// replaces it only after a row has taken the time.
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
        // Prepared once and bound anew for each entry. A row must match all four values, so a
        // report with another version, folder or status adds nothing to it. The sum is made in the
        // statement, so two entries for one row both count: 100 with 30 and 20 ends at 150.
        query.prepare(QStringLiteral("UPDATE user_activity SET time_checking=(time_checking+:time) WHERE id=:id "
                                     "AND version_num=:version AND folder_id=:folder AND status_id=:status"));
        for (int i = 0; i < m_entries.size(); ++i) {
            const TrackInfo& entry = m_entries.at(i);
            query.bindValue(QStringLiteral(":time"), entry.time_checking);
            query.bindValue(QStringLiteral(":id"), entry.id);
            query.bindValue(QStringLiteral(":version"), int(entry.version));
            query.bindValue(QStringLiteral(":folder"), entry.id_folder);
            query.bindValue(QStringLiteral(":status"), entry.id_status);
            // The first failure ends the run. Flags set before it stay unread, as write looks at
            // them only for a stored outcome.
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
    // The callback in write holds the same vector and reads the flags from it. It must be as long
    // as m_entries, because execute fills it by index.
    QSharedPointer<QVector<bool>> m_taken;
};

// The attribute's number when it fits Number: a text that is no number reads
// as 0; a number out of Number's range (however many digits) does not fit.
template <typename Number>
bool readFitting(const QDomElement& entry, const QString& name, Number* value)
{
    const QString text = entry.attribute(name);
    bool ok = false;
    // Read at 64 bits first, so that the range check sees the number before it is narrowed: for a
    // 16-bit Number, 70000 is turned down here, where a bare cast would make it 4464.
    const qint64 number = text.toLongLong(&ok);
    if (ok) {
        if (number < std::numeric_limits<Number>::min() || number > std::numeric_limits<Number>::max())
            return false;
        *value = Number(number);
        return true;
    }
    // Reached when toLongLong failed, either on a text that is no integer or on one too long for
    // 64 bits. The pattern tells them apart: "abc" and an empty text give 0 and true,
    // "99999999999999999999" gives false.
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    *value = 0;
    return !integer.match(text).hasMatch();
}

} // namespace

SendTrackingKeyCmd::SendTrackingKeyCmd(const QList<TrackInfo>& entries)
    : m_entries(entries)
{
}

// Each entry's governing status is looked for up its document's chain, which
// a user may make tens of thousands of folders deep, for each of a list of
// entries at its bound: on a worker, as the check that leads to the write.
void SendTrackingKeyCmd::execute()
{
    // The worker gets copies of the list and the user id, so it touches no member of the command.
    const QList<TrackInfo> entries = m_entries;
    const qint64 userId = context().user.id;
    runOffThread<QList<int>>(
        OffThread::Change, [entries, userId] { return checkedBy(entries, userId); },
        [this](const QList<int>& countedAt) { write(countedAt); });
}

QList<int> SendTrackingKeyCmd::checkedBy(const QList<TrackInfo>& entries, qint64 userId)
{
    DocumentsCache* cache = DocumentsCache::instance();
    // Places, not copies, so that write can mark the originals: if the user checks the first and
    // third of three entries, this is 0, 2.
    QList<int> countedAt;
    for (int i = 0; i < entries.size(); ++i) {
        DocInfo governing;
        // An entry whose governing document the cache cannot give is left out, and so ends as
        // canceled.
        if (cache->getDocument(cache->findStatusedAncestor(entries.at(i).id), governing)
            && governing.checker_id == userId)
            countedAt << i;
    }
    return countedAt;
}

void SendTrackingKeyCmd::write(const QList<int>& countedAt)
{
    QList<TrackInfo> counted;
    for (TrackInfo& entry : m_entries)
        entry.result = kCanceled;
    for (int i : countedAt)
        counted << m_entries.at(i);
    // Nothing to store, but the client still gets its entries back, all canceled.
    if (counted.isEmpty()) {
        emit signalSendCmd(socket, CmdCreator::trackingDocInfo(m_entries));
        emit finished();
        return;
    }
    // One flag per counted entry, in the order of counted, not of m_entries: with places 0 and 2,
    // flag 1 belongs to entry 2, which countedAt.at(1) gives back.
    auto taken = QSharedPointer<QVector<bool>>::create(counted.size(), false);
    QueuedWrite::Unit unit(nullptr);
    unit.add(new TrackingTimeUpdate(counted, taken));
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
    const QString tag = QStringLiteral("track_info");
    // A list beyond its bound is refused whole, before any entry is read.
    if (!RequestList::childrenWithin(request, tag))
        return createRefused();
    QList<TrackInfo> entries;
    for (QDomElement child = request.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        TrackInfo entry;
        entry.id = child.attribute(QStringLiteral("id")).toLongLong();
        entry.id_folder = child.attribute(QStringLiteral("id_folder")).toLongLong();
        entry.id_status = child.attribute(QStringLiteral("id_status")).toLongLong();
        if (!readFitting(child, QStringLiteral("version"), &entry.version)
            || !readFitting(child, QStringLiteral("time_checking"), &entry.time_checking)) {
            // Cut: the texts come from the client.
            LOG_ERR << "track_info dropped, a value does not fit its field: document" << entry.id << "version"
                    << child.attribute(QStringLiteral("version")).left(32) << "time_checking"
                    << child.attribute(QStringLiteral("time_checking")).left(32);
            // A dropped entry never reaches the command, so the reply does not list it, not even
            // as canceled.
            continue;
        }
        entries << entry;
    }
    return new SendTrackingKeyCmd(entries);
}

Command* SendTrackingKeyCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(SendTrackingKeyCmd::staticMetaObject);
}

SessionSource SendTrackingKeyCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
