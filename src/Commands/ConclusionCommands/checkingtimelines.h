#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class IHolidayModel;

// The status-change history of documents read as time lines, and the
// working time spent in each status. A history row of type 11 holds triples
// (field code, old value, new value) joined by "##"; a time line of one field
// maps each change's time ("yyyyMMddhhmmss", ordered as text) to the value
// in force from then on, its first key being the document's creation with
// the oldest change's old value.
namespace CheckingTimelines {

// Field codes of the check changes.
enum Field { Status = 0, StatusDate = 1, PlannedFinish = 2, Checker = 3, Responsible = 4, Comment = 5 };

using Timeline = QMap<QString, QString>;

struct HistoryRow
{
    QString date; // "yyyyMMddhhmmss"
    QString params;
};

// The time lines of the wanted fields of one document from its rows, given
// oldest first; created is the document's creation time. Rows whose pieces
// are not whole triples are skipped.
QHash<int, Timeline> build(const QList<HistoryRow>& rows, const QString& created, const QList<int>& fields);

// The value of the last change strictly before moment, or fallback.
QString valueAt(const Timeline& timeline, const QString& moment, const QString& fallback);
// The time of the last change strictly before moment, or fallback.
QString lastChangeBefore(const Timeline& timeline, const QString& moment, const QString& fallback);

// Each entry's period ends at the next entry's time, the last one at dateTo
// or now, whichever is earlier. Working hours per status id as text with 4
// decimals (0.1 within one clock hour); a status met twice keeps its later
// period.
QMap<qint64, QString> statusHours(const Timeline& statuses, const QString& dateTo, const QDateTime& now,
                                  const IHolidayModel* calendar);
// Working days per status id as text with 1 decimal, rounded up to the next
// tenth unless whole tenths, with the end time of the period.
QMap<qint64, QPair<QString, QString>> statusDays(const Timeline& statuses, const QString& dateTo,
                                                 const QDateTime& now, const IHolidayModel* calendar);

} // namespace CheckingTimelines
