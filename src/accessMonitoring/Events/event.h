#pragma once

#include "accessMonitoring/accesshistoryrecord.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>

// One journal row as people see it: six column texts (date, user, event,
// access object, address, additional information) and a row colour. The row
// keeps raw values only; each event type's subclass knows how its writers
// stored them. Events are immutable: every getter reads the copied fields.
class Event
{
public:
    virtual ~Event();

    virtual QString getDate() const;
    // Sets skip when the row is to be left out of the journal.
    virtual QString getUser(bool* skip) const;
    virtual QString getEventName() const = 0;
    virtual QString getAccessObject() const;
    virtual QString getIp() const;
    virtual QString getAddInfo() const = 0;
    // The additional information as the settings window's journal table
    // shows it, a few lines of it at a glance; the clients' reply keeps
    // getAddInfo(). The same text unless a kind says otherwise, but for the
    // count of a paced row (one that stands for others left out), which the
    // table shows first.
    virtual QString getAddInfoForTable() const;
    // The additional information of the clients' reply: getAddInfo(), the
    // count of a paced row said as the table says it, where it stands.
    virtual QString getAddInfoForClients() const;
    virtual QColor getColor() const;

    // The shared texts of the kinds.
    static QString getLoginErrorText(int code);
    // Capture n (1 id, 2 catalog, 3 action) of a catalog entry's
    // "id=..;catalog=..;action=.." text; empty (and an error line) when the
    // text has another shape.
    static QString getCatalogParam(const QString& text, int n);
    // The text's words re-flowed six to a line.
    static QString wrapText(const QString& text);
    static QString getRecordTypeName(const QString& code);
    // The table's text of a paced row: its count of rows left out first,
    // said as the window says everything (note as PacedOutput::takeNote
    // gives it, in the words the journal stores).
    static QString countFirst(const QString& note, const QString& text);
    // A note as PacedOutput::takeNote gives it, in the window's words:
    // "(пропущено ещё таких же записей: 3)". The one text of the count for
    // the table and the clients' reply alike.
    static QString countText(const QString& note);
    // Whether a line of the table's text is such a count.
    static bool isCount(const QString& line);
    static QString getEditorText(int code);
    static QString getErrorKindText(int kind);

protected:
    explicit Event(const AccessHistoryRecord& record);

    // The document summary (kind and extra) or its change list, from
    // add_info.
    QString getDocParamsText(bool changeList) const;
    QString getPermissionChangesText() const;
    // A row of a refused request (AccessRefusal in its action) shows the
    // kind's name and text with the refusal added, and the count of those
    // left out, which the tag carries, after all; any other row as it is.
    QString nameOrRefusal(const QString& name) const;
    QString textOrRefusal(const QString& text) const;

    qint64 user_id;
    QString userLabel;
    int action;
    int event_type;
    QDateTime date;
    int client_type;
    QStringList params;
    QString full_name;
    QString tag;
    QString ip;
    QString add_info;
};
