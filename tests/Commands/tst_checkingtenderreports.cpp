// The checking report's tender kinds and the users' estimates in process, on
// one small tender tree made by our schema with the caches filled from it:
// the winners' offers, the tenders of the 2017 year folders, the
// justification documents of programmes, filials and years, the tenders sent
// to check, and the users' estimates with their containers.
#include "Cache/userscache.h"
#include "Commands/ConclusionCommands/getdataforcheckingreport.h"
#include "sessions/sessionregistry.h"
#include "cachedstorage.h"
#include "sessioncommandtest.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtTest>

namespace {

using namespace StorageDocRows;
using Attributes = QMap<QString, QString>;

// Users: company 200 "Восток" > group 201 "Восток-отдел" > owner 210 (a
// filial's user, division "Восточный"); company 300 > group 301 "Альфа" >
// owner 220; checker 230; administrator 110 (right 0); reader 120, who may
// read the top folders but not folder 511.
const qint64 kAdmin = 110;
const qint64 kReader = 120;
const qint64 kFilialGroup = 201;
const qint64 kOwner = 210;
const qint64 kStranger = 220;
const qint64 kChecker = 230;
const QString kAdminSession = QStringLiteral("7101_110");
const QString kReaderSession = QStringLiteral("7102_120");

const qint64 kCheckRoot = 487365;

QVariantMap owned(qint64 owner, const QVariantMap& more = QVariantMap())
{
    QVariantMap values = more;
    values.insert(QStringLiteral("owner"), owner);
    return values;
}

QString request(const QString& session, const Attributes& attributes)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("command::get_checking_report_data"));
    document.appendChild(element);
    element.setAttribute(QStringLiteral("session_id"), session);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        element.setAttribute(it.key(), it.value());
    return document.toString(-1);
}

// Each child element of the reply as its attributes' values in the given
// order joined by "|", followed by its own children the same way.
QStringList rowsOf(const QDomElement& root, const QString& tag, const QStringList& names,
                   const QStringList& childNames = QStringList())
{
    QStringList rows;
    for (QDomElement item = root.firstChildElement(tag); !item.isNull(); item = item.nextSiblingElement(tag)) {
        QStringList values;
        for (const QString& name : names)
            values << item.attribute(name);
        QStringList children;
        for (QDomElement child = item.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            QStringList inner;
            for (const QString& name : childNames)
                inner << child.attribute(name);
            children << inner.join(QLatin1Char('/'));
        }
        if (!childNames.isEmpty())
            values << children.join(QLatin1Char(','));
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

class tst_CheckingTenderReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void winnerOffers_data();
    void winnerOffers();
    void tenders_data();
    void tenders();
    void justificationDocuments_data();
    void justificationDocuments();
    void tendersForCheck_data();
    void tendersForCheck();
    void userEstimates_data();
    void userEstimates();

private:
    QDomElement run(const QString& session, const Attributes& attributes);
    bool writeFixture();

    CachedStorage m_storage;
    QBuffer m_socket;
};

void tst_CheckingTenderReports::initTestCase()
{
    QVERIFY(m_storage.start());
    QVERIFY(m_storage.reset());
    QVERIFY(writeFixture());
    QVERIFY(m_storage.fillCaches());
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateRunning);
    for (const auto& [session, user] : {qMakePair(kAdminSession, kAdmin), qMakePair(kReaderSession, kReader)}) {
        SessionUserInfo record = SessionUserInfo::fromUser(UsersCache::instance()->getUser(user));
        record.clientType = 2;
        QCOMPARE(registry->addUser(session, record), 0);
    }
}

void tst_CheckingTenderReports::cleanupTestCase()
{
    SessionRegistry::instance()->removeUser(kAdminSession);
    SessionRegistry::instance()->removeUser(kReaderSession);
    m_storage.stop();
}

bool tst_CheckingTenderReports::writeFixture()
{
    using namespace StorageUserRows;
    const StorageSchemaTestDb& db = m_storage.db();
    const QString admin = QStringLiteral("1") + QString(63, QLatin1Char('0'));
    const bool users =
        db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM doc_permissions",
                    "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')"})
        && addEntry(db, 200, -1, Company, "Восток") && addEntry(db, kFilialGroup, 200, Group, "Восток-отдел")
        && addEntry(db, kOwner, kFilialGroup, User, "Owner", {{"division", "Восточный"}})
        && addEntry(db, 300, -1, Company, "Запад") && addEntry(db, 301, 300, Group, "Альфа")
        && addEntry(db, kStranger, 301, User, "Stranger") && addEntry(db, kChecker, 301, User, "Checker")
        && addEntry(db, kAdmin, kFilialGroup, User, "Admin") && addUserRole(db, kAdmin, 1)
        && addEntry(db, kReader, 301, User, "Reader");
    if (!users)
        return false;

    // Type 6: offers under a lot, below year folders 2017, 2016 and 2015.
    bool ok = addDocument(db, 800, -1, Folder, "Тендеры") && addDocument(db, 801, 800, Folder, "Лот 31")
              && addDocument(db, 802, 801, Folder, "2017")
              && addDocument(db, 803, 802, Folder, "Оферта потенциального победителя")
              && addDocument(db, 804, 803, Estimate, "Оферта А", owned(kOwner, {{"date", "20230110090000"}}))
              && addDocument(db, 805, 803, Estimate, "Оферта Б", owned(kOwner, {{"date", "20230120090000"}}))
              && addDocument(db, 809, 803, Estimate, "Прошлогодняя", owned(kOwner, {{"date", "20221231235959"}}))
              && addDocument(db, 810, 801, Folder, "2016 г.")
              && addDocument(db, 811, 810, Folder, "Оферта потенциального победителя")
              && addDocument(db, 812, 811, Estimate, "Оферта В", owned(kOwner, {{"date", "20230105090000"}}))
              && addDocument(db, 806, 801, Folder, "2015")
              && addDocument(db, 807, 806, Folder, "Оферта потенциального победителя")
              && addDocument(db, 808, 807, Estimate, "Старая", owned(kOwner, {{"date", "20230115090000"}}));

    // Type 7: the 2017 year folder with tenders of both name rules; a link,
    // a conclusion and an attachment inside a tender; a folder the reader
    // cannot see; a 2016 folder and a document named 2017.
    ok = ok && addDocument(db, 500, -1, Folder, "2017") && addDocument(db, 501, 500, Folder, "Восток")
         && addDocument(db, 502, 501, Folder, "Лот 12  Ремонт крыши ", owned(kOwner))
         && addDocument(db, 503, 502, Estimate, "Смета А", owned(kOwner, {{"sum", "100.5"}}))
         && addDocument(db, 504, 502, Folder, "Сметы", owned(kOwner))
         && addDocument(db, 505, 504, Estimate, "Смета Б", owned(kOwner, {{"sum", "20"}}))
         && addDocument(db, 506, 502, Conclusion, "Заключение", owned(kOwner, {{"sum", "999"}}))
         && addDocument(db, 507, 502, BareFolder, "Вложение", owned(kOwner, {{"sum", "999"}}))
         && addDocument(db, 508, 502, Link, "Ссылка", owned(kOwner))
         && addDocument(db, 509, 800, Estimate, "Источник", owned(kOwner, {{"sum", "5"}}))
         && db.exec("INSERT INTO doc_links (link_id, src_id) VALUES (508, 509)")
         // The cache keeps names simplified: the code and the title end up one
         // blank apart.
         && addDocument(db, 510, 501, Document, "9123456  Подстанция", owned(kStranger))
         && addDocument(db, 511, 500, Folder, "Скрытое", {{"parent_perm", 0}})
         && addDocument(db, 512, 511, Folder, "Лот 99 Тайный", owned(kOwner))
         && addDocument(db, 530, -1, Folder, "2016") && addDocument(db, 531, 530, Folder, "Лот 5")
         && addDocument(db, 532, -1, Document, "2017 отчёт") && addDocument(db, 533, 532, Folder, "Лот 6")
         && db.exec("INSERT INTO doc_versions (doc_id, version, author, date, comment, rows) VALUES "
                    "(503, 1, 210, '20170301100000', '', 1), (503, 2, 210, '20170402100000', '', 1), "
                    "(505, 1, 210, '20170505100000', '', 1)");

    // Type 8: programme 7886 with filial folder 600; year folders 2031
    // (tenders of the filial's user, of a stranger and one without
    // estimates), "2033 г." one level deeper, and 2050 (no year); programme
    // 8777 with a 2031 tender.
    ok = ok && addDocument(db, 7886, -1, Folder, "ТПиР") && addDocument(db, 600, 7886, Folder, "Восточный филиал")
         && addDocument(db, 601, 600, Folder, "2031")
         && addDocument(db, 602, 601, Folder, "Лот 7 Опоры", owned(kOwner))
         && addDocument(db, 603, 602, Estimate, "Смета 1", owned(kOwner, {{"sum", "10"}, {"date", "20310105100000"}}))
         && addDocument(db, 604, 602, Estimate, "Смета 2", owned(kOwner, {{"sum", "5"}, {"date", "20310210100000"}}))
         && addDocument(db, 605, 601, Folder, "Лот 8 Чужой", owned(kStranger))
         && addDocument(db, 613, 605, Estimate, "Смета 3", owned(kStranger, {{"sum", "1"}}))
         && addDocument(db, 606, 601, Folder, "Лот 9 Пустой", owned(kOwner))
         && addDocument(db, 607, 600, Folder, "Проекты") && addDocument(db, 608, 607, Folder, "2033 г.")
         && addDocument(db, 609, 608, Folder, "Подпапка", owned(kOwner))
         && addDocument(db, 610, 609, Folder, "Лот 10", owned(kOwner))
         && addDocument(db, 611, 610, Estimate, "Смета 4", owned(kOwner, {{"sum", "2.5"}}))
         && addDocument(db, 612, 600, Folder, "2050")
         && addDocument(db, 614, 612, Folder, "Лот 13", owned(kOwner))
         && addDocument(db, 615, 614, Estimate, "Смета 6", owned(kOwner, {{"sum", "1"}}))
         && addDocument(db, 8777, -1, Folder, "Ремонты") && addDocument(db, 620, 8777, Folder, "Филиал")
         && addDocument(db, 621, 620, Folder, "2031") && addDocument(db, 622, 621, Folder, "Лот 11", owned(kOwner))
         && addDocument(db, 623, 622, Estimate, "Смета 5", owned(kOwner, {{"sum", "7"}}))
         && db.exec("INSERT INTO doc_versions (doc_id, version, author, date, comment, rows) VALUES "
                    "(603, 1, 210, '20310106100000', '', 1), (603, 2, 210, '20310107100000', '', 1), "
                    "(604, 1, 210, '20310211100000', '', 1), (611, 1, 210, '20330101100000', '', 1), "
                    "(623, 1, 210, '20310301100000', '', 1), (615, 1, 210, '20310301100000', '', 1)");

    // Type 9: the checked tree with programme 9187 inside; tender 700 went
    // to check (91) on 3 February with the answer planned for the 10th, came
    // back with remarks (97) on the 8th, went again (98) on the 15th with the
    // answer planned for the 20th, and has conclusions of the 9th and the
    // 22nd. Outside the tree: 710 at the top, 711 under programme 7886.
    ok = ok
         && db.exec("INSERT OR REPLACE INTO statuses (id, name, period, receiver, abilities, type, id_schema) VALUES "
                    "(3, 'Новый', 0, 0, 0, 1, 0), (91, 'На проверке', 0, 2, 0, 1, 0), "
                    "(97, 'Замечания', 0, 1, 0, 1, 0), (98, 'Повторная проверка', 0, 2, 0, 1, 0)")
         && addDocument(db, kCheckRoot, -1, Folder, "Проверка")
         && addDocument(db, 9187, kCheckRoot, Folder, "Эксплуатация")
         && addDocument(db, 700, 9187, Folder, "Лот 21 Линия",
                        owned(kOwner, {{"date", "20230115090000"}, {"status", 98}, {"checker_id", kChecker}}))
         && addDocument(db, 701, 700, Estimate, "Смета Л", owned(kOwner, {{"sum", "30"}}))
         && addDocument(db, 702, 9187, Document, "Без номера", owned(kOwner, {{"date", "20230301120000"}, {"status", 3}}))
         && addDocument(db, 703, kCheckRoot, Folder, "Лот 22", owned(kStranger, {{"date", "20230302120000"}}))
         && addDocument(db, 704, kCheckRoot, Folder, "Лот 25", owned(kOwner))
         && addDocument(db, 710, -1, Folder, "Лот 23", owned(kOwner))
         && addDocument(db, 711, 7886, Folder, "Лот 24", owned(kOwner))
         && db.exec("INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (700, 4, '01.02.2023'), "
                    "(702, 4, '05.02.2023'), (703, 4, '01.01.2023'), (704, 4, ''), (710, 4, '01.02.2023'), "
                    "(711, 4, '01.02.2023'), (701, 5, '01.02.2023')")
         && db.exec("INSERT INTO doc_history (doc_id, user_id, date, type, params) VALUES "
                    "(700, 210, '20230203100000', 11, '0##3##91##2##20230101##20230210'), "
                    "(700, 210, '20230208120000', 11, '0##91##97'), "
                    "(700, 210, '20230215090000', 11, '0##97##98##2##20230210##20230220'), "
                    "(700, 230, '20230222110000', 14, 'Повторное'), (700, 230, '20230209150000', 14, 'Первое'), "
                    "(703, 230, '20230209150000', 14, 'Одно')");

    // Type 10: owner 210's estimate of January 2023 in container 2 in
    // container 1; a stranger's estimate outside the dates; the checker's
    // estimate in a container without a row; the reader's two containers
    // naming each other.
    ok = ok
         && db.exec("INSERT INTO user_smets (user_id, loc_id, parent_id, number, name, date, summ, type, sort) VALUES "
                    "(210, 1, -1, ' 1 ', ' Объект ', '20200101', 0, 0, 0), "
                    "(210, 2, 1, '2', 'Раздел', '20200101', 0, 0, 0), "
                    "(210, 3, 2, '3', 'Смета', '20230110', 12.5, 2, 0), "
                    "(210, 4, -1, '4', 'Другое', '20200101', 0, 0, 0), "
                    "(220, 1, -1, '1', 'Старая', '20220101', 1, 2, 0), "
                    "(230, 5, 77, '5', 'Сирота', '20230131', 1, 2, 0), "
                    "(120, 8, 9, '8', 'Круг', '20230115', 1, 2, 0), "
                    "(120, 9, 8, '9', 'Круг', '20200101', 1, 0, 0)");

    // The reader reads what the top folders hold, but not folder 511.
    for (qint64 top : {800, 500, 530, 532, 7886, 8777, int(kCheckRoot), 710})
        ok = ok && addPermission(db, top, kReader, 1)
             && db.exec(QStringLiteral("UPDATE documents SET parent_perm = 0 WHERE id = %1").arg(top));
    return ok;
}

QDomElement tst_CheckingTenderReports::run(const QString& session, const Attributes& attributes)
{
    const QStringList replies = runRequest<GetCheckingReportDataCmdFactory>(request(session, attributes), &m_socket);
    if (replies.size() != 1)
        return QDomElement();
    QDomDocument reply;
    reply.setContent(replies.first());
    return reply.documentElement();
}

void tst_CheckingTenderReports::winnerOffers_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("January: newest first, 2016 in, 2015 left out")
        << "20230101" << "20230131"
        << QStringList{"Восточный|Лот 31|Оферта Б|20230120090000", "Восточный|Лот 31|Оферта А|20230110090000",
                       "Восточный|Лот 31|Оферта В|20230105090000"};
    QTest::newRow("the last day counts to its end")
        << "20221231" << "20221231" << QStringList{"Восточный|Лот 31|Прошлогодняя|20221231235959"};
    QTest::newRow("from after to") << "20230131" << "20230101" << QStringList();
    QTest::newRow("a date that is no day") << "2023' OR '1" << "20230131" << QStringList();
}

// The offers carry the lot they lie under.
void tst_CheckingTenderReports::winnerOffers()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    const QDomElement reply = run(kAdminSession, {{"type", "6"}, {"date_from", from}, {"date_to", to}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::winner_report_data"));
    QCOMPARE(rowsOf(reply, "winner_info", {"division", "lot", "name", "date"}), expected);
}

void tst_CheckingTenderReports::tenders_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QStringList>("expected");
    const QString roof = "Восток-отдел|12|Ремонт крыши|125.50|"
                         "Смета А/2/01.03.2017;02.04.2017,Смета Б/1/05.05.2017,Источник/0/";
    QTest::newRow("administrator: every tender, by group")
        << kAdminSession << QStringList{"Альфа|9123456|Подстанция|0.00|", roof, "Восток-отдел|99|Тайный|0.00|"};
    QTest::newRow("reader: the hidden folder's tender left out")
        << kReaderSession << QStringList{"Альфа|9123456|Подстанция|0.00|", roof};
}

// Tenders are found below the 2017 folders by both name rules; a tender's
// sum and estimates come from its sub-folders and links, not from its
// conclusions and attachments.
void tst_CheckingTenderReports::tenders()
{
    QFETCH(QString, session);
    QFETCH(QStringList, expected);
    const QDomElement reply = run(session, {{"type", "7"}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::lots_report_data"));
    QCOMPARE(rowsOf(reply, "lot_info", {"group", "number", "name", "sum"}, {"name", "versions_count", "versions_dates"}),
             expected);
}

void tst_CheckingTenderReports::justificationDocuments_data()
{
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QStringList>("expected");
    const Attributes base{{"type", "8"}, {"budgets", "7886"}, {"filials", QString::number(kFilialGroup)},
                          {"year_from", "2031"}, {"year_to", "2031"}};
    const QString poles = "ТПиР|Восточный филиал|7|Опоры|15.00|Смета 1/1/06.01.2031/10.00,Смета 1/2/07.01.2031/10.00,"
                          "Смета 2/1/11.02.2031/5.00";
    const QString deeper = "ТПиР|Восточный филиал|10||2.50|Смета 4/1/01.01.2033/2.50";
    QTest::newRow("2031 only: the filial's tender with estimates") << base << QStringList{poles};
    Attributes years = base;
    years.insert("year_to", "2033");
    QTest::newRow("2031 to 2033: a year folder one level deeper") << years << QStringList{poles, deeper};
    Attributes outside = base;
    outside.insert("year_from", "2032");
    outside.insert("year_to", "2032");
    QTest::newRow("2032: no year folder of it") << outside << QStringList();
    Attributes programmes = base;
    programmes.insert("budgets", "8777;7886");
    QTest::newRow("two programmes, by ascending id")
        << programmes << QStringList{poles, "Ремонты|Филиал|11||7.00|Смета 5/1/01.03.2031/7.00"};
    Attributes onDate = base;
    onDate.insert("on_date", "203101");
    QTest::newRow("on_date keeps the estimates of that month")
        << onDate << QStringList{"ТПиР|Восточный филиал|7|Опоры|10.00|Смета 1/1/06.01.2031/10.00,Смета 1/2/07.01.2031/10.00"};
    Attributes unknownProgramme = base;
    unknownProgramme.insert("budgets", "9999");
    QTest::newRow("a folder that is no programme") << unknownProgramme << QStringList();
    Attributes noFilial = base;
    noFilial.insert("filials", "");
    QTest::newRow("no filial") << noFilial << QStringList();
    Attributes injected = base;
    injected.insert("filials", "201) OR (1=1");
    QTest::newRow("a filial that is no number") << injected << QStringList();
}

// Only tenders of the filials' users count, with everything under a
// stranger's folder; a tender without estimates is left out.
void tst_CheckingTenderReports::justificationDocuments()
{
    QFETCH(Attributes, attributes);
    QFETCH(QStringList, expected);
    const QDomElement reply = run(kAdminSession, attributes);
    QCOMPARE(reply.tagName(), QStringLiteral("command::obosn_doc_report_data"));
    QCOMPARE(rowsOf(reply, "obosn_doc_info", {"budget", "filial", "lotNumber", "lotName", "lotSum"},
                    {"lotSmet", "smetVersion", "smetDates", "docSum"}),
             expected);
}

void tst_CheckingTenderReports::tendersForCheck_data()
{
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QStringList>("expected");
    const Attributes base{{"type", "9"}, {"statuses", "98"}, {"date_from", "20230201"}, {"date_to", "20230228"}};
    // number, budget, filial, lotNumber, lotName, lotSum, plan and fact of
    // sending, first answer planned and made, remarks and sending again,
    // second answer planned and made, days checked, days late, status,
    // checker.
    const QString line = "1|Эксплуатация|Восток-отдел|21|Линия|30.00|01.02.2023|03.02.2023|10.02.2023|09.02.2023|"
                         "08.02.2023|15.02.2023|20.02.2023|22.02.2023|6|2|Повторная проверка|230";
    const QString unnamed = "2|Эксплуатация|Восток-отдел||Без номера|0.00|05.02.2023||||||||||Новый|0";
    const QString direct = "3||Альфа|22||0.00|01.01.2023|||09.02.2023||||||||0";
    QTest::newRow("the checked tree only") << base << QStringList{line, unnamed, direct};
    Attributes march = base;
    march.insert("on_date", "202303");
    QTest::newRow("on_date: documents made that month")
        << march
        << QStringList{"1|Эксплуатация|Восток-отдел||Без номера|0.00|05.02.2023||||||||||Новый|0",
                       "2||Альфа|22||0.00|01.01.2023|||09.02.2023||||||||0"};
    Attributes otherStatus = base;
    otherStatus.insert("statuses", "3");
    QTest::newRow("history of unselected documents not read")
        << otherStatus
        << QStringList{"1|Эксплуатация|Восток-отдел|21|Линия|30.00|01.02.2023|||09.02.2023||||22.02.2023||"
                       "|Повторная проверка|230",
                       unnamed, direct};
}

// The check dates come from the status history and the conclusions; a
// tender outside folder 487365 is never listed.
void tst_CheckingTenderReports::tendersForCheck()
{
    QFETCH(Attributes, attributes);
    QFETCH(QStringList, expected);
    const QDomElement reply = run(kAdminSession, attributes);
    QCOMPARE(reply.tagName(), QStringLiteral("command::lots_for_check_report_data"));
    QCOMPARE(rowsOf(reply, "lot_for_check_info",
                    {"number", "budget", "filial", "lotNumber", "lotName", "lotSum", "dateSendToCheckPlan",
                     "dateSendToCheckFact", "dateFirstReportPlan", "dateFirstReportFact", "dateSendToRepeatCheckPlan",
                     "dateSendToRepeatCheckFact", "dateRepeatReportPlan", "dateRepeatReportFact", "checkingPeriod",
                     "delay", "itogStatus", "checker"}),
             expected);
}

void tst_CheckingTenderReports::userEstimates_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("January: each estimate with its containers")
        << "20230101" << "20230131" << QStringList{"120:8,9", "210:1,2,3", "230:5"};
    QTest::newRow("from after to") << "20230131" << "20230101" << QStringList();
    QTest::newRow("a date that is no day") << "202301" << "20230131" << QStringList();
}

// A user without estimates in the dates is not listed; the climb ends at
// the top, at a container without a row, and where containers name each
// other, listing each once.
void tst_CheckingTenderReports::userEstimates()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    const QDomElement reply = run(kAdminSession, {{"type", "10"}, {"date_from", from}, {"date_to", to}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::user_smets_report_data"));
    QStringList users;
    for (QDomElement user = reply.firstChildElement("user"); !user.isNull(); user = user.nextSiblingElement("user")) {
        QStringList items;
        for (QDomElement item = user.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
            QCOMPARE(item.attribute("user_id"), user.attribute("id"));
            items << item.attribute("loc_id");
            // Stored texts come trimmed.
            if (item.attribute("loc_id") == QLatin1String("1"))
                QCOMPARE(item.attribute("number") + "/" + item.attribute("name"), QStringLiteral("1/Объект"));
        }
        items.sort();
        users << user.attribute("id") + ":" + items.join(",");
    }
    users.sort();
    QCOMPARE(users, expected);
}

QTEST_GUILESS_MAIN(tst_CheckingTenderReports)
#include "tst_checkingtenderreports.moc"
