#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "accessMonitoring/accesseventtype.h"
#include "accessMonitoring/accesshistoryrecord.h"
#include "accessMonitoring/servererrorkind.h"

class JournalFilter;
class QIcon;
class QLineEdit;
class QSqlDatabase;
class QTableWidget;
class QTableWidgetItem;
class SessionUserInfo;

// The access journal store: the one writer of access_history rows, its two
// front ends, the purge of old rows and the texts of the row format. Static
// operations only; the one piece of state is the write mode.
//
// Rows are queued on the SQL command thread while queued writes are on (the
// service, from process start), else written at once on a connection of
// their own (the settings window). No operation reports failure: a journal
// write never stops what it journals.
class AccessMonitoringMgr
{
public:
    using Clock = std::function<QDateTime()>;

    // Writes one row from the record as it is.
    static void writeRecord(const AccessHistoryRecord& record);

    // Stamps the record for the session's user (type, now, user, client
    // product, client address) and writes it.
    static void logEvent(int eventType, AccessHistoryRecord& record, const SessionUserInfo& session);
    static void logEvent(AccessEventType eventType, AccessHistoryRecord& record,
                         const SessionUserInfo& session);
    // The stamp of logEvent alone: a row written later (a paced one) keeps
    // the moment of its event.
    static void stampEvent(AccessEventType eventType, AccessHistoryRecord& record,
                           const SessionUserInfo& session);
    // A user's request for a document refused: the row the request would
    // have made (type), its action saying why, stamped as logEvent stamps.
    // Paced per user and type as a whole, whatever documents, versions or
    // ids he names: the first of a second is written at once, the next one
    // written carries in its tag how many were left out between, by
    // document, version and reason (its own first, then the others'), so a
    // count is never put on another document's row, nor lost.
    static void logRefusal(AccessEventType eventType, AccessRefusal why, AccessHistoryRecord record,
                           const SessionUserInfo& session);
    // A refused login, the record filled by the login command (there is no
    // session yet), its count in add_info after the text it holds (why its
    // password was not checked), which counts as part of its reason. Paced
    // per peer (owner) and reason, those naming an existing account
    // (account) apart, each account's count its own, and bounded over all
    // peers and accounts together (PacedOutput).
    static void logLoginRefusal(const QString& owner, AccessHistoryRecord record, const QString& account);
    // One row to journal with logEvent.
    struct Event
    {
        AccessEventType type;
        AccessHistoryRecord record;
    };
    // logEvent of each, in their order: the rows of one request that
    // journals thousands go to the SQL command thread as one queued write,
    // each row still written on its own.
    static void logEvents(QList<Event> events, const SessionUserInfo& session);
    // Stamps the record for the server itself (type, now, the first local
    // IPv4 address when there is one) and writes it.
    static void logServerEvent(int eventType, AccessHistoryRecord& record);
    static void logServerEvent(AccessEventType eventType, AccessHistoryRecord& record);

    // Set before any other thread writes; nothing sets it back.
    static void setQueuedWrites(bool queued);

    // The ServerErrorKind number of an error line; the prefix that decided it
    // is removed from the line, every occurrence of it.
    static int takeErrorKind(QString& text);

    // "<id>##<kind>", followed by "##<extra>" when extra is not empty; a "##"
    // inside extra is escaped, so a file name cannot add items.
    static QString makeDocParams(qint64 docId, int docKind, const QString& extra);

    // The purge of rows older than the kept days (dayCountForAccessHistory;
    // 0 empties the journal): queued on the SQL command thread, run at once
    // on db (true when the statement ran), or run on a storage_db
    // connection of its own. The kept days are read when the purge is asked
    // for. A failure is reported by the reporting SqlUtils instance: its
    // error line and its message signal, which the administration GUI shows
    // in its error box.
    static void clearOldHistory();
    static bool clearOldHistory(QSqlDatabase* db);
    static void clearOldHistoryOwnDb();

    // The name of an event type; empty for a number outside the table.
    static QString eventTypeName(int eventType);

    // The journal's readers. Defined in the journal events library
    // (src/accessMonitoring/Events/), which shows rows through the caches;
    // callers link it.
    //
    // The client's journal query, "command::access_journal_info": the rows
    // whose stamp lies between the 14-digit bounds (both included), of the
    // ","-joined users when given, of the ","-joined event types (none when
    // empty), of the ","-joined objects when given (the document id in front
    // of add_info) and of the address when given, newest first. Null when
    // storage_db cannot be opened. Old rows are purged first.
    //
    // A day may hold a million rows: sliceEnd, when given, is called every
    // few thousand rows read with the characters of the answer so far, and
    // its false stops the read (what is returned then is no answer).
    using JournalSliceEnd = std::function<bool(qint64 answerChars)>;
    static QString getAccessJournalInfo(const QString& dateStart, const QString& dateEnd,
                                        const QString& usersIds, const QString& objectsIds,
                                        const QString& events, const QString& ip,
                                        const JournalSliceEnd& sliceEnd = JournalSliceEnd());
    // The same answer without rows.
    static QString emptyAccessJournalInfo();
    // The colour of a row of the event type with that action.
    static QColor getEventColor(int eventType, int action);

    // The administrator's journal query: the rows the filter lets through,
    // newest first; empty when storage_db cannot be opened. Old rows are
    // purged first. Defined in the journal events library.
    static QList<AccessHistoryRecord> getJournalRecords(const JournalFilter& filter);

    // The search of the journal page's table: every cell holding all the
    // words of the field's text, the rows without one hidden, the field red
    // when nothing is found. Defined in the journal GUI library
    // (src/accessMonitoring/gui/).
    static void findInTable(QTableWidget* table, QLineEdit* field);
    static QTableWidgetItem* findNext(QTableWidget* table, const QString& text, bool fromCurrent, int column);
    static QTableWidgetItem* findRowFrom(QTableWidget* table, int startRow, const QStringList& words, int column);

    // The picture of a document kind in the journal's object picker; an
    // empty icon for a kind without one. Defined in the journal GUI library.
    static QIcon docKindIcon(int kind);

    // Makes this journal the sink of the core's error lines and lost
    // sessions (Utils::setJournalSink). Called once at start-up.
    static void installJournalSink();

    // The time source of the row stamps and of the purge; a null clock
    // restores the system clock. For tests, set before any other thread
    // writes.
    static void setClock(Clock clock);

private:
    AccessMonitoringMgr() = delete;

    static QDateTime now();
    // The kind a row is paced under: a row's count covers rows of the same
    // owner, event, object and reason only.
    static QString pacedKind(const AccessHistoryRecord& record, const QString& object);
    // What a refused request's row names, as its count names it.
    static QString refusedObject(const AccessHistoryRecord& record);
    static QString purgeStatement();
    static QString purgeLimit(int days);
    static void writeDirect(const QStringList& fields, const QList<QList<QVariant>>& rows);
};
