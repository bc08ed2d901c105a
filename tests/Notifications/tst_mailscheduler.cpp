// The mail scheduler in process: the change-types rule, arming from the mail
// settings, the news digest's recipients, and the daily deadline letters for
// an injected date.
#include "Notifications/Scheduler/mailscheduler.h"
#include "Notifications/newscontroller.h"
#include "records/historytypes.h"
#include "serversettings.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "mailfixture.h"
#include "testprogramdir.h"

#include <QtTest>

using namespace MailFixture;

namespace {

// Stamps go down to the second and no further, so two items written in the same second carry equal
// dates. itemStoredAfterARunIsNotLost relies on that.
const char* const kStampFormat = "yyyyMMddhhmmss";

// Builds one subscribe row. In mask, 1 asks for changes and 2 for check news, so 3 asks for both.
// In types, the default 0x7fff sets bits 0 to 14, which leaves the choice to mask alone.
QString subscription(qint64 doc, qint64 user, int mask, int types = 0x7fff)
{
    return QStringLiteral("INSERT INTO subscribe (id_doc, id_user, mask_subscribe, auto_subscribe, "
                          "mask_types_changes) VALUES (%1, %2, %3, 0, %4)")
        .arg(doc)
        .arg(user)
        .arg(mask)
        .arg(types);
}

// Gives one entry per letter, not per address: several addresses in one letter become one
// comma-joined string. Duplicates stay, so a second letter to the same person breaks a comparison.
// The result is sorted because the order of letters does not matter to the callers, which means
// expected lists must be written in sorted order too.
QStringList recipientsOf(const QList<mail>& letters)
{
    QStringList recipients;
    for (const mail& letter : letters)
        recipients << letter.recipients.join(',');
    recipients.sort();
    return recipients;
}

} // namespace

// Drives the shared MailScheduler instance directly: a test fills the storage, injects a clock,
// calls a run and reads the letters from a LetterCapture. The instance keeps its clock and its
// reading position from one test to the next, so a test that depends on time must set the clock
// before it runs anything.
class tst_MailScheduler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void changeTypes_data();
    void changeTypes();
    void armedFromTheSettings();
    void digest_data();
    void digest();
    void itemStoredAfterARunIsNotLost();
    void dailyLetters_data();
    void dailyLetters();
    void dailyTimerRunsAtTheNotificationTime();

private:
    // A moment no earlier run has reached: each digest run reads only what
    // is newer than the run before.
    QDateTime nextMoment()
    {
        // The step of an hour leaves room for the runs inside one test: digest() goes 120 seconds
        // past its first moment, so the next row still starts later than the last run of the row
        // before.
        m_moment = m_moment.addSecs(3600);
        return m_moment;
    }

    TestProgramDir m_dir;
    CachedStorage m_storage;
    // Starting a day ahead of the wall clock puts the first injected moment after a run that used
    // the real time.
    QDateTime m_moment = QDateTime::currentDateTime().addDays(1);
};

void tst_MailScheduler::initTestCase()
{
    QVERIFY(m_storage.start());
}

void tst_MailScheduler::cleanupTestCase()
{
    // The scheduler is a shared instance that outlives this object, so the injected clock is
    // dropped and the scheduler stopped here. Both come before the storage stops, because a run
    // reads from it.
    MailScheduler::instance()->setClock(nullptr);
    MailScheduler::instance()->stop();
    m_storage.stop();
}

void tst_MailScheduler::init()
{
    // Qt Test calls this before each test function and again before each data row. It restores
    // what earlier ones changed: the sender settings emptied in armedFromTheSettings, and the
    // check and blocking modes set by the rows of dailyLetters.
    configureMail();
    ServerSettings::setCheckSettings(3);
    ServerSettings::setBlockingMode(0);
}

// The rows fix two rules. An action that has a bit is admitted when that bit is set in the mask;
// action 13, for example, has bit 3, so 0x8 admits it and refuses action 1, whose bit is 0. An
// action without a bit, such as 11, 14 or 22, is admitted by a mask that is not zero, while mask 0
// refuses it as well.
void tst_MailScheduler::changeTypes_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("all, a version") << 0x7fff << 1 << true;
    QTest::newRow("none, a version") << 0 << 1 << false;
    QTest::newRow("none, a check change") << 0 << 11 << false;
    QTest::newRow("bit 3, a move") << 0x8 << 13 << true;
    QTest::newRow("bit 3, a version") << 0x8 << 1 << false;
    QTest::newRow("bit 3, a deletion") << 0x8 << 12 << false;
    QTest::newRow("bit 3, a check change (no bit)") << 0x8 << 11 << true;
    QTest::newRow("bit 3, a conclusion (no bit)") << 0x8 << 14 << true;
    QTest::newRow("bit 3, an approval (no bit)") << 0x8 << 22 << true;
    QTest::newRow("bit 0, a version") << 0x1 << 1 << true;
    QTest::newRow("bit 1, properties") << 0x2 << 8 << true;
    QTest::newRow("bit 2, a deletion") << 0x4 << 12 << true;
    QTest::newRow("bit 4, a version taken") << 0x10 << 2 << true;
    QTest::newRow("bit 9, an attachment taken") << 0x200 << 7 << true;
    QTest::newRow("bit 10, permissions") << 0x400 << 9 << true;
    QTest::newRow("bit 11, inheritance") << 0x800 << 10 << true;
    QTest::newRow("bit 12, subscriptions") << 0x1000 << 17 << true;
    QTest::newRow("bit 13, version properties") << 0x2000 << 18 << true;
    QTest::newRow("bit 14, action 19") << 0x4000 << 19 << true;
    // 0x4000 is bit 14 alone, and action 18 belongs to bit 13, so the neighbouring bit must not
    // let it through.
    QTest::newRow("bit 14, version properties") << 0x4000 << 18 << false;
    // 0x7fff & ~0x100 is 0x7eff: bit 8 is the one missing, and action 6 needs exactly that one.
    // The other fourteen bits do not make up for it.
    QTest::newRow("all but bit 8, attachment properties") << (0x7fff & ~0x100) << 6 << false;
}

void tst_MailScheduler::changeTypes()
{
    QFETCH(int, mask);
    QFETCH(int, action);
    QFETCH(bool, admitted);
    QCOMPARE(MailScheduler::checkAllowSubscribeChanges(mask, action), admitted);
    // Callable by name as well.
    bool byName = !admitted;
    // byName starts as the opposite of the expected value, so a call that succeeds without
    // delivering a result still fails the comparison. The lookup goes by name and argument types
    // at run time, so renaming the method or changing its int parameters breaks this call without
    // a compile error.
    QVERIFY(QMetaObject::invokeMethod(MailScheduler::instance(), "checkAllowSubscribeChanges",
                                      Q_RETURN_ARG(bool, byName), Q_ARG(int, mask), Q_ARG(int, action)));
    QCOMPARE(byName, admitted);
}

void tst_MailScheduler::armedFromTheSettings()
{
    MailScheduler* scheduler = MailScheduler::instance();
    // A count of 0 does not turn the digest off: the interval falls back to ten minutes, 600000
    // ms. A count of 3 below gives three minutes, 180000 ms.
    ServerSettings::setMCount(0);
    ServerSettings::setEnableCheckNotif(true);
    QVERIFY(scheduler->init());
    QVERIFY(scheduler->isDigestArmed());
    QVERIFY(scheduler->isDailyArmed());
    QCOMPARE(scheduler->digestInterval(), 10 * 60000);

    // This init comes without a stop in between, so it must re-arm a scheduler that is already
    // running: the new interval replaces the old one and the daily timer goes off, while the
    // digest stays armed.
    ServerSettings::setMCount(3);
    ServerSettings::setEnableCheckNotif(false);
    QVERIFY(scheduler->init());
    QCOMPARE(scheduler->digestInterval(), 3 * 60000);
    QVERIFY(scheduler->isDigestArmed());
    QVERIFY(!scheduler->isDailyArmed());

    // Each pass empties one of the four settings and leaves the others filled, which shows that
    // each is needed by itself. The setters can share one loop variable because they have the same
    // signature.
    for (auto clear : {&ServerSettings::setHost, &ServerSettings::setLogin, &ServerSettings::setPass,
                       &ServerSettings::setAddress}) {
        configureMail();
        ServerSettings::setEnableCheckNotif(true);
        QVERIFY(scheduler->init());
        clear(QString());
        // The capture begins after the first init, so the count below covers the second init
        // alone. That one still returns true: missing mail settings leave the timers unarmed but
        // are not a failure.
        LogCapture log;
        QVERIFY(scheduler->init());
        QVERIFY(!scheduler->isDigestArmed());
        QVERIFY(!scheduler->isDailyArmed());
        // The thread the first init started is ended.
        QCOMPARE(log.count("stop mail thread"), 1);
    }
    scheduler->stop();
}

// Each row adds its subscriptions to the fixture's users and documents, then stores one item
// written by Author with the given action. The recipients column lists the addresses expected,
// sorted; an empty list means that no letter may be sent.
void tst_MailScheduler::digest_data()
{
    QTest::addColumn<QStringList>("subscriptions");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QStringList>("recipients");

    const QString sub = QStringLiteral("sub@x.ru");
    // Author subscribes with the same mask as Subscriber, so the authorship of the item is what
    // keeps him off the list.
    QTest::newRow("another's version reaches the subscriber, not its author")
        << QStringList{subscription(Sub, Subscriber, 3), subscription(Sub, Author, 3)} << qint64(Checked) << 1
        << "2" << QStringList{sub};
    // Both subscriptions cover the document. Since recipientsOf keeps duplicates, a letter for
    // each of them would give two entries and fail.
    QTest::newRow("subscribed to a folder and its subfolder: one letter")
        << QStringList{subscription(Root, Subscriber, 1), subscription(Sub, Subscriber, 1)} << qint64(Checked) << 1
        << "2" << QStringList{sub};
    QTest::newRow("no mail bit, deleted, blank address: none")
        << QStringList{subscription(Sub, NoMailBit, 3), subscription(Sub, Deleted, 3),
                       subscription(Sub, BlankAddress, 3)}
        << qint64(Checked) << 1 << "2" << QStringList();
    QTest::newRow("check bit only: no version") << QStringList{subscription(Sub, Subscriber, 2)} << qint64(Checked)
                                                << 1 << "2" << QStringList();
    QTest::newRow("check bit only: no move") << QStringList{subscription(Sub, Subscriber, 2)} << qint64(Checked) << 13
                                             << "x" << QStringList();
    // Actions 14 and 15 count as check news and need mask bit 2. Actions 1, 12 and 13 count as
    // changes and need mask bit 1, as the neighbouring rows show from both sides.
    QTest::newRow("check bit only: conclusions") << QStringList{subscription(Sub, Subscriber, 2)} << qint64(Checked)
                                                 << 14 << "Итог" << QStringList{sub};
    QTest::newRow("changes bit only: no conclusions") << QStringList{subscription(Sub, Subscriber, 1)}
                                                      << qint64(Checked) << 15 << "Итог" << QStringList();
    QTest::newRow("changes bit: a deletion") << QStringList{subscription(Sub, Subscriber, 1)} << qint64(Checked) << 12
                                             << "Root/Sub/Old##1" << QStringList{sub};
    QTest::newRow("check bit only: no deletion") << QStringList{subscription(Sub, Subscriber, 2)} << qint64(Checked)
                                                 << 12 << "Root/Sub/Old##1" << QStringList();
    // The mask of 3 would let the version through; the type mask of 0 alone stops it.
    QTest::newRow("change types 0: nothing") << QStringList{subscription(Sub, Subscriber, 3, 0)} << qint64(Checked)
                                             << 1 << "2" << QStringList();
    // Both masks have to agree: mask 1 takes changes, and type bit 3 takes action 13. The next row
    // keeps the same subscription and sends action 1, which passes the first mask and fails the
    // second because its bit is 0.
    QTest::newRow("change types bit 3: a move") << QStringList{subscription(Sub, Subscriber, 1, 0x8)}
                                                << qint64(Checked) << 13 << "x" << QStringList{sub};
    QTest::newRow("change types bit 3: no version") << QStringList{subscription(Sub, Subscriber, 1, 0x8)}
                                                    << qint64(Checked) << 1 << "2" << QStringList();
    // Other is subscribed in the same way and does get the letter, which shows that the item was
    // processed and that the two others were left out because of their part in the document. The
    // next row gives those two a version, and both receive it.
    QTest::newRow("the document's checker and responsible: no check news")
        << QStringList{subscription(Sub, Checker, 3), subscription(Sub, Responsible, 3), subscription(Sub, Other, 3)}
        << qint64(Checked) << 14 << "Итог" << QStringList{"other@x.ru"};
    QTest::newRow("the document's checker and responsible: other news")
        << QStringList{subscription(Sub, Checker, 3), subscription(Sub, Responsible, 3)} << qint64(Checked) << 1
        << "2" << QStringList{"checker@x.ru", "resp@x.ru"};
    // Plain's checker is the group 102.
    QTest::newRow("the checker group's assigner: no check news")
        << QStringList{subscription(Sub, Assigner, 3), subscription(Sub, Other, 3)} << qint64(Plain) << 14 << "Итог"
        << QStringList{"other@x.ru"};
    QTest::newRow("an action without text: no letter") << QStringList{subscription(Sub, Subscriber, 3)}
                                                       << qint64(Checked) << 20 << "x" << QStringList();
    QTest::newRow("a group's subscription: no letter") << QStringList{subscription(Sub, CheckerGroup, 3)}
                                                       << qint64(Checked) << 1 << "2" << QStringList();
}

void tst_MailScheduler::digest()
{
    QFETCH(QStringList, subscriptions);
    QFETCH(qint64, docId);
    QFETCH(int, action);
    QFETCH(QString, params);
    QFETCH(QStringList, recipients);
    // The statements run in list order: the update needs the row that documents() inserts. It
    // makes a group the checker of document 4, which the assigner row depends on.
    QVERIFY(m_storage.reset(users() + documents() + QStringList{"UPDATE documents SET checker_id = 102 WHERE id = 4"}
                            + subscriptions));
    MailScheduler* scheduler = MailScheduler::instance();
    LetterCapture capture;
    const QDateTime before = nextMoment();
    scheduler->setClock([before] { return before; });
    // This first run sets the baseline: it moves the scheduler's reading position up to this
    // point, and whatever it sends is thrown away by the take() that follows. Without it, items
    // left from earlier could show up among the letters compared below.
    scheduler->sendMail();
    capture.take();

    NewsInfo news;
    news.id = docId;
    news.id_user = Author;
    news.action = action;
    // The item is dated ten seconds after the baseline run and fifty before the next one, so it
    // falls plainly between the two.
    news.date = before.addSecs(10).toString(kStampFormat);
    news.params = params;
    NewsController::instance()->addNews(news, {});
    const QDateTime after = before.addSecs(60);
    scheduler->setClock([after] { return after; });
    scheduler->sendMail();
    const QList<mail> letters = capture.take();
    QCOMPARE(recipientsOf(letters), recipients);
    for (const mail& letter : letters) {
        // Digest letters go out without a subject, unlike the daily letters, whose subject tells a
        // reminder from an expiry notice.
        QVERIFY(letter.subject.isEmpty());
        QVERIFY(letter.body.startsWith("<html><body><p>"));
    }
    // Read once: the next run has nothing to tell.
    const QDateTime later = after.addSecs(60);
    scheduler->setClock([later] { return later; });
    scheduler->sendMail();
    QCOMPARE(capture.take().size(), 0);
}

// An item stored after a run has read the journal is the next run's, sent
// once, whatever its date: the same second as the run, or seconds before it
// when the command's write ended late.
void tst_MailScheduler::itemStoredAfterARunIsNotLost()
{
    QVERIFY(m_storage.reset(users() + documents() + QStringList{subscription(Sub, Subscriber, 3)}));
    MailScheduler* scheduler = MailScheduler::instance();
    LetterCapture capture;
    const QDateTime start = nextMoment();
    scheduler->setClock([start] { return start; });
    NewsInfo first;
    first.id = Checked;
    first.id_user = Author;
    first.action = HistoryTypes::NewVersion;
    first.params = QStringLiteral("2");
    // The item is dated in the very second of the run, and the run must already take it.
    first.date = start.toString(kStampFormat);
    NewsController::instance()->addNews(first, {});
    scheduler->sendMail();
    QCOMPARE(capture.take().size(), 1);

    // The copy keeps the date of the first item, which has already been sent. A scheduler that
    // went by dates alone would either miss this one or send the first again.
    NewsInfo during = first;
    during.params = QStringLiteral("3");
    NewsController::instance()->addNews(during, {});
    NewsInfo late = first;
    late.params = QStringLiteral("4");
    // Dated five seconds before the run that is already over, so a filter on dates newer than the
    // last run would drop it.
    late.date = start.addSecs(-5).toString(kStampFormat);
    NewsController::instance()->addNews(late, {});
    const QDateTime next = start.addSecs(60);
    scheduler->setClock([next] { return next; });
    scheduler->sendMail();
    const QList<mail> letters = capture.take();
    // One letter for each item, in the order they were stored and not by date: version 4 is dated
    // earlier than version 3 but comes second.
    QCOMPARE(letters.size(), 2);
    QVERIFY(letters.at(0).body.contains(QStringLiteral("Добавил версию номер 3")));
    QVERIFY(letters.at(1).body.contains(QStringLiteral("Добавил версию номер 4")));
    scheduler->sendMail();
    QCOMPARE(capture.take().size(), 0);
}

void tst_MailScheduler::dailyLetters_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<uint>("blockingMode");
    QTest::addColumn<uint>("checkSettings");
    QTest::addColumn<QStringList>("letters"); // "recipient: subject", sorted

    const QString reminder = QStringLiteral("Напоминание о сроке проверки документа");
    const QString expired = QStringLiteral("Уведомление об истёкшем сроке проверки документа");
    // Checked waits for its checker, Plain for its responsible; both are due
    // on 20.03.2024 and remind three days before.
    QTest::newRow("reminder day") << QDate(2024, 3, 17) << 0u << 3u
                                  << QStringList{"checker@x.ru: " + reminder, "resp@x.ru: " + reminder};
    // Reminders go out on two exact days, not throughout the period: 20 minus 3 gives the 17th,
    // and then the 20th itself. The 18th lies between them and brings nothing. From the 21st the
    // subject changes to the expiry notice.
    QTest::newRow("between reminder and deadline") << QDate(2024, 3, 18) << 0u << 3u << QStringList();
    QTest::newRow("deadline") << QDate(2024, 3, 20) << 0u << 3u
                              << QStringList{"checker@x.ru: " + reminder, "resp@x.ru: " + reminder};
    // Mode 3 combines the 1 and 2 used in the rows below, yet both reminders still go out, because
    // blocking affects letters once the deadline has passed.
    QTest::newRow("deadline, blocking has no say") << QDate(2024, 3, 20) << 3u << 3u
                                                   << QStringList{"checker@x.ru: " + reminder, "resp@x.ru: " + reminder};
    QTest::newRow("expired") << QDate(2024, 3, 21) << 0u << 3u
                             << QStringList{"checker@x.ru: " + expired, "resp@x.ru: " + expired};
    // Five days past the deadline, mode 1 drops the letter to the responsible and keeps the
    // checker's. Mode 2 in the next row does the reverse.
    QTest::newRow("expired, blocked for the responsible") << QDate(2024, 3, 25) << 1u << 3u
                                                          << QStringList{"checker@x.ru: " + expired};
    QTest::newRow("expired, blocked for the checker") << QDate(2024, 3, 25) << 2u << 3u
                                                      << QStringList{"resp@x.ru: " + expired};
    QTest::newRow("check_settings 0: none") << QDate(2024, 3, 20) << 0u << 0u << QStringList();
}

void tst_MailScheduler::dailyLetters()
{
    QFETCH(QDate, today);
    QFETCH(uint, blockingMode);
    QFETCH(uint, checkSettings);
    QFETCH(QStringList, letters);
    ServerSettings::setBlockingMode(blockingMode);
    ServerSettings::setCheckSettings(checkSettings);
    QVERIFY(m_storage.reset(users() + documents()));
    MailScheduler* scheduler = MailScheduler::instance();
    // The date decides which letters are due. The run is called directly below, so the hour does
    // not have to match a notification time.
    const QDateTime now(today, QTime(1, 0));
    scheduler->setClock([now] { return now; });
    LetterCapture capture;
    LogCapture log;
    scheduler->sendNotifyMail();
    // The winners' letter (here without addresses) is part of the run.
    QCOMPARE(log.errorCount("mail addresses is empty"), checkSettings ? 1 : 0);
    QStringList seen;
    for (const mail& letter : capture.take()) {
        // Address and subject are joined so that one comparison checks both who was written to and
        // which kind of letter it was.
        seen << letter.recipients.join(',') + ": " + letter.subject;
        QVERIFY(letter.body.contains(QStringLiteral("Срок: 20.03.2024")));
    }
    seen.sort();
    QCOMPARE(seen, letters);
}

// The daily timer plans with the injected clock: a moment before the
// notification time, the run comes when the timer reaches it.
void tst_MailScheduler::dailyTimerRunsAtTheNotificationTime()
{
    QVERIFY(m_storage.reset(users() + documents()));
    ServerSettings::setEnableCheckNotif(true);
    ServerSettings::setCheckNotifTime(QTime(1, 0));
    MailScheduler* scheduler = MailScheduler::instance();
    // The clock stands 200 ms short of 01:00, so the timer comes due almost at once in real time.
    // The injected clock never advances, so the run still sees 17.03.2024, the reminder day, and
    // two letters are due.
    const QDateTime now(QDate(2024, 3, 17), QTime(0, 59, 59, 800));
    // This must come before init(), which plans the timer from the clock it finds.
    scheduler->setClock([now] { return now; });
    LetterCapture capture;
    QVERIFY(scheduler->init());
    QVERIFY(scheduler->isDailyArmed());
    QList<mail> letters;
    // The macro evaluates its expression repeatedly, and take() hands over what has come since the
    // last call. Adding to letters keeps those from earlier rounds, so the two may arrive in
    // different rounds.
    QTRY_VERIFY_WITH_TIMEOUT((letters += capture.take()).size() >= 2, 10000);
    QCOMPARE(recipientsOf(letters), (QStringList{"checker@x.ru", "resp@x.ru"}));
    scheduler->stop();
}

QTEST_GUILESS_MAIN(tst_MailScheduler)
#include "tst_mailscheduler.moc"
