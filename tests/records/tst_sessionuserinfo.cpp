#include "records/loginrequestinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include "rightsmasks.h"

#include <QSet>
#include <QtTest>

namespace {

using RightsMaskTest::maskWith;

QString allGranted()
{
    return QString(64, QLatin1Char('1'));
}

} // namespace

class TestSessionUserInfo : public QObject
{
    Q_OBJECT

private slots:
    void hasRight_data();
    void hasRight();
    void adminHoldsAllButWithheldRights();
    void defaultRecord();
    void fromLoginData();
    void isValid_data();
    void isValid();
    void sameUserAndClient();
    void copiesAreIndependent();
    void loginRequestDefaults();
    void rightGroupsCoverEveryRightOnce();
};

void TestSessionUserInfo::hasRight_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("granted");

    const QString admin = maskWith({0});
    for (int index : {0, 1, 5, 26, 59, 62})
        QTest::addRow("admin holds %d", index) << admin << index << true;
    for (int index : {24, 25, 27, 28, 50, 51, 63})
        QTest::addRow("admin lacks %d", index) << admin << index << false;
    QTest::newRow("admin, index 64") << admin << 64 << false;
    QTest::newRow("admin, index -1") << admin << -1 << false;

    QTest::newRow("all granted: hide history withheld") << allGranted() << 24 << false;
    QTest::newRow("all granted: statements granted") << allGranted() << 63 << true;
    QTest::newRow("all granted: forbid estimates withheld") << allGranted() << 50 << false;

    QTest::newRow("check tab always implies send to check") << maskWith({7}) << 6 << true;
    QTest::newRow("send to check alone") << maskWith({6}) << 6 << true;
    QTest::newRow("neither") << maskWith({}) << 6 << false;
    QTest::newRow("check tab alone is no other right") << maskWith({7}) << 5 << false;

    QTest::newRow("user: own right") << maskWith({13}) << 13 << true;
    QTest::newRow("user: hide tab is a plain right") << maskWith({24}) << 24 << true;
    QTest::newRow("user: other right") << maskWith({13}) << 12 << false;
    QTest::newRow("user: index 63") << maskWith({63}) << 63 << true;

    QTest::newRow("short mask, user") << maskWith({}, 10) << 12 << false;
    QTest::newRow("short mask, admin") << maskWith({0}, 10) << 12 << false;
    QTest::newRow("short mask, admin, inside") << maskWith({0}, 10) << 9 << true;
    QTest::newRow("short mask, check tab outside") << maskWith({6}, 7) << 6 << true;

    QTest::newRow("empty mask, 0") << QString() << 0 << false;
    QTest::newRow("empty mask, 6") << QString() << 6 << false;
    QTest::newRow("other characters withhold") << QString(64, QLatin1Char('2')) << 0 << false;
}

void TestSessionUserInfo::hasRight()
{
    QFETCH(QString, mask);
    QFETCH(int, index);
    QFETCH(bool, granted);

    SessionUserInfo session;
    session.rightsMask = mask;
    QCOMPARE(session.hasRight(index), granted);
    QCOMPARE(RightsMask::hasRight(mask, index), granted);
}

void TestSessionUserInfo::adminHoldsAllButWithheldRights()
{
    SessionUserInfo admin;
    admin.rightsMask = maskWith({RightsMask::Admin});
    const QSet<int> withheld{24, 25, 27, 28, 50, 51, 63};
    for (int index = 0; index < RightsMask::Length; ++index)
        QVERIFY2(admin.hasRight(index) == !withheld.contains(index), qPrintable(QString::number(index)));
}

void TestSessionUserInfo::defaultRecord()
{
    const SessionUserInfo session;
    QCOMPARE(session.id, qint64(0));
    QCOMPARE(session.modules, 0);
    QCOMPARE(session.clientType, 0);
    QVERIFY(session.bases.isEmpty() && session.roles.isEmpty());
    QVERIFY(session.root.isEmpty() && session.host.isEmpty());
    QVERIFY(session.systemLogin.isEmpty() && session.ip.isEmpty());
    QCOMPARE(session.rightsMask, QString(64, QLatin1Char('0')));
    QCOMPARE(session.rightsMask, RightsMask::emptyMask());
    QVERIFY(session.lastActivity.isNull());
    QVERIFY(!session.isValid());
    for (int index = -1; index <= RightsMask::Length; ++index)
        QVERIFY(!session.hasRight(index));
}

void TestSessionUserInfo::fromLoginData()
{
    LoginData data;
    QCOMPARE(data.id, qint64(0));
    QCOMPARE(data.modules, 0);
    data.id = 7;
    data.bases = {1, 9000000000LL};
    data.modules = 256;
    data.root = "Объекты";
    data.roles = {2, 3};

    const SessionUserInfo session(data);
    QCOMPARE(session.id, qint64(7));
    QCOMPARE(session.bases, QList<qint64>({1, 9000000000LL}));
    QCOMPARE(session.modules, 256);
    QCOMPARE(session.root, QStringLiteral("Объекты"));
    QCOMPARE(session.roles, QList<int>({2, 3}));
    QCOMPARE(session.rightsMask, RightsMask::emptyMask());
    QCOMPARE(session.clientType, 0);
    QVERIFY(session.lastActivity.isNull());
}

void TestSessionUserInfo::isValid_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("clientType");
    QTest::addColumn<bool>("valid");

    QTest::newRow("user and client") << qint64(7) << 1 << true;
    QTest::newRow("no user") << qint64(0) << 1 << false;
    QTest::newRow("no client") << qint64(7) << 0 << false;
    QTest::newRow("negative ids count") << qint64(-1) << 4 << true;
}

void TestSessionUserInfo::isValid()
{
    QFETCH(qint64, id);
    QFETCH(int, clientType);
    QFETCH(bool, valid);

    SessionUserInfo session;
    session.id = id;
    session.clientType = clientType;
    QCOMPARE(session.isValid(), valid);
}

void TestSessionUserInfo::sameUserAndClient()
{
    SessionUserInfo first;
    first.id = 7;
    first.clientType = 1;
    first.host = "pc1";
    SessionUserInfo second = first;
    second.host = "pc2";
    second.systemLogin = "other";
    QVERIFY(first.sameUserAndClient(second));
    second.clientType = 2;
    QVERIFY(!first.sameUserAndClient(second));
    second.clientType = 1;
    second.id = 8;
    QVERIFY(!first.sameUserAndClient(second));
}

void TestSessionUserInfo::copiesAreIndependent()
{
    SessionUserInfo original;
    original.id = 7;
    original.roles = {1};
    original.rightsMask = maskWith({0});
    original.lastActivity = QDateTime(QDate(2024, 3, 5), QTime(10, 0));

    SessionUserInfo copy = original;
    QCOMPARE(copy.lastActivity, original.lastActivity);
    copy.roles << 2;
    copy.rightsMask[0] = QLatin1Char('0');
    QCOMPARE(original.roles, QList<int>({1}));
    QVERIFY(original.hasRight(RightsMask::Admin));
    QVERIFY(!copy.hasRight(RightsMask::Admin));
}

void TestSessionUserInfo::loginRequestDefaults()
{
    const LoginRequestInfo request;
    QCOMPARE(int(request.clientType), 0);
    QCOMPARE(int(request.protocolVersion), 0);
    QVERIFY(!request.domainInfo);
    QVERIFY(request.login.isEmpty() && request.password.isEmpty() && request.ip.isEmpty());
}

void TestSessionUserInfo::rightGroupsCoverEveryRightOnce()
{
    QList<int> seen;
    for (const RightsMask::RightGroup& group : RightsMask::rightGroups()) {
        QVERIFY(!group.caption.isEmpty());
        for (const auto& right : group.rights) {
            QVERIFY(!right.second.isEmpty());
            seen << right.first;
        }
    }
    std::sort(seen.begin(), seen.end());
    QList<int> all;
    for (int index = 0; index < RightsMask::Length; ++index)
        all << index;
    QCOMPARE(seen, all);
    QCOMPARE(RightsMask::rightGroups().first().caption, QStringLiteral("Общие"));
    QCOMPARE(RightsMask::rightGroups().last().caption, QStringLiteral("Планирование КЛ"));
}

QTEST_GUILESS_MAIN(TestSessionUserInfo)
#include "tst_sessionuserinfo.moc"
