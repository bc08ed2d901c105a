/*
 * Pins down the rules by which a rights mask, a string with one character per right, grants a
 * right by its index, and the defaults, validity and copying of the records used at login. Each
 * row of mask cases is asked of both the session and the mask functions, which must agree. The
 * admin mark at index 0 grants other rights too, but a fixed set is withheld from it, and that set
 * is tested by chosen rows and by a sweep over the indexes. The last tests tie the same indexes to
 * groups and captions, so a right that is added or moved has to be followed up there as well.
 */
#include "records/loginrequestinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include "rightsmasks.h"

#include <QSet>
#include <QtTest>

namespace {

using RightsMaskTest::maskWith;

// Index 0 is marked too, so this is an admin's mask in which the withheld rights also carry their
// own mark.
QString allGranted()
{
    return QString(64, QLatin1Char('1'));
}

} // namespace

// A slot whose name ends in _data is not a test itself; it supplies the rows for the slot it is
// named after, which then runs once per row.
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
    void rightCaptions_data();
    void rightCaptions();
    void rightGroupsInOrder();
};

// Rows come in blocks: admin, all marks set, the tie between 6 and 7, ordinary users, then masks
// that are short, empty or hold other characters. maskWith() marks the listed indexes; its second
// argument, where given, is the length of the mask.
void TestSessionUserInfo::hasRight_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("granted");

    const QString admin = maskWith({0});
    // 26 is captioned as hiding a tab, like its neighbours 24, 25, 27 and 28, yet an admin holds
    // it and lacks the other four.
    for (int index : {0, 1, 5, 26, 59, 62})
        QTest::addRow("admin holds %d", index) << admin << index << true;
    // The same seven indexes stand in adminHoldsAllButWithheldRights(), and the two lists must
    // change together.
    for (int index : {24, 25, 27, 28, 50, 51, 63})
        QTest::addRow("admin lacks %d", index) << admin << index << false;
    // A full mask ends at index 63, so 64 is the first one past it. An index out of range is
    // refused even to an admin.
    QTest::newRow("admin, index 64") << admin << 64 << false;
    QTest::newRow("admin, index -1") << admin << -1 << false;

    // With the admin mark set, an own mark at 24 or 50 does not help, while an own mark at 63
    // does. So 63 is withheld from an admin just as long as it is not marked itself.
    QTest::newRow("all granted: hide history withheld") << allGranted() << 24 << false;
    QTest::newRow("all granted: statements granted") << allGranted() << 63 << true;
    QTest::newRow("all granted: forbid estimates withheld") << allGranted() << 50 << false;

    // Mark 7 grants 6 as well, and the rows after it show the limits: 6 can stand on its own, a
    // mask with neither mark gives nothing, and 7 does not reach 5.
    QTest::newRow("check tab always implies send to check") << maskWith({7}) << 6 << true;
    QTest::newRow("send to check alone") << maskWith({6}) << 6 << true;
    QTest::newRow("neither") << maskWith({}) << 6 << false;
    QTest::newRow("check tab alone is no other right") << maskWith({7}) << 5 << false;

    QTest::newRow("user: own right") << maskWith({13}) << 13 << true;
    // The index an admin is refused is granted here by its own mark, because index 0 is not
    // marked.
    QTest::newRow("user: hide tab is a plain right") << maskWith({24}) << 24 << true;
    QTest::newRow("user: other right") << maskWith({13}) << 12 << false;
    QTest::newRow("user: index 63") << maskWith({63}) << 63 << true;

    // Length 10 means indexes 0 to 9. Index 12 is refused to a user and also to an admin, although
    // 12 is not one of the withheld rights, while 9 is still granted by the admin mark.
    QTest::newRow("short mask, user") << maskWith({}, 10) << 12 << false;
    QTest::newRow("short mask, admin") << maskWith({0}, 10) << 12 << false;
    QTest::newRow("short mask, admin, inside") << maskWith({0}, 10) << 9 << true;
    // Length 7 leaves index 7 outside the mask, so the look at the check tab's mark must not run
    // past the end; 6 is granted by its own mark.
    QTest::newRow("short mask, check tab outside") << maskWith({6}, 7) << 6 << true;

    // An empty mask has no index 0 either, so the admin check and the pair 6 and 7 must both cope
    // with nothing to read.
    QTest::newRow("empty mask, 0") << QString() << 0 << false;
    QTest::newRow("empty mask, 6") << QString() << 6 << false;
    // A character other than '1' is no mark: a mask full of '2' does not even make an admin at
    // index 0.
    QTest::newRow("other characters withhold") << QString(64, QLatin1Char('2')) << 0 << false;
}

void TestSessionUserInfo::hasRight()
{
    QFETCH(QString, mask);
    QFETCH(int, index);
    QFETCH(bool, granted);

    SessionUserInfo session;
    session.rightsMask = mask;
    // Both calls get the same mask and index, so the session must not add rules of its own.
    QCOMPARE(session.hasRight(index), granted);
    QCOMPARE(RightsMask::hasRight(mask, index), granted);
}

void TestSessionUserInfo::adminHoldsAllButWithheldRights()
{
    // Goes through the whole range, where hasRight_data() takes samples. The admin mark is the
    // only one set, so a granted right cannot come from a mark of its own.
    SessionUserInfo admin;
    admin.rightsMask = maskWith({RightsMask::Admin});
    const QSet<int> withheld{24, 25, 27, 28, 50, 51, 63};
    // The message carries the index, because the failing line alone would not tell which turn of
    // the loop it was.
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
    // The default mask has its full length and no marks, so it is not an empty string; emptyMask()
    // must give the same text.
    QCOMPARE(session.rightsMask, QString(64, QLatin1Char('0')));
    QCOMPARE(session.rightsMask, RightsMask::emptyMask());
    QVERIFY(session.lastActivity.isNull());
    QVERIFY(!session.isValid());
    // Starts at -1 and ends at Length itself, so one index beyond each end is covered too.
    for (int index = -1; index <= RightsMask::Length; ++index)
        QVERIFY(!session.hasRight(index));
}

void TestSessionUserInfo::fromLoginData()
{
    LoginData data;
    QCOMPARE(data.id, qint64(0));
    QCOMPARE(data.modules, 0);
    data.id = 7;
    // 9000000000 is above the 32-bit limit of 2147483647, so a base id cut to int on the way would
    // fail the comparison below.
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
    // Login data brings no rights, client type or activity time, so these stay at their defaults.
    // With client type 0 such a session does not count as valid until a client type is set, as the
    // "no client" row of isValid_data() shows.
    QCOMPARE(session.rightsMask, RightsMask::emptyMask());
    QCOMPARE(session.clientType, 0);
    QVERIFY(session.lastActivity.isNull());
}

void TestSessionUserInfo::isValid_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("clientType");
    QTest::addColumn<bool>("valid");

    // The value streamed in must have the exact type of its column, hence the qint64 casts on
    // plain literals.
    QTest::newRow("user and client") << qint64(7) << 1 << true;
    QTest::newRow("no user") << qint64(0) << 1 << false;
    QTest::newRow("no client") << qint64(7) << 0 << false;
    // The rule is non-zero, not positive: an id of -1 passes where 0 fails.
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
    // Starts as a full copy, so host and system login, changed next, are the only differences, and
    // the comparison must ignore them.
    SessionUserInfo second = first;
    second.host = "pc2";
    second.systemLogin = "other";
    QVERIFY(first.sameUserAndClient(second));
    second.clientType = 2;
    QVERIFY(!first.sameUserAndClient(second));
    // Put back to 1 first, so the next refusal can come from the id alone.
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

    // Qt lists and strings share their data until one of them is written to, so the two writes
    // below must detach the copy. Otherwise the original would gain role 2 and lose its admin
    // mark.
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
    // A new request names no client, protocol version or login, so a field that nobody fills in
    // reads as zero or empty.
    QCOMPARE(int(request.clientType), 0);
    QCOMPARE(int(request.protocolVersion), 0);
    QVERIFY(!request.domainInfo);
    QVERIFY(request.login.isEmpty() && request.password.isEmpty() && request.ip.isEmpty());
}

void TestSessionUserInfo::rightGroupsCoverEveryRightOnce()
{
    // The groups do not follow index order, as the first holds 48, 49 and 58 while 6 is in the
    // second, so the collected indexes are sorted before they are compared with 0 to Length - 1. A
    // repeated right makes the list longer, and a missing one shifts it: without 12, position 12
    // would hold 13.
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

// The vocabulary as the role dialog shows it: each right's group and caption.
void TestSessionUserInfo::rightCaptions_data()
{
    // One row per mask index from 0 to 63, ordered by group rather than by number. Captions are
    // compared in full, so a new wording or a right moved to another group has to be changed here
    // as well. The row name is the index, which a failure report then shows.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("caption");
    QTest::newRow("0") << 0 << QStringLiteral("Общие")
                       << QStringLiteral("Права администратора");
    QTest::newRow("1") << 1 << QStringLiteral("Общие")
                       << QStringLiteral("Разрешить удалённое управление пользователями группы");
    QTest::newRow("2") << 2 << QStringLiteral("Общие")
                       << QStringLiteral("Разрешить удалённое управление всеми пользователями");
    QTest::newRow("3") << 3 << QStringLiteral("Общие")
                       << QStringLiteral("Дополнительно давать права на чтение для всех документов");
    QTest::newRow("4") << 4 << QStringLiteral("Общие")
                       << QStringLiteral("Дополнительно давать права на чтение и запись для всех документов");
    QTest::newRow("5") << 5 << QStringLiteral("Общие")
                       << QStringLiteral("Дополнительно давать права на полный доступ для всех документов");
    // 48, 49 and 58 belong to the first group despite their numbers: an index is a place in the
    // mask and says nothing about the group.
    QTest::newRow("48") << 48 << QStringLiteral("Общие")
                       << QStringLiteral("Разрешить удалённый просмотр пользователей группы");
    QTest::newRow("49") << 49 << QStringLiteral("Общие")
                       << QStringLiteral("Разрешить удалённый просмотр всех пользователей");
    QTest::newRow("58") << 58 << QStringLiteral("Общие")
                       << QStringLiteral("Дополнительно давать права на чтение и запись для всех документов (кроме ограничений проверки)");
    QTest::newRow("6") << 6 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить отправлять на проверку");
    // Holding this right also grants 6, the one above, as the rows of hasRight_data() expect.
    QTest::newRow("7") << 7 << QStringLiteral("Проверка")
                       << QStringLiteral("Отображать вкладку \"Проверка\" всегда");
    QTest::newRow("8") << 8 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить назначать проверяющим свою группу");
    QTest::newRow("9") << 9 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить назначать проверяющим пользователей");
    QTest::newRow("10") << 10 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить назначать проверяющим любую группу");
    QTest::newRow("11") << 11 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить отправлять на перекрестную проверку");
    QTest::newRow("12") << 12 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить назначать проверяющего");
    QTest::newRow("13") << 13 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить осуществлять проверку");
    QTest::newRow("14") << 14 << QStringLiteral("Проверка")
                       << QStringLiteral("Разрешить самостоятельно начинать проверку");
    QTest::newRow("15") << 15 << QStringLiteral("Проверка")
                       << QStringLiteral("Игнорировать ограничения проверки");
    QTest::newRow("16") << 16 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Разрешить управление заключением, если является проверяющим");
    QTest::newRow("17") << 17 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Разрешить управление заключением, если может назначать проверяющего в группе проверяющего");
    QTest::newRow("18") << 18 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Разрешить чтение заключений, если является ответственным");
    QTest::newRow("19") << 19 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Разрешить чтение заключений, если находится в группе ответственного");
    QTest::newRow("20") << 20 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Разрешить чтение заключений, если находится в группе автора заключения");
    QTest::newRow("21") << 21 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Всегда разрешать управление заключениями");
    // Listed with the other conclusion rights, 16 to 21, although the indexes between them, 22 to
    // 28, are spread over other groups.
    QTest::newRow("29") << 29 << QStringLiteral("Заключения о проверке")
                       << QStringLiteral("Разрешить чтение всех заключений, если является проверяющим");
    QTest::newRow("22") << 22 << QStringLiteral("Отчеты о проверке")
                       << QStringLiteral("Разрешить составлять отчёты о проверке по своей группе");
    QTest::newRow("23") << 23 << QStringLiteral("Отчеты о проверке")
                       << QStringLiteral("Разрешить составлять отчёты о проверке по всем группам");
    // The five rights that hide a tab, 24 to 28, each stand alone in a group. By their captions a
    // mark here takes something away from the user.
    QTest::newRow("24") << 24 << QStringLiteral("История")
                       << QStringLiteral("Скрыть вкладку \"История\"");
    QTest::newRow("25") << 25 << QStringLiteral("Права")
                       << QStringLiteral("Скрыть вкладку \"Права\"");
    QTest::newRow("26") << 26 << QStringLiteral("Подписка")
                       << QStringLiteral("Скрыть вкладку \"Подписка\"");
    QTest::newRow("27") << 27 << QStringLiteral("Ссылки")
                       << QStringLiteral("Скрыть вкладку \"Ссылки\"");
    QTest::newRow("28") << 28 << QStringLiteral("Вложения")
                       << QStringLiteral("Скрыть вкладку \"Вложения\"");
    // Worded as a prohibition but still among the rights the admin mark grants, unlike 50 and 51
    // further down.
    QTest::newRow("59") << 59 << QStringLiteral("Смета")
                       << QStringLiteral("Запретить редактирование сметы кроме объемов и создания актов");
    QTest::newRow("62") << 62 << QStringLiteral("Смета")
                       << QStringLiteral("Включить дополнительные возможности для укрупненных расценок (ДЛН)");
    QTest::newRow("60") << 60 << QStringLiteral("Согласование")
                       << QStringLiteral("Разрешить делать шаблоны согласования общими");
    QTest::newRow("61") << 61 << QStringLiteral("Согласование")
                       << QStringLiteral("Разрешить участвовать в согласовании");
    // The admin mark alone does not grant this one; it needs its own mark even in an admin's mask.
    QTest::newRow("63") << 63 << QStringLiteral("Накопительная ведомость")
                       << QStringLiteral("Разрешить работу с накопительными ведомостями");
    QTest::newRow("30") << 30 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить просмотр объектов и папок");
    QTest::newRow("31") << 31 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование объектов и папок");
    QTest::newRow("32") << 32 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить просмотр смет, форм, заданий");
    QTest::newRow("33") << 33 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование смет, форм, заданий");
    QTest::newRow("34") << 34 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника партнеров");
    QTest::newRow("35") << 35 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить просмотр с зарплатой справочника сотрудников и должностей");
    QTest::newRow("36") << 36 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника сотрудников и должностей");
    QTest::newRow("37") << 37 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочников индексов (Индексы, Индексы СМР)");
    // Shares its caption with index 0, so a caption does not identify a right; the index does, and
    // rightCaptions() searches by it.
    QTest::newRow("46") << 46 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Права администратора");
    QTest::newRow("47") << 47 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить чтение журнала событий");
    // 50 and 51 forbid something, and the admin mark does not bring them, so hasRight() answers
    // false for a mask with that mark alone.
    QTest::newRow("50") << 50 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Запретить создание смет вне объектов");
    QTest::newRow("51") << 51 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Запретить редактирование фирменных сборников");
    QTest::newRow("52") << 52 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника коэффициентов (коэффициенты, РПД, состав сооружений)");
    QTest::newRow("53") << 53 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника состава заданий");
    QTest::newRow("54") << 54 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника ставок генподрядных услуг");
    QTest::newRow("55") << 55 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочников сокращений (СБЦ, РПД, состава сооружений)");
    QTest::newRow("56") << 56 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника РПД для группировки");
    QTest::newRow("57") << 57 << QStringLiteral("Общие КЛ")
                       << QStringLiteral("Разрешить редактирование справочника видов деятельности");
    // 38 to 45 make up the last group, although the group before it has indexes up to 57.
    QTest::newRow("38") << 38 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Планирование");
    QTest::newRow("39") << 39 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Планер");
    QTest::newRow("40") << 40 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Разрешить просмотр отчета Разбивка стоимости");
    QTest::newRow("41") << 41 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Разрешить просмотр отчета Заявка на период");
    QTest::newRow("42") << 42 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Разрешить просмотр отчета Развка за месяц по объектам");
    QTest::newRow("43") << 43 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Разрешить просмотр отчета Анализ загрузки");
    QTest::newRow("44") << 44 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Разрешить просмотр отчета График работ");
    QTest::newRow("45") << 45 << QStringLiteral("Планирование КЛ")
                       << QStringLiteral("Разрешить просмотр отчета ФОТ за период");
}

void TestSessionUserInfo::rightCaptions()
{
    QFETCH(int, index);
    QFETCH(QString, group);
    QFETCH(QString, caption);
    // Counts the matches, because an index found in no group would compare nothing in the loop and
    // pass.
    int found = 0;
    for (const RightsMask::RightGroup& candidate : RightsMask::rightGroups()) {
        for (const auto& right : candidate.rights) {
            if (right.first != index)
                continue;
            // The search goes on after a match, so a right listed twice gives 2 and fails at the
            // end.
            ++found;
            QCOMPARE(candidate.caption, group);
            QCOMPARE(right.second, caption);
        }
    }
    QCOMPARE(found, 1);
}

void TestSessionUserInfo::rightGroupsInOrder()
{
    QStringList captions;
    // Takes the captions in the order rightGroups() gives, with no sorting, so a swapped, added or
    // dropped group fails.
    for (const RightsMask::RightGroup& group : RightsMask::rightGroups())
        captions << group.caption;
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(captions, (QStringList{"Общие", "Проверка", "Заключения о проверке", "Отчеты о проверке", "История",
                                    "Права", "Подписка", "Ссылки", "Вложения", "Смета", "Согласование",
                                    "Накопительная ведомость", "Общие КЛ", "Планирование КЛ"}));
}

// Generates a main() that runs the test slots under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestSessionUserInfo)
#include "tst_sessionuserinfo.moc"
