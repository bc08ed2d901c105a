#include "serverthread.h"

#include "CmdParser/cmdparser.h"
#include "SOAPServer/SOAP/SOAPLotInfo/soaplotinfo.h"
#include "SOAPServer/answerspool.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/framebudget.h"
#include "Transfer/peerlimits.h"
#include "Transfer/socketwrite.h"
#include "logging.h"
#include "pacedoutput.h"
#include "requestlog.h"
#include "serversettings.h"

#include <QDomDocument>
#include <QHostAddress>
#include <QXmlStreamWriter>

#include <optional>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

const char* const kWsdlPath = "GET /razorerozora.zuda";
const char* const kBanner = "ZIM_STORAGE_SERVER";
const char* const kWsdlHeader = "HTTP/1.1 200 Ok\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n\r\n";
const char* const kBannerHeader = "HTTP/1.1 200 Ok\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n";
const char* const kContentLength = "Content-Length: ";
// A peer's error lines, of whichever kind, are one kind of entry: one a
// second per address, whatever the peer sends, as each also goes to the
// access journal.
const QLatin1String kErrorLines("SOAP error line");

const char* const kTargetNamespace = "razarazuroru";
const char* const kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
const char* const kInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kSchemaNs = "http://www.w3.org/2001/XMLSchema";
const char* const kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";

// For the lines an administrator reads.
qint64 mebibytes(qint64 bytes)
{
    return bytes / (1024 * 1024);
}

// Where the body begins: past the header's first empty line. Its lines may
// end with CR LF or with LF alone, as the server's own answers end theirs;
// -1 while the header has not ended.
int bodyStart(const QByteArray& request)
{
    const int bare = request.indexOf("\n\n");
    const int withCr = request.indexOf("\n\r\n");
    if (bare < 0 && withCr < 0)
        return -1;
    if (withCr < 0 || (bare >= 0 && bare < withCr))
        return bare + 2;
    return withCr + 3;
}

// An element of the schema: name, type, minOccurs, maxOccurs, nillable
// (empty: not written).
struct SchemaElement
{
    const char* name;
    const char* type;
    const char* minOccurs;
    const char* maxOccurs;
    const char* nillable;
};

void writeElement(QXmlStreamWriter& xml, const SchemaElement& element)
{
    xml.writeEmptyElement(QStringLiteral("element"));
    xml.writeAttribute(QStringLiteral("name"), QLatin1String(element.name));
    xml.writeAttribute(QStringLiteral("type"), QLatin1String(element.type));
    xml.writeAttribute(QStringLiteral("minOccurs"), QLatin1String(element.minOccurs));
    xml.writeAttribute(QStringLiteral("maxOccurs"), QLatin1String(element.maxOccurs));
    if (*element.nillable)
        xml.writeAttribute(QStringLiteral("nillable"), QLatin1String(element.nillable));
}

void writeSequence(QXmlStreamWriter& xml, const QList<SchemaElement>& elements)
{
    xml.writeStartElement(QStringLiteral("sequence"));
    for (const SchemaElement& element : elements)
        writeElement(xml, element);
    xml.writeEndElement();
}

QList<SchemaElement> strings(const QList<const char*>& names)
{
    QList<SchemaElement> elements;
    for (const char* name : names)
        elements.append({name, "xsd:string", "1", "1", ""});
    return elements;
}

void writeComplexType(QXmlStreamWriter& xml, const char* name, const QList<SchemaElement>& elements)
{
    xml.writeStartElement(QStringLiteral("complexType"));
    xml.writeAttribute(QStringLiteral("name"), QLatin1String(name));
    writeSequence(xml, elements);
    xml.writeEndElement();
}

// A SOAP-encoded array of the element.
void writeArrayType(QXmlStreamWriter& xml, const char* name, const SchemaElement& element, const char* arrayType)
{
    xml.writeStartElement(QStringLiteral("complexType"));
    xml.writeAttribute(QStringLiteral("name"), QLatin1String(name));
    xml.writeStartElement(QStringLiteral("complexContent"));
    xml.writeStartElement(QStringLiteral("restriction"));
    xml.writeAttribute(QStringLiteral("base"), QStringLiteral("SOAP-ENC:Array"));
    writeSequence(xml, {element});
    xml.writeEmptyElement(QStringLiteral("attribute"));
    xml.writeAttribute(QStringLiteral("ref"), QStringLiteral("SOAP-ENC:arrayType"));
    xml.writeAttribute(QStringLiteral("WSDL:arrayType"), QLatin1String(arrayType));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
}

void writeTopElement(QXmlStreamWriter& xml, const char* name, const QList<SchemaElement>& elements)
{
    xml.writeStartElement(QStringLiteral("element"));
    xml.writeAttribute(QStringLiteral("name"), QLatin1String(name));
    xml.writeStartElement(QStringLiteral("complexType"));
    writeSequence(xml, elements);
    xml.writeEndElement();
    xml.writeEndElement();
}

void writeSchema(QXmlStreamWriter& xml, bool tender)
{
    xml.writeStartElement(QStringLiteral("types"));
    xml.writeStartElement(QStringLiteral("schema"));
    xml.writeAttribute(QStringLiteral("targetNamespace"), QLatin1String(kTargetNamespace));
    xml.writeAttribute(QStringLiteral("xmlns"), QLatin1String(kSchemaNs));
    xml.writeEmptyElement(QStringLiteral("import"));
    xml.writeAttribute(QStringLiteral("namespace"), QLatin1String(kEncodingNs));

    writeComplexType(xml, "DocInfo",
                     strings({"doc_number", "doc_total", "doc_name", "doc_budget", "subdivision", "year", "created",
                              "changed"}));
    if (tender) {
        writeArrayType(xml, "ArrayOfLotDocInfo", {"DOC_NAME", "xsd:string", "1", "1", ""}, "xsd:string[]");
        writeComplexType(xml, "LotInfo",
                         strings({"ID", "EXIST", "PATH", "FOLDER_DOCS"})
                             << SchemaElement{"DOCS", "ns:ArrayOfLotDocInfo", "0", "unbounded", "true"});
    }
    writeArrayType(xml, "ArrayOfDocInfo", {"item", "ns:DocInfo", "0", "unbounded", "false"}, "ns:DocInfo[]");
    if (tender) {
        writeArrayType(xml, "ArrayOfLotInfo", {"LOT", "ns:LotInfo", "0", "unbounded", "false"}, "ns:LotInfo[]");
        writeArrayType(xml, "ArrayOfLot", {"LOT", "xsd:string", "0", "unbounded", ""}, "xsd:string[]");
    }
    writeTopElement(xml, "getDocuments",
                    strings({"doc_budget", "subdivision", "year", "doc_number", "doc_created_from", "doc_created_to",
                             "doc_changed_from", "doc_changed_to"}));
    if (tender)
        writeTopElement(xml, "getLotInfo", {{"LOTS", "ns:ArrayOfLot", "0", "1", ""}});
    writeTopElement(xml, "getDocumentsResponse", {{"result", "ns:ArrayOfDocInfo", "0", "1", "true"}});
    if (tender)
        writeTopElement(xml, "getLotInfoResponse", {{"LOT_RES", "ns:ArrayOfLotInfo", "0", "1", "true"}});
    xml.writeEndElement();
    xml.writeEndElement();
}

// One operation of the service: its name and the documentation text.
struct Operation
{
    const char* name;
    const char* documentation;
};

QList<Operation> operationsOf(bool tender)
{
    QList<Operation> operations{{"getDocuments", "Service definition of function ns__getDocuments"}};
    if (tender)
        operations.append(Operation{"getLotInfo", "Service definition of function ns__getLot"});
    return operations;
}

void writeMessages(QXmlStreamWriter& xml, const QList<Operation>& operations)
{
    for (const Operation& operation : operations) {
        const QString name = QLatin1String(operation.name);
        for (const auto& [suffix, element] : {qMakePair(QStringLiteral("Request"), QString()),
                                              qMakePair(QStringLiteral("Response"), QStringLiteral("Response"))}) {
            xml.writeStartElement(QStringLiteral("message"));
            xml.writeAttribute(QStringLiteral("name"), name + suffix);
            xml.writeEmptyElement(QStringLiteral("part"));
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("parameters"));
            xml.writeAttribute(QStringLiteral("element"), QStringLiteral("ns:") + name + element);
            xml.writeEndElement();
        }
    }
}

void writePortType(QXmlStreamWriter& xml, const QList<Operation>& operations)
{
    xml.writeStartElement(QStringLiteral("portType"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("razarazuroruPortType"));
    for (const Operation& operation : operations) {
        const QString name = QLatin1String(operation.name);
        xml.writeStartElement(QStringLiteral("operation"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeTextElement(QStringLiteral("documentation"), QLatin1String(operation.documentation));
        for (const auto& [tag, suffix] : {qMakePair(QStringLiteral("input"), QStringLiteral("Request")),
                                          qMakePair(QStringLiteral("output"), QStringLiteral("Response"))}) {
            xml.writeEmptyElement(tag);
            xml.writeAttribute(QStringLiteral("message"), QStringLiteral("ns:") + name + suffix);
            xml.writeAttribute(QStringLiteral("name"), name + suffix);
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

void writeBinding(QXmlStreamWriter& xml, const QList<Operation>& operations)
{
    xml.writeStartElement(QStringLiteral("binding"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("razarazuroruBinding"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("ns:razarazuroruPortType"));
    xml.writeEmptyElement(QStringLiteral("SOAP:binding"));
    xml.writeAttribute(QStringLiteral("style"), QStringLiteral("document"));
    xml.writeAttribute(QStringLiteral("transport"), QStringLiteral("http://schemas.xmlsoap.org/soap/http"));
    for (const Operation& operation : operations) {
        xml.writeStartElement(QStringLiteral("operation"));
        xml.writeAttribute(QStringLiteral("name"), QLatin1String(operation.name));
        xml.writeEmptyElement(QStringLiteral("SOAP:operation"));
        xml.writeAttribute(QStringLiteral("soapAction"), QString(QLatin1String("")));
        for (const QString& tag : {QStringLiteral("input"), QStringLiteral("output")}) {
            xml.writeStartElement(tag);
            xml.writeEmptyElement(QStringLiteral("SOAP:body"));
            xml.writeAttribute(QStringLiteral("parts"), QStringLiteral("parameters"));
            xml.writeAttribute(QStringLiteral("use"), QStringLiteral("literal"));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

void writeService(QXmlStreamWriter& xml, const QString& host, int port)
{
    xml.writeStartElement(QStringLiteral("service"));
    xml.writeAttribute(QStringLiteral("name"), QLatin1String(kTargetNamespace));
    xml.writeStartElement(QStringLiteral("port"));
    xml.writeAttribute(QStringLiteral("name"), QLatin1String(kTargetNamespace));
    xml.writeAttribute(QStringLiteral("binding"), QStringLiteral("ns:razarazuroruBinding"));
    xml.writeEmptyElement(QStringLiteral("SOAP:address"));
    xml.writeAttribute(QStringLiteral("location"),
                       QStringLiteral("http://%1:%2/razarazuroru.cgi").arg(host).arg(port));
    xml.writeEndElement();
    xml.writeEndElement();
}

// The connection's local address as a URL host: IPv4 as such even when the
// server listens on both families, IPv6 in brackets.
QString urlHost(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    return QLatin1Char('[') + address.toString() + QLatin1Char(']');
}

} // namespace

ServerThread::ServerThread(qintptr socketDescriptor, const Limits& limits, std::shared_ptr<Admission::Place> place,
                           QObject* parent)
    : QThread(parent)
    , socketDescriptor(socketDescriptor)
    , m_limits(limits)
    , m_place(std::move(place))
{
    operations.insert(QStringLiteral(":getDocuments"), &ServerThread::getDocuments);
    operations.insert(QStringLiteral(":getLotInfo"), &ServerThread::getLotInfo);
}

ServerThread::~ServerThread() = default;

void ServerThread::run()
{
    QTcpSocket connection;
    if (!connection.setSocketDescriptor(socketDescriptor)) {
        LOG_ERR << "error " << connection.errorString();
        emit error(connection.error());
        return;
    }
    socket = &connection;
    // Bytes past the bound stay with the network.
    connection.setReadBufferSize(kMaxRequestBytes + 1);
    connection.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    m_peer = PeerLimits::key(connection.peerAddress());
    // No SOAP peer proves itself: what its requests make the server write is
    // paced per address, each line once a second.
    const PacedOutput::Scope paced(PacedOutput::ofPeer(m_peer));
    LOG_DBG_DATED << "SOAP incoming connection. Client address:" << connection.peerAddress().toString();
    requestData.clear();

    // Its waits end at once when a newcomer has taken its place, or another
    // connection's bytes its room in a budget.
    if (m_limits.requestBudget)
        m_share = m_limits.requestBudget->share(m_peer, [this] { wake(); });
    const auto letGo = [this] {
        m_letGo = true;
        wake();
    };
    if (m_limits.replyBudget)
        m_replyShare = m_limits.replyBudget->share(m_peer, letGo);
    if (m_place)
        m_place->setTake(letGo);
    if (waitForBytes(QDeadlineTimer(m_limits.waitMs))) {
        const QDeadlineTimer rest(m_limits.waitMs);
        for (;;) {
            const Read read = readRequest();
            if (read == Read::Whole)
                answer();
            if (read != Read::More) {
                waitForDisconnected(rest);
                break;
            }
            if (!waitForBytes(rest))
                break;
        }
    }
    if (m_share && m_share->refusal() == FrameBudget::Refusal::ClosedForRoom)
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "SOAP requests under way over their budget, the connection holding the most closed; peer:"
            << m_peer.toString();
    if (m_replyShare && m_replyShare->isClosed())
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "SOAP answers waiting over their budget, connection closed; peer:" << m_peer.toString();
    if (m_place)
        m_place->setTake({});
    if (m_letGo && heldBySystem() > 0)
        dropConnection();
    socket = nullptr;
    requestData.clear();
    m_share.reset();
    m_replyShare.reset();
}

ServerThread::Read ServerThread::readRequest()
{
    const QByteArray bytes = socket->read(kMaxRequestBytes + 1 - requestData.size());
    if (m_place)
        m_place->traffic(bytes.size());
    if (m_share && !m_share->take(bytes.size())) {
        refuseOverBudget();
        return Read::Refused;
    }
    requestData += bytes;
    if (requestData.size() > kMaxRequestBytes) {
        refuseTooLarge();
        return Read::Refused;
    }
    // A header that has come in part may still bring its length, or the
    // rest of its digits: only its end tells a request without one from one
    // whose length is on its way.
    const int body = bodyStart(requestData);
    const int marker = requestData.indexOf(kContentLength);
    if (marker < 0)
        return body < 0 ? Read::More : Read::Whole;
    const int start = marker + int(qstrlen(kContentLength));
    const int end = requestData.indexOf('\n', start);
    const qint64 length = requestData.mid(start, end < 0 ? -1 : end - start).trimmed().toLongLong();
    // Refused once past the bound, its digits whole or not: those still to
    // come only make it larger.
    if (length > kMaxRequestBytes - (body < 0 ? requestData.size() : body)) {
        refuseTooLarge();
        return Read::Refused;
    }
    if (body < 0)
        return Read::More;
    return requestData.size() - body >= length ? Read::Whole : Read::More;
}

// Not taken while its answer waits its turn or is made; then it keeps its
// place while the client takes the answer at a reader's pace, and once the
// client has taken all of it only waits for its client to close: a newcomer
// may have its place, whatever it still sends, and the connection closes in
// order.
void ServerThread::answer()
{
    if (m_place)
        m_place->setBusy(true);
    slotRead();
    if (m_place) {
        m_place->requestAnswered();
        m_place->setBusy(false);
    }
}

// Answered as any fault, then closed: the client learns why, and the rest
// of its bytes are not read.
void ServerThread::refuseTooLarge()
{
    LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
        << "SOAP request too large, refused; peer:" << m_peer.toString();
    writeFault(true, QStringLiteral("A request may be at most %1 bytes.").arg(kMaxRequestBytes));
    socket->disconnectFromHost();
}

void ServerThread::refuseOverBudget()
{
    LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
        << "SOAP requests under way over their budget, connection closed; peer:" << m_peer.toString();
    socket->abort();
}

void ServerThread::slotRead()
{
    const int nul = requestData.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? requestData : requestData.left(nul));
    if (text.contains(QLatin1String("GET"))) {
        if (text.startsWith(QLatin1String(kWsdlPath)))
            writeAndClose(kWsdlHeader
                          + wsdl(urlHost(socket->localAddress()), ServerSettings::getSoapPort(),
                                 ServerSettings::getClientId() == 1)
                                .toUtf8());
        else
            writeAndClose(QByteArray(kBannerHeader) + kBanner);
        return;
    }

    const int xmlStart = text.indexOf(QLatin1Char('<'));
    const QString xml = xmlStart < 0 ? text : text.mid(xmlStart);
    QString reason;
    if (!CmdParser::isSafeXml(xml, &reason)) {
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "SOAP request refused:" << reason << Utils::requestTextForLog(xml) << "; peer:" << m_peer.toString();
        writeFault(true, QStringLiteral("The request is not acceptable XML."));
        return;
    }
    QDomDocument document;
    document.setContent(xml, false);
    const QDomElement operation = findOperation(document.documentElement());
    if (operation.isNull() || !dispatch(operation)) {
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "error command: " << Utils::requestTextForLog(text) << "; peer:" << m_peer.toString();
        writeAndClose(kBannerHeader);
    }
}

// Depth first, each element before its children. The match gets the bare
// operation tag, whatever prefix it had.
QDomElement ServerThread::findOperation(QDomElement element) const
{
    QList<QDomElement> pending{element};
    while (!pending.isEmpty()) {
        QDomElement current = pending.takeLast();
        if (current.isNull())
            continue;
        for (auto it = operations.cbegin(); it != operations.cend(); ++it) {
            if (current.tagName().endsWith(it.key())) {
                current.setTagName(it.key());
                return current;
            }
        }
        for (QDomNode child = current.lastChild(); !child.isNull(); child = child.previousSibling())
            pending.append(child.toElement());
    }
    return QDomElement();
}

bool ServerThread::dispatch(const QDomElement& operation)
{
    const Handler handler = operations.value(operation.tagName());
    if (!handler)
        return false;
    (this->*handler)(operation);
    return true;
}

template <typename Command, typename Rows, typename Take>
bool ServerThread::readInto(Command* read, Rows* rows, Take take, const QDeadlineTimer& deadline)
{
    if (!awaitRead(read, deadline))
        return false;
    const bool ok = read->succeeded();
    *rows = take(*read);
    delete read;
    return ok;
}

bool ServerThread::readRows(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* rows,
                            const QDeadlineTimer& deadline)
{
    return readInto(new SqlTableCommand(sql, values), rows,
                    [](const SqlTableCommand& read) { return read.getRecords(); }, deadline);
}

bool ServerThread::readTextRows(const QString& sql, const QVariantMap& values, SqlTextRows* rows,
                                const QDeadlineTimer& deadline)
{
    return readInto(new SqlTextRowsCommand(sql, values), rows,
                    [](const SqlTextRowsCommand& read) { return read.rows(); }, deadline);
}

bool ServerThread::awaitRead(SqlReadCommand* read, const QDeadlineTimer& deadline)
{
    SQLCommandThread::addCommand(read);
    // Bounded, so a stalled queue costs the client its answer, not the
    // server a thread.
    bool done = false;
    while (!done && !deadline.hasExpired() && !ended() && !spoolTakenBack())
        done = read->waitForResult(QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), m_limits.waitStepMs)));
    if (!done) {
        if (!ended() && !spoolTakenBack())
            LOG_ERR << DB_ERR << "SOAP: the rows were not read in time";
        read->abandon();
    }
    return done;
}

void ServerThread::getLotInfo(const QDomElement& operation)
{
    SOAPLotInfo::Result result = SOAPLotInfo::Answered;
    const QByteArray answer = SOAPLotInfo::process(
        operation,
        [this](const QString& sql, const QVariantMap& values, QList<QSqlRecord>* rows) {
            return readRows(sql, values, rows, QDeadlineTimer(m_limits.waitMs));
        },
        &result);
    switch (result) {
    case SOAPLotInfo::Answered:
        writeAnswer(answer);
        break;
    case SOAPLotInfo::TooManyLots:
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "SOAP request: getLotInfo refused: more than" << SOAPLotInfo::kMaxLots << "lots; peer:"
            << m_peer.toString();
        writeFault(true, QStringLiteral("At most %1 lots may be asked for at once.").arg(SOAPLotInfo::kMaxLots));
        break;
    case SOAPLotInfo::ReadFailed:
        // Dropped at a stop, not begun.
        if (!ended())
            writeFault(false, QStringLiteral("The lots cannot be read now."));
        break;
    }
}

bool ServerThread::waitForBytes(const QDeadlineTimer& deadline)
{
    while (!isInterruptionRequested()) {
        if (socket->bytesAvailable() > 0)
            return true;
        if (m_finishing || socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            return false;
        waitForReadable(deadline);
    }
    return false;
}

// One request per connection: whatever the client sends after it is dropped.
void ServerThread::waitForDisconnected(const QDeadlineTimer& deadline)
{
    while (socket->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()
           && !isInterruptionRequested() && !m_finishing) {
        waitForReadable(deadline);
        socket->readAll();
    }
}

// Polled here rather than in the socket's own wait, so that the descriptor
// is known to stay open while wake() may shut it: the socket closes it only
// when asked to read.
void ServerThread::waitForReadable(const QDeadlineTimer& deadline)
{
    const int descriptor = int(socket->socketDescriptor());
    if (descriptor < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pollMutex);
        if (isInterruptionRequested())
            return;
        m_polling = descriptor;
    }
    // What is still to be written goes on too, as in the socket's own wait.
    const short events = POLLIN | POLLRDHUP | (socket->bytesToWrite() > 0 ? POLLOUT : 0);
    pollfd polled{descriptor, events, 0};
    const int ready = ::poll(&polled, 1, int(qMin<qint64>(deadline.remainingTime(), m_limits.waitStepMs)));
    {
        std::lock_guard<std::mutex> lock(m_pollMutex);
        m_polling = -1;
    }
    if (ready > 0 && !isInterruptionRequested())
        socket->waitForReadyRead(0);
}

void ServerThread::wake()
{
    interruptWaits();
    if (m_limits.turns)
        m_limits.turns->wake();
    if (m_limits.spoolBudget)
        m_limits.spoolBudget->wake();
}

// Shutting the reading sends the client nothing; the thread then ends as
// it would have at its next step.
void ServerThread::interruptWaits()
{
    requestInterruption();
    std::lock_guard<std::mutex> lock(m_pollMutex);
    if (m_polling >= 0)
        ::shutdown(m_polling, SHUT_RD);
}

// An answer being made sees it at its next step, and must still be able to
// tell its client it is busy: nothing is interrupted for it.
void ServerThread::spoolTaken(SpoolBudget::Stage stage)
{
    if (stage == SpoolBudget::Stage::BeingMade)
        return;
    m_letGo = true;
    interruptWaits();
}

// The place's request counts as answered once the client has had the
// reader's grace from the first piece on (or has taken the whole answer
// sooner): a client's first reads may fill no more than its small receive
// buffer. What the client takes is what the socket's buffer and the system
// have handed on and had acknowledged: the system may hold half a megabyte
// for it after the last piece, so the answer goes on until that has gone
// too. While the client keeps the reader's floor those bytes are its place's
// transfer, and the place is never taken; a slower client, or one that
// stops, may be taken for a whole request, and a stop does not wait for it.
// Only what waits in memory is charged: a piece in the socket's buffer and
// what the answer holds there still, not its spool.
bool ServerThread::sendAnswer(const QByteArray& head, AnswerSpool* spool, const QByteArray& tail)
{
    const qint64 total = head.size() + (spool ? spool->size() : 0) + tail.size();
    const qint64 inMemory = head.size() + tail.size();
    if (isInterruptionRequested() || (m_replyShare && !m_replyShare->take(inMemory))) {
        dropConnection();
        return false;
    }
    qint64 handed = 0;
    qint64 taken = 0;
    bool answered = false;
    qint64 memoryLeft = inMemory;
    QDeadlineTimer stalled(m_limits.waitMs);
    std::optional<ReaderPace> pace;
    bool keptPace = true;
    for (;;) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        if (socket->bytesToWrite() == 0 && handed < total) {
            const QByteArray piece = nextPiece(head, spool, tail, handed);
            if (piece.isEmpty())
                break;
            const qint64 end = handed + piece.size();
            const qint64 fromMemory = qMax<qint64>(0, qMin<qint64>(end, head.size()) - handed)
                                      + qMax<qint64>(0, end - qMax(handed, total - tail.size()));
            // A piece read from the spool is memory from here on.
            if (m_replyShare && piece.size() > fromMemory && !m_replyShare->take(piece.size() - fromMemory))
                break;
            SocketWrite::writeNow(socket, piece);
            if (handed == 0)
                pace.emplace(QDeadlineTimer::current().deadline(), m_limits.readerPace);
            handed = end;
            memoryLeft -= fromMemory;
        }
        tookMore(handed - socket->bytesToWrite() - heldBySystem(), &taken, &stalled, pace ? &*pace : nullptr);
        holdUnsent(memoryLeft);
        // What its spool holds gives way by its client's pace.
        if (m_spoolCharge && pace && pace->keepsPace(QDeadlineTimer::current().deadline()) != keptPace) {
            keptPace = !keptPace;
            m_spoolCharge->holdAs(keptPace ? SpoolBudget::Stage::SentAtPace : SpoolBudget::Stage::SentBelowFloor);
        }
        if (!answered && pace && (taken == total || !pace->inGrace(QDeadlineTimer::current().deadline()))) {
            answerHandedOver();
            answered = true;
        }
        if (taken == total)
            return true;
        if (isInterruptionRequested() || stalled.hasExpired()
            || (m_finishing && pace && !pace->keepsPace(QDeadlineTimer::current().deadline())))
            break;
        if (socket->bytesToWrite() > 0) {
            socket->waitForBytesWritten(int(qMin<qint64>(stalled.remainingTime(), m_limits.waitStepMs)));
        } else if (handed == total) {
            // Only the system holds the rest: its client's acknowledgements
            // raise no event, so it is looked at every step. Whatever the
            // client sends meanwhile is dropped.
            waitForReadable(QDeadlineTimer(qMin<qint64>(stalled.remainingTime(), m_limits.waitStepMs)));
            socket->readAll();
        }
    }
    dropConnection();
    return false;
}

QByteArray ServerThread::nextPiece(const QByteArray& head, AnswerSpool* spool, const QByteArray& tail, qint64 sent)
{
    QByteArray piece = head.mid(int(qMin<qint64>(sent, head.size())), int(m_limits.pieceBytes));
    const qint64 spooled = spool ? spool->size() : 0;
    qint64 at = sent + piece.size() - head.size();
    if (piece.size() < m_limits.pieceBytes && at < spooled) {
        QByteArray bytes;
        QString failure;
        if (!spool->read(at, m_limits.pieceBytes - piece.size(), &bytes, &failure)) {
            LOG_ERR << FS_ERR << "SOAP: a spooled answer cannot be read:" << failure;
            return QByteArray();
        }
        const qint64 released = spool->release(at + bytes.size());
        if (m_spoolCharge)
            m_spoolCharge->giveBack(released);
        piece += bytes;
    }
    at = sent + piece.size() - head.size() - spooled;
    if (piece.size() < m_limits.pieceBytes && at >= 0 && at < tail.size())
        piece += tail.mid(int(at), int(m_limits.pieceBytes - piece.size()));
    return piece;
}

void ServerThread::tookMore(qint64 nowTaken, qint64* taken, QDeadlineTimer* stalled, ReaderPace* pace)
{
    if (!pace || nowTaken <= *taken)
        return;
    const qint64 bytes = nowTaken - *taken;
    *taken = nowTaken;
    *stalled = QDeadlineTimer(m_limits.waitMs);
    const qint64 now = QDeadlineTimer::current().deadline();
    pace->took(bytes, now);
    if (m_place && pace->keepsPace(now))
        m_place->transferred(bytes);
}

void ServerThread::holdUnsent(qint64 inMemory)
{
    if (m_replyShare)
        m_replyShare->hold(inMemory + socket->bytesToWrite());
}

void ServerThread::answerHandedOver()
{
    if (m_place) {
        m_place->requestAnswered();
        m_place->setBusy(false);
    }
}

qint64 ServerThread::heldBySystem() const
{
    int unsent = 0;
    if (socket->state() != QAbstractSocket::ConnectedState
        || ::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &unsent) != 0)
        return 0;
    return unsent;
}

// The system would otherwise go on sending what it holds for a client that
// does not read (an answer handed over whole, or in part), after the server
// has let it go.
void ServerThread::dropConnection()
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        const linger reset{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    socket->abort();
    if (m_replyShare)
        m_replyShare->hold(0);
}

void ServerThread::writeAnswer(const QByteArray& answer)
{
    sendAnswer(answer);
}

void ServerThread::writeAndClose(const QByteArray& answer)
{
    if (sendAnswer(answer))
        socket->disconnectFromHost();
}

QByteArray ServerThread::soapHeader(const char* statusLine, qint64 bodyBytes)
{
    return QByteArray(statusLine)
           + "\nUser-Agent: Kevra-Storage/4\nContent-Type: text/xml; charset=utf-8\nContent-Length: "
           + QByteArray::number(bodyBytes) + "\n\n";
}

QByteArray ServerThread::soapAnswer(const char* statusLine, const QString& body)
{
    const QByteArray bytes = body.toUtf8();
    return soapHeader(statusLine, bytes.size()) + bytes;
}

QString ServerThread::soapEnvelope(const QString& content)
{
    return soapEnvelopeStart() + content + soapEnvelopeEnd();
}

QString ServerThread::soapEnvelopeStart()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%1\" xmlns:SOAP-ENC=\"%2\" xmlns:xsi=\"%3\" "
                          "xmlns:xsd=\"%4\" xmlns:ns=\"urn:kevrastorage\"><SOAP-ENV:Body>")
        .arg(QLatin1String(kEnvelopeNs), QLatin1String(kEncodingNs), QLatin1String(kInstanceNs),
             QLatin1String(kSchemaNs));
}

QString ServerThread::soapEnvelopeEnd()
{
    return QStringLiteral("</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

void ServerThread::answerBusy(const char* why)
{
    LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
        << "SOAP request answered busy:" << why << "; peer:" << m_peer.toString();
    writeFault(false, QStringLiteral("The server is busy; ask again later."));
}

void ServerThread::refuseLargeAnswer()
{
    LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
        << qPrintable(QStringLiteral("SOAP request refused: its answer is larger than soap_spool_budget_mib (%1 "
                                     "MiB); raise soap_spool_budget_mib to answer it; peer:")
                          .arg(mebibytes(m_limits.spoolBudget->limit())))
        << m_peer.toString();
    writeFault(false, QStringLiteral("The answer is larger than the server keeps for answers; ask for fewer "
                                     "documents at once."));
}

// Said with what holds the room and what frees it: the budget, given back as
// clients read their answers (or as readers below the floor give way), or
// the volume, which the uploads' reserve and the uploads under way keep.
void ServerThread::answerBusyForRoom()
{
    const SpoolBudget& budget = *m_limits.spoolBudget;
    const qint64 room = budget.volumeRoom();
    const QString disk = room == SpoolBudget::kUnreadVolume
                             ? QStringLiteral("cannot be read")
                             : QStringLiteral("has %1 MiB more for them beyond upload_free_space_reserve_mb and the "
                                              "uploads under way")
                                   .arg(mebibytes(qMax<qint64>(0, room)));
    // The advice names what is short: the budget, or the disk beyond the
    // uploads' reserve (an unread disk is short too).
    const bool diskShort = budget.watchesVolume()
                           && (room == SpoolBudget::kUnreadVolume || room < budget.limit() - budget.used());
    const QString advice = diskShort ? QStringLiteral("free space on the data disk, or lower "
                                                      "upload_free_space_reserve_mb, for more answers at once")
                                     : QStringLiteral("raise soap_spool_budget_mib for more answers at once");
    LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
        << qPrintable(QStringLiteral("SOAP request answered busy: no room to spool its answer in time: other answers "
                                     "hold %1 MiB of soap_spool_budget_mib (%2 MiB), given back as their clients "
                                     "read them, and the data disk %3; %4; peer:")
                          .arg(mebibytes(budget.used()))
                          .arg(mebibytes(budget.limit()))
                          .arg(disk, advice))
        << m_peer.toString();
    writeFault(false, QStringLiteral("The server is busy; ask again later."));
}

void ServerThread::logReaderTakenBack(SpoolBudget::Claim takenFor)
{
    if (takenFor == SpoolBudget::Claim::Volume)
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "SOAP answer cut short: its spool given back as the data disk kept less free than "
               "upload_free_space_reserve_mb and the uploads under way (free space on the data disk); peer:"
            << m_peer.toString();
    else
        LOG_ERR_PACED(PacedOutput::ofPeer(m_peer), kErrorLines)
            << "SOAP answer cut short: its client read slower than the reader's floor while another answer "
               "waited for spool room; peer:"
            << m_peer.toString();
}

void ServerThread::writeFault(bool client, const QString& text)
{
    const QString fault = QStringLiteral("<SOAP-ENV:Fault><faultcode>SOAP-ENV:%1</faultcode>"
                                         "<faultstring>%2</faultstring></SOAP-ENV:Fault>")
                              .arg(client ? QStringLiteral("Client") : QStringLiteral("Server"), text.toHtmlEscaped());
    writeAnswer(soapAnswer("HTTP/1.1 500 Internal Server Error", soapEnvelope(fault)));
}

QString ServerThread::wsdl(const QString& host, int port, bool tender)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartElement(QStringLiteral("definitions"));
    xml.writeAttribute(QStringLiteral("targetNamespace"), QLatin1String(kTargetNamespace));
    const QList<QPair<const char*, const char*>> prefixes{
        {"SOAP-ENV", kEnvelopeNs},
        {"SOAP-ENC", kEncodingNs},
        {"xsi", kInstanceNs},
        {"xsd", kSchemaNs},
        {"ns", kTargetNamespace},
        {"SOAP", "http://schemas.xmlsoap.org/wsdl/soap/"},
        {"MIME", "http://schemas.xmlsoap.org/wsdl/mime/"},
        {"DIME", "http://schemas.xmlsoap.org/ws/2002/04/dime/wsdl/"},
        {"WSDL", kWsdlNs},
    };
    for (const auto& prefix : prefixes)
        xml.writeAttribute(QStringLiteral("xmlns:") + QLatin1String(prefix.first), QLatin1String(prefix.second));
    xml.writeAttribute(QStringLiteral("xmlns"), QLatin1String(kWsdlNs));

    const QList<Operation> operations = operationsOf(tender);
    writeSchema(xml, tender);
    writeMessages(xml, operations);
    writePortType(xml, operations);
    writeBinding(xml, operations);
    writeService(xml, host, port);
    xml.writeEndElement();

    // The writer opens with a line break of its own.
    QString document = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + text.trimmed() + QLatin1Char('\n');
    return document.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}
