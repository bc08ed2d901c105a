// The SOAP endpoint in-process over a storage database made by our schema:
// the WSDL for both client ids, the banner, getDocuments with its filters,
// escaping and byte length, the faults, and the bounds on waits, bodies and
// connections.
#include "Cache/documentscache.h"
#include "SOAPServer/soapserver.h"
#include "SQL/sqlcommandthread.h"
#include "SOAPServer/serverthread.h"
#include "logcapture.h"
#include "logging.h"
#include "pacedoutput.h"
#include "peerconnections.h"
#include "serverports.h"
#include "serversettings.h"
#include "soapclient.h"
#include "sqlqueuegate.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "testfiles.h"
#include "waitmargin.h"

#include <QDate>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QByteArray kBannerHead = "HTTP/1.1 200 Ok\r\nContent-Type: text/html; charset=\"utf-8\"";
const QByteArray kWsdlHead = "HTTP/1.1 200 Ok\r\nContent-Type: text/xml; charset=\"utf-8\"";

QString day(int daysFromToday)
{
    return QDate::currentDate().addDays(daysFromToday).toString(QStringLiteral("yyyyMMdd"));
}

using Parameters = QMap<QString, QString>;

class TestSoapServer
{
public:
    TestSoapServer()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qWarning() << "test SOAP server cannot listen:" << server.errorString();
    }
    quint16 port() const { return server.serverPort(); }
    SOAPServer server;
};

// How much longer than alone a quiet host's request may take beside a flood:
// a client's patience. Kept out by the flood, it would be refused.
const qint64 kPatienceMs = 3000;

// The banner asked for from address from; its milliseconds, -1 when it did
// not come.
qint64 timedQuietRequest(quint16 port, const QHostAddress& from)
{
    return WaitMargin::timed([&] {
        SoapClient client;
        return connectFrom(client.socket(), from, port) && client.sendRaw("GET / HTTP/1.1\r\n\r\n")
               && client.untilClosed().body == "ZIM_STORAGE_SERVER";
    });
}

QStringList numbersOf(const SoapClient::Answer& answer)
{
    QStringList numbers;
    for (const auto& item : answer.items())
        numbers << item.value(QStringLiteral("doc_number"));
    numbers.sort();
    return numbers;
}

} // namespace

Q_DECLARE_METATYPE(Parameters)

class tst_SOAPServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wsdl_data();
    void wsdl();
    void banner_data();
    void banner();
    void filters_data();
    void filters();
    void itemFields();
    void escapedAndCountedInBytes();
    void noMatch();
    void datesAsText_data();
    void datesAsText();
    void operationWithoutPrefix();
    void unsafeXmlIsRefused_data();
    void unsafeXmlIsRefused();
    void linesOfOneAddressArePaced_data();
    void linesOfOneAddressArePaced();
    void failedReadIsAFault();
    void stalledQueueIsAFault();
    void idleConnectionsAreClosed_data();
    void idleConnectionsAreClosed();
    void requestOverTheBound_data();
    void requestOverTheBound();
    void requestAnsweredOnceWhole_data();
    void requestAnsweredOnceWhole();
    void requestsUnderWayShareABudget();
    void connectionsAreCapped();
    void aFloodOfOneConnectionPerAddressLeavesAQuietOneAnswered();
    void aFloodFromNewAddressesLeavesAQuietOneAnswered();
    void arrivalsPastTheWaitingAreLeftQueuedUntilRoom();
    void aTakenPlaceIsLetGoAtOnce();
    void stopEndsWaitingConnections();

private:
    StorageDbFile m_file;
    std::unique_ptr<TestSoapServer> m_server;
};

// Codes have the form subdivision-budget/number-year. Dates are relative to
// today where the default bound (one month back) matters, fixed elsewhere.
void tst_SOAPServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    struct Row
    {
        int id;
        const char* code;
        QString name;
        QString created;
        QString changed;
        const char* sum;
    };
    const QList<Row> rows{
        {201, "A-1/10-2024", QStringLiteral("Смета & <план> \"1\""), day(-2) + "101010", day(-1) + "101010", "1234.5000"},
        {202, "B-2/20-2023", QStringLiteral("two"), day(-60) + "101010", day(-2) + "101010", "0"},
        {203, "A-1/11-2024", QStringLiteral("three"), "20230105000000", "20230106235959", "7"},
        {204, "A-X-1/12-2024", QStringLiteral("four"), "20230105120000", "20230106120000", "-2.25"},
        {205, "nocode", QStringLiteral("five"), day(-1) + "101010", day(-1) + "101010", "1"},
        {206, "C-1/1-2023", QStringLiteral("six"), "20230107235959", "20230107235959", "1"},
    };
    for (const Row& row : rows)
        QVERIFY(addDocument(db, row.id, -1, Document, row.name,
                            {{"code", row.code}, {"date", row.created}, {"date_changed", row.changed}, {"sum", row.sum}}));
    QVERIFY(DocumentsCache::instance()->init(db.db()));
    m_server = std::make_unique<TestSoapServer>();
}

void tst_SOAPServer::cleanupTestCase()
{
    m_server.reset();
    SQLCommandThread::stopInstance();
    m_file.remove();
}

void tst_SOAPServer::wsdl_data()
{
    QTest::addColumn<int>("clientId");
    QTest::addColumn<bool>("tender");
    QTest::newRow("client 0") << 0 << false;
    QTest::newRow("client 1") << 1 << true;
}

// The WSDL lists getDocuments always and the tender parts for client 1,
// with CR LF line ends and the connection's own address; then the server
// closes.
void tst_SOAPServer::wsdl()
{
    QFETCH(int, clientId);
    QFETCH(bool, tender);
    writeServerSetting(QStringLiteral("client_id"), clientId);
    writeServerSetting(QStringLiteral("soap_port"), 21777);
    ServerSettings::loadCachedSettings();
    const SoapClient::Answer answer =
        SoapClient::exchange(m_server->port(), "GET /razorerozora.zuda HTTP/1.1\r\nHost: x\r\n\r\n", true);
    QVERIFY(answer.complete);
    QCOMPARE(answer.head, kWsdlHead);
    QVERIFY(answer.body.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<definitions"));
    QCOMPARE(answer.body.count('\n'), answer.body.count("\r\n"));

    QDomDocument document;
    QVERIFY(document.setContent(answer.body, true));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.attribute(QStringLiteral("targetNamespace")), QStringLiteral("razarazuroru"));
    QStringList types;
    const QDomNodeList complexTypes = root.elementsByTagNameNS(QStringLiteral("http://www.w3.org/2001/XMLSchema"),
                                                               QStringLiteral("complexType"));
    for (int i = 0; i < complexTypes.count(); ++i)
        types << complexTypes.at(i).toElement().attribute(QStringLiteral("name"));
    types.removeAll(QString());
    const QStringList expected = tender ? QStringList{"DocInfo", "ArrayOfLotDocInfo", "LotInfo", "ArrayOfDocInfo",
                                                      "ArrayOfLotInfo", "ArrayOfLot"}
                                        : QStringList{"DocInfo", "ArrayOfDocInfo"};
    QCOMPARE(types, expected);
    const QDomNodeList operations =
        root.elementsByTagNameNS(QStringLiteral("http://schemas.xmlsoap.org/wsdl/"), QStringLiteral("operation"));
    QCOMPARE(operations.count(), tender ? 4 : 2);
    const QDomElement address =
        root.elementsByTagNameNS(QStringLiteral("http://schemas.xmlsoap.org/wsdl/soap/"), QStringLiteral("address"))
            .at(0)
            .toElement();
    QCOMPARE(address.attribute(QStringLiteral("location")), QStringLiteral("http://127.0.0.1:21777/razarazuroru.cgi"));
    writeServerSetting(QStringLiteral("client_id"), 0);
}

void tst_SOAPServer::banner_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("another path") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("lines ended by LF alone") << QByteArray("GET / HTTP/1.1\nHost: x\n\n");
    QTest::newRow("GET inside a POST") << SoapClient::getDocuments({{"subdivision", "GETTY"}});
}

void tst_SOAPServer::banner()
{
    QFETCH(QByteArray, request);
    const SoapClient::Answer answer = SoapClient::exchange(m_server->port(), request, true);
    QVERIFY(answer.complete);
    QCOMPARE(answer.head, kBannerHead);
    QCOMPARE(answer.body, QByteArray("ZIM_STORAGE_SERVER"));
}

void tst_SOAPServer::filters_data()
{
    QTest::addColumn<Parameters>("parameters");
    QTest::addColumn<QStringList>("numbers");
    QTest::newRow("none: the last month") << Parameters() << QStringList{"A-1/10-2024"};
    QTest::newRow("created after a day began")
        << Parameters{{"doc_created_from", "20230105"}, {"doc_created_to", "20230105"}} << QStringList{"A-X-1/12-2024"};
    QTest::newRow("created before a day ended")
        << Parameters{{"doc_created_from", "20230107"}, {"doc_created_to", "20230107"}} << QStringList();
    QTest::newRow("created on the day before")
        << Parameters{{"doc_created_from", "20230106"}, {"doc_created_to", "20230108"}} << QStringList{"C-1/1-2023"};
    QTest::newRow("changed within a day")
        << Parameters{{"doc_changed_from", "20230106"}, {"doc_changed_to", "20230106"}} << QStringList{"A-X-1/12-2024"};
    QTest::newRow("only changed_to: no creation bound")
        << Parameters{{"doc_changed_to", day(1)}}
        << QStringList{"A-1/10-2024", "A-1/11-2024", "A-X-1/12-2024", "B-2/20-2023", "C-1/1-2023"};
    QTest::newRow("code parts") << Parameters{{"subdivision", "A"}, {"doc_budget", "1"}, {"year", "2024"},
                                              {"doc_created_from", "20000101"}}
                                << QStringList{"A-1/10-2024", "A-1/11-2024"};
    QTest::newRow("code parts ignore Latin case")
        << Parameters{{"subdivision", "b"}, {"doc_created_from", "20000101"}} << QStringList{"B-2/20-2023"};
    QTest::newRow("a value is no statement")
        << Parameters{{"subdivision", "A' OR '1'='1"}, {"doc_created_from", "20000101"}} << QStringList();
}

void tst_SOAPServer::filters()
{
    QFETCH(Parameters, parameters);
    QFETCH(QStringList, numbers);
    const SoapClient::Answer answer = SoapClient::exchange(m_server->port(), SoapClient::getDocuments(parameters));
    QVERIFY(answer.complete);
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(numbersOf(answer), numbers);
}

// The code split greedily, the sum from the documents cache, the days of
// the two dates.
void tst_SOAPServer::itemFields()
{
    const SoapClient::Answer answer = SoapClient::exchange(
        m_server->port(), SoapClient::getDocuments({{"subdivision", "A-X"}, {"doc_created_from", "20000101"}}));
    const QMap<QString, QString> expected{{"doc_number", "A-X-1/12-2024"}, {"doc_total", "-2.25"},
                                          {"doc_name", "four"},           {"doc_budget", "1"},
                                          {"subdivision", "A-X"},         {"year", "2024"},
                                          {"created", "20230105"},        {"changed", "20230106"}};
    const QList<QMap<QString, QString>> items{expected};
    QCOMPARE(answer.items(), items);
    QVERIFY(answer.body.contains("<result SOAP-ENC:arrayType=\"ns:DocInfo[1]\">"));
    QVERIFY(answer.body.contains("xmlns:ns=\"urn:kevrastorage\""));
}

void tst_SOAPServer::escapedAndCountedInBytes()
{
    const SoapClient::Answer answer =
        SoapClient::exchange(m_server->port(), SoapClient::getDocuments({{"doc_number", "10"}}));
    QVERIFY(answer.body.contains(
        QStringLiteral("<doc_name>Смета &amp; &lt;план&gt; &quot;1&quot;</doc_name>").toUtf8()));
    QCOMPARE(answer.contentLength(), qint64(answer.body.size()));
    QVERIFY(answer.body.size() > QString::fromUtf8(answer.body).size());
    QCOMPARE(answer.items().value(0).value(QStringLiteral("doc_total")), QStringLiteral("1234.5"));
    QVERIFY(answer.head.contains("\nUser-Agent: Kevra-Storage/4\nContent-Type: text/xml; charset=utf-8\n"));
}

void tst_SOAPServer::noMatch()
{
    const SoapClient::Answer answer =
        SoapClient::exchange(m_server->port(), SoapClient::getDocuments({{"year", "1999"}}));
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(answer.body.contains("<result SOAP-ENC:arrayType=\"ns:DocInfo[0]\"></result>"));
    QCOMPARE(answer.items().size(), 0);
}

// A day not written yyyyMMdd is no fault: it takes part in the text
// comparison with the stored "yyyyMMddhhmmss" as it is, and stays a bound
// value whatever it holds.
void tst_SOAPServer::datesAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("numbers");
    const QStringList coded{"A-1/10-2024", "A-1/11-2024", "A-X-1/12-2024", "B-2/20-2023", "C-1/1-2023"};
    // "-" sorts before every digit, so "2023-01-05000000" is below any
    // stored date of 2023 and later.
    QTest::newRow("with dashes") << "doc_created_from" << "2023-01-05" << coded;
    QTest::newRow("the year alone") << "doc_created_from" << "2024" << QStringList{"A-1/10-2024", "B-2/20-2023"};
    QTest::newRow("the year alone, upper bound") << "doc_changed_to" << "2024"
                                                 << QStringList{"A-1/11-2024", "A-X-1/12-2024", "C-1/1-2023"};
    QTest::newRow("seven digits") << "doc_changed_to" << "2023010" << QStringList();
    QTest::newRow("dashed upper bound") << "doc_changed_to" << "2023-01-07" << QStringList();
    QTest::newRow("letters") << "doc_changed_from" << "abcdefgh" << QStringList();
    QTest::newRow("a statement") << "doc_changed_to" << "1 OR 1=1" << QStringList();
    QTest::newRow("a quote") << "doc_created_from" << "2019' OR '1'='1" << coded;
    QTest::newRow("empty") << "doc_created_from" << "" << QStringList{"A-1/10-2024"};
}

void tst_SOAPServer::datesAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QStringList, numbers);
    const SoapClient::Answer answer = SoapClient::exchange(m_server->port(), SoapClient::getDocuments({{name, value}}));
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(numbersOf(answer), numbers);
}

// Without a prefix the operation is not found: an empty page, as for
// anything else the server does not know.
void tst_SOAPServer::operationWithoutPrefix()
{
    LogCapture capture;
    const SoapClient::Answer answer =
        SoapClient::exchange(m_server->port(), SoapClient::getDocuments({}, QString()), true);
    QCOMPARE(answer.head, kBannerHead);
    QCOMPARE(answer.body, QByteArray());
    QCOMPARE(capture.errorCount(QStringLiteral("error command: ")), 1);
}

void tst_SOAPServer::unsafeXmlIsRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    QTest::newRow("entity declaration")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaa\">]>"
                      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body><ns:getDocuments>"
                      "<year>&a;</year></ns:getDocuments></SOAP-ENV:Body></SOAP-ENV:Envelope>")
        << "document type with declarations";
    // Read, it would have held the connection's thread for minutes; past
    // the bound of attributes and within that of a request.
    QByteArray attributes;
    for (int i = 0; i < 300; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    QTest::newRow("an element with too many attributes")
        << "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body><ns:getDocuments" + attributes
               + "/></SOAP-ENV:Body></SOAP-ENV:Envelope>"
        << "element with more than";
    // Past its flaw the stream reader sees nothing; the DOM reader went on,
    // one stack frame a level.
    QTest::newRow("deep nesting behind a flaw")
        << "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body>&#1;" + QByteArray(10000 * 4, 'x').replace("xxxx", "<ab>")
        << "not well-formed XML";
}

void tst_SOAPServer::unsafeXmlIsRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    LogCapture capture;
    SoapClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_server->port()));
    QVERIFY(client.sendRaw(SoapClient::post(body)));
    const SoapClient::Answer answer = client.answer();
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QCOMPARE(answer.faultCode(), QStringLiteral("SOAP-ENV:Client"));
    QCOMPARE(capture.errorCount(logged), 1);
}

void tst_SOAPServer::linesOfOneAddressArePaced_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closed");
    QTest::newRow("GET /") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true;
    QTest::newRow("getDocuments of nothing") << SoapClient::getDocuments({{"year", "1900"}}) << false;
    QTest::newRow("a malformed envelope") << SoapClient::post("<SOAP-ENV:Envelope><SOAP-ENV:Body>") << false;
}

// No SOAP peer has a session: the debug lines of a burst of its requests
// come to the log once a second for each site, the next one saying how many
// were left out.
void tst_SOAPServer::linesOfOneAddressArePaced()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closed);
    const QHostAddress peer = unusedLoopbackPeer();
    const QString incoming = QStringLiteral("SOAP incoming connection");
    const int burst = 20;
    std::atomic<qint64> now{0};
    PacedOutput::setClock([&now] { return now.load(); });
    {
        LogCapture capture(Utils::messageHandler);
        for (int i = 0; i <= burst; ++i) {
            if (i == burst)
                now = 1500;
            SoapClient client;
            QVERIFY(connectFrom(client.socket(), peer, m_server->port()));
            QVERIFY(client.sendRaw(request));
            QVERIFY(closed ? client.untilClosed().complete : client.answer().complete);
            // Each line is in before the clock moves.
            QTRY_COMPARE(capture.count(incoming), i + 1);
        }
    }
    PacedOutput::setClock(nullptr);
    QStringList written;
    for (const QByteArray& line : readFile(Utils::getLogFilePath()).split('\n')) {
        if (line.contains(incoming.toUtf8()) && line.contains('"' + peer.toString().toUtf8() + '"'))
            written << QString::fromUtf8(line);
    }
    QCOMPARE(written.size(), 2);
    QVERIFY2(written.last().endsWith(QStringLiteral("(%1 more such lines left out)").arg(burst - 1)),
             qPrintable(written.last()));
}

void tst_SOAPServer::failedReadIsAFault()
{
    QVERIFY(m_file.db().exec(QStringLiteral("ALTER TABLE documents RENAME TO documents_away")));
    const SoapClient::Answer answer = SoapClient::exchange(m_server->port(), SoapClient::getDocuments({}));
    QVERIFY(m_file.db().exec(QStringLiteral("ALTER TABLE documents_away RENAME TO documents")));
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QCOMPARE(answer.faultCode(), QStringLiteral("SOAP-ENV:Server"));
}

// A queue that does not move costs the client its answer after one wait,
// never the thread.
void tst_SOAPServer::stalledQueueIsAFault()
{
    writeServerSetting(QStringLiteral("soap_wait_ms"), 300);
    TestSoapServer server;
    writeServerSetting(QStringLiteral("soap_wait_ms"), 0);
    QSemaphore open;
    SQLCommandThread::addCommand(new SqlQueueTest::Gate(&open));
    const SoapClient::Answer answer = SoapClient::exchange(server.port(), SoapClient::getDocuments({}));
    open.release();
    drainSqlQueue();
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QCOMPARE(answer.faultCode(), QStringLiteral("SOAP-ENV:Server"));
}

void tst_SOAPServer::idleConnectionsAreClosed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a body shorter than announced") << SoapClient::post("<a/>").replace("Length: 4", "Length: 9");
}

// No answer: the connection closes after the waits, shortened here.
void tst_SOAPServer::idleConnectionsAreClosed()
{
    QFETCH(QByteArray, sent);
    writeServerSetting(QStringLiteral("soap_wait_ms"), 200);
    TestSoapServer server;
    writeServerSetting(QStringLiteral("soap_wait_ms"), 0);
    SoapClient client;
    QVERIFY(client.connectTo(server.port()));
    if (!sent.isEmpty())
        QVERIFY(client.sendRaw(sent));
    QElapsedTimer clock;
    clock.start();
    const SoapClient::Answer answer = client.untilClosed(5000);
    QVERIFY(answer.complete);
    QCOMPARE(answer.head, QByteArray());
    QVERIFY(clock.elapsed() < 3000);
    QTRY_COMPARE(server.server.connectionCount(), 0);
}

void tst_SOAPServer::requestOverTheBound_data()
{
    const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: ";
    const qint64 bound = ServerThread::kMaxRequestBytes;
    QTest::addColumn<QByteArray>("sent");
    // Sent once the server has read what came first.
    QTest::addColumn<QByteArray>("later");
    QTest::newRow("body announced larger") << head + QByteArray::number(bound + 1) + "\r\n\r\n<a" << QByteArray();
    QTest::newRow("body announced larger, lines ended by LF alone")
        << "POST / HTTP/1.1\nContent-Length: " + QByteArray::number(bound + 1) + "\n\n<a" << QByteArray();
    QTest::newRow("header and body together larger")
        << head + QByteArray::number(bound - 10) + "\r\n\r\n<a" << QByteArray();
    QTest::newRow("no length, one byte too many")
        << QByteArray("POST / HTTP/1.1\r\n").leftJustified(bound + 1, 'x') << QByteArray();
    QTest::newRow("the length in the header's second part")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\n") << "Content-Length: " + QByteArray::number(bound + 1)
        + "\r\n\r\n<a";
}

// Refused at once with a fault, however slowly the rest would come, and
// closed.
void tst_SOAPServer::requestOverTheBound()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, later);
    LogCapture capture;
    SoapClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_server->port()));
    QVERIFY(client.sendRaw(sent));
    if (!later.isEmpty()) {
        QTest::qWait(200);
        QVERIFY(client.sendRaw(later));
    }
    const SoapClient::Answer answer = client.untilClosed();
    QVERIFY(answer.complete);
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QVERIFY(answer.body.contains("A request may be at most 65536 bytes."));
    QTRY_COMPARE(capture.errorCount(QStringLiteral("SOAP request too large, refused")), 1);
}

void tst_SOAPServer::requestAnsweredOnceWhole_data()
{
    QTest::addColumn<QByteArray>("request");
    // Where it is cut; the rest is sent once the server has read the first
    // part.
    QTest::addColumn<int>("cut");
    const QByteArray lf = SoapClient::getDocuments({}).replace("\r\n", "\n");
    QTest::newRow("lines ended by LF alone, the body's end later") << lf << lf.size() - 10;
    const QByteArray crlf = SoapClient::getDocuments({});
    QTest::newRow("the length's digits later") << crlf << crlf.indexOf("Content-Length: ") + 16;
}

// Neither its first part nor an empty body is taken for the request: it is
// answered once its announced body has come whole.
void tst_SOAPServer::requestAnsweredOnceWhole()
{
    QFETCH(QByteArray, request);
    QFETCH(int, cut);
    SoapClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(request.left(cut)));
    QTest::qWait(200);
    QVERIFY(client.sendRaw(request.mid(cut)));
    const SoapClient::Answer answer = client.answer();
    QVERIFY(answer.complete);
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 200 OK"));
}

// Requests most of whose bytes are sent, from three addresses, that
// together would pass the smallest budget of requests under way: the
// largest of the address holding the most are dropped with a log line, the
// others, once whole, are answered, and a newcomer's request still finds
// room.
void tst_SOAPServer::requestsUnderWayShareABudget()
{
    writeServerSetting(QStringLiteral("soap_request_budget_mib"), 1);
    TestSoapServer server;
    writeServerSetting(QStringLiteral("soap_request_budget_mib"), 0);
    LogCapture capture;
    const QByteArray body(60 * 1024, 'a');
    const QByteArray request = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const int most = 58 * 1024;

    std::vector<std::unique_ptr<SoapClient>> clients;
    for (int peer = 1; peer <= 3; ++peer) {
        for (int i = 0; i < 7; ++i) {
            clients.push_back(std::make_unique<SoapClient>());
            QVERIFY(connectFrom(clients.back()->socket(), loopbackPeer(peer), server.port()));
            QVERIFY(clients.back()->sendRaw(request.left(most)));
        }
    }
    QTRY_VERIFY(capture.errorCount(QStringLiteral("SOAP requests under way over their budget")) >= 1);
    QVERIFY(SoapClient::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", true).body == "ZIM_STORAGE_SERVER");
    int answered = 0;
    for (const auto& client : clients) {
        // A dropped one is closed.
        if (client->sendRaw(request.mid(most)))
            answered += client->answer().complete ? 1 : 0;
    }
    qInfo("%d of %zu answered", answered, clients.size());
    QVERIFY(answered > 0 && answered < int(clients.size()));
}

// One place: a newcomer waits while the one there is young, then takes its
// place, as it sends nothing; the newcomer is answered.
void tst_SOAPServer::connectionsAreCapped()
{
    const int kGraceMs = 300;
    TestSoapServer server;
    server.server.setMaxConnections(1);
    server.server.setGraceMs(kGraceMs);
    SoapClient first;
    QVERIFY(first.connectTo(server.port()));
    QTRY_COMPARE(server.server.connectionCount(), 1);
    QElapsedTimer waited;
    waited.start();
    SoapClient second;
    QVERIFY(second.connectTo(server.port()));
    QVERIFY(second.sendRaw("GET / HTTP/1.1\r\n\r\n"));
    QCOMPARE(second.untilClosed().body, QByteArray("ZIM_STORAGE_SERVER"));
    QVERIFY(waited.elapsed() >= kGraceMs / 2);
    QVERIFY(first.untilClosed().complete);
}

// More addresses than the places hold, one silent connection each,
// reopened as soon as it is closed or refused: each ties with a quiet
// address, whose requests, sent with their connections, are answered within
// a client's patience time after time, taking the flood's places.
void tst_SOAPServer::aFloodOfOneConnectionPerAddressLeavesAQuietOneAnswered()
{
    const int kGraceMs = 300;
    TestSoapServer server;
    server.server.setMaxConnections(4);
    server.server.setGraceMs(kGraceMs);
    const QHostAddress quiet = unusedLoopbackPeer();
    const auto timedRequest = [&] { return timedQuietRequest(server.port(), quiet); };
    const qint64 alone = WaitMargin::alone(timedRequest);
    std::vector<std::unique_ptr<RefillingConnections>> flood;
    for (int peer = 30; peer < 54; ++peer) {
        flood.push_back(std::make_unique<RefillingConnections>(loopbackPeer(peer), server.port(), 100000));
        flood.back()->open(1);
    }
    QTest::qWait(2 * kGraceMs);

    for (int request = 0; request < 5; ++request)
        QVERIFY_WAIT(alone, timedRequest(), kPatienceMs);
    // The quiet requests wait on their own sockets, so the flood learns of
    // the places taken from it only once this thread's events run again.
    QTRY_VERIFY_WITH_TIMEOUT(reopenedOf(flood) > 0, kPatienceMs);
    qInfo("the flood reopened %d connections meanwhile", reopenedOf(flood));
}

// Silent connections, each from an address never used before, reopened at
// once when refused or taken, many more than the places and the list of the
// waiting hold: nothing about an address tells them from a quiet host, but
// its request comes with its connection. It is answered at the first try
// within a client's patience, time after time. Before, the flood's next
// connection had it refused.
void tst_SOAPServer::aFloodFromNewAddressesLeavesAQuietOneAnswered()
{
    const int kPlaces = 4;
    TestSoapServer server;
    server.server.setMaxConnections(kPlaces);
    server.server.setMaxWaiting(4 * kPlaces);
    const QHostAddress quiet = unusedLoopbackPeer();
    const auto timedRequest = [&] { return timedQuietRequest(server.port(), quiet); };
    const qint64 alone = WaitMargin::alone(timedRequest);

    const FreshFlood flood =
        timedUnderFreshFlood(server.port(), 6 * kPlaces, Admission::kGraceMs + 500,
                             QStringLiteral("SOAP server refuses a connection: too many waiting"), timedRequest);
    qInfo() << "a request was answered after" << alone << "ms alone, under the flood (ms):" << flood.timings
            << "; the flood reopened" << flood.reopened << "connections";
    QVERIFY(flood.refused > 0);
    for (qint64 ms : flood.timings)
        QVERIFY_WAIT(alone, ms, kPatienceMs);
}

// One place, held by a request under way, and one whole request waiting:
// what comes next, whole too, is left in the system's queue, unrefused,
// and answered in its turn once the place frees. Before, it was taken and
// one of the two waiting was refused at once as too many waiting.
void tst_SOAPServer::arrivalsPastTheWaitingAreLeftQueuedUntilRoom()
{
    TestSoapServer server;
    server.server.setMaxConnections(1);
    server.server.setMaxWaiting(1);
    LogCapture capture;
    SqlQueueGate gate;
    SoapClient underWay;
    QVERIFY(connectFrom(underWay.socket(), loopbackPeer(1), server.port()));
    QVERIFY(underWay.sendRaw(SoapClient::getDocuments({})));
    QTRY_COMPARE(server.server.connectionCount(), 1);
    std::vector<std::unique_ptr<SoapClient>> later;
    for (int peer = 2; peer <= 4; ++peer) {
        later.push_back(std::make_unique<SoapClient>());
        QVERIFY(connectFrom(later.back()->socket(), loopbackPeer(peer), server.port()));
        QVERIFY(later.back()->sendRaw("GET / HTTP/1.1\r\n\r\n"));
    }
    QTest::qWait(500);
    QCOMPARE(capture.errorCount(QStringLiteral("SOAP server refuses a connection")), 0);
    for (const auto& client : later)
        QCOMPARE(client->socket().state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.server.connectionCount(), 1);

    gate.open();
    QVERIFY(underWay.untilClosed().complete);
    for (const auto& client : later)
        QCOMPARE(client->untilClosed().body, QByteArray("ZIM_STORAGE_SERVER"));
    QCOMPARE(capture.errorCount(QStringLiteral("SOAP server refuses a connection")), 0);
}

// One place, its request answered, its client still connected: a whole
// newcomer takes it, and the connection is let go at once, not at the next
// step of its wait, here longer than the test waits. Its descriptors are
// what a newcomer waits for under a low open-files limit.
void tst_SOAPServer::aTakenPlaceIsLetGoAtOnce()
{
    TestSoapServer server;
    server.server.setMaxConnections(1);
    server.server.setMaxWaiting(1);
    server.server.setWaitStepMs(20000);
    SoapClient answered;
    QVERIFY(connectFrom(answered.socket(), loopbackPeer(1), server.port()));
    QVERIFY(answered.sendRaw(SoapClient::getDocuments({})));
    QVERIFY(answered.answer().complete);

    SoapClient newcomer;
    QVERIFY(connectFrom(newcomer.socket(), loopbackPeer(2), server.port()));
    QVERIFY(newcomer.sendRaw("GET / HTTP/1.1\r\n\r\n"));
    QVERIFY(answered.untilClosed(5000).complete);
    QCOMPARE(newcomer.untilClosed(5000).body, QByteArray("ZIM_STORAGE_SERVER"));
}

void tst_SOAPServer::stopEndsWaitingConnections()
{
    TestSoapServer server;
    SoapClient client;
    QVERIFY(client.connectTo(server.port()));
    QTRY_COMPARE(server.server.connectionCount(), 1);
    QElapsedTimer clock;
    clock.start();
    server.server.close();
    server.server.closeConnections();
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(server.server.connectionCount(), 0);
    QVERIFY(client.untilClosed().complete);
}

QTEST_GUILESS_MAIN(tst_SOAPServer)
#include "tst_soapserver.moc"
