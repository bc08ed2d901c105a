#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>

#include <functional>

// The day each document was last asked for in a cache that loads documents
// lazily (history, versions, acts), and the daily purge that lets a document
// go once nobody has asked for it for more than kKeepDays. Not locked: the
// owning cache guards it with its own mutex.
class UseDates
{
public:
    using Clock = std::function<QDateTime()>;

    static const int kKeepDays = 7;

    // The time source of every lazily loading cache; a null clock restores
    // the system clock. Tests set it before other threads use the caches.
    static void setClock(Clock clock);
    static QDate today();
    // Documents last used before this day are purged: a document used
    // exactly kKeepDays ago stays.
    static QDate purgeLimit();

    // Stamps today's date; true when the document already had a date.
    bool touch(qint64 docId);
    // The same with the day asked for once by a caller that stamps many.
    bool touch(qint64 docId, const QDate& day);
    bool contains(qint64 docId) const { return m_days.contains(docId); }
    void remove(qint64 docId) { m_days.remove(docId); }
    // Forgets the documents last used before limit and drops what held (a
    // hash or map by document id) keeps for them.
    template <typename Held>
    void dropUsedBefore(const QDate& limit, Held& held)
    {
        const QList<qint64> expired = takeUsedBefore(limit);
        for (qint64 docId : expired)
            held.remove(docId);
    }

private:
    QList<qint64> takeUsedBefore(const QDate& limit);

    QHash<qint64, QDate> m_days;
};
