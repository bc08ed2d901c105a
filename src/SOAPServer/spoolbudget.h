#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The disk the SOAP answers' spools take, made and not yet sent, all answers
// together: at most the budget (soap_spool_budget_mib), and only while the
// volume keeps free, beside them, what the users' uploads keep (their
// reserve and the bytes of the uploads under way) and the budget once more.
// So the databases, the logs and a backup keep the reserve, and a user's
// upload of up to the budget's size finds room whatever the spools hold:
// answers to outsiders take disk only where it is plentiful. An answer that
// finds no room waits for it, within its wait; one larger than the whole
// budget never fits.
//
// Used from the connections' threads; a wait asks ended() at each wake() and
// at least every stepMs, and the volume's room afresh each time.
class SpoolBudget
{
public:
    // What the volume may still give the spools now (below 0: nothing).
    using Room = std::function<qint64()>;

    enum class Outcome {
        Taken,
        // More than the whole budget, with what the answer holds already.
        TooLarge,
        TimedOut,
        // ended() said so.
        Ended,
    };

    // One answer's part, given back as it is sent (or all when deleted).
    class Charge
    {
    public:
        ~Charge();
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;

        // Waits for room for bytes until deadline at most.
        Outcome take(qint64 bytes, const QDeadlineTimer& deadline, const std::function<bool()>& ended, int stepMs);
        void giveBack(qint64 bytes);
        qint64 held() const { return m_held; }

    private:
        friend class SpoolBudget;
        explicit Charge(SpoolBudget* budget)
            : m_budget(budget)
        {
        }
        SpoolBudget* m_budget;
        qint64 m_held = 0;
    };

    // room: none for no look at the volume.
    explicit SpoolBudget(qint64 limitBytes, Room room = {});
    // Charges must not outlive it.
    ~SpoolBudget() = default;

    std::unique_ptr<Charge> charge();
    qint64 limit() const { return m_limit; }
    qint64 used() const;
    // The waiting ask ended() again.
    void wake();

    // The room on folder's volume: its free space less what the users'
    // uploads keep there and limitBytes.
    static Room volumeOf(const QString& folder, qint64 limitBytes);

private:
    bool fitsLocked(qint64 bytes) const;
    void giveBack(qint64 bytes);

    const qint64 m_limit;
    const Room m_room;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_used = 0;
};
