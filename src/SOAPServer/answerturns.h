#pragma once

#include "workturns.h"

#include <QDeadlineTimer>
#include <QHostAddress>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

// Turns to make SOAP answers whose making reads the SQL command thread
// (getDocuments): that one thread runs the users' writes too, and answers
// made all at once share it so thinly that none is made within its wait.
// So a few are made at once; the others wait their turn, the addresses
// taking turns, each its oldest first. The address whose answers were cut
// short the fewest times lately goes first (noteCut: taken back from a
// client reading below the floor or not at all), so an address that asks again and again for
// what it does not take waits behind one that asks once, as the order of
// evidence puts what keeps failing last. Only so many wait as the thread makes
// within an answer's wait: past them a newcomer is told at once that the
// server is busy, unless one address waits with more than one more than its
// own, which then loses its latest. A request waiting or being made holds
// its place on the channel, and so few do that the rest are left to the
// requests answered at once.
//
// Used from the connections' threads; a wait asks ended() at each wake()
// and at least every stepMs.
class AnswerTurns
{
public:
    enum class Outcome {
        Taken,
        // Too many wait: refused at once, or for an address waiting with
        // more.
        Busy,
        TimedOut,
        // ended() said so.
        Ended,
    };

    // Held while an answer is made; gives its turn to the next on deletion.
    class Turn
    {
    public:
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        friend class AnswerTurns;
        explicit Turn(AnswerTurns* turns)
            : m_turns(turns)
        {
        }
        AnswerTurns* m_turns;
    };

    explicit AnswerTurns(int atOnce = WorkTurns::kAnswersMadeAtOnce, int waiting = WorkTurns::kAnswersWaitingToBeMade);
    // Turns must not outlive it.
    ~AnswerTurns() = default;

    // Waits for peer's turn until deadline at most.
    Outcome take(const QHostAddress& peer, const QDeadlineTimer& deadline, const std::function<bool()>& ended,
                 int stepMs, std::unique_ptr<Turn>* turn);
    // The waiting ask ended() again.
    void wake();
    // An answer of peer's was cut short before its client took it whole.
    void noteCut(const QHostAddress& peer);

    // Milliseconds of a clock that never goes back; null: the monotonic one.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    void setAtOnce(int atOnce);
    void setWaiting(int waiting);
    // What the channel's places leave to waiting ones: so many that, with
    // those being made, they hold at most half of them.
    static int waitingFor(int places, int atOnce = WorkTurns::kAnswersMadeAtOnce);
    int making() const;
    int waiting() const;

private:
    struct Ticket
    {
        QHostAddress peer;
        bool granted = false;
        bool refused = false;
    };
    struct AddressHash
    {
        std::size_t operator()(const QHostAddress& address) const { return qHash(address); }
    };

    // An address's answers cut short lately: they halve every
    // WorkTurns::kAttemptsHalfLifeMs.
    struct Cuts
    {
        double count = 0;
        qint64 atMs = 0;
    };

    void giveBack();
    qint64 nowMs() const;
    double cutsOfLocked(const QHostAddress& peer, qint64 nowMs) const;
    // The addresses remembered stay within kMaxCutAddresses, the least cut
    // forgotten first.
    void forgetCutsLocked(qint64 nowMs);
    // Turns free go to the waiting, in the addresses' turns.
    void grantLocked();
    void enqueueLocked(Ticket* ticket);
    void removeLocked(Ticket* ticket);
    // Past the waiting's bound: room made for a newcomer from peer, by
    // refusing the latest of an address that waits with more.
    bool makeRoomLocked(const QHostAddress& peer);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_atOnce;
    int m_maxWaiting;
    int m_making = 0;
    int m_waiting = 0;
    // Each address's waiting, oldest first.
    std::unordered_map<QHostAddress, std::deque<Ticket*>, AddressHash> m_byAddress;
    // Addresses with some waiting, in turn, each once.
    std::deque<QHostAddress> m_ring;
    std::unordered_map<QHostAddress, Cuts, AddressHash> m_cuts;
    Clock m_clock;
};
