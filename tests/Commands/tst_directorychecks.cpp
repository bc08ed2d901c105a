// The directory's checks of domain logins on their workers, against a
// directory played by the test: what it is asked, and what each login is
// answered, while it is silent and once it answers again.
#include "Commands/CoreCommands/directorychecks.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

using Answer = DirectoryChecks::Answer;
using PasswordCheck = DomainDirectory::PasswordCheck;

const QString kAccount = QStringLiteral("ivanov@1");
const QString kDesk = QStringLiteral("10.0.9.9");

} // namespace

Q_DECLARE_METATYPE(DirectoryChecks::Answer)

class tst_DirectoryChecks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void aSilentDirectoryIsSentTheBoundThenAskedWithoutAPassword_data();
    void aSilentDirectoryIsSentTheBoundThenAskedWithoutAPassword();

private:
    // The answer of one check of the account from peer, the directory saying
    // said of it (and, asked to, of an anonymous bind first: answered or
    // not); whether it was asked to probe first, in probed.
    Answer check(const QString& peer, PasswordCheck said, bool anonymousAnswered = true, bool* probed = nullptr)
    {
        auto answer = std::make_shared<std::atomic<int>>(-1);
        auto probe = std::make_shared<std::atomic_bool>(false);
        m_checks->check(
            kAccount, peer, WorkScheduler::Gone(),
            [said, anonymousAnswered, probe](bool probeFirst) {
                *probe = probeFirst;
                return probeFirst && !anonymousAnswered ? PasswordCheck::NotSent : said;
            },
            [answer](Answer end) { *answer = int(end); });
        if (!QTest::qWaitFor([&] { return *answer >= 0; }, 5000))
            return Answer::NotAsked;
        if (probed)
            *probed = *probe;
        return Answer(answer->load());
    }

    std::unique_ptr<LoginThrottle> m_throttle;
    std::unique_ptr<DirectoryChecks> m_checks;
};

void tst_DirectoryChecks::init()
{
    m_throttle = std::make_unique<LoginThrottle>();
    m_checks.reset();
    m_checks = std::make_unique<DirectoryChecks>(1, m_throttle.get());
}

void tst_DirectoryChecks::aSilentDirectoryIsSentTheBoundThenAskedWithoutAPassword_data()
{
    QTest::addColumn<bool>("answersAgain"); // the anonymous bind of the next check
    QTest::addColumn<Answer>("next");
    QTest::newRow("still silent: not checked, no password sent") << false << Answer::Unanswered;
    QTest::newRow("answering again: his password checked") << true << Answer::Accepted;
}

// A person types his right password at his desk while the directory takes
// binds and answers none: each is answered as not checked, and none counts
// as a wrong password; past the bound, the directory is first asked a bind
// that carries no password, and his is sent once that is answered.
void tst_DirectoryChecks::aSilentDirectoryIsSentTheBoundThenAskedWithoutAPassword()
{
    QFETCH(bool, answersAgain);
    QFETCH(Answer, next);
    m_throttle->rememberDesk(kAccount, kDesk);
    const int bound = LoginThrottle::Limits().accountMaxFailures;
    for (int i = 0; i < bound; ++i) {
        bool probed = true;
        QCOMPARE(check(kDesk, PasswordCheck::Unanswered, false, &probed), Answer::Unanswered);
        QVERIFY(!probed);
    }
    bool probed = false;
    QCOMPARE(check(kDesk, PasswordCheck::Accepted, answersAgain, &probed), next);
    QVERIFY(probed);
    // Once it has answered, his desk is free of what it did not answer.
    if (answersAgain) {
        QCOMPARE(check(kDesk, PasswordCheck::Accepted, true, &probed), Answer::Accepted);
        QVERIFY(!probed);
    }
}

QTEST_GUILESS_MAIN(tst_DirectoryChecks)
#include "tst_directorychecks.moc"
