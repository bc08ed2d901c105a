// SOAP answers larger than the network takes at once: read in pages and
// sent in pieces, a reader gets the same bytes as from one piece; a client
// that does not read loses its place to a whole request; many answers being
// made leave a quiet request a place; and what waits for SOAP clients is
// charged to the reply budget the other channels share.
#include "Cache/documentscache.h"
#include "SOAPServer/soapserver.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/replybudget.h"
#include "logcapture.h"
#include "narrowclient.h"
#include "peerconnections.h"
#include "soapclient.h"
#include "storagedbfile.h"
#include "waitmargin.h"
#include "zimpath.h"

#include <QDir>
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
    void aQuietRequestFindsAPlaceWhileManyAnswersAreMade();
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

// Answers that take long to make hold their places while their pages are
// read, all through the one SQL command thread: with a row a page, each of
// these is a thousand reads. Before, the channel had 32 places, and a GET of
// the banner from another address waited until the first of 48 such answers
// was made, seconds later.
void tst_SOAPAnswers::aQuietRequestFindsAPlaceWhileManyAnswersAreMade()
{
    TestSoapServer server(1);
    const QHostAddress quiet = unusedLoopbackPeer();
    const auto timedRequest = [&] { return timedBanner(server.port(), quiet); };
    const qint64 alone = WaitMargin::alone(timedRequest);
    QTRY_COMPARE(server.server.connectionCount(), 0);

    const int makers = 48;
    std::vector<std::unique_ptr<NarrowClient>> clients;
    for (int i = 0; i < makers; ++i) {
        clients.push_back(std::make_unique<NarrowClient>(10 + i, server.port()));
        QVERIFY(clients.back()->send(kEveryDocument));
    }
    QTRY_VERIFY(server.server.connectionCount() >= 32);
    const qint64 marginMs = 2000;
    QVERIFY_WAIT(alone, timedRequest(), marginMs);
    // Still being made: the request did not come after them.
    int answered = 0;
    for (const auto& client : clients)
        answered += client->hasBytes() ? 1 : 0;
    QCOMPARE(answered, 0);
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
