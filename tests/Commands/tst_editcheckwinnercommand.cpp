// The winner check command in-process on the tender tree: the acting user's
// write permission, the old values it compares, the responsible person first,
// and what a successful run writes (row, cache, history entry, news item).
#include "Commands/editcheckwinnercommand.h"

#include "Cache/historycache.h"
#include "Notifications/newscontroller.h"
#include "SQL/sqlcommandthread.h"
#include "logcapture.h"
#include "sqlqueuegate.h"
#include "testfiles.h"
#include "winnercheckdata.h"

#include <QtTest>

namespace {

using Data = WinnerCheckData;

// The SQL strings below spell this id out as 112, so the constant and those literals have to
// change together.
const qint64 Folder = 112;

// The kind overwrites whatever attr_type checkChange() left. The default 2 is what the check
// fields use here. A change of kind 1 in the successful run leaves no trace in the history.
DocChangeInfo change(int field, const QString& oldValue, const QString& newValue, int kind = 2)
{
    DocChangeInfo item = DocChangeInfo::checkChange(field, oldValue, newValue);
    item.attr_type = kind;
    return item;
}

// The name is built from the current day and is relative to the working directory, just as init()
// builds it when it deletes the log.
QByteArray commandLog()
{
    return readFile(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

} // namespace

// QTest::addColumn and QFETCH pass values through QVariant, which needs this list registered as a
// metatype.
Q_DECLARE_METATYPE(QList<DocChangeInfo>)

class tst_EditCheckWinnerCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void refusals_data();
    void refusals();
    void unknownDocument();
    void responsibleFirstAndEverythingWritten();

private:
    // What the command emitted.
    QStringList run(qint64 docId, qint64 actingUser, const QList<DocChangeInfo>& changes);
    // The check columns of the folder's row and the cached record.
    QString storedRow() const;
    QString cachedRecord() const;

    Data m_data;
};

// The log setting and the log directory must be there before the first command runs, because
// refusals() reads the start line from the file.
void tst_EditCheckWinnerCommand::initTestCase()
{
    QVERIFY(m_data.build());
    writeServerSetting(QStringLiteral("use_command_log"), true);
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
}

// Qt calls this before each test function and each data row. Writes still queued are drained
// first, or they could land after the reset. The caches are filled only once the row is back to
// status 1 with empty check columns, so both start out equal. Deleting the log leaves commandLog()
// with the lines of the current run alone.
void tst_EditCheckWinnerCommand::init()
{
    drainSqlQueue();
    QVERIFY(m_data.db().execAll({"DELETE FROM doc_history",
                                 "UPDATE documents SET status = 1, checker_id = 0, responsible_id = 0, "
                                 "status_comment = '', status_date = '', status_date_finish = '' WHERE id = 112"}));
    QVERIFY(m_data.fillCaches());
    HistoryCache::instance()->clearOldData();
    QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

void tst_EditCheckWinnerCommand::cleanupTestCase()
{
    // The SQL thread is stopped before the data it works on is removed.
    SQLCommandThread::stopInstance();
    m_data.remove();
}

// Keeps only the first word of each text, so "<command::access_denied id=..." becomes
// "<command::access_denied"; a text meant for a particular socket shows up as "a socket". The
// queue is drained before returning, so callers can read the database at once.
QStringList tst_EditCheckWinnerCommand::run(qint64 docId, qint64 actingUser, const QList<DocChangeInfo>& changes)
{
    EditCheckWinnerCommand command(docId, actingUser, changes);
    QStringList emitted;
    connect(&command, &Command::signalSendCmd, [&](QIODevice* socket, const QString& text) {
        emitted << (socket ? QStringLiteral("a socket") : text.section(QLatin1Char(' '), 0, 0));
    });
    command.execute();
    drainSqlQueue();
    return emitted;
}

QString tst_EditCheckWinnerCommand::storedRow() const
{
    return m_data.db()
        .rows(QStringLiteral("SELECT status, checker_id, responsible_id, status_comment, status_date, "
                             "status_date_finish FROM documents WHERE id = 112"))
        .value(0);
}

// Lists the fields in the column order of storedRow(), so one expected string fits both the row
// and the cache.
QString tst_EditCheckWinnerCommand::cachedRecord() const
{
    DocInfo record;
    DocumentsCache::instance()->getDocument(Folder, record);
    return QStringList{QString::number(record.status), QString::number(record.checker_id),
                       QString::number(record.responsible_id), record.status_comment, record.status_date,
                       record.status_date_finish}
        .join(QLatin1Char('|'));
}

void tst_EditCheckWinnerCommand::refusals_data()
{
    QTest::addColumn<qint64>("actingUser");
    QTest::addColumn<QList<DocChangeInfo>>("changes");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QString>("error");

    // Both old values match what init() stores, status 1 and checker 0, so only the missing
    // permission can refuse this list.
    const QList<DocChangeInfo> valid{change(0, "1", "3"), change(3, "0", "20")};
    QTest::newRow("read-only user") << qint64(Data::Reader) << valid << QStringList{"<command::access_denied"}
                                    << QString();
    // The setting left at 0 names nobody, who may write nothing.
    QTest::newRow("no acting user") << qint64(0) << valid << QStringList{"<command::access_denied"} << QString();
    // The checker change is correct and comes first, yet it must not be written either: one stale
    // value (2 against the stored 1) refuses the whole list. Such a refusal is logged, and nothing
    // is emitted.
    QTest::newRow("stale status") << qint64(Data::Robot) << QList<DocChangeInfo>{change(3, "0", "20"), change(0, "2", "3")}
                                  << QStringList() << "Ошибка изменения статуса документа";
    QTest::newRow("stale responsible, listed last")
        << qint64(Data::Robot) << QList<DocChangeInfo>{change(0, "1", "3"), change(4, "7", "40")} << QStringList()
        << "Ошибка изменения ответственного документа";
    QTest::newRow("stale end date") << qint64(Data::Robot) << QList<DocChangeInfo>{change(2, "20240101", "20240111")}
                                    << QStringList() << "Ошибка изменения даты окончания статуса документа";
}

// Nothing is written and no done line is logged.
void tst_EditCheckWinnerCommand::refusals()
{
    QFETCH(qint64, actingUser);
    QFETCH(QList<DocChangeInfo>, changes);
    QFETCH(QStringList, emitted);
    QFETCH(QString, error);
    const QString before = storedRow();
    LogCapture log;
    QCOMPARE(run(Folder, actingUser, changes), emitted);
    // Exactly one logged error is expected for a stale value and none for a denied user, so a
    // second mismatch reported for the same list would fail here.
    QCOMPARE(log.errors().filter(QStringLiteral("Ошибка")).size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QCOMPARE(log.errorCount(error), 1);
    QCOMPARE(storedRow(), before);
    QCOMPARE(cachedRecord(), QStringLiteral("1|0|0|||"));
    QCOMPARE(m_data.db().value(QStringLiteral("SELECT count(*) FROM doc_history")).toInt(), 0);
    // The start line proves that logging is on; without it the missing done line would prove
    // nothing.
    QVERIFY(commandLog().contains("EditCheckWinnerCommand start"));
    QVERIFY(!commandLog().contains("EditCheckWinnerCommand done"));
}

void tst_EditCheckWinnerCommand::unknownDocument()
{
    QCOMPARE(run(999, Data::Robot, {change(0, "1", "3")}), QStringList{"<command::delete_doc"});
}

void tst_EditCheckWinnerCommand::responsibleFirstAndEverythingWritten()
{
    // Field 4 stands second to last here but must open the history entry; the others keep their
    // order.
    const QList<DocChangeInfo> changes{change(0, "1", "3"), change(5, "", "на проверку"), change(3, "0", "20"),
                                       change(1, "", "20240601"), change(2, "", "20240611"),
                                       change(4, "0", "40"), change(7, "x", "y", 1)};
    QCOMPARE(run(Folder, Data::Robot, changes), QStringList());
    QCOMPARE(storedRow(), QStringLiteral("3|20|40|на проверку|20240601|20240611"));
    QCOMPARE(cachedRecord(), QStringLiteral("3|20|40|на проверку|20240601|20240611"));
    const QStringList history =
        m_data.db().rows(QStringLiteral("SELECT user_id, type, params FROM doc_history WHERE doc_id = 112"));
    // User 30, type 11, then triples of field, old and new value joined by ##. An empty old value
    // leaves four signs in a row, as in 1####20240601.
    QCOMPARE(history, QStringList{"30|11|4##0##40##0##1##3##5####на проверку##3##0##20##1####20240601##2####20240611"});
    // The check history holds the new checker, 20, not the responsible person, 40.
    QCOMPARE(HistoryCache::instance()->getCheckHistoryMap(Folder), QList<qint64>{20});
    QList<NewsItem> news;
    NewsController::instance()->getDocNews(Folder, QStringLiteral("20000101000000"), news, 1);
    QCOMPARE(news.size(), 1);
    QCOMPARE(news.first().action, 11);
    QCOMPARE(news.first().id_user, qint64(Data::Robot));
    QVERIFY(commandLog().contains("EditCheckWinnerCommand done\t"));
}

QTEST_GUILESS_MAIN(tst_EditCheckWinnerCommand)
#include "tst_editcheckwinnercommand.moc"
