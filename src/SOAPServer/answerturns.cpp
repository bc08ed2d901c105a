/*
 * Hands a bounded number of turns to connection threads and queues the rest by address. take gets
 * a turn at once, is refused, or queues a Ticket and sleeps on m_changed; grantLocked marks
 * tickets granted as turns come free, and the woken thread wraps its own in a Turn, whose
 * destructor calls giveBack. m_mutex guards the shared state, and the methods ending in Locked
 * need it held. An address is in m_ring exactly while it has a queue in m_byAddress, and m_waiting
 * is the sum of those queues' lengths.
 */
#include "answerturns.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Far more addresses than cut answers of a second's flood touch; past it,
// those cut least are forgotten, which costs only their place in the order.
const std::size_t kMaxCutAddresses = 4096;
// A count this small no longer tells one address from another.
const double kForgottenCuts = 0.05;

} // namespace

AnswerTurns::Turn::~Turn()
{
    m_turns->giveBack();
}

AnswerTurns::AnswerTurns(int atOnce, int waiting)
    : m_atOnce(qMax(1, atOnce))
    , m_maxWaiting(qMax(0, waiting))
{
}

AnswerTurns::Outcome AnswerTurns::take(const QHostAddress& peer, const QDeadlineTimer& deadline,
                                       const std::function<bool()>& ended, int stepMs, std::unique_ptr<Turn>* turn)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only when nobody waits, so a newcomer cannot overtake the queue.
    if (m_making < m_atOnce && m_waiting == 0) {
        ++m_making;
        turn->reset(new Turn(this));
        return Outcome::Taken;
    }
    if (m_waiting >= m_maxWaiting && !makeRoomLocked(peer))
        return Outcome::Busy;
    // Lives on this thread's stack while the queues point to it, so it must be out of them before
    // any return: granting and refusing take it out, the timeout path does so itself.
    Ticket ticket;
    ticket.peer = peer;
    enqueueLocked(&ticket);
    grantLocked();
    for (;;) {
        // Checked before ended() and the deadline: a granted ticket already counts in m_making,
        // and leaving without a Turn would lose that turn for good.
        if (ticket.granted) {
            turn->reset(new Turn(this));
            return Outcome::Taken;
        }
        if (ticket.refused)
            return Outcome::Busy;
        // Called with m_mutex held, so ended() must not call back into this object.
        const bool over = ended();
        if (over || deadline.hasExpired()) {
            removeLocked(&ticket);
            return over ? Outcome::Ended : Outcome::TimedOut;
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(qBound<qint64>(1, deadline.remainingTime(), stepMs)));
    }
}

void AnswerTurns::wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void AnswerTurns::noteCut(const QHostAddress& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = nowMs();
    const double count = cutsOfLocked(peer, now);
    // The old count is decayed to now before one is added: two cuts a half-life apart give 0.5 + 1
    // = 1.5.
    m_cuts[peer] = Cuts{count + 1, now};
    if (m_cuts.size() > kMaxCutAddresses)
        forgetCutsLocked(now);
}

void AnswerTurns::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
    // Times from the old clock cannot be compared with the new one's.
    m_cuts.clear();
}

qint64 AnswerTurns::nowMs() const
{
    return m_clock ? m_clock() : QDeadlineTimer::current().deadline();
}

double AnswerTurns::cutsOfLocked(const QHostAddress& peer, qint64 nowMs) const
{
    const auto cuts = m_cuts.find(peer);
    if (cuts == m_cuts.end())
        return 0;
    const qint64 elapsed = qMax<qint64>(0, nowMs - cuts->second.atMs);
    // A count of 4 is 1 after two half-lives; a single cut falls below kForgottenCuts after about
    // 4.3.
    const double count = cuts->second.count * std::exp2(-double(elapsed) / WorkTurns::kAttemptsHalfLifeMs);
    return count < kForgottenCuts ? 0 : count;
}

void AnswerTurns::forgetCutsLocked(qint64 nowMs)
{
    std::vector<std::pair<double, QHostAddress>> counts;
    counts.reserve(m_cuts.size());
    for (const auto& cuts : m_cuts)
        counts.emplace_back(cutsOfLocked(cuts.first, nowMs), cuts.first);
    std::sort(counts.begin(), counts.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Faded counts all go, then the least cut until half the bound is left, so the sort is not
        // repeated for each new address.
        if (counts[i].first > 0 && m_cuts.size() <= kMaxCutAddresses / 2)
            break;
        m_cuts.erase(counts[i].second);
    }
}

void AnswerTurns::setAtOnce(int atOnce)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_atOnce = qMax(1, atOnce);
    // A higher bound lets the waiting in at once; a lower one takes back no turn already given.
    grantLocked();
}

void AnswerTurns::setWaiting(int waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxWaiting = qMax(0, waiting);
}

int AnswerTurns::waitingFor(int places, int atOnce)
{
    // 20 places with 4 being made leave 10 - 4 = 6, if the cap allows; 6 places leave none.
    return qBound(0, places / 2 - atOnce, WorkTurns::kAnswersWaitingToBeMade);
}

int AnswerTurns::making() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_making;
}

int AnswerTurns::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

void AnswerTurns::giveBack()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_making;
    grantLocked();
}

// The ring keeps the addresses' turns; the address cut least lately goes
// first, the earliest in the ring among equals. The ring holds as many as
// wait, a few dozen at most.
void AnswerTurns::grantLocked()
{
    bool granted = false;
    // Read once, so that all counts are compared at the same moment.
    const qint64 now = m_cuts.empty() ? 0 : nowMs();
    while (m_making < m_atOnce && !m_ring.empty()) {
        auto next = m_ring.begin();
        if (!m_cuts.empty()) {
            double least = cutsOfLocked(*next, now);
            for (auto it = std::next(m_ring.begin()); it != m_ring.end() && least > 0; ++it) {
                const double cuts = cutsOfLocked(*it, now);
                if (cuts < least) {
                    least = cuts;
                    next = it;
                }
            }
        }
        // Copied, as the erase destroys the ring's element.
        const QHostAddress peer = *next;
        m_ring.erase(next);
        std::deque<Ticket*>& tickets = m_byAddress[peer];
        Ticket* ticket = tickets.front();
        tickets.pop_front();
        --m_waiting;
        ++m_making;
        ticket->granted = true;
        granted = true;
        // An address with more waiting goes to the back: with no cuts, A waiting with three and B
        // with one are served A, B, A, A.
        if (tickets.empty())
            m_byAddress.erase(peer);
        else
            m_ring.push_back(peer);
    }
    if (granted)
        m_changed.notify_all();
}

void AnswerTurns::enqueueLocked(Ticket* ticket)
{
    std::deque<Ticket*>& tickets = m_byAddress[ticket->peer];
    if (tickets.empty())
        m_ring.push_back(ticket->peer);
    tickets.push_back(ticket);
    ++m_waiting;
}

void AnswerTurns::removeLocked(Ticket* ticket)
{
    const auto address = m_byAddress.find(ticket->peer);
    if (address == m_byAddress.end())
        return;
    std::deque<Ticket*>& tickets = address->second;
    const auto it = std::find(tickets.begin(), tickets.end(), ticket);
    if (it == tickets.end())
        return;
    tickets.erase(it);
    --m_waiting;
    if (tickets.empty()) {
        m_byAddress.erase(address);
        m_ring.erase(std::find(m_ring.begin(), m_ring.end(), ticket->peer));
    }
}

// The latest of the busiest address waits longest still: refusing it costs
// the least wait done.
bool AnswerTurns::makeRoomLocked(const QHostAddress& peer)
{
    const auto own = m_byAddress.find(peer);
    const std::size_t ownCount = own == m_byAddress.end() ? 0 : own->second.size();
    auto busiest = m_byAddress.end();
    for (auto it = m_byAddress.begin(); it != m_byAddress.end(); ++it) {
        if (busiest == m_byAddress.end() || it->second.size() > busiest->second.size())
            busiest = it;
    }
    // The newcomer is counted in: against its 1 waiting, an address with 3 loses one and both end
    // at 2, while one with 2 loses nothing. Its own address can never be the one to lose.
    if (busiest == m_byAddress.end() || busiest->second.size() <= ownCount + 1)
        return false;
    Ticket* refused = busiest->second.back();
    refused->refused = true;
    removeLocked(refused);
    // All waiters share one condition, so waking just one might miss the refused.
    m_changed.notify_all();
    return true;
}
