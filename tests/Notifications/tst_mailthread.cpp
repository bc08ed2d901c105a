// The mail thread with scripted senders: the order of tries, the attempt
// limit and its one error line, letters given up at once, stop draining the
// queue, restart, and the settings each letter is sent with.
#include "Notifications/mailthread.h"
#include "serversettings.h"
#include "smtp/smtpsender.h"

#include "logcapture.h"
#include "serverports.h"
#include "testprogramdir.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <functional>
#include <utility>

namespace {

// Runs MailThread against senders that take their answers from a Script instead of a server, and
// checks what the thread does with each answer. The usual course is to fill the script, install it
// with useScript(), queue letters, call ensureRunning() and then stopThread(), and only then look
// at the tries, the log and the files. The script is shared by the test and the mail thread, so
// its records are read once the thread has ended or a semaphore has shown that the try is over.
// Cyrillic log texts are held as UTF-8 bytes and converted where they are compared.
const char* const kGivenUp = "не отправлено";

// What the senders are to answer, and what they were asked. Each letter is
// known by its first recipient; a letter with no status left is sent.
struct Script
{
    // Guards the answers and the records. duringTry is outside it: a test sets the hook before
    // queuing the letter that will run it.
    QMutex mutex;
    // Answers by first recipient, used up from the front, one per try.
    QHash<QString, QList<int>> statuses;
    QStringList tries;
    int sendersMade = 0;
    // One entry per try, seven strings in the order answer() writes them;
    // settingsAreReadForEveryLetter() compares by that order.
    QList<QStringList> settingsSeen;
    // Released once per try.
    QSemaphore tried;
    // Run inside the next try, before it answers; once.
    std::function<void()> duringTry;

    // Records the try together with the settings found in the sender, then picks the status. With
    // the list {StatusError}, the first try fails and the second finds the list empty and counts
    // as sent.
    int answer(const mail& letter, const SmtpSender& sender)
    {
        QMutexLocker locker(&mutex);
        // value(0) gives an empty name for a letter without recipients, where at(0) would assert.
        const QString name = letter.recipients.value(0);
        tries << name;
        settingsSeen << QStringList{sender.host,
                                    QString::number(sender.port),
                                    sender.login,
                                    sender.password,
                                    QString::number(sender.authMode),
                                    QString::number(sender.secureMode),
                                    sender.senderAddress};
        // A reference, so that takeFirst() shortens the stored list; a name the script doesn't
        // know gets an empty list here and is therefore sent.
        QList<int>& left = statuses[name];
        return left.isEmpty() ? int(SmtpSender::StatusSent) : left.takeFirst();
    }
};

// Talks to no server: the outcome of a letter is whatever the script answers for it.
class ScriptedSender : public SmtpSender
{
public:
    explicit ScriptedSender(Script* script)
        : m_script(script)
    {
    }

    void send(mail& letter, bool wait) override
    {
        // QVERIFY returns from send() on failure, so a call without wait would leave no try in the
        // script and release no semaphore.
        QVERIFY(wait);
        // The hook is taken out before it is called, so a retry doesn't run it again. It runs
        // before answer() locks the mutex, which lets it block without holding the script.
        const std::function<void()> hook = std::exchange(m_script->duringTry, nullptr);
        if (hook)
            hook();
        status = m_script->answer(letter, *this);
        // Comes after answer(), so a test that has acquired the semaphore finds this try already
        // recorded.
        m_script->tried.release();
    }

private:
    // Not owned. The script must outlive every sender, which is why tests with a local thread
    // declare the script first.
    Script* m_script;
};

// Installs a factory that keeps the bare script pointer; a thread that outlives the script must
// have its factory replaced before the script goes.
void useScript(MailThread* thread, Script* script)
{
    thread->setSenderFactory([script] {
        {
            // The factory may run on the mail thread, so the count is raised under the same mutex
            // as the other records.
            QMutexLocker locker(&script->mutex);
            ++script->sendersMade;
        }
        return std::unique_ptr<SmtpSender>(new ScriptedSender(script));
    });
}

// Gives the letter a body as well as recipients, because a letter with nothing to say would be
// skipped and never tried.
mail letterTo(const QStringList& recipients)
{
    mail letter;
    letter.clear();
    letter.recipients = recipients;
    letter.body = QStringLiteral("<html><body>news</body></html>");
    return letter;
}

// Returns the path only if the file was opened and its one byte written, otherwise a null string
// for the caller to check. The file is closed on return.
QString fileWith(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1 ? path : QString();
}

} // namespace

class tst_MailThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void retries_data();
    void retries();
    void givenUpLineNamesEveryRecipient();
    void attachmentsOfLettersGivenUp_data();
    void attachmentsOfLettersGivenUp();
    void emptyLettersAreSkipped_data();
    void emptyLettersAreSkipped();
    void stopDeliversWhatIsQueued();
    void stopEndsInBoundedTime();
    void instanceStartsAgainAfterStop();
    void settingsAreReadForEveryLetter();

private:
    std::unique_ptr<TestProgramDir> m_programDir;
};

void tst_MailThread::init()
{
    // QtTest calls init() before each data row too, so no two rows share a TestProgramDir object.
    m_programDir = std::make_unique<TestProgramDir>();
}

void tst_MailThread::cleanup()
{
    // Also reached after a failed check, since QtTest runs cleanup() in either case.
    m_programDir.reset();
}

void tst_MailThread::retries_data()
{
    QTest::addColumn<QList<int>>("statusesOfA");
    QTest::addColumn<QList<int>>("statusesOfB");
    QTest::addColumn<QStringList>("tries");
    QTest::addColumn<int>("linesGivenUp");

    const int failed = SmtpSender::StatusError;
    const int noAuth = SmtpSender::StatusAuthModeNotSupported;
    // A failed letter goes behind those waiting: A fails, B is sent, then A is alone and is tried
    // twice more. The third failure reaches the attempt limit and writes the one line.
    QTest::newRow("refused three times") << QList<int>{failed, failed, failed} << QList<int>()
                                         << QStringList{"A", "B", "A", "A"} << 1;
    // Three different codes count towards the same limit, 0 among them.
    QTest::newRow("any code but sent is a failure")
        << QList<int>{SmtpSender::StatusBadLetter, SmtpSender::StatusCancelled, 0} << QList<int>()
        << QStringList{"A", "B", "A", "A"} << 1;
    QTest::newRow("second try goes through") << QList<int>{failed} << QList<int>() << QStringList{"A", "B", "A"} << 0;
    // Each failure puts the letter at the back, so the two alternate for three tries each and each
    // leaves its own line.
    QTest::newRow("both fail, taking turns") << QList<int>{failed, failed, failed} << QList<int>{failed, failed, failed}
                                             << QStringList{"A", "B", "A", "B", "A", "B"} << 2;
    // This code ends the tries at once, since another attempt would meet the same server. The line
    // counted here belongs to the attempt limit, so none is expected.
    QTest::newRow("auth mode not supported at once") << QList<int>{noAuth} << QList<int>() << QStringList{"A", "B"} << 0;
    QTest::newRow("auth mode not supported on the second try")
        << QList<int>{failed, noAuth} << QList<int>() << QStringList{"A", "B", "A"} << 0;
    // Here the limit is reached by the same try that returns the code, and the limit's line is
    // still expected.
    QTest::newRow("auth mode not supported on the last try")
        << QList<int>{failed, failed, noAuth} << QList<int>() << QStringList{"A", "B", "A", "A"} << 1;
}

void tst_MailThread::retries()
{
    QFETCH(QList<int>, statusesOfA);
    QFETCH(QList<int>, statusesOfB);
    QFETCH(QStringList, tries);
    QFETCH(int, linesGivenUp);

    Script script;
    script.statuses.insert("A", statusesOfA);
    script.statuses.insert("B", statusesOfB);
    MailThread thread;
    useScript(&thread, &script);
    LogCapture log;
    // Both queued before the first try, as one producer's list.
    thread.addMails({letterTo({"A"}), letterTo({"B"})});
    thread.ensureRunning();
    // Has to work off the queue, retries included, before it returns; the comparison of the tries
    // depends on that.
    thread.stopThread();

    QCOMPARE(script.tries, tries);
    QCOMPARE(log.errorCount(QString::fromUtf8(kGivenUp)), linesGivenUp);
    QVERIFY(thread.isFinished());
}

void tst_MailThread::givenUpLineNamesEveryRecipient()
{
    Script script;
    // As many failures as the limit, taken from the constant; with one fewer the last try would
    // succeed and no line would appear. The first address alone is the script's key.
    script.statuses.insert("first@example.com", QVector<int>(MailThread::kMaxAttempts, SmtpSender::StatusError).toList());
    MailThread thread;
    useScript(&thread, &script);
    LogCapture log;
    thread.addMails({letterTo({"first@example.com", "second@example.com", "third@example.com"})});
    thread.ensureRunning();
    thread.stopThread();

    const QStringList lines = log.errors().filter(QString::fromUtf8(kGivenUp));
    // Checked before lines.first(), which must not be called on an empty list.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral(
                 "Письмо на адрес(а) first@example.com,second@example.com,third@example.com не отправлено")),
             qPrintable(lines.first()));
}

// In these rows the file's fate follows deleteAttachments alone, whether the letter was sent, ran
// out of attempts or was given up at once.
void tst_MailThread::attachmentsOfLettersGivenUp_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("deleteAttachments");
    QTest::addColumn<bool>("fileLeft");

    const int failed = SmtpSender::StatusError;
    const QList<int> threeFailures{failed, failed, failed};
    QTest::newRow("given up, files handed over") << threeFailures << true << false;
    QTest::newRow("given up, files kept by the producer") << threeFailures << false << true;
    QTest::newRow("auth mode not supported, files handed over")
        << QList<int>{SmtpSender::StatusAuthModeNotSupported} << true << false;
    // The conclusion letters hand over copies made for them alone, which
    // nobody else would remove.
    QTest::newRow("sent, files handed over") << QList<int>() << true << false;
    QTest::newRow("sent, files kept by the producer") << QList<int>() << false << true;
}

void tst_MailThread::attachmentsOfLettersGivenUp()
{
    QFETCH(QList<int>, statuses);
    QFETCH(bool, deleteAttachments);
    QFETCH(bool, fileLeft);

    const QString path = fileWith(m_programDir->filePath("conclusion.pdf"));
    // Without a real file at the start, the rows that expect it gone would pass with nothing
    // deleted.
    QVERIFY(!path.isEmpty());
    Script script;
    script.statuses.insert("A", statuses);
    MailThread thread;
    useScript(&thread, &script);
    mail letter = letterTo({"A"});
    letter.attachments << path;
    letter.attachmentNames << QStringLiteral("Заключение.pdf");
    letter.deleteAttachments = deleteAttachments;
    LogCapture log;
    thread.addMails({letter});
    thread.ensureRunning();
    thread.stopThread();

    // Looked at after the stop, when the thread can no longer be about to remove the file.
    QCOMPARE(QFile::exists(path), fileLeft);
}

void tst_MailThread::emptyLettersAreSkipped_data()
{
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("attachment");
    QTest::addColumn<bool>("sent");

    QTest::newRow("cleared") << QStringList() << QString() << QString() << false << false;
    // Subject, body and attachment don't help a letter that has nobody to go to.
    QTest::newRow("no recipient") << QStringList() << QString("Тема") << QString("<p>Текст</p>") << true << false;
    QTest::newRow("nothing to say") << QStringList{"A"} << QString() << QString() << false << false;
    QTest::newRow("subject only") << QStringList{"A"} << QString("Тема") << QString() << false << true;
    QTest::newRow("body only") << QStringList{"A"} << QString() << QString("<p>Текст</p>") << false << true;
    // With a recipient, any one of subject, body and attachment is enough.
    QTest::newRow("attachment only") << QStringList{"A"} << QString() << QString() << true << true;
}

void tst_MailThread::emptyLettersAreSkipped()
{
    QFETCH(QStringList, recipients);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(bool, attachment);
    QFETCH(bool, sent);

    mail letter;
    letter.recipients = recipients;
    letter.subject = subject;
    letter.body = body;
    // Only the path is listed; the file isn't created, as the scripted sender doesn't open it.
    if (attachment)
        letter.attachments << m_programDir->filePath("file.pdf");
    QCOMPARE(letter.isEmpty(), !sent);

    Script script;
    MailThread thread;
    useScript(&thread, &script);
    // B follows the letter under test to show that the thread goes on after skipping one.
    thread.addMails({letter, letterTo({"B"})});
    thread.ensureRunning();
    thread.stopThread();

    // A skipped letter doesn't even get a sender: two are made when both letters go out, one when
    // only B does.
    QCOMPARE(script.sendersMade, sent ? 2 : 1);
    QCOMPARE(script.tries.last(), QStringLiteral("B"));
}

void tst_MailThread::stopDeliversWhatIsQueued()
{
    Script script;
    // One failure, so that A still needs its second try after B and C have been queued.
    script.statuses.insert("A", {SmtpSender::StatusError});
    MailThread thread;
    useScript(&thread, &script);
    thread.ensureRunning();
    // The thread is waiting; the letters come while the first one is being
    // tried, and the stop is asked for at once.
    QSemaphore firstTry;
    QSemaphore goOn;
    // Holds the thread inside A's first try. The captured semaphores are locals, and the hook is
    // used up by that try while they still exist.
    script.duringTry = [&] {
        firstTry.release();
        goOn.acquire();
    };
    thread.addMails({letterTo({"A"})});
    // The time limit turns a thread that never wakes into a failed check instead of a hang.
    QVERIFY(firstTry.tryAcquire(1, 10000));
    thread.addMails({letterTo({"B"}), letterTo({"C"})});
    // Must come before stopThread(), which waits for the thread while the thread waits here.
    goOn.release();
    thread.stopThread();

    // A went to the back after its failure, and the stop still lets its retry through.
    QCOMPARE(script.tries, (QStringList{"A", "B", "C", "A"}));
    QVERIFY(thread.isFinished());
}

void tst_MailThread::instanceStartsAgainAfterStop()
{
    Script script;
    // instance() also starts the thread, as the check below shows without any ensureRunning().
    MailThread* thread = MailThread::instance();
    useScript(thread, &script);
    QVERIFY(thread->isRunning());
    MailThread::stopInstance();
    QVERIFY(thread->isFinished());

    LogCapture log;
    // The same object comes back, so the factory set before the stop still serves the letters
    // below.
    QCOMPARE(MailThread::instance(), thread);
    QVERIFY(thread->isRunning());
    QCOMPARE(log.count(QStringLiteral("start mail thread")), 1);
    // A second producer finds it running.
    MailThread::instance()->addMails({letterTo({"A"})});
    QCOMPARE(log.count(QStringLiteral("start mail thread")), 1);
    QVERIFY(script.tried.tryAcquire(1, 10000));
    // Still waiting for letters after the one it sent.
    QVERIFY(thread->isRunning());
    MailThread::instance()->addMails({letterTo({"B"})});
    QVERIFY(script.tried.tryAcquire(1, 10000));
    // Both tries have released the semaphore after recording themselves, so the list is complete
    // although the thread is still running.
    QCOMPARE(script.tries, (QStringList{"A", "B"}));

    MailThread::stopInstance();
    QVERIFY(thread->isFinished());
    QCOMPARE(log.count(QStringLiteral("stop mail thread")), 1);
    // The shared thread outlives this function and the script doesn't, so the factory holding its
    // address is dropped while the thread is stopped.
    thread->setSenderFactory(nullptr);
}

void tst_MailThread::settingsAreReadForEveryLetter()
{
    QVERIFY(ServerSettings::setHost("smtp.example.com"));
    QVERIFY(ServerSettings::setPort(465));
    QVERIFY(ServerSettings::setLogin("почта"));
    QVERIFY(ServerSettings::setPass("Секрет:1"));
    QVERIFY(ServerSettings::setSmtpAuthMode(SmtpSender::AuthPlain));
    QVERIFY(ServerSettings::setSmtpSecureMode(SmtpSender::SecureSsl));
    QVERIFY(ServerSettings::setAddress("edms@example.com"));

    Script script;
    // The administrator changes the server while the first letter goes out.
    script.duringTry = [] { ServerSettings::setHost("smtp2.example.com"); };
    MailThread thread;
    useScript(&thread, &script);
    thread.addMails({letterTo({"A"}), letterTo({"B"})});
    thread.ensureRunning();
    thread.stopThread();

    QCOMPARE(script.settingsSeen.size(), 2);
    // Both modes are compared as the numbers of their enum values, here 2 and 2. The first letter
    // shows the old host although the hook changed it before the record was made: its sender
    // already had its settings.
    QCOMPARE(script.settingsSeen.at(0),
             (QStringList{"smtp.example.com", "465", "почта", "Секрет:1", "2", "2", "edms@example.com"}));
    QCOMPARE(script.settingsSeen.at(1).first(), QStringLiteral("smtp2.example.com"));
}

// A server that takes long for every letter: past mail_stop_drain_ms the
// stop gives up what is still queued instead of waiting for all of it; the
// letter on the wire finishes.
void tst_MailThread::stopEndsInBoundedTime()
{
    // Well below the 300 ms of one try, so the drain time runs out during the first letter.
    writeServerSetting(QStringLiteral("mail_stop_drain_ms"), 100);
    Script script;
    // Each try stands for a slow server: no answer for 300 ms.
    MailThread thread;
    thread.setSenderFactory([&script] {
        struct Slow : ScriptedSender
        {
            using ScriptedSender::ScriptedSender;
            void send(mail& letter, bool wait) override
            {
                // Sleeps before the base class records the try, so a try shows up in the script
                // only when its 300 ms are over.
                QThread::msleep(300);
                ScriptedSender::send(letter, wait);
            }
        };
        return std::unique_ptr<SmtpSender>(new Slow(&script));
    });
    LogCapture log;
    thread.ensureRunning();
    thread.addMails({letterTo({"1"}), letterTo({"2"}), letterTo({"3"}), letterTo({"4"}), letterTo({"5"})});
    thread.stopThread();
    QVERIFY(thread.isFinished());
    // One try if the thread had taken the first letter before the time ran out, none otherwise.
    QVERIFY(script.tries.size() <= 1);
    // Derived from the tries so that both outcomes are covered: after one try the log must say 4
    // dropped, after none 5.
    const int dropped = 5 - script.tries.size();
    QCOMPARE(log.errorCount(QStringLiteral("%1 queued letters dropped").arg(dropped)), 1);
}

QTEST_GUILESS_MAIN(tst_MailThread)
#include "tst_mailthread.moc"
