#pragma once

#include <QString>

#include <functional>

class QHostAddress;

// What others can make the server write as fast as they send: a peer
// without a session (a refused login, a file-channel frame naming no
// session, a SOAP request), or a user's refused requests. Each such entry
// (a log line, an error line with its journal row, a journal row of its
// own, a command-log line) is written once a second for its owner and kind
// (or the few a second its writer allows: a user's logins); the ones between
// are counted into the next one written, so the log and the journal still
// show who tried and how often.
//
// A burst's last entry left out is held, and written with the count of the
// others once the burst has ended (flushEnded, which the service calls every
// second) or at the stop (flushAll): a count never waits for an entry that
// may never come. A key is forgotten once it has been quiet for an interval
// with nothing held.
//
// Peers are many, so what all of them make the server write is bounded as
// well: at most peerEntriesPerSecond() entries a second over every address
// together; past it, each kind of entry is written once a second, saying how
// many of that kind were left out and from how many addresses. Every kind
// has its own such entry, so a flood of one kind (logins of unknown names)
// hides no other.
//
// What an entry names (an existing account a login was refused for, the
// document and reason of a user's refused download) never multiplies what
// it may write: an owner's entries of a kind that name objects are paced as
// a whole, apart from those naming none, and what is left out is counted by
// object. The entry written counts its own object's left out, then the
// other objects' by name, those with the most first (" (3 more such rows
// left out; rows of other accounts left out: ivanov 40, petrov 12 and 196
// more accounts with 3000)"); past the few named, one log line names every
// one with its count. Past the share of all peers, a kind's entries of
// every object together are one entry a second, counted so, their
// addresses with them. So a flood over any number of objects writes a few
// entries a second, and no count is lost, added or put on another object's
// entry. Users and the server's own entries are paced per key only.
namespace PacedOutput {

// Milliseconds of a clock that never goes back; tests inject their own.
using Clock = std::function<qint64()>;

// Writes one entry. note is empty, or says how many like it were left out
// before it (" (3 more such rows left out)", " (812 more such rows from 415
// addresses left out)", and for an entry naming an account the other
// accounts' as above). Called at once on the caller's thread, or later on
// the thread that flushes; it must hold what it writes, not point into the
// caller.
using Writer = std::function<void(const QString& note)>;

// Entries all peers without a session may make the server write in a
// second before each kind is written once a second: the setting
// peer_entries_per_second, which the service sets at start (its default
// until then).
int peerEntriesPerSecond();
void setPeerEntriesPerSecond(int entries);
// How often the service writes what ended bursts left out.
constexpr int kFlushIntervalMs = 1000;

// Whose entries they are: an address as the caps count it (an IPv6 one by
// its /64), a user, or (empty) the server's own.
QString ofPeer(const QHostAddress& peer);
QString ofUser(qint64 user);

// The owner's entry of that kind: written now by writer, held to be written
// later, or counted into a later one. entries names them in the note
// ("rows", "lines"). An empty owner: the server's own entries, paced per
// kind alone. perSecond: how many of the kind are written within a second
// before the rest are counted. object: what the entry names, or empty;
// objects names such objects in the note ("accounts", "documents").
void write(const QString& owner, const QString& kind, const char* entries, Writer writer, int perSecond = 1,
           const QString& object = QString(), const char* objects = "accounts");

// Writes the entry held for each burst that has ended, with its count, and
// forgets the keys that have been quiet for an interval. The writers run on
// the calling thread, as the server's own.
void flushEnded();
// Writes every entry held, its burst ended or not: the stop calls it before
// the journal closes.
void flushAll();

// The keys held, each with its pacer: what the pacing keeps in memory.
int keyCount();

// null: the monotonic clock. Every key is forgotten, and what it held.
void setClock(Clock clock);

// " (3 more such lines left out)", entries being "lines"; empty for none.
QString leftOutNote(int skipped, const char* entries);

// The note a written entry ends with, taken off text (with the blanks
// before it) and returned without them: "(3 more such rows left out)".
// Empty, and text as it was, when the entry ends with none.
QString takeNote(QString* text);

// What a note as takeNote() returns it says: how many entries were left
// out, their noun ("rows", "lines") and, in the note of all peers together,
// from how many addresses (0 in one owner's note); in the note of an entry
// naming an object, the other objects' noun ("accounts"), their counts as
// written ("ivanov 40, petrov 12") and those of the objects past them, not
// named there.
struct LeftOut
{
    int count = 0;
    QString entries;
    int addresses = 0;
    QString objects;
    QString otherObjects;
    int moreObjects = 0;
    int moreCount = 0;
};
// False for any other text.
bool readNote(const QString& note, LeftOut* leftOut);

// The lines logged on this thread while a scope lives are its owner's: the
// message handler writes each site's line once a second for the owner, and
// so does the command log. Scopes nest; the inner one's owner counts.
class Scope
{
public:
    explicit Scope(const QString& owner);
    ~Scope();

    // The thread's lines are the user's until the innermost scope ends: its
    // peer has proven itself with a live session. A user's error lines are
    // paced (a request of his that names what does not exist fails the same
    // way each time), his other lines and command log lines are not, so
    // that they still trace each of his requests.
    static void becomeUser(qint64 user);
    // The owner of this thread's lines; empty outside a scope.
    static QString owner();
    // Whether this thread's owner has lines of that type paced: a peer's
    // every line, a user's errors only.
    static bool pacesLines(bool errors);
    // write for the owner's entry of this kind; written at once outside a
    // scope and for a user (a command log line).
    static void write(const QString& kind, const char* entries, Writer writer);

private:
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    QString m_outer;
};

} // namespace PacedOutput
