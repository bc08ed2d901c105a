// The widest requests that clients send, with their lists at the bound and
// every attribute their records write, made by the records' own writers:
// under the default node bound, with room for twice as many nodes, each
// makes its command and not a refusal. The other lists are narrower: an
// edited user writes 21 attributes, a statement row 44, a warehouse row 31.
#include "CmdParser/cmdparser.h"
#include "Commands/command.h"
#include "records/cumulstatementinfo.h"
#include "records/requestlist.h"
#include "testprogramdir.h"
#include "treenodes.h"
#include "warehouse/wealthinfo.h"

#include <QDomDocument>
#include <QHostAddress>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The request root with kMaxEntries children, each filled by its record.
QString listAtItsBound(const QString& root, const QString& tag, const std::function<void(QDomElement&, int)>& fill)
{
    QDomDocument document;
    QDomElement request = document.createElement(root);
    request.setAttribute(QStringLiteral("session_id"), QStringLiteral("123456789_102"));
    document.appendChild(request);
    for (int i = 0; i < RequestList::kMaxEntries; ++i) {
        QDomElement item = document.createElement(tag);
        fill(item, i);
        request.appendChild(item);
    }
    return document.toString(-1);
}

// Every field is written, numbers as 0 and texts empty where not set.
void fillStatementRow(QDomElement& element, int i)
{
    CumulStatementInfo row;
    row.doc_id = 5000 + i;
    row.smet_id = 31;
    row.type = CumulStatementInfo::Project;
    row.name_invest = QStringLiteral("Реконструкция корпуса %1").arg(i);
    row.name_works = QStringLiteral("Общестроительные работы");
    row.project_estimate_number = QStringLiteral("02-01-%1").arg(i);
    row.project_estimate_cost = QStringLiteral("1250.75");
    row.executor = QStringLiteral("Иванов И. И. / Петров П. П.");
    row.toXml(element);
}

void fillWealth(QDomElement& element, int i)
{
    WealthInfo row;
    row.id = 1 + i;
    row.date = row.delivery_date = row.request_date = row.deliv_approved_date = QDate(2024, 3, 5);
    row.operation_type = 1;
    row.resource_type = 2;
    row.group_name = QStringLiteral("Группа");
    row.user = QStringLiteral("Иванов Иван");
    row.construction = QStringLiteral("Корпус 1");
    row.plan_name = QStringLiteral("План");
    row.resource_code = QStringLiteral("C%1").arg(i);
    row.resource_name = QStringLiteral("Цемент М500");
    row.plan_unit = QStringLiteral("т");
    row.work = QStringLiteral("Бетонирование");
    row.plan_unit_price = 100.5;
    row.plan_id = 1;
    row.work_id = 1;
    row.plan_quantity = 2.5;
    row.timestamp = 1000;
    row.storage_id = 1;
    row.depend_id = 1;
    row.fact_quantity = 2;
    row.fact_unit = QStringLiteral("т");
    row.fact_unit_price = 99.5;
    row.producer_consumer = QStringLiteral("Поставщик");
    row.fact_resource_name = QStringLiteral("Цемент");
    row.user_id = 102;
    row.storage_name = QStringLiteral("Склад");
    row.depend_hash = QStringLiteral("0123456789abcdef");
    row.toXml(element);
}

} // namespace

class tst_WidestRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_dir = std::make_unique<TestProgramDir>(); }

    void madeUnderTheDefaultBound_data();
    void madeUnderTheDefaultBound();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_WidestRequests::madeUnderTheDefaultBound_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("command");
    QTest::newRow("estimates added to a statement")
        << listAtItsBound("command::create_estimates_cumul_statement", "item_info", fillStatementRow)
        << "CreateEstimatesCumulativeStatementCommand";
    QTest::newRow("warehouse rows created")
        << listAtItsBound("command::create_wealth_list", "wealth_info", fillWealth) << "CreateWealthListCommand";
}

void tst_WidestRequests::madeUnderTheDefaultBound()
{
    QFETCH(QString, request);
    QFETCH(QString, command);
    const int nodes = TreeNodes::of(request);
    QVERIFY2(nodes * 2 <= SafeXml::maxNodes(), qPrintable(QStringLiteral("%1 nodes").arg(nodes)));
    std::unique_ptr<Command> made(CmdParser::instance()->parse(request, QHostAddress(QHostAddress::LocalHost)));
    QVERIFY(made);
    QCOMPARE(QString::fromLatin1(made->metaObject()->className()), command);
}

QTEST_GUILESS_MAIN(tst_WidestRequests)
#include "tst_widestrequests.moc"
