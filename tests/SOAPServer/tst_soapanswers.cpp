// SOAP answers larger than the network takes at once: read in pages and
// sent in pieces, a reader gets the same bytes as from one piece; a client
// that does not read loses its place to a whole request, one that reads at a
// reader's pace keeps it to the last byte; answers waiting their turn to be
// made leave a quiet request a place; their spools share one budget, in
// which a reader below the floor gives way to an answer that waits and a
// small answer needs none; a stop drops the answers not begun; and what
// waits for SOAP clients in memory is charged to the reply budget the other
// channels share.
#include "Cache/documentscache.h"
#include "SOAPServer/soapserver.h"
#include "SOAPServer/spoolbudget.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/replybudget.h"
#include "logcapture.h"
#include "narrowclient.h"
#include "peerconnections.h"
#include "serverports.h"
#include "soapclient.h"
#include "sqlqueuegate.h"
#include "storagedbfile.h"
#include "waitmargin.h"
#include "zimpath.h"

#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Six kilobytes each, in Cyrillic: the answer is six megabytes, more than
// the system's buffers of a loopback connection take in for a client that
// does not read.
const int kDocuments = 1000;
const QByteArray kEveryDocument = SoapClient::getDocuments({{QStringLiteral("doc_created_from"), QStringLiteral("20000101")}});
// Thirty of them (budget 0, numbers 10 to 99): 180 KB, which the system
// takes in whole for a client that reads slowly.
const int kSomeDocuments = 30;
const QByteArray kSomeDocumentsRequest =
    SoapClient::getDocuments({{QStringLiteral("doc_created_from"), QStringLiteral("20000101")},
                              {QStringLiteral("doc_budget"), QStringLiteral("0")},
                              {QStringLiteral("doc_number"), QStringLiteral("__")}});
const QString kBusy = QStringLiteral("The server is busy; ask again later.");

class TestSoapServer
{
public:
    explicit TestSoapServer(int pageRows = 16, qint64 pieceBytes = 16 * 1024)
    {
        server.setAnswerPieces(pageRows, pieceBytes);
        if (!server.listen(QHostAddress::LocalHost, 0))
            qWarning() << "test SOAP server cannot listen:" << server.errorString();
    }
    quint16 port() const { return server.serverPort(); }
    SOAPServer server;
};

QStringList numbersOf(const SoapClient::Answer& answer)
{
    QStringList numbers;
    for (const auto& item : answer.items())
        numbers << item.value(QStringLiteral("doc_number"));
    return numbers;
}

// A GET of the banner from the address, timed; -1 when it failed.
qint64 timedBanner(quint16 port, const QHostAddress& from)
{
    return WaitMargin::timed([&] {
        SoapClient client;
        return connectFrom(client.socket(), from, port) && client.sendRaw("GET / HTTP/1.1\r\n\r\n")
               && client.untilClosed().body == "ZIM_STORAGE_SERVER";
    });
}

// What the client reads, chunk bytes at most every everyMs, until the answer
// is whole by its length, the server closes the connection, or timeoutMs.
SoapClient::Answer readAnswer(NarrowClient& client, int chunk, int everyMs, int timeoutMs)
{
    QElapsedTimer reading;
    reading.start();
    while (!SoapClient::of(client.received()).complete && reading.elapsed() < timeoutMs) {
        if (!client.readSome(chunk))
            break;
        QTest::qWait(everyMs);
    }
    return SoapClient::of(client.received());
}

QString faultString(const SoapClient::Answer& answer)
{
    QDomDocument document;
    document.setContent(answer.body, false);
    return document.elementsByTagName(QStringLiteral("faultstring")).at(0).toElement().text();
}

QStringList spooledFiles()
{
    return QDir(zimPath::getPath(zimPath::StorageTempDir)).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class tst_SOAPAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void aReaderGetsEveryRowOfManyPages_data();
    void aReaderGetsEveryRowOfManyPages();
    void aSpoolThatCannotBeMadeIsAFault();
    void aClientThatDoesNotReadLosesItsPlaceToAWholeRequest();
    void aQuietRequestFindsAPlaceWhileAnswersWaitTheirTurn();
    void aReaderAtItsPaceGetsItsWholeAnswerWhileNewcomersWait();
    void answersPastTheSpoolBudgetWaitForRoomThenAreBusy();
    void anAnswerShortOfDiskSaysSo();
    void aReaderBelowTheFloorGivesItsSpoolToAnAnswerThatWaits();
    void aSmallAnswerNeedsNoSpool_data();
    void aSmallAnswerNeedsNoSpool();
    void aStopDropsTheAnswersNotBegun();
    void waitingAnswersPastTheReplyBudgetCloseTheHolderOfTheMost_data();
    void waitingAnswersPastTheReplyBudgetCloseTheHolderOfTheMost();

private:
    StorageDbFile m_file;
};

void tst_SOAPAnswers::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(m_file.db().exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "INSERT INTO documents (id, parent_id, type, name, owner, date, date_changed, parent_perm, "
                       "status, code, sum) "
                       "SELECT i, -1, 1, 'Смета ' || i || ' ' || replace(hex(zeroblob(1500)), '0', 'ж'), 0, "
                       "'20010101120000', '20010102120000', 1, 0, 'S-' || (i % 3) || '/' || i || '-2001', i "
                       "FROM n")
            .arg(kDocuments)));
    QVERIFY(DocumentsCache::instance()->init(m_file.db().db()));
}

void tst_SOAPAnswers::cleanupTestCase()
{
    SQLCommandThread::stopInstance();
    m_file.remove();
}

void tst_SOAPAnswers::aReaderGetsEveryRowOfManyPages_data()
{
    QTest::addColumn<int>("pageRows");
    QTest::addColumn<qint64>("pieceBytes");
    QTest::newRow("a row a page") << 1 << qint64(64 * 1024);
    QTest::newRow("pages of 7, pieces of 4 KiB") << 7 << qint64(4096);
    // The header and the envelope's start span pieces.
    QTest::newRow("pieces smaller than the header") << 100 << qint64(50);
    QTest::newRow("the last page full") << kDocuments / 8 << qint64(64 * 1024);
}

// Byte for byte what one page and one piece give, with the count before the
// items and the length in bytes; the spool leaves no file behind.
void tst_SOAPAnswers::aReaderGetsEveryRowOfManyPages()
{
    QFETCH(int, pageRows);
    QFETCH(qint64, pieceBytes);
    TestSoapServer whole(kDocuments + 1, qint64(1) << 30);
    const SoapClient::Answer expected = SoapClient::exchange(whole.port(), kEveryDocument);
    QVERIFY(expected.complete);

    TestSoapServer paged(pageRows, pieceBytes);
    const SoapClient::Answer answer = SoapClient::exchange(paged.port(), kEveryDocument);
    QVERIFY(answer.complete);
    QCOMPARE(answer.head, expected.head);
    QCOMPARE(answer.contentLength(), qint64(answer.body.size()));
    QVERIFY(answer.body == expected.body);
    const QStringList numbers = numbersOf(answer);
    QCOMPARE(numbers.size(), kDocuments);
    QCOMPARE(numbers.first(), QStringLiteral("S-1/1-2001"));
    QCOMPARE(numbers.last(), QStringLiteral("S-1/%1-2001").arg(kDocuments));
    const QByteArray count = "<result SOAP-ENC:arrayType=\"ns:DocInfo[" + QByteArray::number(kDocuments) + "]\"><item>";
    QVERIFY(answer.body.contains(count));
    QCOMPARE(spooledFiles(), QStringList());
}

// The answer has nowhere to wait: the client hears so at once, as for rows
// that cannot be read, and the line names the folder.
void tst_SOAPAnswers::aSpoolThatCannotBeMadeIsAFault()
{
    const QString folder = QDir::cleanPath(zimPath::getPath(zimPath::StorageTempDir));
    QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TestSoapServer server;
    LogCapture capture;
    const SoapClient::Answer answer = SoapClient::exchange(server.port(), kEveryDocument);
    QVERIFY(blocker.remove());
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QCOMPARE(answer.faultCode(), QStringLiteral("SOAP-ENV:Server"));
    QCOMPARE(capture.errorCount(QStringLiteral("SOAP: an answer cannot be spooled")), 1);
}

// One place: a client that asks for the large answer and reads none of it
// holds it while the answer moves, then a quiet request from another
// address takes it, and the non-reader is closed. Before, the place stayed
// "being answered" for the whole wait (soap_wait_ms, 30 s) with the answer
// held whole in memory.
void tst_SOAPAnswers::aClientThatDoesNotReadLosesItsPlaceToAWholeRequest()
{
    TestSoapServer server;
    server.server.setMaxConnections(1);
    const QHostAddress quiet = unusedLoopbackPeer();
    const auto timedRequest = [&] { return timedBanner(server.port(), quiet); };
    const qint64 alone = WaitMargin::alone(timedRequest);
    QTRY_COMPARE(server.server.connectionCount(), 0);

    NarrowClient nonReader(2, server.port());
    QVERIFY(nonReader.send(kEveryDocument));
    QTRY_VERIFY(nonReader.hasBytes());
    // An answer that stops is seen so within two seconds; the fault kept the
    // quiet request out for soap_wait_ms.
    const qint64 marginMs = 5000;
    QVERIFY_WAIT(alone, timedRequest(), marginMs);
    QTRY_VERIFY(nonReader.closedByServer());
}

// Answers waiting their turn to be made hold their places, and so few do
// that a quiet request finds one at once; those past them are told at once
// that the server is busy, and those that waited are made in turn. The SQL
// command thread is held, so the answer being made cannot end: before the
// turns, each of the eight places held an answer being made, and a GET of
// the banner from another address waited until one had been (the rows'
// wait, soap_wait_ms).
void tst_SOAPAnswers::aQuietRequestFindsAPlaceWhileAnswersWaitTheirTurn()
{
    TestSoapServer server;
    server.server.setMaxConnections(8);
    server.server.setAnswerTurns(1, 3);
    const QHostAddress quiet = unusedLoopbackPeer();
    const auto timedRequest = [&] { return timedBanner(server.port(), quiet); };
    const qint64 alone = WaitMargin::alone(timedRequest);
    QTRY_COMPARE(server.server.connectionCount(), 0);

    SqlQueueGate gate;
    std::vector<std::unique_ptr<NarrowClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<NarrowClient>(20 + i, server.port()));
        QVERIFY(clients.back()->send(kSomeDocumentsRequest));
    }
    const auto told = [&] {
        int count = 0;
        for (const auto& client : clients)
            count += client->hasBytes() ? 1 : 0;
        return count;
    };
    // One being made, three waiting, the others told at once.
    QTRY_COMPARE(told(), 4);
    const qint64 marginMs = 5000;
    QVERIFY_WAIT(alone, timedRequest(), marginMs);
    std::vector<NarrowClient*> waited;
    for (const auto& client : clients) {
        if (!client->hasBytes()) {
            waited.push_back(client.get());
            continue;
        }
        const SoapClient::Answer answer = readAnswer(*client, 64 * 1024, 5, 10000);
        QVERIFY(answer.complete);
        QCOMPARE(faultString(answer), kBusy);
    }
    gate.open();
    for (NarrowClient* client : waited) {
        const SoapClient::Answer answer = readAnswer(*client, 64 * 1024, 5, 10000);
        QVERIFY(answer.complete);
        QCOMPARE(numbersOf(answer).size(), kSomeDocuments);
    }
}

// One place: a client that takes its answer at a reader's pace keeps it to
// the answer's last byte, though the system holds the whole answer for it
// long after the last piece was handed over, while newcomers from other
// addresses wait for the place; they have it afterwards. Before, the place
// counted as answered once the last piece was with the system: a newcomer
// took it within two seconds, and the reset dropped what the system still
// held for the reader.
void tst_SOAPAnswers::aReaderAtItsPaceGetsItsWholeAnswerWhileNewcomersWait()
{
    TestSoapServer server;
    server.server.setMaxConnections(1);
    NarrowClient reader(4, server.port());
    QVERIFY(reader.send(kSomeDocumentsRequest));
    QTRY_VERIFY(reader.hasBytes());
    std::vector<std::unique_ptr<NarrowClient>> newcomers;
    for (int i = 0; i < 2; ++i) {
        newcomers.push_back(std::make_unique<NarrowClient>(40 + i, server.port()));
        QVERIFY(newcomers.back()->send("GET / HTTP/1.1\r\n\r\n"));
    }
    // 8 KiB at most every 100 ms, as its small buffer lets it: 40 to 80 KiB
    // a second, above the floor, 180 KB in three seconds or so.
    const SoapClient::Answer answer = readAnswer(reader, 8192, 100, 30000);
    QVERIFY(answer.complete);
    QCOMPARE(numbersOf(answer).size(), kSomeDocuments);
    for (const auto& newcomer : newcomers) {
        QVERIFY(newcomer->readUntilClosed(10000));
        QVERIFY(newcomer->received().endsWith("ZIM_STORAGE_SERVER"));
    }
}

// The spools of all answers share one budget: an answer that finds it held
// by another, whose client reads at the floor or faster, waits for room, and
// past its wait is told the server is busy; once the holder's client has
// taken its answer the room is back. An answer larger than the whole budget
// is refused at once. Each line tells the administrator which setting to
// raise, the client's fault its usual text.
void tst_SOAPAnswers::answersPastTheSpoolBudgetWaitForRoomThenAreBusy()
{
    writeServerSetting(QStringLiteral("soap_wait_ms"), 1500);
    const auto defaultWait = qScopeGuard([] { writeServerSetting(QStringLiteral("soap_wait_ms"), QVariant()); });
    const qint64 limit = 8 * 1024 * 1024;
    auto budget = std::make_shared<SpoolBudget>(limit);
    TestSoapServer server;
    server.server.setSpoolBudget(budget);
    // The holder's trickle below is five times this floor.
    ReaderPace::Bounds pace;
    pace.floorBytesPerSecond = 4 * 1024;
    server.server.setReaderPace(pace);

    NarrowClient holder(5, server.port());
    QVERIFY(holder.send(kEveryDocument));
    QTRY_VERIFY(holder.hasBytes());
    QVERIFY(budget->used() > limit / 2);
    // The holder takes a little meanwhile, so its own wait goes on.
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, [&holder] { holder.readSome(4096); });
    trickle.start(200);
    SoapClient::Answer waited;
    {
        LogCapture capture;
        // From an address of its own: its line is paced behind no other.
        SoapClient waiter;
        QVERIFY(connectFrom(waiter.socket(), unusedLoopbackPeer(), server.port())
                && waiter.sendRaw(kEveryDocument));
        waited = waiter.answer();
        QCOMPARE(capture.errorCount(QStringLiteral("no room to spool its answer in time: other answers hold")), 1);
        QCOMPARE(capture.errorCount(QStringLiteral("MiB of soap_spool_budget_mib (8 MiB), given back as their clients "
                                                   "read them")),
                 1);
        // The budget is what is short here, not the disk.
        QCOMPARE(capture.errorCount(QStringLiteral("; raise soap_spool_budget_mib for more answers at once")), 1);
    }
    QCOMPARE(waited.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QCOMPARE(faultString(waited), kBusy);
    QVERIFY(budget->used() <= limit);
    trickle.stop();

    // Its wait over, the connection closes once the answer is taken.
    QVERIFY(holder.readUntilClosed(20000));
    QVERIFY(SoapClient::of(holder.received()).complete);
    QTRY_COMPARE(budget->used(), qint64(0));
    const SoapClient::Answer after = SoapClient::exchange(server.port(), kEveryDocument);
    QVERIFY(after.complete);
    QCOMPARE(numbersOf(after).size(), kDocuments);

    auto small = std::make_shared<SpoolBudget>(1024 * 1024);
    TestSoapServer tooSmall;
    tooSmall.server.setSpoolBudget(small);
    QElapsedTimer asked;
    asked.start();
    LogCapture capture;
    SoapClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), tooSmall.port()) && client.sendRaw(kEveryDocument));
    const SoapClient::Answer refused = client.answer();
    QCOMPARE(refused.faultCode(), QStringLiteral("SOAP-ENV:Server"));
    QCOMPARE(faultString(refused), QStringLiteral("The answer is larger than the server keeps for answers; ask for "
                                                  "fewer documents at once."));
    QVERIFY(asked.elapsed() < 1500);
    QCOMPARE(capture.errorCount(QStringLiteral("larger than soap_spool_budget_mib (1 MiB); raise "
                                               "soap_spool_budget_mib to answer it")),
             1);
}

// The budget is empty and the disk keeps no room beyond the uploads'
// reserve: the busy line says to free the disk or lower the reserve, not to
// raise a budget nobody holds.
void tst_SOAPAnswers::anAnswerShortOfDiskSaysSo()
{
    writeServerSetting(QStringLiteral("soap_wait_ms"), 500);
    const auto defaultWait = qScopeGuard([] { writeServerSetting(QStringLiteral("soap_wait_ms"), QVariant()); });
    TestSoapServer server;
    server.server.setSpoolBudget(std::make_shared<SpoolBudget>(64 * 1024 * 1024, [] { return qint64(0); }));
    LogCapture capture;
    SoapClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), server.port()) && client.sendRaw(kEveryDocument));
    QCOMPARE(faultString(client.answer()), kBusy);
    QCOMPARE(capture.errorCount(QStringLiteral("other answers hold 0 MiB of soap_spool_budget_mib (64 MiB)")), 1);
    QCOMPARE(capture.errorCount(QStringLiteral("free space on the data disk, or lower upload_free_space_reserve_mb, "
                                               "for more answers at once")),
             1);
}

// Three clients from three addresses ask for the large answer and read none
// of it, holding the budget whole; a quiet client from another address
// asks for it too. Once past their grace, below the floor, one of them
// gives its spool back, its connection cut, and the quiet one is answered
// in about the time it takes alone. Before, it waited its whole wait and
// was told the server was busy.
void tst_SOAPAnswers::aReaderBelowTheFloorGivesItsSpoolToAnAnswerThatWaits()
{
    writeServerSetting(QStringLiteral("soap_wait_ms"), 10000);
    const auto defaultWait = qScopeGuard([] { writeServerSetting(QStringLiteral("soap_wait_ms"), QVariant()); });
    const int holders = 3;
    auto budget = std::make_shared<SpoolBudget>(18 * 1024 * 1024);
    TestSoapServer server;
    server.server.setSpoolBudget(budget);
    ReaderPace::Bounds pace;
    pace.graceMs = 500;
    pace.windowMs = 500;
    server.server.setReaderPace(pace);
    const auto timedAnswer = [&] {
        return WaitMargin::timed([&] {
            const SoapClient::Answer answer = SoapClient::exchange(server.port(), kEveryDocument);
            return answer.complete && numbersOf(answer).size() == kDocuments;
        });
    };
    const qint64 alone = WaitMargin::alone(timedAnswer);

    std::vector<std::unique_ptr<NarrowClient>> slow;
    for (int i = 0; i < holders; ++i) {
        slow.push_back(std::make_unique<NarrowClient>(60 + i, server.port()));
        QVERIFY(slow.back()->send(kEveryDocument));
    }
    for (const auto& client : slow)
        QTRY_VERIFY(client->hasBytes());
    QVERIFY(budget->used() > budget->limit() - 6 * 1024 * 1024);
    qint64 beside = -1;
    int cutLines = 0;
    {
        LogCapture capture;
        beside = timedAnswer();
        cutLines = capture.errorCount(
            QStringLiteral("SOAP answer cut short: its client read slower than the reader's floor"));
    }
    // Reset before its room was given back; the others are still sent.
    int cut = 0;
    for (const auto& client : slow)
        cut += client->closedByServer() ? 1 : 0;
    QCOMPARE(cutLines, cut);
    QVERIFY(cut >= 1);
    const qint64 marginMs = 3000;
    QVERIFY_WAIT(alone, beside, marginMs);
}

void tst_SOAPAnswers::aSmallAnswerNeedsNoSpool_data()
{
    QTest::addColumn<qint64>("budgetBytes");
    QTest::addColumn<qint64>("volumeRoom");
    QTest::newRow("no spool budget") << qint64(0) << qint64(1024 * 1024 * 1024);
    QTest::newRow("no room on the data disk") << qint64(8 * 1024 * 1024) << qint64(-1);
}

// An answer that a socket holds whole is made in memory: answered whole
// wherever its spool would find no room. Before, it was refused as larger
// than the budget, or told the server was busy past its wait.
void tst_SOAPAnswers::aSmallAnswerNeedsNoSpool()
{
    QFETCH(qint64, budgetBytes);
    QFETCH(qint64, volumeRoom);
    writeServerSetting(QStringLiteral("soap_wait_ms"), 1500);
    const auto defaultWait = qScopeGuard([] { writeServerSetting(QStringLiteral("soap_wait_ms"), QVariant()); });
    TestSoapServer server;
    server.server.setSpoolBudget(std::make_shared<SpoolBudget>(budgetBytes, [volumeRoom] { return volumeRoom; }));
    const SoapClient::Answer answer = SoapClient::exchange(server.port(), kSomeDocumentsRequest);
    QVERIFY2(answer.complete, answer.body.left(400).constData());
    QCOMPARE(numbersOf(answer).size(), kSomeDocuments);
}

// A stop makes none of the answers it has not begun to send: those waiting
// their turn, and the one being made (its rows held up on the SQL command
// thread), are dropped and their connections closed. Before, the stop
// waited for each to be made, or for the rows' wait (soap_wait_ms).
void tst_SOAPAnswers::aStopDropsTheAnswersNotBegun()
{
    TestSoapServer server;
    server.server.setAnswerTurns(1, 8);
    SqlQueueGate gate;
    std::vector<std::unique_ptr<NarrowClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<NarrowClient>(50 + i, server.port()));
        QVERIFY(clients.back()->send(kSomeDocumentsRequest));
    }
    QTRY_COMPARE(server.server.answersInTurns(), 4);
    QSignalSpy answered(&server.server, &SOAPServer::requestsAnswered);
    server.server.close();
    server.server.finishRequests();
    QVERIFY(answered.wait(5000));
    for (const auto& client : clients) {
        QVERIFY(client->readUntilClosed(1000));
        QCOMPARE(client->received(), QByteArray());
    }
}

void tst_SOAPAnswers::waitingAnswersPastTheReplyBudgetCloseTheHolderOfTheMost_data()
{
    QTest::addColumn<bool>("soapHoldsMost");
    QTest::newRow("a SOAP client that does not read") << true;
    QTest::newRow("another channel's client") << false;
}

// The budget is shared with the other channels: one of their connections
// (a share of the budget from another address) and a SOAP client that does
// not read. Whichever holds the most when the other needs room is closed.
void tst_SOAPAnswers::waitingAnswersPastTheReplyBudgetCloseTheHolderOfTheMost()
{
    QFETCH(bool, soapHoldsMost);
    const qint64 limit = 256 * 1024;
    auto budget = std::make_shared<ReplyBudget>(limit);
    TestSoapServer server(16, 64 * 1024);
    server.server.setReplyBudget(budget);
    LogCapture capture;
    std::atomic_bool otherClosed{false};
    std::unique_ptr<ReplyBudget::Share> other =
        budget->share(unusedLoopbackPeer(), [&otherClosed] { otherClosed = true; });

    if (!soapHoldsMost)
        QVERIFY(other->take(limit - 8 * 1024));
    NarrowClient nonReader(3, server.port());
    QVERIFY(nonReader.send(kEveryDocument));
    QTRY_VERIFY(nonReader.hasBytes());
    if (soapHoldsMost) {
        // Its piece waits in the socket's buffer.
        QTRY_VERIFY(budget->used() > 0);
        QVERIFY(other->take(limit));
        QTRY_VERIFY(nonReader.closedByServer());
        QTRY_COMPARE(capture.errorCount(QStringLiteral("SOAP answers waiting over their budget, connection closed")),
                     1);
        QVERIFY(!otherClosed);
    } else {
        QTRY_VERIFY(otherClosed);
        QVERIFY(!nonReader.closedByServer());
        QCOMPARE(capture.errorCount(QStringLiteral("SOAP answers waiting over their budget")), 0);
    }
}

QTEST_GUILESS_MAIN(tst_SOAPAnswers)
#include "tst_soapanswers.moc"
