/*
 * Checks how events become rows of access_history and how old rows are purged, on a storage file
 * in a program directory of its own. A typical test logs through AccessMonitoringMgr, lets
 * drainSqlQueue() wait for the SQL command thread, and reads the table back through m_file. The
 * clock is fixed at kNow, so stamps compare as plain text. Later tests send error lines and ended
 * sessions through the journal sink. The file, the sink, the write mode and the current directory
 * are shared, so a test that moves the directory or renames the table puts it back before its
 * comparisons.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/paramslist.h"
#include "Utils/Sql/sqlutils.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "journalsink.h"
#include "logcapture.h"
#include "logging.h"
#include "records/sessionuserinfo.h"
#include "registry.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "sqlqueuegate.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"
#include "texts.h"
#include "utils.h"
#include "zimpath.h"

namespace {

// The 456 milliseconds are there on purpose: the stored stamp ends with the seconds, as in
// kNowStamp, while the record in memory keeps the full time.
const QDateTime kNow(QDate(2024, 3, 15), QTime(10, 20, 30, 456));
const QString kNowStamp = QStringLiteral("20240315102030");
// A day count that stands for no stored setting at all.
const int kNotSet = std::numeric_limits<int>::min();
const QString kRowColumns = QStringLiteral(
    "user_id, action, date, client_type, params, event_type, full_name, tag, ip, add_info");

// Sets just the three session fields that end up in a journal row; the rest keep their defaults.
SessionUserInfo session(qint64 userId, int clientType, const QString& ip)
{
    SessionUserInfo info;
    info.id = userId;
    info.clientType = clientType;
    info.ip = ip;
    return info;
}

// What the ip column of a row written by the server itself should hold: the first local address,
// or "NULL", the text by which rows() shows an SQL NULL, when the machine has none.
QString serverIpColumn()
{
    const QStringList addresses = Utils::getLocalIpAddresses();
    return addresses.isEmpty() ? QStringLiteral("NULL") : addresses.first();
}

} // namespace

class TestAccessMonitoringMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void defaultRecord();
    void logEventStampsSessionFields();
    void logEventKeepsObjectFieldsAndOverwritesStamps();
    void logServerEventStampsServerFields();
    void writeRecordStoresTextsAsGiven_data();
    void writeRecordStoresTextsAsGiven();
    void rowsKeepTheirQueueOrder();
    void logEventsWritesARowForEach_data();
    void logEventsWritesARowForEach();
    void directWriteGoesStraightToTheFile();
    void directWriteWithoutDatabaseWritesNothing();

    void takeErrorKind_data();
    void takeErrorKind();
    void makeDocParams_data();
    void makeDocParams();
    void eventTypeName_data();
    void eventTypeName();

    void clearOldHistoryKeepsTheSetDays_data();
    void clearOldHistoryKeepsTheSetDays();
    void clearOldHistoryOwnDbWithoutDatabase();
    void failedPurgeIsReportedAsAFailedQuery_data();
    void failedPurgeIsReportedAsAFailedQuery();

    void installJournalSinkRegistersOneSink();
    void errorLineBecomesServerErrorRow_data();
    void errorLineBecomesServerErrorRow();
    void messageHandlerJournalsErrorLines();
    void lostConnectionBecomesLogoutRow();
    void sessionEndedByServerJournalsLogout_data();
    void sessionEndedByServerJournalsLogout();
    void failingQueuedWriteDoesNotFeedItself();
    void failingDirectWriteDoesNotFeedItself();

private:
    // Without an argument it reads the shared file m_file; directWriteGoesStraightToTheFile passes
    // its own.
    QStringList journalRows(StorageSchemaTestDb* file = nullptr);
    bool insertStamps(const QStringList& stamps);

    // Declared before m_file, so that it is destroyed after it: the database is closed before its
    // directory goes.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_file;
};

void TestAccessMonitoringMgr::initTestCase()
{
    // The directory has to be there first, since the paths asked of zimPath below lie inside it.
    m_dir.reset(new TestProgramDir);
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::BasesDir)));
    m_file.reset(new StorageSchemaTestDb(zimPath::getPath(zimPath::StorageDb), true));
    QVERIFY(m_file->isOpen());
    // The tables are made by the program's own updater and not by a CREATE in the test, so the
    // rows have to fit the schema that the program uses.
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(m_file->db()), 1);
    AccessMonitoringMgr::setClock([] { return kNow; });
    // The SQL command thread opens the storage file of this directory once.
    drainSqlQueue();
}

void TestAccessMonitoringMgr::cleanupTestCase()
{
    // The thread keeps a connection to the storage file, so it is stopped before the file and the
    // directory are let go. The sink and the clock are global and are taken out as well.
    SQLCommandThread::instance()->stop();
    Utils::setJournalSink(nullptr);
    AccessMonitoringMgr::setClock(nullptr);
    m_file.reset();
    m_dir.reset();
}

void TestAccessMonitoringMgr::init()
{
    // Each test starts with queued writes and an empty table, so journalRows() can be compared as
    // a whole.
    AccessMonitoringMgr::setQueuedWrites(true);
    QVERIFY(m_file->exec("DELETE FROM access_history"));
}

void TestAccessMonitoringMgr::cleanup()
{
    // QTest calls this after a failed test too, so a write mode or a sink set by one test does not
    // reach the next.
    AccessMonitoringMgr::setQueuedWrites(true);
    Utils::setJournalSink(nullptr);
}

QStringList TestAccessMonitoringMgr::journalRows(StorageSchemaTestDb* file)
{
    StorageSchemaTestDb* db = file ? file : m_file.get();
    // Sorting by id gives the order in which the rows were written; the stamps could not, as the
    // fixed clock makes them equal.
    return db->rows(QStringLiteral("SELECT %1 FROM access_history ORDER BY id").arg(kRowColumns));
}

// Fills only the user, action and date, as the purge tests look at nothing but the date. Stops at
// the first insert that fails, and the caller's QVERIFY reports it.
bool TestAccessMonitoringMgr::insertStamps(const QStringList& stamps)
{
    for (const QString& stamp : stamps) {
        if (!m_file->exec(QStringLiteral("INSERT INTO access_history (user_id, action, date) VALUES (1, 1, '%1')")
                              .arg(stamp)))
            return false;
    }
    return true;
}

void TestAccessMonitoringMgr::defaultRecord()
{
    const AccessHistoryRecord record;
    QCOMPARE(record.user_id, 0);
    QVERIFY(record.userLabel.isNull());
    QCOMPARE(record.action, -1);
    QCOMPARE(record.event_type, -1);
    QVERIFY(record.date.isNull());
    QCOMPARE(record.client_type, 0);
    QVERIFY(record.params.isEmpty());
    // The difference between null and empty counts here, because a null text is stored as NULL and
    // an empty one as ''. A record left at its defaults thus gives '' for full_name, tag and
    // add_info, but NULL for ip.
    QVERIFY(record.full_name.isEmpty() && !record.full_name.isNull());
    QVERIFY(record.tag.isEmpty() && !record.tag.isNull());
    QVERIFY(record.ip.isNull());
    QVERIFY(record.add_info.isEmpty() && !record.add_info.isNull());
}

void TestAccessMonitoringMgr::logEventStampsSessionFields()
{
    AccessHistoryRecord record;
    AccessMonitoringMgr::logEvent(AccessEventType::Login, record, session(7, 2, "10.1.2.3"));
    drainSqlQueue();

    // User 7, client type 2 and the address come from the session, type 0 is Login. The action
    // stays at its default -1, and the empty parts are params, full_name, tag and add_info.
    QCOMPARE(journalRows(), QStringList{"7|-1|" + kNowStamp + "|2||0|||10.1.2.3|"});
    // The record is taken by reference and stamped in place, so the caller can read the type and
    // the time after the call.
    QCOMPARE(record.event_type, 0);
    QCOMPARE(record.date, kNow);
}

void TestAccessMonitoringMgr::logEventKeepsObjectFieldsAndOverwritesStamps()
{
    AccessHistoryRecord record;
    // These five values, from the user to the date, belong to the stamp and must be replaced by
    // those of the session, the call and the clock.
    record.user_id = 99;
    record.client_type = 9;
    record.ip = "9.9.9.9";
    record.event_type = 5;
    record.date = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    // From here on the fields describe the event's object and must reach the row unchanged.
    record.action = 3;
    record.params = QStringList{"p1", "p2"};
    record.full_name = "Папка/Документ";
    record.tag = "tag";
    record.add_info = AccessMonitoringMgr::makeDocParams(15, 1, "x");
    // The type is given as a plain number here, not as an AccessEventType. It replaces the 5 set
    // above, so the row shows 4.
    AccessMonitoringMgr::logEvent(4, record, session(8, 1, "10.0.0.8"));
    drainSqlQueue();

    QCOMPARE(journalRows(),
             QStringList{"8|3|" + kNowStamp + "|1|p1##p2|4|Папка/Документ|tag|10.0.0.8|15##1##x"});
}

void TestAccessMonitoringMgr::logServerEventStampsServerFields()
{
    AccessHistoryRecord record;
    // There is no session, so the user and the client type are 0 and the address is the server's
    // own.
    AccessMonitoringMgr::logServerEvent(AccessEventType::EditUser, record);
    drainSqlQueue();

    // Without a running non-loopback IPv4 interface the default null ip stays.
    QCOMPARE(journalRows(), QStringList{"0|-1|" + kNowStamp + "|0||18|||" + serverIpColumn() + "|"});
}

void TestAccessMonitoringMgr::writeRecordStoresTextsAsGiven_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("storedParams");
    QTest::addColumn<QString>("storedIp");

    // A text with a quote and a whole SQL statement in it. It has to come back letter for letter,
    // whichever way the row is written.
    const QString quoted = QStringLiteral("O'Brien'); DROP TABLE access_history; --");
    // The items are joined with "##", and an item's own "##" gets a backslash in front: "a" and
    // "b##c" become a##b\##c. The doubled backslash is just the C++ spelling of one.
    QTest::newRow("queued") << true << QStringList{"a", "b##c"} << quoted << "1.2.3.4" << "a##b\\##c"
                            << "1.2.3.4";
    QTest::newRow("direct") << false << QStringList{"a", "b##c"} << quoted << "1.2.3.4" << "a##b\\##c"
                            << "1.2.3.4";
    // An empty item keeps its place, so the stored text begins with the separator: "##x" still
    // stands for two items.
    QTest::newRow("empty item") << true << QStringList{"", "x"} << "Пусто" << "1.2.3.4" << "##x"
                                << "1.2.3.4";
    // A null text is stored as NULL, an empty one as ''.
    QTest::newRow("null ip, queued") << true << QStringList() << "" << QString() << "" << "NULL";
    QTest::newRow("null ip, direct") << false << QStringList() << "" << QString() << "" << "NULL";
    QTest::newRow("empty ip") << true << QStringList() << "" << "" << "" << "";
}

void TestAccessMonitoringMgr::writeRecordStoresTextsAsGiven()
{
    QFETCH(bool, queued);
    QFETCH(QStringList, params);
    QFETCH(QString, text);
    QFETCH(QString, ip);
    QFETCH(QString, storedParams);
    QFETCH(QString, storedIp);

    AccessMonitoringMgr::setQueuedWrites(queued);
    AccessHistoryRecord record;
    record.user_id = -1;
    record.event_type = 0;
    record.date = kNow;
    record.client_type = 3;
    record.params = params;
    record.full_name = text;
    record.tag = text;
    record.ip = ip;
    record.add_info = text;
    // writeRecord adds no stamp of its own: the user, type, date, client type and address are
    // stored as the record has them. logEvent and logServerEvent are the calls that fill them in.
    AccessMonitoringMgr::writeRecord(record);
    // In the direct rows nothing was queued by the write, and the wait changes nothing.
    drainSqlQueue();

    const QStringList columns = {"-1", "-1", kNowStamp, "3", storedParams, "0", text, text, storedIp, text};
    QCOMPARE(journalRows(), QStringList{columns.join('|')});
    // Counts the NULLs in the database itself: for these four columns an empty value must be
    // stored as '', and only ip may be NULL.
    QCOMPARE(m_file->value("SELECT count(*) FROM access_history WHERE params IS NULL OR tag IS NULL "
                           "OR full_name IS NULL OR add_info IS NULL").toInt(), 0);
    // The journal's readers split the stored list again: an item holding
    // "##" stays one.
    QCOMPARE(ParamsList::split(m_file->value("SELECT params FROM access_history").toString()).size(),
             params.size());
}

void TestAccessMonitoringMgr::rowsKeepTheirQueueOrder()
{
    // The stamps of the 20 rows are equal, so the action serves as a running number: it must rise
    // together with the id.
    for (int action = 0; action < 20; ++action) {
        AccessHistoryRecord record;
        record.action = action;
        AccessMonitoringMgr::logEvent(AccessEventType::ViewDoc, record, session(1, 1, "ip"));
    }
    drainSqlQueue();

    QStringList expected;
    for (int action = 0; action < 20; ++action)
        expected << QString::number(action);
    QCOMPARE(m_file->rows("SELECT action FROM access_history ORDER BY id"), expected);
}

void TestAccessMonitoringMgr::logEventsWritesARowForEach_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("queued") << true;
    QTest::newRow("direct") << false;
}

// As logEvent of each in turn: stamped for the session, in their order.
void TestAccessMonitoringMgr::logEventsWritesARowForEach()
{
    QFETCH(bool, queued);
    AccessMonitoringMgr::setQueuedWrites(queued);
    QList<AccessMonitoringMgr::Event> events;
    for (int i = 0; i < 3; ++i) {
        // The middle event is of another type, to show that the type is taken from each event and
        // not once for the whole list.
        AccessMonitoringMgr::Event event{i == 1 ? AccessEventType::DeleteFolder : AccessEventType::DeleteDoc, {}};
        event.record.full_name = QStringLiteral("/Папка/%1").arg(i);
        event.record.add_info = QStringLiteral("%1##1").arg(i);
        events << event;
    }
    AccessMonitoringMgr::logEvents(events, session(7, 2, "10.1.2.3"));
    // An empty list must write nothing; a row from this call would show up as a fourth one below.
    AccessMonitoringMgr::logEvents({}, session(7, 2, "10.1.2.3"));
    drainSqlQueue();

    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        expected << QStringLiteral("7|-1|%1|2||%2|/Папка/%3||10.1.2.3|%3##1")
                        .arg(kNowStamp)
                        .arg(i == 1 ? 8 : 4)
                        .arg(i);
    }
    QCOMPARE(journalRows(), expected);
}

void TestAccessMonitoringMgr::directWriteGoesStraightToTheFile()
{
    // A second program directory: the SQL command thread keeps its
    // connection to the first one, so a row found here was written directly.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString previous = QDir::currentPath();
    // zimPath follows the current directory, so from here on the storage path leads into the new
    // one.
    QVERIFY(QDir::setCurrent(other.path()));
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::BasesDir)));
    StorageSchemaTestDb otherFile(zimPath::getPath(zimPath::StorageDb), true);
    // The table is written out by hand, as the updater has not run on this file. It needs the ten
    // columns that the journal fills, besides the id.
    QVERIFY(otherFile.exec("CREATE TABLE access_history (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           "user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
                           "date VARCHAR(255) NOT NULL,client_type INTEGER(1),params VARCHAR(255),"
                           "event_type INTEGER DEFAULT -1,tag VARCHAR(255) DEFAULT '',"
                           "full_name VARCHAR(255) DEFAULT '',ip VARCHAR(255) DEFAULT '',"
                           "add_info VARCHAR(255) DEFAULT '')"));

    AccessMonitoringMgr::setQueuedWrites(false);
    AccessHistoryRecord record;
    AccessMonitoringMgr::logEvent(AccessEventType::Logout, record, session(5, 4, "10.0.0.5"));
    // Read at once and without draining the queue, so the row can only be here if logEvent wrote
    // it before returning.
    const QStringList written = journalRows(&otherFile);

    // The directory goes back before the comparisons: a failing QCOMPARE leaves the function at
    // once, and later tests would then run in a directory that has been removed.
    QVERIFY(QDir::setCurrent(previous));
    // Gives a row that was queued by mistake the time to reach the first file, so that the empty
    // table below does prove something.
    drainSqlQueue();
    QCOMPARE(written, QStringList{"5|-1|" + kNowStamp + "|4||1|||10.0.0.5|"});
    QCOMPARE(journalRows(), QStringList());
}

void TestAccessMonitoringMgr::directWriteWithoutDatabaseWritesNothing()
{
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(other.path()));

    // The new directory holds no storage file. The write has to give up without making one, where
    // SQLite by itself creates a missing file on opening.
    AccessMonitoringMgr::setQueuedWrites(false);
    AccessHistoryRecord record;
    AccessMonitoringMgr::logEvent(AccessEventType::Login, record, session(5, 1, "ip"));
    // Looked up before the directory is put back, because getPath() would then point at the first
    // file, which does exist.
    const bool created = QFile::exists(zimPath::getPath(zimPath::StorageDb));

    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(!created);
    drainSqlQueue();
    QCOMPARE(journalRows(), QStringList());
}

void TestAccessMonitoringMgr::takeErrorKind_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("rest");

    // The marker decides the kind: 0 database, 1 file system, 4 domain, 5 mail, and 3 when there
    // is none. It is cut out together with the blank after it, so the rest reads on without a gap.
    QTest::newRow("database") << "E [x] :DB_Err: no table" << 0 << "E [x] no table";
    QTest::newRow("file system") << "E [x] :FS_Err: cannot open" << 1 << "E [x] cannot open";
    QTest::newRow("domain") << "E [x] :DC_Err: bind" << 4 << "E [x] bind";
    QTest::newRow("mail") << "E [x] :MS_Err: smtp" << 5 << "E [x] smtp";
    QTest::newRow("none") << "E [x] plain" << 3 << "E [x] plain";
    QTest::newRow("empty") << "" << 3 << "";
    // The kinds are tried in a fixed order, not by their place in the line: the database marker
    // wins although it comes second, and the mail marker stays in the text.
    QTest::newRow("database before mail") << "a :MS_Err: b :DB_Err: c" << 0 << "a :MS_Err: b c";
    // Each occurrence of the marker found is cut out, not just the first.
    QTest::newRow("file system twice") << ":FS_Err: a :FS_Err: b" << 1 << "a b";
    QTest::newRow("case matters") << "E [x] :db_err: low" << 3 << "E [x] :db_err: low";
    // The blank is part of the marker; without it the text counts as plain and is left unchanged.
    QTest::newRow("without its blank") << "E [x] :DB_Err:tight" << 3 << "E [x] :DB_Err:tight";
}

void TestAccessMonitoringMgr::takeErrorKind()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QString, rest);

    // The call changes the line in place, so the rest can be compared only after it.
    QCOMPARE(AccessMonitoringMgr::takeErrorKind(line), kind);
    QCOMPARE(line, rest);
}

void TestAccessMonitoringMgr::makeDocParams_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("text");

    // A null extra and an empty one give the same text: there are two items and no trailing
    // separator.
    QTest::newRow("folder") << qint64(15) << 0 << QString() << "15##0";
    QTest::newRow("empty extra") << qint64(15) << 0 << "" << "15##0";
    QTest::newRow("document with extra") << qint64(15) << 1 << "v2" << "15##1##v2";
    // The id is beyond what 32 bits can hold, so a cut to int on the way would show.
    QTest::newRow("large id") << qint64(9000000000LL) << 35 << "v" << "9000000000##35##v";
    // A file name holding the separator cannot add an item.
    QTest::newRow("extra holding the separator") << qint64(15) << 1 << "a##b" << "15##1##a\\##b";
}

void TestAccessMonitoringMgr::makeDocParams()
{
    QFETCH(qint64, id);
    QFETCH(int, kind);
    QFETCH(QString, extra);
    QFETCH(QString, text);

    QCOMPARE(AccessMonitoringMgr::makeDocParams(id, kind, extra), text);
}

void TestAccessMonitoringMgr::eventTypeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    QTest::newRow("0") << 0 << "Вход в систему";
    QTest::newRow("1") << 1 << "Выход из системы";
    QTest::newRow("9") << 9 << "Изменение аттрибутов каталога";
    QTest::newRow("10") << 10 << "Сохранение документа из СЭД на файловую систему";
    QTest::newRow("11") << 11 << "Ошибка в работе серверной части программы";
    QTest::newRow("17") << 17 << "Вывод на принтер";
    QTest::newRow("18") << 18 << "Пользователи";
    QTest::newRow("20") << 20 << "Создание папки-стройки";
    // The types end at 20. A number just outside the range on either side gives an empty name, not
    // an error.
    QTest::newRow("21") << 21 << QString();
    QTest::newRow("-1") << -1 << QString();
}

void TestAccessMonitoringMgr::eventTypeName()
{
    QFETCH(int, type);
    QFETCH(QString, name);

    QCOMPARE(AccessMonitoringMgr::eventTypeName(type), name);
}

void TestAccessMonitoringMgr::clearOldHistoryKeepsTheSetDays_data()
{
    QTest::addColumn<int>("form"); // 0 queued, 1 on a connection, 2 on its own connection
    QTest::addColumn<int>("days"); // kNotSet: the setting is not set
    QTest::addColumn<QStringList>("kept");

    // Pairs around midnight, one second apart, to pin the limit to the start of a day. The last
    // stamp lies a day after kNow.
    const QStringList stamps = {"20240301235959", "20240302000000", "20240314235959",
                                "20240315000000", "20240316120000"};
    for (int form = 0; form < 3; ++form) {
        const QByteArray f = QByteArray::number(form);
        // The current day counts as one of the days kept: one day keeps what is stamped from
        // 20240315000000 on.
        QTest::newRow("one day, form " + f) << form << 1 << QStringList(stamps.mid(3));
        // 14 days back, counting 15 March itself, begin on 2 March: the row at 20240302000000
        // stays and the one a second earlier goes.
        QTest::newRow("14 days, form " + f) << form << 14 << QStringList(stamps.mid(1));
        // With 0 days the table is emptied, even of the row dated tomorrow.
        QTest::newRow("none kept, form " + f) << form << 0 << QStringList();
    }
    QTest::newRow("two days") << 1 << 2 << QStringList(stamps.mid(2));
    QTest::newRow("not set: 14") << 1 << kNotSet << QStringList(stamps.mid(1));
    // A hand-edited -1 once emptied the journal, today's rows included.
    for (int form = 0; form < 3; ++form)
        QTest::newRow("-1 reads as 14, form " + QByteArray::number(form)) << form << -1 << QStringList(stamps.mid(1));
}

void TestAccessMonitoringMgr::clearOldHistoryKeepsTheSetDays()
{
    QFETCH(int, form);
    QFETCH(int, days);
    QFETCH(QStringList, kept);

    // The service's whole key is removed, so that no day count is stored at all; that has to read
    // as 14.
    if (days == kNotSet)
        Registry::remove(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName);
    else
        QVERIFY(ServerSettings::setDayCountForAccessHistory(days));
    // These have to be the same stamps as in the data function, whose expected lists are cut from
    // them.
    QVERIFY(insertStamps({"20240301235959", "20240302000000", "20240314235959", "20240315000000",
                          "20240316120000"}));

    if (form == 0) {
        // This form only queues the DELETE, so the queue has to be drained before the rows are
        // read; the other two are done when they return.
        AccessMonitoringMgr::clearOldHistory();
        drainSqlQueue();
    } else if (form == 1) {
        QVERIFY(AccessMonitoringMgr::clearOldHistory(m_file->db()));
    } else {
        AccessMonitoringMgr::clearOldHistoryOwnDb();
    }

    QCOMPARE(m_file->rows("SELECT date FROM access_history ORDER BY date"), kept);
}

void TestAccessMonitoringMgr::clearOldHistoryOwnDbWithoutDatabase()
{
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(other.path()));
    // ignoreMessage also makes the warning a requirement: QTest fails the test if no message
    // matching it arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("db==0"));

    AccessMonitoringMgr::clearOldHistoryOwnDb();
    const bool created = QFile::exists(zimPath::getPath(zimPath::StorageDb));

    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(!created);
}

void TestAccessMonitoringMgr::failedPurgeIsReportedAsAFailedQuery_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("on a connection") << false;
    QTest::newRow("queued") << true;
}

// The error line and the reporting instance's message, which the
// administration GUI turns into its error box; nothing here shows a box.
void TestAccessMonitoringMgr::failedPurgeIsReportedAsAFailedQuery()
{
    QFETCH(bool, queued);
    QVERIFY(ServerSettings::setDayCountForAccessHistory(14));
    // With the table gone under another name, the DELETE fails as a real query would. A rename,
    // unlike a DROP, lets the later tests have the table back.
    QVERIFY(m_file->exec("ALTER TABLE access_history RENAME TO access_history_away"));
    // The spy and the log capture have to be in place before the purge, since they record only
    // what comes after them.
    QSignalSpy messages(SqlUtils::instance(false), &SqlUtils::message);
    LogCapture capture;

    bool ok = true;
    if (queued) {
        AccessMonitoringMgr::clearOldHistory();
        drainSqlQueue();
    } else {
        ok = AccessMonitoringMgr::clearOldHistory(m_file->db());
    }
    // Renamed back before the checks, as a failing one returns at once and would leave the later
    // tests without the table.
    QVERIFY(m_file->exec("ALTER TABLE access_history_away RENAME TO access_history"));

    // Only the call on a connection returns a result; in the queued form ok keeps its starting
    // value, so the check passes it by.
    QVERIFY(!ok || queued);
    // The limit for 14 days from 15 March 2024 is midnight of 2 March, and the comparison is "<",
    // so a row stamped with exactly that time is kept.
    const QString text = QStringLiteral("Описание: Не удалось выполнить запрос\n"
                                        "Текст запроса: DELETE FROM access_history WHERE date < '20240302000000'\n");
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Ошибка запроса к БД"));
    // Only the beginning is compared; what follows the query text is left open.
    QVERIFY2(messages.at(0).at(1).toString().startsWith(text), qPrintable(messages.at(0).at(1).toString()));
    // One failure gives one message and one error line, with the database marker that
    // takeErrorKind looks for.
    QCOMPARE(capture.errors().size(), 1);
    QVERIFY2(capture.errors().first().contains(":DB_Err: ")
                 && capture.errors().first().contains("Не удалось выполнить запрос"),
             qPrintable(capture.errors().first()));
}

void TestAccessMonitoringMgr::installJournalSinkRegistersOneSink()
{
    // Holds because cleanup() removes the sink after each test.
    QVERIFY(!Utils::journalSink());
    AccessMonitoringMgr::installJournalSink();
    IJournalSink* first = Utils::journalSink();
    QVERIFY(first);
    AccessMonitoringMgr::installJournalSink();
    // A second call keeps the sink that is there, so installing twice does not journal each line
    // twice.
    QCOMPARE(Utils::journalSink(), first);
}

void TestAccessMonitoringMgr::errorLineBecomesServerErrorRow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("info");

    // The kind found, 0, goes into its own column and its marker leaves the line; the mail marker
    // further on stays as it is.
    QTest::newRow("database") << "E [10:00:00.000] (a.cpp : 1) :DB_Err: boom :MS_Err: x" << "0"
                              << "E [10:00:00.000] (a.cpp : 1) boom :MS_Err: x";
    QTest::newRow("internal") << "E [10:00:00.000] (a.cpp : 2) remove invalid user" << "3"
                              << "E [10:00:00.000] (a.cpp : 2) remove invalid user";
    QTest::newRow("quote") << "E [t] :FS_Err: cannot open 'a'" << "1" << "E [t] cannot open 'a'";
}

void TestAccessMonitoringMgr::errorLineBecomesServerErrorRow()
{
    QFETCH(QString, line);
    QFETCH(QString, kind);
    QFETCH(QString, info);

    AccessMonitoringMgr::installJournalSink();
    // Calls the sink directly, without the message handler, so the line that reaches the row is
    // exactly the one given.
    Utils::journalSink()->logErrorLine(line);
    drainSqlQueue();

    // A server error is an event of type 11. Its kind is stored in full_name and the line, without
    // the marker, in add_info.
    QCOMPARE(journalRows(), QStringList{"0|-1|" + kNowStamp + "|0||11|" + kind + "||" + serverIpColumn()
                                        + "|" + info});
}

void TestAccessMonitoringMgr::messageHandlerJournalsErrorLines()
{
    AccessMonitoringMgr::installJournalSink();
    {
        // The server's own handler still gets every line, so error lines reach
        // the journal as in the service.
        LogCapture log(Utils::messageHandler);
        // Of the three lines only this one may reach the journal: the debug line and the plain
        // warning would each show as a further row below.
        LOG_ERR << FS_ERR << "cannot open file";
        LOG_DBG << "a trace is not journalled";
        qWarning() << "a warning without the error header is not journalled";
        drainSqlQueue();
    }

    QCOMPARE(m_file->rows("SELECT user_id, action, event_type, full_name FROM access_history"),
             QStringList{"0|-1|11|1"});
    const QString info = m_file->value("SELECT add_info FROM access_history").toString();
    QVERIFY2(info.contains("E [") && info.contains("cannot open file"), qPrintable(info));
    // The marker has done its work once the kind is stored, so it must not be left in the text.
    QVERIFY2(!info.contains(FS_ERR), qPrintable(info));
}

void TestAccessMonitoringMgr::lostConnectionBecomesLogoutRow()
{
    AccessMonitoringMgr::installJournalSink();
    Utils::journalSink()->logLostConnection(session(12, 2, "192.168.0.12"));
    drainSqlQueue();

    // A lost connection is an ordinary Logout, type 1, of the session's own user, client type and
    // address; the action 10 sets it apart from the -1 of a plain logout.
    QCOMPARE(journalRows(), QStringList{"12|10|" + kNowStamp + "|2||1|||192.168.0.12|"});
}

void TestAccessMonitoringMgr::sessionEndedByServerJournalsLogout_data()
{
    QTest::addColumn<bool>("userRemoved");
    QTest::newRow("idle past the limit") << false;
    QTest::newRow("its user removed") << true;
}

// The same Logout row, whichever way the server ended the session.
void TestAccessMonitoringMgr::sessionEndedByServerJournalsLogout()
{
    QFETCH(bool, userRemoved);
    AccessMonitoringMgr::installJournalSink();
    // The registry gets a clock of its own, bound to this variable by reference, so a new value
    // moves its time. The journal's clock stays at kNow, which is why both cases expect the same
    // stamp.
    QDateTime registryNow = kNow;
    SessionRegistry registry;
    registry.setClock([&registryNow] { return registryNow; });
    SessionUserInfo ended = session(21, 1, "10.0.0.21");
    QCOMPARE(registry.addUser(QStringLiteral("1_21"), ended), 0);

    if (userRemoved) {
        // The return value is the number of sessions ended, here the one of user 21.
        QCOMPARE(registry.endSessionsOfRemoved({21}), 1);
    } else {
        // One millisecond past the limit is enough for the session to count as idle and be removed
        // by the next call.
        registryNow = kNow.addMSecs(SessionRegistry::IdleLimitMs + 1);
        registry.clearInvalidSessions();
    }
    drainSqlQueue();

    QVERIFY(!registry.hasSession(QStringLiteral("1_21")));
    QCOMPARE(journalRows(), QStringList{"21|10|" + kNowStamp + "|1||1|||10.0.0.21|"});
}

void TestAccessMonitoringMgr::failingQueuedWriteDoesNotFeedItself()
{
    AccessMonitoringMgr::installJournalSink();
    // The insert will now fail in the SQL thread, whose own error report passes through the same
    // message handler and sink as the first line.
    QVERIFY(m_file->exec("ALTER TABLE access_history RENAME TO access_history_away"));
    int lines = 0;
    {
        LogCapture log(Utils::messageHandler);
        LOG_ERR << DB_ERR << "first failure";
        // A journal that fed itself would queue a new failing insert each round.
        for (int round = 0; round < 3; ++round)
            drainSqlQueue();
        // Counted while the capture is still in force, and before the table is back.
        lines = log.errorCount(QStringLiteral("E ["));
    }
    QVERIFY(m_file->exec("ALTER TABLE access_history_away RENAME TO access_history"));

    // The line itself and the failed insert's report, nothing more.
    QVERIFY2(lines >= 2 && lines <= 3, qPrintable(QString::number(lines)));
    {
        LogCapture log(Utils::messageHandler);
        // With the table back in place, two more rounds must bring no error line and no late row:
        // the failed inserts are dropped and not tried again.
        drainSqlQueue();
        drainSqlQueue();
        QCOMPARE(log.errorCount(QStringLiteral("E [")), 0);
    }
    QCOMPARE(journalRows(), QStringList());
}

void TestAccessMonitoringMgr::failingDirectWriteDoesNotFeedItself()
{
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(other.path()));
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::BasesDir)));
    StorageSchemaTestDb otherFile(zimPath::getPath(zimPath::StorageDb), true);
    // A valid database that lacks access_history: opening it works, and it is the insert that
    // fails.
    QVERIFY(otherFile.exec("CREATE TABLE unrelated (x INTEGER)"));

    AccessMonitoringMgr::installJournalSink();
    AccessMonitoringMgr::setQueuedWrites(false);
    int lines = 0;
    {
        LogCapture log(Utils::messageHandler);
        // In direct mode the insert runs inside this very logging call, so a report that
        // journalled itself would recurse and not come back.
        LOG_ERR << DB_ERR << "first failure";
        lines = log.errorCount(QStringLiteral("E ["));
    }
    QVERIFY(QDir::setCurrent(previous));

    // The call came back: the failed insert did not journal its own report.
    // (Qt hands a line logged inside the handler to its default output.)
    QVERIFY2(lines >= 1 && lines <= 3, qPrintable(QString::number(lines)));
    // A failed write must not create the missing table on its own.
    QCOMPARE(otherFile.tables(), QStringList{"unrelated"});
}

// Nothing here needs a window, so the guiless main with a QCoreApplication is enough, and the
// tests run without a display.
QTEST_GUILESS_MAIN(TestAccessMonitoringMgr)
#include "tst_accessmonitoringmgr.moc"
