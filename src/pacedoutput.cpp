#include "pacedoutput.h"

#include "linepacer.h"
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

// Between the parts of a key: no owner, kind or account a caller gives
// holds it.
const QChar kKeyPart(0x1F);

// A kind's entries naming accounts are tallied apart from those naming
// none: a flood of unknown names hides no account.
QString tallyKey(const QString& kind, const QString& account)
{
    return account.isEmpty() ? kind : kind + kKeyPart;
}

// The other accounts named in an entry's note: those with the most left
// out, each name cut to a bound, so the note stays short whatever the
// accounts.
constexpr int kNamedAccounts = 5;
constexpr int kAccountChars = 64;

QString shownAccount(const QString& account)
{
    return account.size() <= kAccountChars ? account : account.left(kAccountChars - 1) + QChar(0x2026);
}

// An entry to write once the lock has been let go.
struct Due
{
    Writer writer;
    QString note;
};

// One owner's entries of one kind (and account).
struct Key
{
    LinePacer pacer;
    // The last entry left out, written when its burst has ended; the owner,
    // kind, account and noun it was given with.
    Writer held;
    QString owner;
    QString kind;
    QString account;
    const char* entries = "";
};

// One kind's entries of peers past the share of all peers: once a second,
// saying how many were left out and from how many addresses. Entries naming
// accounts are counted per account, each count said as its own.
struct Tally
{
    struct Count
    {
        int leftOut = 0;
        // The peers whose entries leftOut counts.
        QSet<QString> owners;
    };

    bool wroteWithin(qint64 now) const { return lastMs >= 0 && now - lastMs <= LinePacer::kIntervalMs; }
    bool isQuiet(qint64 now) const { return !held && counts.isEmpty() && !wroteWithin(now); }

    void count(const QString& account, int entries, const QString& owner)
    {
        if (entries <= 0)
            return;
        Count& counted = counts[account];
        counted.leftOut += entries;
        counted.owners.insert(owner);
    }

    Due take(Writer writer, const QString& account, qint64 now)
    {
        Due due{std::move(writer), note(account)};
        lastMs = now;
        counts.clear();
        return due;
    }

    // The count of the entry's own account (of the kind, for entries naming
    // none) with its addresses, then the other accounts'.
    QString note(const QString& account) const
    {
        QStringList parts;
        const Count own = counts.value(account);
        if (own.leftOut > 0)
            parts << QStringLiteral("%1 more such %2 from %3 %4 left out")
                         .arg(own.leftOut)
                         .arg(QLatin1String(entries))
                         .arg(own.owners.size())
                         .arg(own.owners.size() == 1 ? QLatin1String("address") : QLatin1String("addresses"));
        const QString others = otherAccounts(account);
        if (!others.isEmpty())
            parts << QStringLiteral("%1 of other accounts left out: %2").arg(QLatin1String(entries), others);
        return parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QLatin1String("; ")) + QLatin1Char(')');
    }

    // "ivanov 40, petrov 12 and 196 more accounts with 3000": the most
    // counted by name, in the order of their counts.
    QString otherAccounts(const QString& account) const
    {
        QList<QPair<int, QString>> others;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.key() != account && it->leftOut > 0)
                others << qMakePair(-it->leftOut, it.key());
        }
        if (others.isEmpty())
            return QString();
        const int named = qMin(kNamedAccounts, others.size());
        std::partial_sort(others.begin(), others.begin() + named, others.end());
        QStringList names;
        for (int i = 0; i < named; ++i)
            names << shownAccount(others.at(i).second) + QLatin1Char(' ') + QString::number(-others.at(i).first);
        QString text = names.join(QLatin1String(", "));
        int rest = 0;
        for (int i = named; i < others.size(); ++i)
            rest -= others.at(i).first;
        if (others.size() > named)
            text += QStringLiteral(" and %1 more accounts with %2").arg(others.size() - named).arg(rest);
        return text;
    }

    qint64 lastMs = -1;
    // By account; an empty one for entries naming none.
    QHash<QString, Count> counts;
    Writer held;
    QString heldOwner;
    QString heldAccount;
    const char* entries = "";
};

class Pacers
{
public:
    void write(const QString& owner, const QString& kind, const QString& account, const char* entries,
               Writer writer, int perSecond)
    {
        Due due;
        {
            QMutexLocker locker(&m_mutex);
            const qint64 now = this->now();
            sweepWhenMany(now);
            QString name = owner.isEmpty() ? kind : owner + QLatin1Char(' ') + kind;
            if (!account.isEmpty())
                name += kKeyPart + account;
            Key& key = m_keys[name];
            int skipped = 0;
            if (!key.pacer.mayWrite(&skipped, now, perSecond)) {
                key.held = std::move(writer);
                key.owner = owner;
                key.kind = kind;
                key.account = account;
                key.entries = entries;
                return;
            }
            // The entry held before is one of those the note counts.
            key.held = nullptr;
            due = pass(owner, kind, account, entries, std::move(writer), skipped, now);
        }
        if (due.writer)
            due.writer(due.note);
    }

    QList<Due> flush(bool all)
    {
        QMutexLocker locker(&m_mutex);
        const qint64 now = this->now();
        QList<Due> dues;
        for (auto it = m_keys.begin(); it != m_keys.end();) {
            Key& key = it.value();
            if (key.held && (all || key.pacer.hasEnded(now))) {
                const int others = key.pacer.takeLeftOut(now) - 1;
                Due due = pass(key.owner, key.kind, key.account, key.entries, std::move(key.held), others, now);
                key.held = nullptr;
                if (due.writer)
                    dues << std::move(due);
            }
            it = key.pacer.isQuiet(now) ? m_keys.erase(it) : std::next(it);
        }
        for (auto it = m_tallies.begin(); it != m_tallies.end();) {
            Tally& tally = it.value();
            if (tally.held && (all || !tally.wroteWithin(now))) {
                dues << tally.take(std::move(tally.held), tally.heldAccount, now);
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
            it = it->pacer.isQuiet(now) ? m_keys.erase(it) : std::next(it);
        m_sweepAt = qMax(kMaxKeysHeld, 2 * m_keys.size());
    }

    // An entry its key lets through, with the count of the key's entries
    // left out before it: written now, unless it is a peer's past the share
    // of all peers, when its kind's tally takes it.
    Due pass(const QString& owner, const QString& kind, const QString& account, const char* entries,
             Writer writer, int skipped, qint64 now)
    {
        if (!isPeer(owner) || takeShare(now))
            return {std::move(writer), PacedOutput::leftOutNote(skipped, entries)};
        Tally& tally = m_tallies[tallyKey(kind, account)];
        tally.entries = entries;
        tally.count(account, skipped, owner);
        if (tally.held) {
            tally.count(tally.heldAccount, 1, tally.heldOwner);
            tally.held = nullptr;
        }
        if (tally.wroteWithin(now)) {
            tally.held = std::move(writer);
            tally.heldOwner = owner;
            tally.heldAccount = account;
            return {};
        }
        return tally.take(std::move(writer), account, now);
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
        due.writer(due.note);
}

// Every form the pacers write at the end of an entry, with the blanks
// before: one owner's, all peers' together, and an entry naming an account
// with the other accounts' counts after its own, or alone.
const QRegularExpression& notePattern()
{
    static const QRegularExpression note(QStringLiteral(
        "\\s*(\\((?!\\))(?:(\\d+) more such (\\w+)(?: from (\\d+) address(?:es)?)? left out)?"
        "(?:(?:; )?(\\w+) of other accounts left out: (.+?)(?: and (\\d+) more accounts with (\\d+))?)?\\))$"));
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
           const QString& account)
{
    pacers().write(owner, kind, account, entries, std::move(writer), perSecond);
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
    leftOut->otherAccounts = match.captured(6);
    leftOut->moreAccounts = match.captured(7).toInt();
    leftOut->moreCount = match.captured(8).toInt();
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

void Scope::leave()
{
    t_owner.clear();
}

QString Scope::owner()
{
    return t_owner;
}

void Scope::write(const QString& kind, const char* entries, Writer writer)
{
    if (t_owner.isEmpty())
        writer(QString());
    else
        PacedOutput::write(t_owner, kind, entries, std::move(writer));
}

} // namespace PacedOutput
