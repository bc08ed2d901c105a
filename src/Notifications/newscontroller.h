#pragma once

#include "Notifications/newsinfo.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>

#include <memory>

class ISmetaDb;
class QSqlDatabase;

// The news journal: the recent document events, in an SQLite database held
// only in memory (it starts empty at every start). Each item is linked to
// the folders above its document at the time it is added, so the news of a
// folder include those of everything below it.
//
// A connection serves only the thread that opened it, and news come from the
// main thread as well as from the file channel's threads, which come and go:
// every use opens a short-lived connection of its own to the one shared
// in-memory database, which lives as long as the controller's own
// connection. One mutex serialises every use of the database. addNews asks the documents cache for parent chains
// while holding it: the news mutex comes before the documents cache's, and
// nothing in the caches calls back here.
class NewsController
{
public:
    static NewsController* instance();
    ~NewsController();

    // Stores the item with one link per folder on its document's parent
    // chain and per further id. A failed insert is logged ("db error!") and
    // the item is lost; no link is written then.
    void addNews(const NewsInfo& news, const QList<qint64>& furtherIds);
    // An item with the folders it is linked to.
    struct Linked
    {
        NewsInfo news;
        QList<qint64> folders;
    };
    // The items with the links addNews would give them now, without further
    // ids: made while their documents still lie in the tree.
    static QList<Linked> linked(const QList<NewsInfo>& items);
    // Stores each item with its links as addNews does, in their order: for
    // the thousands of items of one request, on a worker. The database is
    // held for a batch of items at a time, so that addNews elsewhere waits
    // for one batch at most.
    void addLinkedNews(const QList<Linked>& items);
    // Clears items, then lists the items about the document or anything
    // below it that are strictly newer than stamp ("yyyyMMddhhmmss"). Nothing
    // for an empty stamp or the mask -1 (no subscription).
    void getDocNews(qint64 docId, const QString& stamp, QList<NewsItem>& items, int subscriptionMask);
    // Clears items, then lists the check items (action 11) strictly newer
    // than stamp where the user is checker or responsible, that the user did
    // not cause, leaving out the excluded news ids.
    void getCheckNews(qint64 userId, const QString& stamp, QList<NewsItem>& items,
                      const QList<qint64>& excludedNewsIds);
    // The documents with items strictly newer than stamp, directly or through
    // the folders their items are linked to; empty for an empty stamp.
    QSet<qint64> getNewsDocIds(const QString& stamp);
    // The journal numbers rise with every item stored and are never given
    // again, whatever the items' dates: a reader that remembers the last
    // number it read sees every later item once, also one whose write ended
    // after the second it is dated.
    qint64 lastNewsId();
    // As getDocNews and getNewsDocIds, for the items numbered after afterId
    // up to upToId.
    void getDocNewsInRange(qint64 docId, qint64 afterId, qint64 upToId, QList<NewsItem>& items, int subscriptionMask);
    QSet<qint64> getNewsDocIdsInRange(qint64 afterId, qint64 upToId);
    // Drops the items about the given documents (not those about their
    // children) with their links.
    void removeDocNews(const QList<qint64>& docIds);
    // Drops the items more than 14 days older than now; an item exactly 14
    // days old stays. A failure drops nothing.
    void clearOldNews(const QDateTime& now = QDateTime::currentDateTime());

private:
    // One thread's connection to the news database.
    class Connection
    {
    public:
        explicit Connection(const QString& databaseName);
        ~Connection();
        ISmetaDb* api() const { return m_api.data(); }
        QSqlDatabase* database() const { return m_db.get(); }

    private:
        QString m_name;
        std::unique_ptr<QSqlDatabase> m_db;
        QSharedPointer<ISmetaDb> m_api;
    };

    NewsController();
    Q_DISABLE_COPY(NewsController)

    bool createSchema(ISmetaDb* store);
    // The conditions are built from numbers only.
    void selectDocNews(qint64 docId, const QString& condition, QList<NewsItem>& items);
    QSet<qint64> selectNewsDocIds(const QString& condition);

    QMutex m_mutex;
    const QString m_databaseName;
    // Keeps the in-memory database alive; used only while it is built.
    std::unique_ptr<Connection> m_keeper;
};
