#pragma once

#include "Transfer/uploadslot.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

// The disk the SOAP answers' spools take, made and not yet sent, all answers
// together: at most the budget (soap_spool_budget_mib), and only room that a
// user's upload would find there too: the volume's free space less the
// uploads' reserve and the bytes of the uploads under way. The spools borrow
// that room from the users: an upload that fits without them is let in
// beside them (UploadSlot counts what they hold as its room), and whenever
// the volume keeps less free than the reserve and the uploads under way (an
// upload let in, the databases or a backup writing) the spools give back
// until it does. So an idle server answers wherever an upload of the same
// size would be taken, and the uploads' reserve stays the one floor.
//
// When something needs room, charges give way by kOrder, least first:
// readers below the floor, then answers being made, then readers at pace;
// within a stage the address holding the most, then the largest charge. The
// volume takes from any of them; another answer waiting for room only from
// readers below the floor, and from answers being made of an address that
// would still hold more than the waiter's, and only when enough comes back
// to serve it. An answer being made that gives way stops and is told the
// server is busy; a reader that gives way is dropped, as a taken place is.
// An answer larger than the whole budget never fits.
//
// Used from the connections' threads; a wait asks ended() at each wake() and
// at least every stepMs, and the volume's room afresh each time.
class SpoolBudget : public UploadSlot::Borrower
{
public:
    // What the volume may still give the spools now (below 0: it keeps less
    // free than the uploads need); kUnreadVolume when it cannot be read.
    using Room = std::function<qint64()>;
    static constexpr qint64 kUnreadVolume = std::numeric_limits<qint64>::min();

    enum class Outcome {
        Taken,
        // More than the whole budget, with what the answer holds already.
        TooLarge,
        TimedOut,
        // ended() said so.
        Ended,
        // Its charge was taken back meanwhile.
        GaveWay,
    };

    // What an answer does with what it holds, least first: the order in which
    // charges give way.
    enum class Stage {
        // Sent to a client taking it slower than the reader's floor.
        SentBelowFloor,
        BeingMade,
        // Sent to a client at the floor or faster, or still in its grace.
        SentAtPace,
    };
    // Who needs the room.
    enum class Claim {
        // The volume keeps less free than the uploads need: a user's upload
        // let in, the databases or a backup writing.
        Volume,
        // Another answer waits for room.
        Answer,
    };
    enum class Yields {
        Always,
        // Only where its address would still hold more than the waiter's
        // once the waiter has what it asks.
        PastAFairShare,
        Never,
    };
    struct Row
    {
        Stage stage;
        Yields toTheVolume;
        Yields toAnAnswer;
    };
    static constexpr Row kOrder[] = {
        {Stage::SentBelowFloor, Yields::Always, Yields::Always},
        {Stage::BeingMade, Yields::Always, Yields::PastAFairShare},
        {Stage::SentAtPace, Yields::Always, Yields::Never},
    };
    static constexpr const Row& rowOf(Stage stage) { return kOrder[int(stage)]; }

    // Told, under the budget's lock, that the charge has been taken back,
    // and in what stage: it must only signal its thread (never call the
    // budget back), and is never called once its charge is gone.
    using GiveWay = std::function<void(Stage)>;

    // One answer's part, given back as it is sent (or all when deleted).
    class Charge
    {
    public:
        ~Charge();
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;

        // Waits for room for bytes until deadline at most, taking back what
        // kOrder lets an answer take.
        Outcome take(qint64 bytes, const QDeadlineTimer& deadline, const std::function<bool()>& ended, int stepMs);
        void giveBack(qint64 bytes);
        // From now on; false when it has been taken back already.
        bool holdAs(Stage stage);
        qint64 held() const;
        bool takenBack() const { return m_takenBack; }
        // Whom it was taken back for, once it has been.
        Claim takenFor() const { return m_takenFor; }

    private:
        friend class SpoolBudget;
        Charge(SpoolBudget* budget, const QHostAddress& peer, GiveWay giveWay);

        SpoolBudget* m_budget;
        const QHostAddress m_peer;
        const GiveWay m_giveWay;
        // Under the budget's lock.
        Stage m_stage = Stage::BeingMade;
        qint64 m_held = 0;
        std::atomic_bool m_takenBack{false};
        std::atomic<Claim> m_takenFor{Claim::Volume};
    };

    // room: none for no look at the volume.
    explicit SpoolBudget(qint64 limitBytes, Room room = {});
    // Lends to uploads into folder's volume: its room is volumeOf(folder).
    SpoolBudget(qint64 limitBytes, const QString& folder);
    // Charges must not outlive it.
    ~SpoolBudget() override;

    std::unique_ptr<Charge> charge(const QHostAddress& peer, GiveWay giveWay = {});
    qint64 limit() const { return m_limit; }
    qint64 used() const;
    // The room the volume gives the spools now; kUnreadVolume unread, 0
    // with no look at it.
    qint64 volumeRoom() const;
    // Whether the volume's room is asked at all (a budget of the process's
    // is given it; one of a test may not be).
    bool watchesVolume() const { return bool(m_room); }
    // The waiting ask ended() again.
    void wake();
    // Charges give way, lowest first, until the volume keeps what the
    // uploads need; nothing when the spools hold nothing.
    void yieldToTheVolume();

    // The room on folder's volume: its free space less what the users'
    // uploads keep there (their reserve, the uploads under way).
    static Room volumeOf(const QString& folder);

    // UploadSlot::Borrower
    qint64 borrowedOn(const QString& dir) const override;
    void giveBack() override { yieldToTheVolume(); }

private:
    // Bytes that must still come back before bytes more fit: of the budget
    // or of the volume, whichever is shorter.
    qint64 shortOfLocked(qint64 bytes) const;
    // Held by charges taken back and not yet given back.
    qint64 comingBackLocked() const;
    // Takes back, by kOrder's column for claim, charges holding at least
    // needed bytes (claimant: the answer asking for asked bytes; none for
    // the volume, which takes whatever helps).
    void takeBackLocked(Claim claim, qint64 needed, const Charge* claimant, qint64 asked);
    void forget(Charge* charge);

    const qint64 m_limit;
    const Room m_room;
    const QString m_folder;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_used = 0;
    std::vector<Charge*> m_charges;
};
