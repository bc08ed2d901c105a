// The tender reports of the checking report: winners' estimates, lots, lots
// sent to check and justification documents.
#include "CmdCreator/lotreportreplies.h"

#include "Cache/userscache.h"
#include "records/checkingreportrecords.h"
#include "records/winnerestimateinfo.h"
#include "replytesthelpers.h"
#include "testprogramdir.h"

#include <QtTest>

#include <memory>

namespace {

// The one owner that initTestCase puts into the users cache; the winners case uses 77 as an owner
// who is not there.
const qint64 Owner = 41;

// The count is text, not a number, which lets a case pass a value such as "x". The dates are one
// string separated by semicolons.
CheckingReportEstimate estimate(const QString& name, const QString& count, const QString& dates, double sum = 0)
{
    CheckingReportEstimate record;
    record.name = name;
    record.versions_count = count;
    record.versions_dates = dates;
    record.doc_sum = sum;
    return record;
}

// The branch name holds angle brackets to exercise escaping; the expected text has "<" as an
// entity and ">" unchanged.
CheckingReportProgram lot(const QString& group, const QString& number, double sum,
                          const QList<CheckingReportEstimate>& estimates)
{
    CheckingReportProgram record;
    record.group = group;
    record.filial = QStringLiteral("Филиал <С>");
    record.number = number;
    record.name = QStringLiteral("Лот ") + number;
    record.sum = sum;
    record.estimates = estimates;
    return record;
}

WinnerEstimateInfo offer(qint64 owner, const QString& path)
{
    WinnerEstimateInfo record;
    record.id = 900;
    record.owner = owner;
    record.path = path;
    record.name = QStringLiteral("Смета & К");
    record.date = QStringLiteral("20240311094500");
    return record;
}

} // namespace

class tst_LotReportReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void replies_data();
    void replies();

private:
    // Created in initTestCase instead of with the object, and held here so that the directory
    // lasts for all the tests.
    std::unique_ptr<TestProgramDir> m_dir;
};

// replies_data builds the replies itself, so the owner has to be in the cache before it runs. His
// department, "Восточный филиал", is what the winners report shows as the division.
void tst_LotReportReplies::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    UsersCache::instance()->addUser(makeUser(Owner, 2, 0, QStringLiteral("ivanov"), QStringLiteral("Иванов"),
                                             QString(), QStringLiteral("Восточный филиал")));
}

void tst_LotReportReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The lot is the folder in the path that is named "ЛОТ 12 ремонт". The second offer has no
    // such folder and an unknown owner, so lot and division are both empty, yet the entry is still
    // written.
    QTest::newRow("winners")
        << CmdCreator::winnerReportData(
               {offer(Owner, QStringLiteral("Тендеры/ЛОТ 12 ремонт/2017/Оферта потенциального победителя/")),
                offer(77, QStringLiteral("Тендеры/2017/Оферта потенциального победителя/"))})
        << "<command::winner_report_data>"
           "<winner_info division=\"Восточный филиал\" lot=\"ЛОТ 12 ремонт\" name=\"Смета &amp; К\" "
           "date=\"20240311094500\"/>"
           "<winner_info division=\"\" lot=\"\" name=\"Смета &amp; К\" date=\"20240311094500\"/>"
           "</command::winner_report_data>";
    QTest::newRow("no winners") << CmdCreator::winnerReportData({}) << "<command::winner_report_data/>";

    // Used by two reports. Sums are written with two decimals, 1234.567 as 1234.57 and 0 as 0.00.
    // The count "x" is repeated unchanged in the lots report but yields no row among the
    // justification documents, so the 2.005 of "Смета 2" is not written in either.
    const QList<CheckingReportProgram> lots{
        lot(QStringLiteral("ТПиР"), QStringLiteral("7"), 1234.567,
            {estimate(QStringLiteral("Смета 1"), QStringLiteral("3"), QStringLiteral("01.02.2024;03.02.2024"), 10),
             estimate(QStringLiteral("Смета 2"), QStringLiteral("x"), QStringLiteral("01.03.2024"), 2.005)}),
        lot(QStringLiteral("Ремонты"), QStringLiteral("8"), 0, {}),
    };
    // This report leaves out the branch and the estimates' own sums, and a lot without estimates
    // becomes a self-closing element.
    QTest::newRow("lots")
        << CmdCreator::lotsReportData(lots)
        << "<command::lots_report_data>"
           "<lot_info group=\"ТПиР\" number=\"7\" name=\"Лот 7\" sum=\"1234.57\">"
           "<lot_smet name=\"Смета 1\" versions_count=\"3\" versions_dates=\"01.02.2024;03.02.2024\"/>"
           "<lot_smet name=\"Смета 2\" versions_count=\"x\" versions_dates=\"01.03.2024\"/>"
           "</lot_info>"
           "<lot_info group=\"Ремонты\" number=\"8\" name=\"Лот 8\" sum=\"0.00\"/>"
           "</command::lots_report_data>";
    QTest::newRow("no lots") << CmdCreator::lotsReportData({}) << "<command::lots_report_data/>";

    // Three versions with two dates: the third has none; a count that is no
    // number gives no version.
    QTest::newRow("justification documents")
        << CmdCreator::obosnDocReportData(lots)
        << "<command::obosn_doc_report_data>"
           "<obosn_doc_info budget=\"ТПиР\" filial=\"Филиал &lt;С>\" lotNumber=\"7\" lotName=\"Лот 7\" "
           "lotSum=\"1234.57\">"
           "<lot_smet lotSmet=\"Смета 1\" smetVersion=\"1\" smetDates=\"01.02.2024\" docSum=\"10.00\"/>"
           "<lot_smet lotSmet=\"Смета 1\" smetVersion=\"2\" smetDates=\"03.02.2024\" docSum=\"10.00\"/>"
           "<lot_smet lotSmet=\"Смета 1\" smetVersion=\"3\" smetDates=\"\" docSum=\"10.00\"/>"
           "</obosn_doc_info>"
           "<obosn_doc_info budget=\"Ремонты\" filial=\"Филиал &lt;С>\" lotNumber=\"8\" lotName=\"Лот 8\" "
           "lotSum=\"0.00\"/>"
           "</command::obosn_doc_report_data>";

    LotForCheckInfo forCheck;
    forCheck.number = 3;
    forCheck.budget = QStringLiteral("Эксплуатация");
    forCheck.filial = QStringLiteral("Запад");
    forCheck.lotNumber = QStringLiteral("15");
    forCheck.lotName = QStringLiteral("Кровля");
    forCheck.lotSum = 1500;
    // Twelve different texts, so that two fields written in each other's place would show up in
    // the comparison.
    const QStringList texts{"01.01.2024", "02.01.2024", "03.01.2024", "04.01.2024", "05.01.2024", "06.01.2024",
                            "07.01.2024", "08.01.2024", "9", "-1", "Принят", "44"};
    // Lists the fields in the order in which the expected element names them. The loop below runs
    // over the texts, so there must be at least as many pointers as texts; add to both together.
    QString* fields[] = {&forCheck.dateSendToCheckPlan,       &forCheck.dateSendToCheckFact,
                         &forCheck.dateFirstReportPlan,       &forCheck.dateFirstReportFact,
                         &forCheck.dateSendToRepeatCheckPlan, &forCheck.dateSendToRepeatCheckFact,
                         &forCheck.dateRepeatReportPlan,      &forCheck.dateRepeatReportFact,
                         &forCheck.checkingPeriod,            &forCheck.delay,
                         &forCheck.itogStatus,                &forCheck.checker};
    for (int i = 0; i < texts.size(); ++i)
        *fields[i] = texts.at(i);
    QTest::newRow("lots for check")
        << CmdCreator::lotsForCheckReportData({forCheck})
        << "<command::lots_for_check_report_data>"
           "<lot_for_check_info number=\"3\" budget=\"Эксплуатация\" filial=\"Запад\" lotNumber=\"15\" "
           "lotName=\"Кровля\" lotSum=\"1500.00\" dateSendToCheckPlan=\"01.01.2024\" "
           "dateSendToCheckFact=\"02.01.2024\" dateFirstReportPlan=\"03.01.2024\" "
           "dateFirstReportFact=\"04.01.2024\" dateSendToRepeatCheckPlan=\"05.01.2024\" "
           "dateSendToRepeatCheckFact=\"06.01.2024\" dateRepeatReportPlan=\"07.01.2024\" "
           "dateRepeatReportFact=\"08.01.2024\" checkingPeriod=\"9\" delay=\"-1\" itogStatus=\"Принят\" "
           "checker=\"44\"/>"
           "</command::lots_for_check_report_data>";
}

// Serves all the reports, since a row consists only of a finished reply and the text expected for
// it. A new report needs a row and no further code.
void tst_LotReportReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

QTEST_GUILESS_MAIN(tst_LotReportReplies)
#include "tst_lotreportreplies.moc"
