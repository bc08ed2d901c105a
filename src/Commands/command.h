#pragma once

#include "Commands/commandcontext.h"
#include "Commands/commandlogform.h"
#include "workscheduler.h"

#include <QElapsedTimer>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QtConcurrent>

#include <functional>
#include <memory>

// One client request, built by a factory from the request's XML, run once
// through the command frame (CommandFrame::run) and deleted. The frame checks
// the request's session, writes the command-log lines and hands the command
// its context before execute(). Whoever runs a command connects
// signalSendCmd to its own sender, has the frame run it and deletes the
// command as soon as that returns, unless finishesLater() then holds: such a
// command waits on a slow peer (a directory) off this thread, replies from a
// completion queued back to it and emits finished() afterwards, from the
// event loop and never within execute(); it is deleted after that. Its
// connection may have closed meanwhile.
class Command : public QObject
{
    Q_OBJECT

public:
    Command();
    ~Command() override;

    // Does the work, or starts it; the replies go out through signalSendCmd
    // on socket.
    virtual void execute() = 0;

    // True after execute() while work it started still runs.
    bool finishesLater() const { return m_finishesLater; }

    // Who asks; set by the frame before execute().
    const CommandContext& context() const { return m_context; }

    // Appends one stamped line to the day's command log when the command log
    // is switched on. Any thread.
    static void writeCommandLog(const QString& text);

    // The session last logged in on a connection. The login command binds it;
    // requests whose format has no "session_id" act under it. It lives on the
    // connection's socket, so it ends with the connection, and the frame
    // refuses it once the session itself has ended. Call from the socket's
    // thread.
    static void bindSession(QIODevice* socket, const QString& sessionId);
    static QString boundSession(const QIODevice* socket);

    // The client connection the command answers on; not owned.
    QIODevice* socket = nullptr;

signals:
    void signalSendCmd(QIODevice* socket, QString cmd);
    // A reply already in the channels' CP1251: a listing of tens of
    // megabytes is written straight into its bytes. Every receiver of
    // signalSendCmd takes this one too.
    void signalSendCp1251(QIODevice* socket, QByteArray reply);
    void signalCloseSocket(QIODevice* socket);
    // Emitted once by a command that finishes later, after its last reply.
    void finished();

protected:
    // Called within execute() by a command whose work goes on after it.
    void finishLater() { m_finishesLater = true; }

    // What work handed to a worker is for. Work for an Answer only reads
    // for a reply (a listing, a report, a lookup): it is dropped when its
    // client has gone before it begins, stopped at a slice end once it has,
    // and paused at a slice end while another user's work waits
    // (WorkScheduler). A Change, and the check that leads to one, must be
    // made whole once its request has come whole: it runs in its turn,
    // whatever becomes of its client, and its done always comes.
    enum class OffThread { Answer, Change };

    // How work is handed to the workers: WorkScheduler::start of the one
    // the commands share, unless a kind of request puts a queue of its own
    // in front (one at a time, say) that hands its work on in turn.
    using WorkStart = std::function<void(qint64 owner, WorkScheduler::Gone gone, std::function<void()> work,
                                         WorkScheduler::Done done)>;

    // For work that grows with the data: work runs on a worker thread of
    // WorkScheduler::instance(), in the session user's turn (it must not
    // touch the command, which its caller may delete meanwhile, and reads
    // only what may be read from any thread); done gets its result on the
    // command's thread from the event loop, and the command finishes after
    // it. Dropped or stopped work gets no done: the command just finishes.
    // Call within execute().
    template <typename Result>
    void finishOffThread(OffThread kind, std::function<Result()> work, std::function<void(const Result&)> done,
                         const WorkStart& start = WorkStart())
    {
        runOffThread<Result>(
            kind, std::move(work),
            [this, done](const Result& result) {
                done(result);
                emit finished();
            },
            start);
    }

    // finishOffThread for a command that goes on after done (with a queued
    // write of what the work found, or the work once more): it emits
    // finished() itself once it has answered. Call within execute() or
    // within such a done.
    template <typename Result>
    void runOffThread(OffThread kind, std::function<Result()> work, std::function<void(const Result&)> done,
                      const WorkStart& start = WorkStart())
    {
        finishLater();
        QFutureInterface<Result> promise;
        promise.reportStarted();
        auto* watcher = new QFutureWatcher<Result>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done] {
            watcher->deleteLater();
            if (watcher->future().resultCount() == 0) {
                emit finished();
                return;
            }
            done(watcher->result());
        });
        watcher->setFuture(promise.future());
        auto result = std::make_shared<Result>();
        const WorkStart handOn = start ? start : WorkStart(&Command::schedulerStart);
        // The shared workers refuse new work once a stop has begun, and say so
        // at once, on this thread: what a change under way still has to do
        // (its news, journal row and answer) is then done here, or the stop
        // would keep a change made and its client unanswered.
        const bool inlineWhenRefused = kind == OffThread::Change && !start;
        handOn(m_context.user.id, kind == OffThread::Answer ? m_context.gone : WorkScheduler::Gone(),
               [result, work] { *result = work(); },
               [promise, result, work, inlineWhenRefused](bool whole) mutable {
                   if (!whole && inlineWhenRefused) {
                       *result = work();
                       whole = true;
                   }
                   if (whole)
                       promise.reportResult(*result);
                   promise.reportFinished();
               });
    }

    // Answers with a refusal; the request then gets no done line in the
    // command log.
    void refuse(const QString& reply);
    // The request gets no done line in the command log.
    void omitDoneLine() { m_writesDoneLine = false; }

    // The command's name in its command-log lines: its class name unless its
    // lines name it otherwise.
    virtual QString logName() const;
    // Whether its command-log lines end with the session user's id.
    virtual bool logsUserId() const { return false; }
    // Whether the frame writes its start line; a command without one
    // decides on its done line itself (omitDoneLine).
    virtual bool writesStartLine() const { return true; }

private:
    friend class CommandFrame;

    static void schedulerStart(qint64 owner, WorkScheduler::Gone gone, std::function<void()> work,
                               WorkScheduler::Done done)
    {
        WorkScheduler::instance()->start(owner, std::move(gone), std::move(work), std::move(done));
    }

    // writeCommandLog without asking the switch: the frame asks once for
    // both lines of a request.
    static void appendCommandLog(const QString& text);

    CommandContext m_context;
    QElapsedTimer m_elapsed;
    bool m_finishesLater = false;
    bool m_writesDoneLine = true;
    CommandLogForm m_logForm = CommandLogForm::Timed;
    // Whether the command log was on when the request started: a request
    // is logged whole or not at all.
    bool m_logged = false;
};
