// The offers of potential winners on the tender tree: the lot of a path, the
// records of the winners' report with its year folders, and the daily letter
// with the checks it starts.
#include "Cache/historycache.h"
#include "Commands/winnerestimatesmail.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/VornUtils/vornutils.h"
#include "logcapture.h"
#include "sqlqueuegate.h"
#include "winnercheckdata.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QtTest>

namespace {

using Data = WinnerCheckData;

QSqlRecord documentRow(qint64 id, qint64 parentId, const QString& name)
{
    QSqlRecord row;
    const QList<QPair<QString, QVariant>> values{
        {"id", id}, {"parent_id", parentId}, {"name", name}, {"owner", qint64(Data::Owner)}, {"date", "20240601100000"}};
    for (const auto& [column, value] : values) {
        QSqlField field(column, value.type());
        field.setValue(value);
        row.append(field);
    }
    return row;
}

QString offerRow(const QString& lot, const QString& name, const QString& date, const QString& check)
{
    return QStringLiteral("<tr><td>Восточный филиал</td><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
        .arg(lot, name, date, check);
}

// The rows of a letter's table, sorted: the offers come in the cache's order.
QStringList tableRows(const QString& body)
{
    const int start = body.indexOf(QStringLiteral("<tr><td>Филиал</td>"));
    const int end = body.lastIndexOf(QStringLiteral("</table>"));
    QStringList rows = body.mid(start, end - start).split(QStringLiteral("</tr>"), Qt::SkipEmptyParts);
    rows.removeFirst();
    for (QString& row : rows)
        row += QStringLiteral("</tr>");
    rows.sort();
    return rows;
}

} // namespace

class tst_WinnerOffers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lotFromPath_data();
    void lotFromPath();
    void reportRecords();
    void letterAndChecks();
    void withoutAddressNothingHappens();
    void withoutOffersNothingHappens();
    void withoutRowsNoLetter();

private:
    // status, checker, responsible and comment of the folder's row.
    QString checkColumns(qint64 id) const
    {
        drainSqlQueue();
        return m_data.db()
            .rows(QStringLiteral("SELECT status, checker_id, responsible_id, status_comment, status_date, "
                                 "status_date_finish FROM documents WHERE id = %1")
                      .arg(id))
            .value(0);
    }

    Data m_data;
};

void tst_WinnerOffers::initTestCase()
{
    QVERIFY(m_data.build());
}

void tst_WinnerOffers::init()
{
    drainSqlQueue();
    QVERIFY(m_data.db().execAll({"DELETE FROM doc_history",
                                 "UPDATE documents SET status = 1, checker_id = 0, responsible_id = 0, "
                                 "status_comment = '', status_date = '', status_date_finish = '' WHERE id = 112",
                                 "UPDATE documents SET date = '20240522120000' WHERE id = 123"}));
    QVERIFY(m_data.fillCaches());
    HistoryCache::instance()->clearOldData();
    writeServerSetting(QStringLiteral("winner_report_address"), QStringLiteral("a@example.ru; ;b@example.ru"));
}

void tst_WinnerOffers::cleanupTestCase()
{
    SQLCommandThread::stopInstance();
    m_data.remove();
}

void tst_WinnerOffers::lotFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("lot");
    QTest::newRow("letter case ignored") << "Тендеры/ЛОТ 5 ремонт/2017/Оферта/" << "ЛОТ 5 ремонт";
    QTest::newRow("the first segment") << "лоток/Лот 1/" << "лоток";
    QTest::newRow("none") << "Тендеры/2017/Оферта/" << "";
}

void tst_WinnerOffers::lotFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, lot);
    WinnerEstimateInfo offer;
    offer.path = path;
    QCOMPARE(VornUtils::lotFromPath(offer), lot);
}

// Offer folders below a lot and a year folder from 2016 on, in row order;
// 2024 counts as well as 2017, 2015 does not, nor a path without a year.
void tst_WinnerOffers::reportRecords()
{
    const QList<QSqlRecord> rows{documentRow(113, 112, "in 2024"), documentRow(160, 142, "in 2015"),
                                 documentRow(161, 152, "in 2017"), documentRow(122, 121, "no year"),
                                 documentRow(162, 999, "folder unknown"), documentRow(111, 110, "not an offer")};
    QList<WinnerEstimateInfo> offers;
    VornUtils::collectWinnerOffers(rows, offers);
    QCOMPARE(offers.size(), 2);
    QCOMPARE(offers.at(0).name, QStringLiteral("in 2024"));
    QCOMPARE(offers.at(0).path, QStringLiteral("Тендеры/Лот 12/2024/Оферта потенциального победителя/"));
    QCOMPARE(offers.at(0).owner, qint64(Data::Owner));
    QCOMPARE(offers.at(0).date, QStringLiteral("20240601100000"));
    QCOMPARE(offers.at(0).id, qint64(0));
    QCOMPARE(offers.at(1).name, QStringLiteral("in 2017"));
}

// One letter per address. Rows: the offers of a folder below a folder on
// check (empty check text), of a folder on check, and the important offer of
// a folder with nothing on check; the others are left out. Only the folder
// below a folder on check is sent to checking, by the checker's group.
void tst_WinnerOffers::letterAndChecks()
{
    LogCapture log;
    QList<mail> letters;
    VornUtils::sendWinnerEstimatesMail(letters, Data::now());

    QCOMPARE(letters.size(), 2);
    QCOMPARE(letters.at(0).recipients, QStringList{"a@example.ru"});
    QCOMPARE(letters.at(1).recipients, QStringList{"b@example.ru"});
    QCOMPARE(letters.at(1).body, letters.at(0).body);
    QCOMPARE(letters.at(0).subject, QStringLiteral("Отчет о загрузке смет потенциального победителя"));
    const QString body = letters.at(0).body;
    QVERIFY(body.startsWith(QStringLiteral(
        "Добрый день.\nЭто письмо сформировано автоматически программой ''Кевра:Велонта''.\n"
        "Список загруженных смет потенциального победителя на 31.05.2024\n\n"
        "<table border=1 cellpadding=10 cellspacing=0><tr><td>Филиал</td><td>№ лота</td><td>Наименование</td>"
        "<td>Дата</td><td>Проверка</td></tr>")));
    QVERIFY(body.endsWith(QStringLiteral("</tr></table>")));
    QStringList expected{offerRow("Лот 12", "Смета А", "01.06.2024 10:00:00", "&nbsp;"),
                         offerRow("Лот 12", "Смета Б", "01.06.2024 09:00:00", "&nbsp;"),
                         offerRow("Лот 13", "Смета В", "01.06.2024 08:00:00", "Не проверялся"),
                         offerRow("Лот 14", "Смета Д", "01.06.2024 07:00:00", "&nbsp;")};
    expected.sort();
    QCOMPARE(tableRows(body), expected);

    QCOMPARE(checkColumns(112), QStringLiteral("3|20|40|Автоматическое назначение проверки для \"Протокола "
                                               "победителя\"|20240601|20240611"));
    QCOMPARE(checkColumns(121), QStringLiteral("1|NULL|0||NULL|"));
    QCOMPARE(checkColumns(131).section(QLatin1Char('|'), 0, 1), QStringLiteral("2|21"));
    QCOMPARE(m_data.db().rows(QStringLiteral("SELECT doc_id, user_id, type FROM doc_history")),
             QStringList{"112|30|11"});
    QCOMPARE(log.errors().filter(QStringLiteral("checkers_list")).size(), 1);
    QCOMPARE(log.errorCount(QStringLiteral("checkers_list (21)")), 1);
}

void tst_WinnerOffers::withoutAddressNothingHappens()
{
    writeServerSetting(QStringLiteral("winner_report_address"), QStringLiteral(" ; "));
    LogCapture log;
    QList<mail> letters;
    VornUtils::sendWinnerEstimatesMail(letters, Data::now());
    QVERIFY(letters.isEmpty());
    QCOMPARE(log.errorCount(QStringLiteral("mail addresses is empty")), 1);
    QCOMPARE(checkColumns(112), QStringLiteral("1|0|0|||"));
}

void tst_WinnerOffers::withoutOffersNothingHappens()
{
    LogCapture log;
    QList<mail> letters;
    VornUtils::sendWinnerEstimatesMail(letters, Data::now().addYears(5));
    QVERIFY(letters.isEmpty());
    QCOMPARE(log.lines(), QStringList());
}

// Only an offer that is not important, in a folder with nothing on check.
void tst_WinnerOffers::withoutRowsNoLetter()
{
    QVERIFY(m_data.db().exec("UPDATE documents SET date = '20240601130000' WHERE id = 123"));
    QVERIFY(m_data.fillCaches());
    LogCapture log;
    QList<mail> letters;
    VornUtils::sendWinnerEstimatesMail(letters, Data::now().addDays(1));
    QVERIFY(letters.isEmpty());
    QCOMPARE(log.count(QStringLiteral("Отправка писем не требуется нет значимых смет победителей")), 1);
    QCOMPARE(checkColumns(121), QStringLiteral("1|NULL|0||NULL|"));
}

QTEST_GUILESS_MAIN(tst_WinnerOffers)
#include "tst_winneroffers.moc"
