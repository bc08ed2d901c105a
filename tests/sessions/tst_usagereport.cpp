/*
 * Checks the periodic usage report from both ends: the log lines it writes with the peak number of
 * sessions, and the reading of such lines back into records. Lines are produced by doReport() or
 * by firing the report's own timer, and a LogCapture collects them. Parsing is fed text directly
 * or through a file picked in a file dialog. The session registry is a singleton shared by the
 * tests, so those that check exact counts first take the old peak, and added users are removed
 * again.
 */
#include "logcapture.h"
#include "sessions/sessionregistry.h"
#include "sessions/usagereport.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QDateTime ReportTime(QDate(2024, 3, 5), QTime(14, 30, 0));

// The tabs are real tab characters and the double quotes belong to the logged text. The same
// string serves as expected output of a report and as input for the parser.
QString usageLine(const QString& time, int count)
{
    return QStringLiteral("\"usageReport\t%1\t%2\"").arg(time).arg(count);
}

// Answers the next file dialog: picks path, or cancels when path is empty.
void answerFileDialog(const QString& path)
{
    // Polling is needed because the dialog opens after this function has returned, inside the call
    // under test, whose event loop then delivers the ticks. If no dialog appears, the timer goes
    // on until qApp is destroyed.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // The timer is stopped before the dialog is answered, so a further tick can't answer
            // another one; deletion is left to the event loop.
            poll->deleteLater();
            poll->stop();
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // Typed into the name field, as a user would; selectFile() depends
                // on the directory model having loaded.
                auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
                if (!nameEdit) {
                    dialog->reject();
                    return;
                }
                nameEdit->setText(path);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(dialog, "accept");
            }
            return;
        }
    });
    poll->start(10);
}

} // namespace

class TestUsageReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reportLineShape();
    void reportedLineParsesBack();
    void peakOfOnePeriodThenCurrentCount();
    void firstReportComesAfterAFullPeriod();
    void startTwiceLeavesOneConnection();
    void stopDisconnects();

    void parseUsageRecords_data();
    void parseUsageRecords();
    void recordTexts();

    void loadCancelledGivesNothing();
    void loadReadsChosenFile();

private:
    QTimer* reportTimer(UsageReport& report) { return report.findChild<QTimer*>(); }
    QStringList usageLines() const { return m_log->matching("usageReport"); }

    std::unique_ptr<LogCapture> m_log;
};

void TestUsageReport::init()
{
    m_log = std::make_unique<LogCapture>();
}

// QtTest runs this after a failed check too, so the capture ends even when a test returned early.
void TestUsageReport::cleanup()
{
    m_log.reset();
}

void TestUsageReport::reportLineShape()
{
    SessionRegistry::instance()->takePeakSessionCount();
    UsageReport report;
    report.setClock([] { return ReportTime; });
    report.doReport();

    const QList<LogCapture::Message> messages = m_log->messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().type, QtDebugMsg);
    QCOMPARE(messages.first().text, QStringLiteral("\"usageReport\t2024.03.05 14:30:00\t0\""));
}

void TestUsageReport::reportedLineParsesBack()
{
    UsageReport report;
    report.setClock([] { return ReportTime; });
    report.doReport();

    const QList<UsageRecord*> records = UsageReport::parseUsageRecords(m_log->messages().first().text);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first()->time, ReportTime);
    // The caller owns the parsed records and has to delete them.
    qDeleteAll(records);
}

void TestUsageReport::peakOfOnePeriodThenCurrentCount()
{
    SessionRegistry* registry = SessionRegistry::instance();
    registry->takePeakSessionCount();
    UsageReport report;
    report.setClock([] { return ReportTime; });

    // arg() fills both %1 marks, giving 501_1, 502_2 and 503_3. Three users are in at once, so the
    // peak is 3; two removals leave one.
    for (int user = 1; user <= 3; ++user) {
        SessionUserInfo session;
        session.id = user;
        session.clientType = 1;
        QCOMPARE(registry->addUser(QStringLiteral("50%1_%1").arg(user), session), 0);
    }
    registry->removeUser("501_1");
    registry->removeUser("502_2");

    // The first report takes the peak of 3, and the peak then restarts from the users still logged
    // in, so the second shows 1.
    report.doReport();
    report.doReport();
    QCOMPARE(usageLines(),
             QStringList({usageLine("2024.03.05 14:30:00", 3), usageLine("2024.03.05 14:30:00", 1)}));
    registry->removeUser("503_3");
}

void TestUsageReport::firstReportComesAfterAFullPeriod()
{
    UsageReport report;
    QTimer* timer = reportTimer(report);
    QVERIFY(timer);
    QVERIFY(!timer->isActive());

    report.start(1800);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    // start() takes seconds and QTimer milliseconds: 1800 becomes 1800000. More than 1799000 left
    // means the period has only just begun.
    QCOMPARE(timer->interval(), 1800 * 1000);
    QVERIFY(timer->remainingTime() > 1799 * 1000);
    QCoreApplication::processEvents();
    QVERIFY(usageLines().isEmpty());
}

void TestUsageReport::startTwiceLeavesOneConnection()
{
    UsageReport report;
    report.start(1800);
    report.start(1800);
    // timeout is a private signal that other classes can't emit, so it is invoked by name; the
    // direct call runs the slots before returning. A second connection would log a second line.
    QVERIFY(QMetaObject::invokeMethod(reportTimer(report), "timeout", Qt::DirectConnection));
    QCOMPARE(usageLines().size(), 1);
}

void TestUsageReport::stopDisconnects()
{
    UsageReport report;
    report.start(1800);
    report.stop();
    QTimer* timer = reportTimer(report);
    QVERIFY(!timer->isActive());
    // Fired by hand although the timer is stopped: a leftover connection would still log a line.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    QVERIFY(usageLines().isEmpty());
}

void TestUsageReport::parseUsageRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QList<int>>("counts");

    const QString trace = QStringLiteral("D [10:00:00.000] (x.cpp : 1) something\n");
    QTest::newRow("nothing") << QString() << QStringList() << QList<int>();
    QTest::newRow("two lines between traces")
        << trace + usageLine("2024.03.05 10:00:00", 4) + "\n" + trace + trace
               + usageLine("2024.03.05 10:30:00", 12) + "\n" + trace
        << QStringList({"2024.03.05 10:00:00", "2024.03.05 10:30:00"}) << QList<int>({4, 12});
    // The two records touch without a newline, so the parser can't rely on line ends.
    QTest::newRow("inside other text")
        << "Debug: " + usageLine("2023.12.31 23:30:00", 0) + usageLine("2024.01.01 00:00:00", 2)
        << QStringList({"2023.12.31 23:30:00", "2024.01.01 00:00:00"}) << QList<int>({0, 2});
    QTest::newRow("letter in the time")
        << usageLine("2024.03.O5 10:00:00", 4) << QStringList() << QList<int>();
    QTest::newRow("escaped tabs")
        << QStringLiteral("\"usageReport\\t2024.03.05 10:00:00\\t4\"") << QStringList()
        << QList<int>();
    QTest::newRow("without quotes")
        << QStringLiteral("usageReport\t2024.03.05 10:00:00\t4") << QStringList() << QList<int>();
    // The digits have the right shape but month 13 doesn't exist: the record is kept with count 6
    // and a null time, expected here as a null string.
    QTest::newRow("impossible date gives a null time")
        << usageLine("2024.13.45 10:00:00", 6) << QStringList({QString()}) << QList<int>({6});
}

void TestUsageReport::parseUsageRecords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, times);
    QFETCH(QList<int>, counts);

    const QList<UsageRecord*> records = UsageReport::parseUsageRecords(text);
    QStringList readTimes;
    QList<int> readCounts;
    for (const UsageRecord* record : records) {
        readTimes << (record->time.isNull() ? QString()
                                            : record->time.toString("yyyy.MM.dd hh:mm:ss"));
        readCounts << record->count;
    }
    qDeleteAll(records);
    QCOMPARE(readTimes, times);
    QCOMPARE(readCounts, counts);
}

void TestUsageReport::recordTexts()
{
    UsageRecord record;
    QVERIFY(record.time.isNull());
    QCOMPARE(record.count, 0);

    record.time = QDateTime(QDate(2024, 3, 5), QTime(7, 30, 0));
    QCOMPARE(record.dateText(), QStringLiteral("2024.03.05"));
    QCOMPARE(record.hourText(), QStringLiteral("07"));
}

void TestUsageReport::loadCancelledGivesNothing()
{
    TestProgramDir dir;
    // Armed first, because loadUsageRecords() doesn't return until its dialog is closed.
    answerFileDialog(QString());
    const QList<UsageRecord*> records = UsageReport::loadUsageRecords();
    QVERIFY(records.isEmpty());
    for (const QString& line : m_log->lines())
        QVERIFY2(!line.contains("E ["), qPrintable(line));
}

void TestUsageReport::loadReadsChosenFile()
{
    TestProgramDir dir;
    // This path is relative, so the file opens below only if the current directory is the one that
    // dir.filePath() builds on.
    QDir().mkpath("log");
    const QString path = dir.filePath("log/storage_server_log-2024.03.05-10.00.00.log");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("D [10:00:00.000] (x.cpp : 1) Пользователь\n%1\n%2\n")
                   .arg(usageLine("2024.03.05 10:30:00", 5), usageLine("2024.03.05 11:00:00", 2))
                   .toUtf8());
    file.close();

    answerFileDialog(path);
    const QList<UsageRecord*> records = UsageReport::loadUsageRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0)->count, 5);
    QCOMPARE(records.at(1)->count, 2);
    QCOMPARE(records.at(1)->time, QDateTime(QDate(2024, 3, 5), QTime(11, 0, 0)));
    qDeleteAll(records);
}

QTEST_MAIN(TestUsageReport)
#include "tst_usagereport.moc"
