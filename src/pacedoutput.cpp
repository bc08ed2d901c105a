#include "pacedoutput.h"

#include "linepacer.h"
#include "logging.h"
#include "peeraddress.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace {

using PacedOutput::Writer;

thread_local QString t_owner;

const QLatin1String kPeerPrefix("peer ");

bool isPeer(const QString& owner)
{
    return owner.startsWith(kPeerPrefix);
}

// Between the parts of a key: no owner, kind or object a caller gives
// holds it.
const QChar kKeyPart(0x1F);

// A kind's entries naming objects are paced and tallied apart from those
// naming none: a flood of unknown names hides no account.
QString namedKey(const QString& kind, const QString& object)
{
    return object.isEmpty() ? kind : kind + kKeyPart;
}

// The other objects named in an entry's note: those with the most left
// out, each name cut to a bound, so the note stays short whatever the
// objects; past them, one log line names them all.
constexpr int kNamedObjects = 5;
constexpr int kObjectChars = 64;

QString shownObject(const QString& object)
{
    return object.size() <= kObjectChars ? object : object.left(kObjectChars - 1) + QChar(0x2026);
}

// How many entries of each object were left out, and by whom.
struct Counts
{
    struct Count
    {
        int leftOut = 0;
        // The peers whose entries leftOut counts (in the tally of all peers).
        QSet<QString> owners;
    };

    void add(const QString& object, int entries, const QString& owner = QString())
    {
        if (entries <= 0)
            return;
        Count& counted = byObject[object];
        counted.leftOut += entries;
        if (!owner.isEmpty())
            counted.owners.insert(owner);
    }
    void add(const Counts& other, const QString& owner)
    {
        for (auto it = other.byObject.cbegin(); it != other.byObject.cend(); ++it)
            add(it.key(), it->leftOut, owner);
    }
    bool isEmpty() const { return byObject.isEmpty(); }
    void clear() { byObject.clear(); }

    // The others by count, most first: "ivanov 40, petrov 12".
    QList<QPair<int, QString>> others(const QString& object) const
    {
        QList<QPair<int, QString>> list;
        for (auto it = byObject.cbegin(); it != byObject.cend(); ++it) {
            if (it.key() != object)
                list << qMakePair(-it->leftOut, it.key());
        }
        std::sort(list.begin(), list.end());
        return list;
    }

    QHash<QString, Count> byObject;
};

// An entry to write once the lock has been let go, and the log line that
// names every object its note counts, when it names only the most.
struct Due
{
    Writer writer;
    QString note;
    QString allObjects;
};

// The note of an entry of object: its own object's count (with its
// addresses, in the tally of all peers), then the other objects'.
Due noteOf(Writer writer, const QString& object, const Counts& counts, const char* entries, const char* objects,
           const QString& kind, bool withAddresses)
{
    Due due{std::move(writer), QString(), QString()};
    QStringList parts;
    const Counts::Count own = counts.byObject.value(object);
    if (own.leftOut > 0) {
        QString part = QStringLiteral("%1 more such %2").arg(own.leftOut).arg(QLatin1String(entries));
        if (withAddresses)
            part += QStringLiteral(" from %1 %2")
                        .arg(own.owners.size())
                        .arg(own.owners.size() == 1 ? QLatin1String("address") : QLatin1String("addresses"));
        parts << part + QStringLiteral(" left out");
    }
    const QList<QPair<int, QString>> others = counts.others(object);
    if (!others.isEmpty()) {
        const int named = qMin(kNamedObjects, others.size());
        QStringList names;
        for (int i = 0; i < named; ++i)
            names << shownObject(others.at(i).second) + QLatin1Char(' ') + QString::number(-others.at(i).first);
        QString text = names.join(QLatin1String(", "));
        if (others.size() > named) {
            int rest = 0;
            QStringList all;
            for (int i = 0; i < others.size(); ++i) {
                if (i >= named)
                    rest -= others.at(i).first;
                all << shownObject(others.at(i).second) + QLatin1Char(' ') + QString::number(-others.at(i).first);
            }
            text += QStringLiteral(" and %1 more %2 with %3").arg(others.size() - named).arg(QLatin1String(objects)).arg(rest);
            due.allObjects = QStringLiteral("%1: %2 of other %3 left out, each: %4")
                                 .arg(kind, QLatin1String(entries), QLatin1String(objects), all.join(QLatin1String(", ")));
        }
        parts << QStringLiteral("%1 of other %2 left out: %3").arg(QLatin1String(entries), QLatin1String(objects), text);
    }
    if (!parts.isEmpty())
        due.note = QStringLiteral(" (") + parts.join(QLatin1String("; ")) + QLatin1Char(')');
    return due;
}

// The line naming every object is the server's own, never paced for the
// owner of the thread that writes it: it is the one place some of them are
// named.
void writeDue(const Due& due)
{
    if (!due.writer)
        return;
    due.writer(due.note);
    if (due.allObjects.isEmpty())
        return;
    const PacedOutput::Scope unowned{QString()};
    LOG_DBG << qPrintable(due.allObjects);
}

// One owner's entries of one kind, naming objects or not: paced as a
// whole, whatever objects they name, and counted by object.
struct Key
{
    LinePacer pacer;
    // The last entry left out, written when its burst has ended; the owner,
    // kind, object and nouns it was given with.
    Writer held;
    QString owner;
    QString kind;
    QString heldObject;
    const char* entries = "";
    const char* objects = "";
    // Left out since the last entry written, the held one included.
    Counts leftOut;
};

// One kind's entries of peers past the share of all peers: once a second,
// saying how many were left out and from how many addresses, each object's
// count its own.
struct Tally
{
    bool wroteWithin(qint64 now) const { return lastMs >= 0 && now - lastMs <= LinePacer::kIntervalMs; }
    bool isQuiet(qint64 now) const { return !held && counts.isEmpty() && !wroteWithin(now); }

    Due take(Writer writer, const QString& object, qint64 now)
    {
        Due due = noteOf(std::move(writer), object, counts, entries, objects, kind, true);
        lastMs = now;
        counts.clear();
        return due;
    }

    qint64 lastMs = -1;
    Counts counts;
    Writer held;
    QString heldOwner;
    QString heldObject;
    QString kind;
    const char* entries = "";
    const char* objects = "";
};

class Pacers
{
public:
    void write(const QString& owner, const QString& kind, const QString& object, const char* entries,
               const char* objects, Writer writer, int perSecond)
    {
        Due due;
        {
            QMutexLocker locker(&m_mutex);
            const qint64 now = this->now();
            sweepWhenMany(now);
            const QString name = owner.isEmpty() ? namedKey(kind, object)
                                                 : owner + QLatin1Char(' ') + namedKey(kind, object);
            Key& key = m_keys[name];
            int skipped = 0;
            const bool mayWrite = key.pacer.mayWrite(&skipped, now, perSecond);
            // The entry held before is one of those left out.
            if (key.held)
                key.leftOut.add(key.heldObject, 1);
            key.held = nullptr;
            key.owner = owner;
            key.kind = kind;
            key.entries = entries;
            key.objects = objects;
            if (!mayWrite) {
                key.held = std::move(writer);
                key.heldObject = object;
                return;
            }
            due = pass(key, object, std::move(writer), now);
        }
        writeDue(due);
    }

    QList<Due> flush(bool all)
    {
        QMutexLocker locker(&m_mutex);
        const qint64 now = this->now();
        QList<Due> dues;
        for (auto it = m_keys.begin(); it != m_keys.end();) {
            Key& key = it.value();
            if (key.held && (all || key.pacer.hasEnded(now))) {
                key.pacer.takeLeftOut(now);
                Due due = pass(key, key.heldObject, std::move(key.held), now);
                key.held = nullptr;
                if (due.writer)
                    dues << std::move(due);
            }
            it = key.pacer.isQuiet(now) && !key.held ? m_keys.erase(it) : std::next(it);
        }
        for (auto it = m_tallies.begin(); it != m_tallies.end();) {
            Tally& tally = it.value();
            if (tally.held && (all || !tally.wroteWithin(now))) {
                dues << tally.take(std::move(tally.held), tally.heldObject, now);
                tally.held = nullptr;
            }
            it = tally.isQuiet(now) ? m_tallies.erase(it) : std::next(it);
        }
        return dues;
    }

    int share()
    {
        QMutexLocker locker(&m_mutex);
        return m_share;
    }

    void setShare(int entries)
    {
        QMutexLocker locker(&m_mutex);
        m_share = entries;
    }

    int keyCount()
    {
        QMutexLocker locker(&m_mutex);
        return m_keys.size() + m_tallies.size();
    }

    void setClock(PacedOutput::Clock clock)
    {
        QMutexLocker locker(&m_mutex);
        m_clock = std::move(clock);
        m_keys.clear();
        m_tallies.clear();
        m_shareStartMs = -1;
        m_shareUsed = 0;
        m_sweepAt = kMaxKeysHeld;
    }

private:
    static constexpr int kMaxKeysHeld = 1024;

    qint64 now() const { return m_clock ? m_clock() : LinePacer::monotonicNow(); }

    // Keys quiet for an interval are forgotten once many are held; the next
    // look waits until the held keys have doubled, so a flood of busy keys
    // costs no sweep per entry. The service's flush forgets them sooner.
    void sweepWhenMany(qint64 now)
    {
        if (m_keys.size() < m_sweepAt)
            return;
        for (auto it = m_keys.begin(); it != m_keys.end();)
            it = it->pacer.isQuiet(now) && !it->held ? m_keys.erase(it) : std::next(it);
        m_sweepAt = qMax(kMaxKeysHeld, 2 * m_keys.size());
    }

    // An entry its key lets through, with the counts of the key's entries
    // left out before it: written now, unless it is a peer's past the share
    // of all peers, when its kind's tally takes it.
    Due pass(Key& key, const QString& object, Writer writer, qint64 now)
    {
        Counts leftOut;
        std::swap(leftOut, key.leftOut);
        if (!isPeer(key.owner) || takeShare(now))
            return noteOf(std::move(writer), object, leftOut, key.entries, key.objects, key.kind, false);
        Tally& tally = m_tallies[namedKey(key.kind, object)];
        tally.kind = key.kind;
        tally.entries = key.entries;
        tally.objects = key.objects;
        tally.counts.add(leftOut, key.owner);
        if (tally.held) {
            tally.counts.add(tally.heldObject, 1, tally.heldOwner);
            tally.held = nullptr;
        }
        if (tally.wroteWithin(now)) {
            tally.held = std::move(writer);
            tally.heldOwner = key.owner;
            tally.heldObject = object;
            return {};
        }
        return tally.take(std::move(writer), object, now);
    }

    // One of the entries all peers may make the server write in a second.
    bool takeShare(qint64 now)
    {
        if (m_shareStartMs < 0 || now - m_shareStartMs >= LinePacer::kIntervalMs) {
            m_shareStartMs = now;
            m_shareUsed = 0;
        }
        if (m_shareUsed >= m_share)
            return false;
        ++m_shareUsed;
        return true;
    }

    QMutex m_mutex;
    PacedOutput::Clock m_clock;
    QHash<QString, Key> m_keys;
    QHash<QString, Tally> m_tallies;
    // The setting's default.
    int m_share = 20;
    qint64 m_shareStartMs = -1;
    int m_shareUsed = 0;
    int m_sweepAt = kMaxKeysHeld;
};

// Never destroyed: threads still log while the process ends, after the
// statics are gone.
Pacers& pacers()
{
    static auto* all = new Pacers;
    return *all;
}

// The entries are the server's own now: what their writing logs is not
// paced for the owner of the flushing thread.
void writeAll(const QList<Due>& dues)
{
    const PacedOutput::Scope unowned{QString()};
    for (const Due& due : dues)
        writeDue(due);
}

// Every form the pacers write at the end of an entry, with the blanks
// before: one owner's, all peers' together, and an entry naming an account
// with the other accounts' counts after its own, or alone.
const QRegularExpression& notePattern()
{
    static const QRegularExpression note(QStringLiteral(
        "\\s*(\\((?!\\))(?:(\\d+) more such (\\w+)(?: from (\\d+) address(?:es)?)? left out)?"
        "(?:(?:; )?(\\w+) of other (\\w+) left out: (.+?)(?: and (\\d+) more \\w+ with (\\d+))?)?\\))$"));
    return note;
}

} // namespace

namespace PacedOutput {

QString ofPeer(const QHostAddress& peer)
{
    return kPeerPrefix + PeerAddress::counted(peer).toString();
}

QString ofUser(qint64 user)
{
    return QStringLiteral("user %1").arg(user);
}

void write(const QString& owner, const QString& kind, const char* entries, Writer writer, int perSecond,
           const QString& object, const char* objects)
{
    pacers().write(owner, kind, object, entries, objects, std::move(writer), perSecond);
}

void flushEnded()
{
    writeAll(pacers().flush(false));
}

void flushAll()
{
    writeAll(pacers().flush(true));
}

int peerEntriesPerSecond()
{
    return pacers().share();
}

void setPeerEntriesPerSecond(int entries)
{
    pacers().setShare(entries);
}

int keyCount()
{
    return pacers().keyCount();
}

void setClock(Clock clock)
{
    pacers().setClock(std::move(clock));
}

QString leftOutNote(int skipped, const char* entries)
{
    return skipped > 0 ? QStringLiteral(" (%1 more such %2 left out)").arg(skipped).arg(QLatin1String(entries))
                       : QString();
}

QString takeNote(QString* text)
{
    const QRegularExpressionMatch match = notePattern().match(*text);
    if (!match.hasMatch())
        return QString();
    text->truncate(match.capturedStart());
    return match.captured(1);
}

bool readNote(const QString& note, LeftOut* leftOut)
{
    const QRegularExpressionMatch match = notePattern().match(note);
    if (!match.hasMatch() || match.capturedStart() != 0)
        return false;
    leftOut->count = match.captured(2).toInt();
    leftOut->entries = match.captured(3).isEmpty() ? match.captured(5) : match.captured(3);
    leftOut->addresses = match.captured(4).toInt();
    leftOut->objects = match.captured(6);
    leftOut->otherObjects = match.captured(7);
    leftOut->moreObjects = match.captured(8).toInt();
    leftOut->moreCount = match.captured(9).toInt();
    return true;
}

Scope::Scope(const QString& owner)
    : m_outer(t_owner)
{
    t_owner = owner;
}

Scope::~Scope()
{
    t_owner = m_outer;
}

void Scope::becomeUser(qint64 user)
{
    t_owner = ofUser(user);
}

bool Scope::pacesLines(bool errors)
{
    return !t_owner.isEmpty() && (errors || isPeer(t_owner));
}

QString Scope::owner()
{
    return t_owner;
}

void Scope::write(const QString& kind, const char* entries, Writer writer)
{
    if (!pacesLines(false))
        writer(QString());
    else
        PacedOutput::write(t_owner, kind, entries, std::move(writer));
}

} // namespace PacedOutput
