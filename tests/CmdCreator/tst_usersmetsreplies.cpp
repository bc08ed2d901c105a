// The users' estimates answers and the filials list with its company name
// setting.
#include "CmdCreator/usersmetsreplies.h"

#include "records/usersmetinfo.h"
#include "replytesthelpers.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QtTest>

#include <memory>

namespace {

// The number and the name derive from locId, so records differ visibly. The angle brackets in the
// name make each row using it check escaping as well. Parent, type and sort are fixed, and smetXml
// repeats them.
UserSmetInfo smet(qint64 userId, qint64 locId, const QDate& date, double summ)
{
    UserSmetInfo record;
    record.user_id = userId;
    record.loc_id = locId;
    record.parent_id = 3;
    record.number = QStringLiteral("№ %1").arg(locId);
    record.name = QStringLiteral("Смета <%1>").arg(locId);
    record.date = date;
    record.summ = summ;
    record.type = 2;
    record.sort = -1;
    return record;
}

// The counterpart of smet: its fixed values must match the ones set there. Date and sum are taken
// as text, so each row spells out the format it expects instead of computing it.
QString smetXml(qint64 userId, qint64 locId, const QString& date, const QString& summ)
{
    return QStringLiteral("<user_smets_info user_id=\"%1\" loc_id=\"%2\" parent_id=\"3\" number=\"№ %2\""
                          " name=\"Смета &lt;%2>\" date=\"%3\" summ=\"%4\" type=\"2\" sort=\"-1\"/>")
        .arg(userId)
        .arg(locId)
        .arg(date, summ);
}

} // namespace

// Compares whole answers row by row, then checks the report for several users separately, because
// their order is not fixed. The rows are built inside replies_data, where the filials company
// setting changes midway, so the order of statements there matters.
class tst_UserSmetsReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void replies_data();
    void replies();
    void reportHasOneElementPerUser();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

// Qt Test runs this before replies_data, so the directory object exists by the time that function
// writes a server setting. As a member it lives until the test object is destroyed.
void tst_UserSmetsReplies::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
}

void tst_UserSmetsReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // An invalid date is expected as an empty attribute. The sums show the number format: 1234.5
    // gets no padding, and one third is written with 16 digits.
    QTest::newRow("echo")
        << CmdCreator::sendUserSmetsInfo({smet(5, 1, QDate(2024, 1, 2), 1234.5), smet(5, 2, QDate(), 1.0 / 3)})
        << "<command::send_user_smets_info>" + smetXml(5, 1, "20240102", "1234.5")
               + smetXml(5, 2, "", "0.3333333333333333") + "</command::send_user_smets_info>";
    QTest::newRow("echo nothing") << CmdCreator::sendUserSmetsInfo({}) << "<command::send_user_smets_info/>";

    // Within a key, the most recently inserted record first.
    QMultiHash<qint64, UserSmetInfo> records;
    records.insert(100, smet(5, 1, QDate(2024, 1, 1), 1));
    records.insert(100, smet(5, 2, QDate(2024, 1, 2), 2));
    records.insert(100, smet(5, 3, QDate(2024, 1, 3), 3));
    // The outer key 5 becomes the user element's id, while the inner key 100 does not appear in
    // the answer.
    QTest::newRow("report")
        << CmdCreator::userSmetsReportData({{5, records}})
        << "<command::user_smets_report_data><user id=\"5\">" + smetXml(5, 3, "20240103", "3")
               + smetXml(5, 2, "20240102", "2") + smetXml(5, 1, "20240101", "1")
               + "</user></command::user_smets_report_data>";
    QTest::newRow("empty report") << CmdCreator::userSmetsReportData({}) << "<command::user_smets_report_data/>";

    // Before the setting is changed, the company chosen is the second one, id 2. Groups are
    // matched by parent id: 12 and 10 belong to it and keep their order, 11 belongs to company 1,
    // and 13 to neither.
    const QList<UserInfo> companies{makeUser(1, 0, 2, QStringLiteral("Другая")),
                                    makeUser(2, 0, 2, QStringLiteral("Орвин"))};
    const QList<UserInfo> groups{makeUser(12, 2, 1, QStringLiteral("Филиал Б")), makeUser(11, 1, 1, QStringLiteral("Чужой")),
                                 makeUser(10, 2, 1, QStringLiteral("Филиал А")), makeUser(13, 99, 1, QStringLiteral("Ничей"))};
    QTest::newRow("filials")
        << CmdCreator::createFilials(companies, groups)
        << "<command::create_filials><company_info id=\"2\" name=\"Орвин\">"
           "<filial_info id=\"12\" name=\"Филиал Б\"/><filial_info id=\"10\" name=\"Филиал А\"/>"
           "</company_info></command::create_filials>";
    QTest::newRow("no such company") << CmdCreator::createFilials(companies.mid(0, 1), groups)
                                     << "<command::create_filials/>";
    // Each reply is computed as its row is added, so the rows above used the earlier name and the
    // next one uses this name.
    QVERIFY(ServerSettings::setFilialsCompanyName(QStringLiteral("Другая")));
    QTest::newRow("company from the setting")
        << CmdCreator::createFilials(companies, groups)
        << "<command::create_filials><company_info id=\"1\" name=\"Другая\">"
           "<filial_info id=\"11\" name=\"Чужой\"/></company_info></command::create_filials>";
    // Puts back the name the earlier rows relied on, so that later calls in this process find it
    // again.
    QVERIFY(ServerSettings::setFilialsCompanyName(QStringLiteral("Орвин")));
}

void tst_UserSmetsReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

// The order of the users is the hash's; each user holds only its own records.
void tst_UserSmetsReplies::reportHasOneElementPerUser()
{
    QMultiHash<qint64, UserSmetInfo> first;
    first.insert(1, smet(5, 1, QDate(2024, 1, 1), 1));
    first.insert(2, smet(5, 2, QDate(2024, 1, 1), 1));
    QMultiHash<qint64, UserSmetInfo> second;
    second.insert(1, smet(6, 3, QDate(2024, 1, 1), 1));
    // Inner keys 1 and 2 for user 5 put two records into one user element; user 6 has a single
    // record.
    const QString text = CmdCreator::userSmetsReportData({{5, first}, {6, second}});

    QDomDocument read;
    QVERIFY(read.setContent(text, false));
    QStringList users;
    for (QDomElement user = read.documentElement().firstChildElement(); !user.isNull();
         user = user.nextSiblingElement()) {
        QStringList locIds;
        // Pairing the record's own user_id with its loc_id exposes a misplaced record: one of user
        // 6 under user 5 would read "5=6:3".
        for (QDomElement item = user.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
            locIds << item.attribute(QStringLiteral("user_id")) + ':' + item.attribute(QStringLiteral("loc_id"));
        // Hash iteration order is arbitrary, here for the records and below for the users, so both
        // lists are sorted before the comparison.
        locIds.sort();
        users << user.attribute(QStringLiteral("id")) + '=' + locIds.join(',');
    }
    users.sort();
    QCOMPARE(users, (QStringList{"5=5:1,5:2", "6=6:3"}));
}

QTEST_GUILESS_MAIN(tst_UserSmetsReplies)
#include "tst_usersmetsreplies.moc"
