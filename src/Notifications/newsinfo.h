#pragma once

#include "Cache/historyentry.h"

#include <QString>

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
