// The per-user flags that document records carry to clients: may the user
// take part in DVK checking, and is the conclusion tab of a document closed
// to the user.
#include "Cache/historycache.h"
#include "Cache/userscache.h"
#include "Utils/VornUtils/vornutils.h"
#include "records/docinfo.h"
#include "records/sessionuserinfo.h"
#include "registry.h"

#include "../Cache/lazycachefixture.h"
#include "rightsmasks.h"
#include "storageuserrows.h"

#include <QtTest>

using RightsMaskTest::session;

namespace {

// The check participant of document 1, a member of the participant's group
// who assigns checkers, and one who does not.
const qint64 Participant = 30;
const qint64 GroupAssigner = 32;
const qint64 GroupMember = 33;
// Not placed in group 31, so nothing but the session's rights can help this user in the cases
// below.
const qint64 Outsider = 40;

const qint64 CheckedDoc = 1;
const qint64 UncheckedDoc = 2;
// One of the two values that initTestCase() writes to final_statuses; 5 is not among them.
const qint64 FinalStatus = 7;
const qint64 OtherStatus = 5;

// Fixed and passed to the call, so the 30 and 31 day cases do not drift with the clock.
const QDate Today(2024, 6, 1);

} // namespace

class TestVornUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void dvkCheckingAvailable_data();
    void dvkCheckingAvailable();
    void conclusionTabClosed_data();
    void conclusionTabClosed();

private:
    LazyCacheFixture m_fixture{[] { HistoryCache::instance()->clearOldData(); }};
};

void TestVornUtils::initTestCase()
{
    using StorageUserRows::addEntry;
    QVERIFY(m_fixture.build());
    QVERIFY(m_fixture.start());
    const StorageSchemaTestDb& db = m_fixture.db();
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    // Group 31 is the parent of the next three users, which makes the assigner and the plain
    // member neighbours of the participant.
    QVERIFY(addEntry(db, 31, 1, StorageUserRows::Group, "checkers"));
    QVERIFY(addEntry(db, Participant, 31, StorageUserRows::User, "p"));
    QVERIFY(addEntry(db, GroupAssigner, 31, StorageUserRows::User, "assigner"));
    QVERIFY(addEntry(db, GroupMember, 31, StorageUserRows::User, "member"));
    // Old roles are cleared so that, of the three group members, only user 32 holds right 12. The
    // history row is entered under user 40, the outsider, and names the participant, 30, in the
    // last field of its params; the cases below tell these two users apart.
    QVERIFY(db.execAll({"DELETE FROM roles", "DELETE FROM user_roles",
                        QString("INSERT INTO roles VALUES (1, 'assigners', '%1')").arg(RightsMaskTest::maskWith({12})),
                        "INSERT INTO user_roles VALUES (32, 1)",
                        // The participant became the checker of document 1.
                        "INSERT INTO doc_history (doc_id, user_id, date, type, params) "
                        "VALUES (1, 40, '20240101120000', 11, '3##0##30')"}));
    // Comes after the inserts, so that the cache starts from a database that already holds the
    // group, its members and the role.
    QVERIFY(UsersCache::instance()->init(db.db()));
    auto settings = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\ZimStorageServer"));
    settings->setValue("final_statuses", "6;7");
    settings->sync();
}

void TestVornUtils::cleanupTestCase()
{
    m_fixture.finish();
}

void TestVornUtils::dvkCheckingAvailable_data()
{
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<bool>("available");
    QTest::newRow("no rights") << QList<int>{} << false;
    // Right 6 alone is not enough, while each of the rights 15, 0, 12 and 13 below suffices by
    // itself, as every row gives at most one.
    QTest::newRow("send to check only") << QList<int>{6} << false;
    QTest::newRow("ignore check limits") << QList<int>{15} << true;
    QTest::newRow("administrator") << QList<int>{0} << true;
    QTest::newRow("assign checkers") << QList<int>{12} << true;
    QTest::newRow("check") << QList<int>{13} << true;
}

void TestVornUtils::dvkCheckingAvailable()
{
    QFETCH(QList<int>, rights);
    QFETCH(bool, available);
    QCOMPARE(VornUtils::isDvkCheckingAvailable(session(Outsider, rights)), available);
}

void TestVornUtils::conclusionTabClosed_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QString>("statusDate");
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<bool>("closed");
    // 2 May to 1 June is 30 days and the tab is still open; one day earlier makes 31 and closes
    // it. The limit itself therefore counts as open.
    QTest::newRow("final for 30 days") << UncheckedDoc << FinalStatus << "20240502" << Outsider << QList<int>{} << false;
    QTest::newRow("final for 31 days") << UncheckedDoc << FinalStatus << "20240501" << Outsider << QList<int>{} << true;
    // The date is years old, so only the status keeps the tab open.
    QTest::newRow("not final") << UncheckedDoc << OtherStatus << "20200101" << Outsider << QList<int>{} << false;
    QTest::newRow("right 15") << UncheckedDoc << FinalStatus << "20200101" << Outsider << QList<int>{15} << false;
    QTest::newRow("right 0") << UncheckedDoc << FinalStatus << "20200101" << Outsider << QList<int>{0} << false;
    // The same day written as 20200101 would close the tab for this user; a date in another form
    // leaves it open.
    QTest::newRow("unreadable date") << UncheckedDoc << FinalStatus << "2020-01-01" << Outsider << QList<int>{}
                                     << false;
    QTest::newRow("check participant") << CheckedDoc << FinalStatus << "20200101" << Participant << QList<int>{}
                                       << false;
    // The session carries no rights here, so right 12 has to come from the role stored for user
    // 32.
    QTest::newRow("assigner beside the participant")
        << CheckedDoc << FinalStatus << "20200101" << GroupAssigner << QList<int>{} << false;
    // Differs from the row above only in the missing role: sharing the participant's group is not
    // enough.
    QTest::newRow("plain member beside the participant")
        << CheckedDoc << FinalStatus << "20200101" << GroupMember << QList<int>{} << true;
    // The counterpart: right 12 is in the session, but the user is outside the participant's
    // group, so the tab stays closed.
    QTest::newRow("outsider of a checked document")
        << CheckedDoc << FinalStatus << "20200101" << Outsider << QList<int>{12} << true;
}

void TestVornUtils::conclusionTabClosed()
{
    QFETCH(qint64, docId);
    QFETCH(qint64, status);
    QFETCH(QString, statusDate);
    QFETCH(qint64, userId);
    QFETCH(QList<int>, rights);
    QFETCH(bool, closed);
    // Only the id, the status and its date are filled in. The id leads to the document's check
    // history, and the other two decide whether the time limit applies.
    DocInfo document;
    document.id = docId;
    document.status = status;
    document.status_date = statusDate;
    QCOMPARE(VornUtils::isConclusionTabClosed(document, session(userId, rights), Today), closed);
}

QTEST_GUILESS_MAIN(TestVornUtils)
#include "tst_vornutils.moc"
