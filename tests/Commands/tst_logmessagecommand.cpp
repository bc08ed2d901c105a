// The client's journal messages in-process: which kinds write which row.
#include "Commands/CoreCommands/logmessagecommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "records/requestlist.h"
#include "safexml.h"
#include "serversettings.h"
#include "sessioncommandtest.h"
#include "sessions/sessionregistry.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "testfiles.h"

#include <QBuffer>
#include <QtTest>

namespace {

const QString kSession = QStringLiteral("6661_102");

// The client's message is itself XML carried inside an attribute, so the request is built through
// the DOM, which escapes it. Data rows can then hold plain markup: a message "<PrintRequest/>"
// leaves here with its "<" as an entity, and the command has a second document to parse.
QString request(const QString& message, const QString& sessionId = kSession)
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("command::logMessageToServ"));
    root.setAttribute(QStringLiteral("session_id"), sessionId);
    root.setAttribute(QStringLiteral("logMessage"), message);
    document.appendChild(root);
    return document.toString();
}

// The name carries the current day and is relative to the working directory. init() makes the
// directory and cleanup() removes the file, so the text read belongs to one data row alone.
QByteArray commandLog()
{
    return readFile(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

} // namespace

class tst_LogMessageCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void messages_data();
    void messages();
    void unknownSessionWritesNothing();
    void printRecord();

private:
    // Rows come back in the order they were written, each as its columns joined by "|", the form
    // in which messages_data() spells them.
    QStringList journal() const
    {
        return m_file.db().rows("SELECT user_id, action, event_type, client_type, params, full_name, tag, "
                                "add_info, ip FROM access_history ORDER BY rowid");
    }

    StorageDbFile m_file;
    QBuffer m_socket;
};

void tst_LogMessageCommand::initTestCase()
{
    QVERIFY(m_file.build());
    // The tests read access_history as soon as the request returns, so a row must not still be
    // waiting in a queue by then.
    AccessMonitoringMgr::setQueuedWrites(false);
}

// QtTest runs this before each data row as well as each test function, so every message meets a
// fresh database and a newly added session.
void tst_LogMessageCommand::init()
{
    QVERIFY(m_file.renew());
    // The tests compare the whole table with their expected rows, so it has to start empty.
    QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    // Document 58 lies in folder 57, which gives the print rows their path "Папка/Смета". Both
    // must be in the database before the cache is loaded from it below.
    QVERIFY(StorageDocRows::addDocument(m_file.db(), 57, -1, StorageDocRows::Folder, QStringLiteral("Папка")));
    QVERIFY(StorageDocRows::addDocument(m_file.db(), 58, 57, StorageDocRows::Estimate, QStringLiteral("Смета")));
    QVERIFY(DocumentsCache::instance()->init(m_file.db().db()));
    QVERIFY(QDir().mkpath("log"));
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionUserInfo session;
    session.id = 102;
    session.clientType = 3;
    session.ip = QStringLiteral("10.0.0.9");
    QCOMPARE(SessionRegistry::instance()->addUser(kSession, session), 0);
}

void tst_LogMessageCommand::cleanup()
{
    // The registry is one instance for the whole process, so the session would outlast this data
    // row, and the next init() expects to add the same id anew.
    SessionRegistry::instance()->removeUser(kSession);
    QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
    m_file.remove();
}

// An empty list in the second column means the message must leave the journal untouched. A row
// reads user, action, event type, client type, params, full name, tag, add_info and ip.
void tst_LogMessageCommand::messages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("catalogue edit")
        << "<EditCatalogRequest tag=\"T\" name=\"Справочник\" id=\"7\" catalog=\"C\" action=\"2\" params=\"a##b##c\"/>"
        << QStringList{"102|-1|14|3|a##b##c|Справочник|T|id=7;catalog=C;action=2|10.0.0.9"};
    QTest::newRow("catalogue edit, empty item kept")
        << "<EditCatalogRequest params=\"a####b\"/>"
        << QStringList{"102|-1|14|3|a####b|||id=;catalog=;action=|10.0.0.9"};
    QTest::newRow("firm collection, params not read")
        << "<EditFirmSbRequest tag=\"T\" name=\"N\" id=\"7\" catalog=\"C\" action=\"1\" params=\"a##b\"/>"
        << QStringList{"102|-1|15|3||N|T|id=7;catalog=C;action=1|10.0.0.9"};
    // The attribute "typ" ends up as the full name and "name" as add_info, while "type" shows
    // nowhere in the row.
    QTest::newRow("client error") << "<errorClientRequest typ=\"Сбой\" name=\"подробности\" type=\"x\"/>"
                                  << QStringList{"102|-1|12|3||Сбой||подробности|10.0.0.9"};
    // Without a printForm attribute the mode is written as -1; the next case sends printForm 3 and
    // gets mode=3 and event type 17 instead of 13.
    QTest::newRow("print") << "<PrintRequest itemID=\"58\" editor=\"E\" print_path=\"P\"/>"
                           << QStringList{"102|-1|13|3||Папка/Смета||editor=E;type=2;mode=-1;print_path=P|10.0.0.9"};
    QTest::newRow("output to printer")
        << "<OutputToPrinterRequest itemID=\"58\" editor=\"E\" printForm=\"3\" print_path=\"P\"/>"
        << QStringList{"102|-1|17|3||Папка/Смета||editor=E;type=2;mode=3;print_path=P|10.0.0.9"};
    QTest::newRow("print of a document the cache does not hold") << "<PrintRequest itemID=\"999\"/>"
                                                                << QStringList();
    QTest::newRow("accepted without a row") << "<OpenRequest itemID=\"5\"/>" << QStringList();
    // Differs from the "client error" tag only in its capital E, so tags are matched by exact
    // case.
    QTest::newRow("tag in another case") << "<ErrorClientRequest typ=\"x\"/>" << QStringList();
    QTest::newRow("unknown tag") << "<SomethingElse/>" << QStringList();
    QTest::newRow("not XML") << "errorClientRequest typ=x" << QStringList();
    // The root's attributes are readable before the error is reached, yet no row may come of them:
    // the message counts only when it parses to its end.
    QTest::newRow("not well-formed after the root") << "<errorClientRequest typ=\"x\"><b></errorClientRequest>"
                                                    << QStringList();
    QTest::newRow("document type") << "<!DOCTYPE e [<!ENTITY x \"y\">]><errorClientRequest typ=\"&x;\"/>"
                                   << QStringList();

    // The reader takes time quadratic in an element's attributes, and the
    // params are a list: both are measured before they are read.
    const auto withAttributes = [](int count) {
        // "tag" is the first attribute and the loop starts at 1, so the element carries exactly
        // count of them: for 3 these are tag, f1 and f2.
        QString message = QStringLiteral("<EditCatalogRequest tag=\"T\"");
        for (int i = 1; i < count; ++i)
            message += QStringLiteral(" f%1=\"\"").arg(i);
        return message + QStringLiteral("/>");
    };
    QTest::newRow("as many attributes as an element may carry")
        << withAttributes(SafeXml::maxAttributes()) << QStringList{"102|-1|14|3|||T|id=;catalog=;action=|10.0.0.9"};
    QTest::newRow("an attribute more") << withAttributes(SafeXml::maxAttributes() + 1) << QStringList();
    // Makes count items "p"; joined by "##", three of them give "p##p##p".
    const auto params = [](int count) { return QStringList(QVector<QString>(count, QStringLiteral("p")).toList()); };
    const QString atTheBound = params(RequestList::kMaxEntries).join("##");
    // Stored as far as the journal keeps a text.
    const QString stored = atTheBound.left(ServerSettings::getJournalTextMaxLength());
    QTest::newRow("params at their bound") << "<EditCatalogRequest params=\"" + atTheBound + "\"/>"
                                           << QStringList{"102|-1|14|3|" + stored + "|||id=;catalog=;action=|10.0.0.9"};
    QTest::newRow("params past their bound")
        << "<EditCatalogRequest params=\"" + params(RequestList::kMaxEntries + 1).join("##") + "\"/>"
        << QStringList();
}

// Nothing is ever answered; the command log has its start and done lines
// whatever the message was.
void tst_LogMessageCommand::messages()
{
    QFETCH(QString, message);
    QFETCH(QStringList, rows);
    QCOMPARE(runRequest<LogMessageCommandFactory>(request(message), &m_socket), QStringList());
    // Columns without a value read as "NULL", while the expected rows leave them empty, so the
    // word is blanked before the comparison.
    QCOMPARE(journal().replaceInStrings("NULL", ""), rows);
    QVERIFY(commandLog().contains("LogMessageCommand from client start"));
    QVERIFY(commandLog().contains("LogMessageCommand from client done\t"));
}

// The id "1_102" ends in the same number as the live session's but was never registered. The
// message would write a row in a live session, so the empty journal is due to the session check,
// which also answers before the command log gets its start line.
void tst_LogMessageCommand::unknownSessionWritesNothing()
{
    QCOMPARE(runRequest<LogMessageCommandFactory>(request("<errorClientRequest typ=\"x\"/>", "1_102"), &m_socket),
             QStringList{CmdCreator::sessionNotFound(false)});
    QCOMPARE(journal(), QStringList());
    QCOMPARE(commandLog(), QByteArray());
}

// Calls the record builder directly: the path and the type come in as arguments, so neither the
// session nor the documents cache plays a part.
void tst_LogMessageCommand::printRecord()
{
    LogMessageCommand::MessageAttributes attributes{{"itemID", "58"}, {"editor", "E"}, {"print_path", "P"}};
    AccessHistoryRecord record = LogMessageCommand::printRecord(attributes, "Папка/Смета", 2);
    QCOMPARE(record.full_name, QStringLiteral("Папка/Смета"));
    QCOMPARE(record.add_info, QStringLiteral("editor=E;type=2;mode=-1;print_path=P"));
    // An attribute that is present but empty gives "mode=", not -1: the default stands in only for
    // a missing one. The type -5 is passed through unchanged.
    attributes.insert("printForm", "");
    QCOMPARE(LogMessageCommand::printRecord(attributes, "x", -5).add_info,
             QStringLiteral("editor=E;type=-5;mode=;print_path=P"));
}

QTEST_GUILESS_MAIN(tst_LogMessageCommand)
#include "tst_logmessagecommand.moc"
