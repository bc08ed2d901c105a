#pragma once

#include "Cache/historyentry.h"

#include <QString>

// The news actions that are no document-history type: the commands that
// cause them add their news items themselves.
struct NewsActions
{
    enum Action {
        DocDeleted = 12,       // params: the path and the kind of the deleted document
        DocMoved = 13,         // params: the new location
        AgreementStarted = 22,
        CumulStatementCreated = 23,
    };
};

// One event for the news journal, as a command hands it over.
struct NewsInfo
{
    qint64 id = 0;      // the document the event is about
    qint64 id_user = 0; // who caused it
    int action = 0;     // the document-history type of the event; only a change
                        // of the check fields carries checker and responsible
    QString date;       // "yyyyMMddhhmmss"
    QString params;     // joined with "##"
    qint64 checker_id = 0;
    qint64 responsible_id = 0;
};

// One item read back from the journal.
struct NewsItem
{
    qint64 id = 0;
    qint64 id_user = 0;
    int action = 0;
    QString date; // "dd.MM.yyyy"; empty when the stored moment does not parse
    QString params;
    qint64 news_id = 0;
};
