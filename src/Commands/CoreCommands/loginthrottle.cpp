#include "Commands/CoreCommands/loginthrottle.h"

#include "peeraddress.h"
#include "serversettings.h"

#include <QHostAddress>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

LoginThrottle* LoginThrottle::instance()
{
    static LoginThrottle throttle([] {
        Limits limits;
        limits.maxEntries = ServerSettings::getLoginThrottleMaxEntries();
        limits.accountMaxFailures = ServerSettings::getDomainBindMaxFailures();
        limits.accountWindowMs = ServerSettings::getDomainBindWindowMs();
        limits.checksWaiting = WorkTurns::checksWaitingFor(ServerSettings::getLdapCheckThreads());
        return limits;
    }());
    return &throttle;
}

LoginThrottle::LoginThrottle()
    : LoginThrottle(Limits())
{
}

double LoginThrottle::BindBudget::attemptsAsOf(const QDateTime& now) const
{
    if (attempts <= 0 || !attemptsAt.isValid())
        return 0;
    const qint64 since = qMax<qint64>(0, attemptsAt.msecsTo(now));
    return attempts * std::exp2(-double(since) / double(WorkTurns::kAttemptsHalfLifeMs));
}

void LoginThrottle::BindBudget::attempt(const QDateTime& now)
{
    attempts = attemptsAsOf(now) + 1;
    attemptsAt = now;
}

// Attempts below one in eight are as good as none: an account tried once
// is forgotten some minutes later.
bool LoginThrottle::BindBudget::isEmpty(const QDateTime& now) const
{
    return failures.isEmpty() && unanswered.isEmpty() && underWay == 0 && attemptsAsOf(now) < 0.125;
}

int LoginThrottle::AccountEntry::underWay() const
{
    int count = others.underWay;
    for (const DeskEntry& desk : desks)
        count += desk.budget.underWay;
    return count;
}

int LoginThrottle::AccountEntry::failures() const
{
    int count = others.failures.size();
    for (const DeskEntry& desk : desks)
        count += desk.budget.failures.size();
    return count;
}

LoginThrottle::LoginThrottle(const Limits& limits)
    : m_limits(limits)
{
}

void LoginThrottle::setClock(Clock clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
    m_lastSweep = QDateTime();
}

void LoginThrottle::storeDesksWith(StoreDesk store)
{
    QMutexLocker locker(&m_mutex);
    m_storeDesk = std::move(store);
}

// What the store gave back was stored once already: it is stored again
// only when due, as a desk of this process's would be.
void LoginThrottle::recall(const QList<Desk>& desks)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    QList<Desk> newestFirst = desks;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const Desk& a, const Desk& b) { return a.lastLogin > b.lastLogin; });
    for (const Desk& desk : newestFirst) {
        if (!desk.lastLogin.isValid() || desk.lastLogin.msecsTo(current) >= kDeskKeptMs || desk.account.isEmpty())
            continue;
        AccountEntry& entry = accountUnlocked(desk.account.toLower(), current);
        const QString peer = computer(desk.peer);
        if (entry.desks.size() >= kDesksPerAccount || deskOf(entry, peer))
            continue;
        DeskEntry known;
        known.peer = peer;
        known.lastLogin = desk.lastLogin;
        known.storedAt = desk.lastLogin;
        entry.desks.append(known);
    }
}

void LoginThrottle::rememberDesk(const QString& account, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    const QString accountKey = account.toLower();
    rememberDeskUnlocked(accountUnlocked(accountKey, current), accountKey, computer(peer), current);
}

bool LoginThrottle::isDesk(const QString& account, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    const auto entry = m_accounts.find(account.toLower());
    return entry != m_accounts.end() && standingDeskOf(*entry, computer(peer), now());
}

QDateTime LoginThrottle::now() const
{
    // In UTC: a local time costs a look at the system's time zone for every
    // stamp compared, and a full table compares them all.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// Logins are matched ignoring case, as the users table matches them.
QString LoginThrottle::pauseKey(const QString& login, const QString& peer, bool atDesk)
{
    return login.toLower() + QLatin1Char('\n') + (atDesk ? computer(peer) : network(peer));
}

QString LoginThrottle::computer(const QString& peer)
{
    const QHostAddress address(peer);
    return address.isNull() ? peer : PeerAddress::computer(address).toString();
}

// One host is given a whole IPv6 /64: counted address by address, a
// stranger's guesses would never pause.
QString LoginThrottle::network(const QString& peer)
{
    const QHostAddress address(peer);
    return address.isNull() ? peer : PeerAddress::counted(address).toString();
}

QString LoginThrottle::domainOf(const QString& accountKey)
{
    return accountKey.mid(accountKey.lastIndexOf(QLatin1Char('@')) + 1);
}

bool LoginThrottle::isPaused(const QString& login, const QString& peer, bool atDesk)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    forgetStaleUnlocked(current);
    const auto it = m_entries.constFind(pauseKey(login, peer, atDesk));
    return it != m_entries.constEnd() && isPausedEntry(*it, current);
}

// A pause earned again soon after the last one is twice as long: a guesser
// who comes back when it ends gets fewer tries each time, a person who
// mistyped once waits one minute.
void LoginThrottle::recordFailure(const QString& login, const QString& peer, bool atDesk)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    forgetStaleUnlocked(current);
    noteWrongUnlocked(login, peer, current);
    const QString entryKey = pauseKey(login, peer, atDesk);
    if (!m_entries.contains(entryKey))
        makeRoomUnlocked(current);
    Entry& entry = m_entries[entryKey];
    if (isPausedEntry(entry, current))
        return;
    dropOlderThan(entry.failures, current, kFailureWindowMs);
    entry.failures.append(current);
    if (entry.failures.size() < kMaxFailures)
        return;
    entry.failures.clear();
    const bool again = !entry.pausedUntil.isNull() && entry.pausedUntil.msecsTo(current) < kMaxPauseMs;
    entry.pauseMs = again ? qMin(entry.pauseMs * 2, kMaxPauseMs) : kFirstPauseMs;
    entry.pausedUntil = current.addMSecs(entry.pauseMs);
}

void LoginThrottle::recordSuccess(const QString& login, const QString& peer, bool atDesk)
{
    QMutexLocker locker(&m_mutex);
    m_entries.remove(pauseKey(login, peer, atDesk));
    forgiveUnlocked(login, peer);
}

LoginThrottle::BindReservation LoginThrottle::reserveBind(const QString& account, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    const QString accountKey = account.toLower();
    accountUnlocked(accountKey, current);
    return reserveBindUnlocked(accountKey, computer(peer), current);
}

// Binds the directory did not answer go once it has answered one of its
// domain since: it was silent, not counting them.
LoginThrottle::Room LoginThrottle::roomIn(BindBudget& budget, const QString& accountKey, const QDateTime& now)
{
    dropOlderThan(budget.failures, now, m_limits.accountWindowMs);
    dropOlderThan(budget.unanswered, now, m_limits.accountWindowMs);
    const QDateTime answered = m_answeredAt.value(domainOf(accountKey));
    while (answered.isValid() && !budget.unanswered.isEmpty() && budget.unanswered.first() < answered)
        budget.unanswered.removeFirst();
    const int bound = m_limits.accountMaxFailures;
    if (budget.failures.size() >= bound)
        return Room::HeldByFailures;
    if (budget.counted() < bound)
        return Room::Free;
    if (budget.unanswered.isEmpty())
        return Room::WaitsForUnderWay;
    return budget.underWay == 0 ? Room::Probe : Room::HeldBySilence;
}

LoginThrottle::BindReservation LoginThrottle::reserveBindUnlocked(const QString& accountKey,
                                                                  const QString& computer, const QDateTime& now)
{
    AccountEntry& entry = m_accounts[accountKey];
    BindReservation reservation;
    reservation.peer = computer;
    DeskEntry* desk = standingDeskOf(entry, computer, now);
    reservation.atDesk = desk != nullptr;
    BindBudget& budget = desk ? desk->budget : entry.others;
    const Room room = roomIn(budget, accountKey, now);
    if (room != Room::Free && room != Room::Probe)
        return BindReservation();
    reservation.probeFirst = room == Room::Probe;
    ++budget.underWay;
    reservation.account = accountKey;
    return reservation;
}

void LoginThrottle::endBind(const BindReservation& reservation, BindEnd end)
{
    if (!reservation.isValid())
        return;
    QMutexLocker locker(&m_mutex);
    endBindUnlocked(reservation, end, now());
}

// A check ends in the budget it was let through on, even when the desks
// have changed meanwhile; a desk pushed out by newer ones meanwhile leaves
// what the directory saw to the others' count. Guesses counted against
// others stay, so a success in between does not reopen the account to them.
void LoginThrottle::endBindUnlocked(const BindReservation& reservation, BindEnd end, const QDateTime& current)
{
    if (end == BindEnd::Failed || end == BindEnd::Passed || end == BindEnd::Declined)
        m_answeredAt.insert(domainOf(reservation.account), current);
    auto it = m_accounts.find(reservation.account);
    if (it == m_accounts.end()) {
        // Pushed out of a full table meanwhile: what the directory saw
        // still counts.
        if (end != BindEnd::Failed && end != BindEnd::Unanswered)
            return;
        makeAccountRoomUnlocked(current);
        it = m_accounts.insert(reservation.account, AccountEntry());
    }
    DeskEntry* desk = reservation.atDesk ? deskOf(*it, reservation.peer) : nullptr;
    BindBudget& budget = desk ? desk->budget : it->others;
    if (desk || !reservation.atDesk)
        budget.underWay = qMax(0, budget.underWay - 1);
    switch (end) {
    case BindEnd::Failed:
        dropOlderThan(budget.failures, current, m_limits.accountWindowMs);
        budget.failures.append(current);
        break;
    case BindEnd::Unanswered:
        budget.unanswered.append(current);
        break;
    case BindEnd::Passed:
        // A person's own logins do not count against his account's turn.
        budget.attempts = qMax(0.0, budget.attemptsAsOf(current) - 1);
        budget.attemptsAt = current;
        rememberDeskUnlocked(*it, reservation.account, reservation.peer, current);
        break;
    case BindEnd::Declined:
    case BindEnd::NotAsked:
        // Nothing to keep of an account no check has reached.
        if (it->isEmpty(current))
            m_accounts.erase(it);
        break;
    }
}

void LoginThrottle::noteAttempt(const QString& account, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    const QString accountKey = account.toLower();
    AccountEntry& entry = accountUnlocked(accountKey, current);
    DeskEntry* desk = standingDeskOf(entry, computer(peer), current);
    (desk ? desk->budget : entry.others).attempt(current);
}

LoginThrottle::Offer LoginThrottle::offerCheck(const QString& account, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    const QString accountKey = account.toLower();
    AccountEntry& entry = accountUnlocked(accountKey, current);
    Check check;
    check.ticket = ++m_lastTicket;
    check.account = accountKey;
    check.peer = computer(peer);
    Offer offer;
    switch (roomIn(budgetOf(entry, check, current), accountKey, current)) {
    case Room::HeldByFailures:
        offer.outcome = Offered::RefusedBound;
        return offer;
    case Room::HeldBySilence:
        offer.outcome = Offered::RefusedUnanswered;
        return offer;
    default:
        break;
    }
    check.reservation = reserveBindUnlocked(accountKey, check.peer, current);
    ++entry.checksWaiting;
    m_checks.push_back(check);
    offer.ticket = check.ticket;
    if (int(m_checks.size()) <= m_limits.checksWaiting)
        return offer;
    QHash<Ticket, int> standing;
    sortChecksUnlocked(current, &standing);
    // A person at his desk, who has shown nothing against him there, is
    // never refused for what others send.
    auto last = std::prev(m_checks.end());
    for (auto it = m_checks.rbegin(); it != m_checks.rend(); ++it) {
        if (!it->atDesk || standing.value(it->ticket) > 0) {
            last = std::prev(it.base());
            break;
        }
    }
    if (last->ticket == check.ticket) {
        offer.ticket = 0;
        offer.outcome = Offered::RefusedBusy;
    } else {
        offer.pushedOut << last->ticket;
    }
    dropCheckUnlocked(last, current);
    return offer;
}

// A check waiting for room in its budget takes it as soon as it is there,
// in the order of the waiting, so the best of an account's goes first.
LoginThrottle::Turns LoginThrottle::takeTurns(int freeTurns)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    Turns turns;
    sortChecksUnlocked(current);
    for (auto check = m_checks.begin(); check != m_checks.end();) {
        if (!check->reservation.isValid()) {
            AccountEntry& entry = m_accounts[check->account];
            const Room room = roomIn(budgetOf(entry, *check, current), check->account, current);
            if (room == Room::HeldByFailures || room == Room::HeldBySilence) {
                (room == Room::HeldByFailures ? turns.refused : turns.unanswered) << check->ticket;
                dropCheckUnlocked(check, current);
                continue;
            }
            check->reservation = reserveBindUnlocked(check->account, check->peer, current);
        }
        if (check->reservation.isValid() && turns.run.size() < freeTurns) {
            turns.run << check->ticket;
            if (check->reservation.probeFirst)
                turns.probeFirst.insert(check->ticket);
            m_running.insert(check->ticket, check->reservation);
            leaveWaitingUnlocked(check->account);
            check = m_checks.erase(check);
            continue;
        }
        ++check;
    }
    return turns;
}

void LoginThrottle::endCheck(Ticket ticket, BindEnd end)
{
    QMutexLocker locker(&m_mutex);
    const BindReservation reservation = m_running.take(ticket);
    if (reservation.isValid())
        endBindUnlocked(reservation, end, now());
}

void LoginThrottle::withdrawCheck(Ticket ticket)
{
    QMutexLocker locker(&m_mutex);
    const auto check = std::find_if(m_checks.begin(), m_checks.end(),
                                    [ticket](const Check& waiting) { return waiting.ticket == ticket; });
    if (check != m_checks.end())
        dropCheckUnlocked(check, now());
}

int LoginThrottle::checksWaiting() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_checks.size());
}

// A reserved check counts in the budget it was let through on; one waiting
// for room in the one its place counts in now.
LoginThrottle::BindBudget& LoginThrottle::budgetOf(AccountEntry& entry, const Check& check, const QDateTime& now,
                                                   bool* atDesk)
{
    DeskEntry* desk = nullptr;
    if (!check.reservation.isValid())
        desk = standingDeskOf(entry, check.peer, now);
    else if (check.reservation.atDesk)
        desk = deskOf(entry, check.peer);
    if (atDesk)
        *atDesk = desk != nullptr;
    return desk ? desk->budget : entry.others;
}

int LoginThrottle::wrongFrom(const QString& host, const QDateTime& now) const
{
    const auto entry = m_hosts.constFind(host);
    if (entry == m_hosts.constEnd())
        return 0;
    int count = 0;
    for (const Wrong& wrong : entry->wrong)
        count += wrong.at.msecsTo(now) < m_limits.accountWindowMs;
    return count;
}

bool LoginThrottle::hasGuessed(const QString& computer, const QDateTime& now) const
{
    return wrongFrom(computer, now) > kMaxFailures;
}

QStringList LoginThrottle::hostsOf(const QString& peer)
{
    const QString computerKey = computer(peer);
    const QString networkKey = network(peer);
    return networkKey == computerKey ? QStringList{computerKey} : QStringList{computerKey, networkKey};
}

void LoginThrottle::noteWrongUnlocked(const QString& login, const QString& peer, const QDateTime& now)
{
    for (const QString& host : hostsOf(peer)) {
        if (!m_hosts.contains(host))
            makeHostRoomUnlocked(now);
        QList<Wrong>& wrong = m_hosts[host].wrong;
        wrong.append(Wrong{now, login.toLower()});
        if (wrong.size() > kHostWrongKept)
            wrong.removeFirst();
    }
}

void LoginThrottle::forgiveUnlocked(const QString& login, const QString& peer)
{
    const QString loginKey = login.toLower();
    for (const QString& host : hostsOf(peer)) {
        const auto entry = m_hosts.find(host);
        if (entry == m_hosts.end())
            continue;
        entry->wrong.erase(std::remove_if(entry->wrong.begin(), entry->wrong.end(),
                                          [&loginKey](const Wrong& wrong) { return wrong.login == loginKey; }),
                           entry->wrong.end());
        if (entry->wrong.isEmpty())
            m_hosts.erase(entry);
    }
}

// Best first: the host that has shown least against it (its wrong
// passwords, and its checks of other accounts waiting or under way: a desk
// by its computer, a stranger by its network), then the budget tried least
// lately, then a desk's, then the oldest. Whole attempts: what is left of a
// few tried long ago weighs as nothing against one tried now. Few wait, and
// each budget is looked up once.
void LoginThrottle::sortChecksUnlocked(const QDateTime& now, QHash<Ticket, int>* standing)
{
    // A host's checks in flight, all and of each account.
    QHash<QString, int> inFlight;
    auto count = [&inFlight](const QString& computerKey, const QString& account) {
        for (const QString& host : hostsOf(computerKey)) {
            ++inFlight[host];
            ++inFlight[host + QLatin1Char('\n') + account];
        }
    };
    for (const Check& check : m_checks)
        count(check.peer, check.account);
    for (const BindReservation& running : qAsConst(m_running))
        count(running.peer, running.account);

    struct Rank
    {
        int host = 0;
        int attempts = 0;
    };
    QHash<Ticket, Rank> ranks;
    for (Check& check : m_checks) {
        const BindBudget& budget = budgetOf(m_accounts[check.account], check, now, &check.atDesk);
        const QString host = check.atDesk ? check.peer : network(check.peer);
        const int otherAccounts = inFlight.value(host) - inFlight.value(host + QLatin1Char('\n') + check.account);
        ranks.insert(check.ticket, Rank{wrongFrom(host, now) + otherAccounts, int(budget.attemptsAsOf(now))});
    }
    std::sort(m_checks.begin(), m_checks.end(), [&ranks](const Check& a, const Check& b) {
        const Rank first = ranks.value(a.ticket);
        const Rank second = ranks.value(b.ticket);
        if (first.host != second.host)
            return first.host < second.host;
        if (first.attempts != second.attempts)
            return first.attempts < second.attempts;
        if (a.atDesk != b.atDesk)
            return a.atDesk;
        return a.ticket < b.ticket;
    });
    if (standing) {
        for (auto it = ranks.cbegin(); it != ranks.cend(); ++it)
            standing->insert(it.key(), it->host);
    }
}

// The account may have been pushed out of a full table meanwhile.
void LoginThrottle::leaveWaitingUnlocked(const QString& accountKey)
{
    const auto entry = m_accounts.find(accountKey);
    if (entry != m_accounts.end())
        entry->checksWaiting = qMax(0, entry->checksWaiting - 1);
}

void LoginThrottle::dropCheckUnlocked(std::vector<Check>::iterator check, const QDateTime& now)
{
    const Check dropped = *check;
    m_checks.erase(check);
    leaveWaitingUnlocked(dropped.account);
    if (dropped.reservation.isValid())
        endBindUnlocked(dropped.reservation, BindEnd::NotAsked, now);
}

int LoginThrottle::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

int LoginThrottle::accountCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_accounts.size();
}

int LoginThrottle::hostCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_hosts.size();
}

LoginThrottle::DeskEntry* LoginThrottle::deskOf(AccountEntry& entry, const QString& computer)
{
    for (DeskEntry& desk : entry.desks) {
        if (desk.peer == computer)
            return &desk;
    }
    return nullptr;
}

LoginThrottle::DeskEntry* LoginThrottle::standingDeskOf(AccountEntry& entry, const QString& computer,
                                                        const QDateTime& now)
{
    DeskEntry* desk = deskOf(entry, computer);
    return desk && !hasGuessed(computer, now) ? desk : nullptr;
}

// A desk's checks under way end in its budget: of his oldest desks, the
// one pushed out is the oldest with none under way, when there is one.
void LoginThrottle::rememberDeskUnlocked(AccountEntry& entry, const QString& accountKey, const QString& computer,
                                         const QDateTime& now)
{
    int at = 0;
    while (at < entry.desks.size() && entry.desks.at(at).peer != computer)
        ++at;
    if (at == entry.desks.size()) {
        DeskEntry desk;
        desk.peer = computer;
        entry.desks.append(desk);
    }
    entry.desks.move(at, 0);
    while (entry.desks.size() > kDesksPerAccount) {
        int out = entry.desks.size() - 1;
        while (out > 0 && entry.desks.at(out).budget.underWay > 0)
            --out;
        entry.desks.removeAt(out > 0 ? out : entry.desks.size() - 1);
    }
    // A clean record there: his own typos before are forgiven.
    DeskEntry& desk = entry.desks.first();
    desk.lastLogin = now;
    desk.budget.failures.clear();
    if (!m_storeDesk || (desk.storedAt.isValid() && desk.storedAt.msecsTo(now) < kDeskStoredEveryMs))
        return;
    desk.storedAt = now;
    m_storeDesk(Desk{accountKey, computer, now});
}

void LoginThrottle::dropOlderThan(QList<QDateTime>& stamps, const QDateTime& now, qint64 windowMs)
{
    while (!stamps.isEmpty() && stamps.first().msecsTo(now) >= windowMs)
        stamps.removeFirst();
}

bool LoginThrottle::isPausedEntry(const Entry& entry, const QDateTime& now) const
{
    return !entry.pausedUntil.isNull() && now < entry.pausedUntil;
}

// Once per failure window at most, so a busy server pays for the walk
// rarely. A pair is kept while it counts failures, is paused, or may earn a
// doubled pause; an account while it has failures or checks under way to
// count, or a desk (only accounts that passed a lookup reach the directory,
// so those are the server's own users, not a flood of made-up names); a
// host while one of its wrong passwords is within the window.
void LoginThrottle::forgetStaleUnlocked(const QDateTime& now)
{
    if (m_lastSweep.isValid() && m_lastSweep.msecsTo(now) < kFailureWindowMs && m_lastSweep <= now)
        return;
    m_lastSweep = now;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        dropOlderThan(it->failures, now, kFailureWindowMs);
        const bool mayDouble = !it->pausedUntil.isNull() && it->pausedUntil.msecsTo(now) < kMaxPauseMs;
        if (it->failures.isEmpty() && !mayDouble)
            it = m_entries.erase(it);
        else
            ++it;
    }
    for (auto it = m_accounts.begin(); it != m_accounts.end();) {
        roomIn(it->others, it.key(), now);
        for (auto desk = it->desks.begin(); desk != it->desks.end();) {
            roomIn(desk->budget, it.key(), now);
            if (desk->lastLogin.msecsTo(now) >= kDeskKeptMs && desk->budget.underWay == 0)
                desk = it->desks.erase(desk);
            else
                ++desk;
        }
        if (it->isEmpty(now))
            it = m_accounts.erase(it);
        else
            ++it;
    }
    for (auto it = m_hosts.begin(); it != m_hosts.end();) {
        QList<Wrong>& wrong = it->wrong;
        while (!wrong.isEmpty() && wrong.first().at.msecsTo(now) >= m_limits.accountWindowMs)
            wrong.removeFirst();
        it = wrong.isEmpty() ? m_hosts.erase(it) : std::next(it);
    }
}

// A full table first loses the pairs that are counting but not paused: a
// flood of made-up logins then evicts its own kind, while the pauses it
// would like to lift stay. An eighth of the table goes at once, so a flood
// of new addresses pays for the walk once every so many logins, not at
// each.
void LoginThrottle::makeRoomUnlocked(const QDateTime& now)
{
    if (m_entries.size() < m_limits.maxEntries)
        return;
    m_lastSweep = QDateTime();
    forgetStaleUnlocked(now);
    const int room = m_limits.maxEntries - qMax(1, m_limits.maxEntries / 8);
    for (auto it = m_entries.begin(); it != m_entries.end() && m_entries.size() > room;) {
        if (isPausedEntry(*it, now))
            ++it;
        else
            it = m_entries.erase(it);
    }
    while (m_entries.size() >= m_limits.maxEntries)
        m_entries.erase(m_entries.begin());
}

// What no longer counts is forgotten first, so the table makes room only
// for what still does.
LoginThrottle::AccountEntry& LoginThrottle::accountUnlocked(const QString& accountKey, const QDateTime& now)
{
    forgetStaleUnlocked(now);
    if (!m_accounts.contains(accountKey))
        makeAccountRoomUnlocked(now);
    return m_accounts[accountKey];
}

// A full table first loses the accounts with no check waiting or under way
// that are not held: forgetting those lets no more binds through than the
// bound; of those, the accounts without desks first, so that a flood of
// accounts tried once forgets their people's desks last. An eighth of the
// table goes at once, so logins of ever more accounts pay for the walk once
// every so many logins, not at each.
void LoginThrottle::makeAccountRoomUnlocked(const QDateTime& now)
{
    if (m_accounts.size() < m_limits.maxEntries)
        return;
    m_lastSweep = QDateTime();
    forgetStaleUnlocked(now);
    const int room = m_limits.maxEntries - qMax(1, m_limits.maxEntries / 8);
    for (const bool withDesks : {false, true}) {
        for (auto it = m_accounts.begin(); it != m_accounts.end() && m_accounts.size() > room;) {
            if ((withDesks || it->desks.isEmpty()) && it->underWay() + it->checksWaiting == 0
                && it->failures() < m_limits.accountMaxFailures)
                it = m_accounts.erase(it);
            else
                ++it;
        }
    }
    while (m_accounts.size() >= m_limits.maxEntries)
        m_accounts.erase(m_accounts.begin());
}

// A full table first loses the hosts that have shown least: a flood from
// ever new addresses, each guessing once, evicts its own kind, while a host
// that guesses much stays known.
void LoginThrottle::makeHostRoomUnlocked(const QDateTime& now)
{
    if (m_hosts.size() < m_limits.maxEntries)
        return;
    m_lastSweep = QDateTime();
    forgetStaleUnlocked(now);
    const int room = m_limits.maxEntries - qMax(1, m_limits.maxEntries / 8);
    for (int most = 1; m_hosts.size() > room; ++most) {
        for (auto it = m_hosts.begin(); it != m_hosts.end() && m_hosts.size() > room;)
            it = it->wrong.size() <= most ? m_hosts.erase(it) : std::next(it);
    }
}
