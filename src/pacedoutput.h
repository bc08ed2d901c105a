#pragma once

#include <QString>

#include <functional>

class QHostAddress;

// What others can make the server write as fast as they send: a peer
// without a session (a refused login, a file-channel frame naming no
// session, a SOAP request), or a user's refused requests. Each such entry
// (a log line, an error line with its journal row, a journal row of its
// own, a command-log line) is written once a second for its key; the ones
// between are counted into the next one written, so the log and the journal
// still show who tried and how often.
namespace PacedOutput {

// Milliseconds of a clock that never goes back; tests inject their own.
using Clock = std::function<qint64()>;

// Whose entries they are: an address as the caps count it (an IPv6 one by
// its /64), or a user.
QString ofPeer(const QHostAddress& peer);
QString ofUser(qint64 user);

// True when the entry of key may be written now; skipped is then the number
// of the key's entries left out since its last one.
bool mayWrite(const QString& key, int* skipped);
// null: the monotonic clock. Every key is forgotten.
void setClock(Clock clock);

// " (3 more such lines left out)", entries being "lines"; empty for none.
QString leftOutNote(int skipped, const char* entries);

// The lines logged on this thread while a scope lives are its owner's: the
// message handler writes each site's line once a second for the owner, and
// so does the command log. Scopes nest; the inner one's owner counts.
class Scope
{
public:
    explicit Scope(const QString& owner);
    ~Scope();

    // The thread's lines are its own again until the innermost scope ends:
    // its peer has proven itself with a live session.
    static void leave();
    // The owner of this thread's lines; empty outside a scope.
    static QString owner();
    // mayWrite for the owner's entries of this kind; always true outside a
    // scope.
    static bool mayWrite(const QString& kind, int* skipped);

private:
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    QString m_outer;
};

} // namespace PacedOutput
