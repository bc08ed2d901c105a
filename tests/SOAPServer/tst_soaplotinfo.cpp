// getLotInfo over HTTP with the in-process SOAP server on a storage database
// made by our schema: the header and its byte count, the lot-matching rules,
// the documents of a lot, the statements in batches with bound values, the
// bound on lots and a failed read.
#include "Cache/documentscache.h"
#include "SOAPServer/SOAP/SOAPLotInfo/soaplotinfo.h"
#include "SOAPServer/soapserver.h"
#include "SQL/sqlcommandthread.h"
#include "logcapture.h"
#include "soapclient.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// Checks the lot lookup by two routes. Most tests send a request over HTTP to one server shared by
// the whole run and compare the raw bytes or a flattened form of the answer; the others call the
// lot parser directly with a recording reader, so that its statements and bound values can be seen
// without a database. Setup has to insert the rows, initialise the cache and only then start the
// server. The tests share that data, so one that changes it has to put it back.
const QByteArray kHead = "HTTP/1.1 200 OK\nUser-Agent: Kevra-Storage/4\nContent-Type: text/xml; charset=utf-8\n"
                         "Content-Length: ";

// One LOT of an answer: "ID EXIST PATH FOLDER_DOCS" and the document names
// sorted (the cache decides their order), absent parts left out.
QStringList lotsOf(const QByteArray& body)
{
    // Without namespace processing a tag name is compared as written, so the plain names below
    // match.
    QDomDocument document;
    document.setContent(body, false);
    QStringList lots;
    const QDomNodeList nodes = document.elementsByTagName(QStringLiteral("LOT"));
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomElement lot = nodes.at(i).toElement();
        QStringList parts;
        // The fixed order of tags, not that of the answer, makes the text: a lot not found has
        // only the first two parts and gives "404 NO".
        for (const char* tag : {"ID", "EXIST", "PATH", "FOLDER_DOCS"}) {
            const QDomElement part = lot.firstChildElement(QLatin1String(tag));
            if (!part.isNull())
                parts << part.text();
        }
        QStringList names;
        const QDomNodeList docs = lot.elementsByTagName(QStringLiteral("DOC_NAME"));
        for (int d = 0; d < docs.count(); ++d)
            names << docs.at(d).toElement().text();
        names.sort();
        // The DOCS element itself is asked for, so an empty one would show as "[]" and differ from
        // a lot without one.
        if (!lot.firstChildElement(QStringLiteral("DOCS")).isNull())
            parts << QLatin1Char('[') + names.join(QLatin1Char(',')) + QLatin1Char(']');
        lots << parts.join(QLatin1Char(' '));
    }
    return lots;
}

QDomElement operationOf(QDomDocument& document, const QStringList& lots)
{
    QString items;
    for (const QString& lot : lots)
        items += QStringLiteral("<LOT>%1</LOT>").arg(lot);
    // The prefix ns is declared nowhere in this text; it parses because namespace processing is
    // off. The element returned is a node of the caller's document, which has to outlive its use.
    document.setContent(QStringLiteral("<ns:getLotInfo><LOTS>%1</LOTS></ns:getLotInfo>").arg(items), false);
    return document.documentElement();
}

QStringList numbers(int first, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString::number(first + i);
    return list;
}

// The statements a request runs, with their values; every read answers
// nothing, and those after the first succeeding ones fail.
struct RecordingReader
{
    QStringList statements;
    QList<QVariantMap> values;
    int succeeding = -1; // all

    // The function returned keeps a pointer to this object, so the recorder has to stay alive and
    // in place while the parser reads.
    SOAPLotInfo::RowReader reader()
    {
        return [this](const QString& sql, const QVariantMap& bound, QList<QSqlRecord>* rows) {
            // Emptied even when the read succeeds: success here means a statement that found no
            // rows.
            rows->clear();
            statements << sql;
            values << bound;
            // The current statement is already in the list. With succeeding = 1 the first call
            // compares 1 <= 1 and succeeds, the second 2 <= 1 and fails.
            return succeeding < 0 || statements.size() <= succeeding;
        };
    }
};

} // namespace

class tst_SoapLotInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void headerAndBody();
    void matchingRules();
    void escapedAndCountedInBytes();
    void requestsWithoutNumbers_data();
    void requestsWithoutNumbers();
    void statementsInBatches_data();
    void statementsInBatches();
    void failedReadIsNoAnswer();
    void lotsPerRequestAreBounded();
    void failedReadIsAFault();

private:
    SoapClient::Answer ask(const QStringList& lots)
    {
        return SoapClient::exchange(m_server->serverPort(), SoapClient::getLotInfo(lots));
    }

    StorageDbFile m_file;
    std::unique_ptr<SOAPServer> m_server;
};

// Folders under "Тендеры": Лот 7 (documents, a link, a subfolder with a
// document), Лот 17, Лот 8 with markup in its names, Лот 9 (a link and an
// empty folder), Лот 3 и 4, Лот 1125, Лот 5 twice; a document named Лот 6.
void tst_SoapLotInfo::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    const QVariantMap xls{{"extension", "xls"}};
    QVERIFY(addDocument(db, 10, -1, Folder, "Тендеры"));
    QVERIFY(addDocument(db, 11, 10, Folder, "Лот 7"));
    QVERIFY(addDocument(db, 111, 11, Document, "Смета", xls));
    QVERIFY(addDocument(db, 112, 11, Estimate, "Ведомость"));
    QVERIFY(addDocument(db, 113, 11, Link, "ссылка"));
    // The link leads to a document of Лот 17. Neither its own name nor that document may show up
    // among the documents of Лот 7.
    QVERIFY(db.exec("INSERT INTO doc_links (link_id, src_id) VALUES (113, 121)"));
    QVERIFY(addDocument(db, 114, 11, Folder, "Папка"));
    // One level further down, yet expected among the documents of Лот 7: the search goes into
    // subfolders.
    QVERIFY(addDocument(db, 115, 114, Document, "Акт", {{"extension", "doc"}}));
    QVERIFY(addDocument(db, 12, 10, Folder, "Лот 17"));
    QVERIFY(addDocument(db, 121, 12, Document, "Другое"));
    QVERIFY(addDocument(db, 13, 10, Folder, "Лот 8 & <обмен>"));
    QVERIFY(addDocument(db, 131, 13, Document, "План & <график>", {{"extension", "pdf"}}));
    QVERIFY(addDocument(db, 14, 10, Folder, "Лот 9"));
    QVERIFY(addDocument(db, 141, 14, Link, "ссылка 2"));
    QVERIFY(db.exec("INSERT INTO doc_links (link_id, src_id) VALUES (141, 121)"));
    QVERIFY(addDocument(db, 142, 14, Folder, "Пусто"));
    // Holds two of the numbers asked for but answers only 3, so 4 comes back as not found.
    QVERIFY(addDocument(db, 15, 10, Folder, "Лот 3 и 4"));
    // Contains the digits 125 inside a longer number, which must not count as lot 125.
    QVERIFY(addDocument(db, 16, 10, Folder, "Лот 1125"));
    QVERIFY(addDocument(db, 17, 10, Folder, "Лот 5"));
    QVERIFY(addDocument(db, 18, 10, Folder, "Лот 5"));
    // Has a fitting name but is no folder, so lot 6 stays not found.
    QVERIFY(addDocument(db, 19, 10, Document, "Лот 6"));
    // Follows the inserts, so that the rows are all there when the cache starts.
    QVERIFY(DocumentsCache::instance()->init(db.db()));
    m_server = std::make_unique<SOAPServer>();
    // Port 0 lets the system pick a free one; ask() reads it back from the server.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void tst_SoapLotInfo::cleanupTestCase()
{
    // The reverse of the setup: the server goes first, then the SQL thread, and the database file
    // last, when nothing here needs it any more.
    m_server.reset();
    SQLCommandThread::stopInstance();
    m_file.remove();
}

void tst_SoapLotInfo::headerAndBody()
{
    const SoapClient::Answer answer = ask({"9", "404"});
    QVERIFY(answer.complete);
    const QByteArray body =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                       "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"urn:kevrastorage\">"
                       "<SOAP-ENV:Body><ns:getLotInfoResponse><LOT_RES SOAP-ENC:arrayType=\"ns:LotInfo[2]\">"
                       "<LOT><ID>9</ID><EXIST>YES</EXIST><PATH>Тендеры/Лот 9</PATH><FOLDER_DOCS>NO</FOLDER_DOCS></LOT>"
                       "<LOT><ID>404</ID><EXIST>NO</EXIST></LOT>"
                       "</LOT_RES></ns:getLotInfoResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>")
            .toUtf8();
    // The expected head ends with the number itself, so Content-Length has to be the last header
    // line. The size is that of the UTF-8 bytes.
    QCOMPARE(answer.head, kHead + QByteArray::number(body.size()));
    QCOMPARE(answer.body, body);
}

// Found lots in row order, then the others in request order. A number is
// the digits of its text, asked once; a folder holds it only as a number of
// its own; a folder answers one number, the first row takes it.
void tst_SoapLotInfo::matchingRules()
{
    // Nine texts but eight numbers: "Лот 7" repeats 7, "Лот №6" gives 6 and "8-й" gives 8.
    const SoapClient::Answer answer = ask({"7", "Лот 7", "125", "5", "3", "4", "Лот №6", "9", "8-й"});
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(answer.body.contains("arrayType=\"ns:LotInfo[8]\""));
    // The five found follow the ids of their folders, 11, 13, 14, 15 and 17; then 125, 4 and 6
    // stand as they were asked.
    const QStringList expected{
        "7 YES Тендеры/Лот 7 YES [Акт.doc,Ведомость,Смета.xls]",
        "8 YES Тендеры/Лот 8 & <обмен> YES [План & <график>.pdf]",
        "9 YES Тендеры/Лот 9 NO",
        "3 YES Тендеры/Лот 3 и 4 NO",
        "5 YES Тендеры/Лот 5 NO",
        "125 NO",
        "4 NO",
        "6 NO",
    };
    QCOMPARE(lotsOf(answer.body), expected);
    QVERIFY(answer.body.contains("<ID>5</ID><EXIST>YES</EXIST>"));
}

void tst_SoapLotInfo::escapedAndCountedInBytes()
{
    const SoapClient::Answer answer = ask({"8"});
    QVERIFY(answer.body.contains(QStringLiteral("<PATH>Тендеры/Лот 8 &amp; &lt;обмен&gt;</PATH>").toUtf8()));
    QVERIFY(answer.body.contains(QStringLiteral("<DOC_NAME>План &amp; &lt;график&gt;.pdf</DOC_NAME>").toUtf8()));
    QCOMPARE(answer.contentLength(), qint64(answer.body.size()));
    // Cyrillic letters take two bytes each in UTF-8, so a length counted in characters would be
    // too small. This makes sure the answer can show the difference.
    QVERIFY(answer.body.size() > QString::fromUtf8(answer.body).size());
}

void tst_SoapLotInfo::requestsWithoutNumbers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("emptyListLines");
    // A LOT outside LOTS is not read and leaves no log line; a LOTS without a single digit leaves
    // one.
    QTest::newRow("no LOTS") << SoapClient::call("<ns:getLotInfo><LOT>7</LOT></ns:getLotInfo>") << 0;
    QTest::newRow("no digits") << SoapClient::getLotInfo({"Лот", " ", "\\"}) << 1;
}

void tst_SoapLotInfo::requestsWithoutNumbers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, emptyListLines);
    LogCapture log;
    const SoapClient::Answer answer = SoapClient::exchange(m_server->serverPort(), request);
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(answer.body.contains("<LOT_RES SOAP-ENC:arrayType=\"ns:LotInfo[0]\"></LOT_RES>"));
    QCOMPARE(log.errorCount(QStringLiteral("empty list")), emptyListLines);
}

void tst_SoapLotInfo::statementsInBatches_data()
{
    QTest::addColumn<int>("lots");
    QTest::addColumn<QList<int>>("conditions");
    QTest::newRow("100") << 100 << QList<int>{100};
    QTest::newRow("101") << 101 << QList<int>{100, 1};
    // Parentheses matter here: ten elements of 100 each, where braces would make a list of 10 and
    // 100.
    QTest::newRow("1000") << 1000 << QVector<int>(10, 100).toList();
}

// The numbers are bound, never part of the statement.
void tst_SoapLotInfo::statementsInBatches()
{
    QFETCH(int, lots);
    QFETCH(QList<int>, conditions);
    QDomDocument document;
    RecordingReader reads;
    QList<LotInfoEntry> entries;
    // Counting from 5000 gives numbers that cannot be confused with the placeholder indexes, so
    // finding "5000" in a statement would mean a value was written into it.
    QCOMPARE(SOAPLotInfo::parseLots(entries, operationOf(document, numbers(5000, lots)), reads.reader()),
             SOAPLotInfo::Answered);
    // The reader finds nothing, yet each number asked for still gets its entry.
    QCOMPARE(entries.size(), lots);
    QList<int> counts;
    for (int i = 0; i < reads.statements.size(); ++i) {
        QVERIFY(!reads.statements.at(i).contains(QStringLiteral("5000")));
        // Placeholder names start again at lot0 in each batch, and type = 0 keeps the search to
        // folders.
        QVERIFY(reads.statements.at(i).startsWith(
            QStringLiteral("SELECT id, name FROM documents WHERE type = 0 AND (name LIKE :lot0")));
        counts << reads.values.at(i).size();
    }
    QCOMPARE(counts, conditions);
    // The pattern only preselects: %125% would also find Лот 1125, which the matching rules then
    // turn down.
    QCOMPARE(reads.values.first().value(QStringLiteral("lot0")).toString(), QStringLiteral("%5000%"));
}

void tst_SoapLotInfo::failedReadIsNoAnswer()
{
    QDomDocument document;
    RecordingReader reads;
    // 150 numbers make two batches, so the second read fails after a good first one. The entries
    // must still come back empty, or half an answer could pass for a whole one.
    reads.succeeding = 1;
    QList<LotInfoEntry> entries;
    QCOMPARE(SOAPLotInfo::parseLots(entries, operationOf(document, numbers(1, 150)), reads.reader()),
             SOAPLotInfo::ReadFailed);
    QVERIFY(entries.isEmpty());
}

// Duplicates do not count; one more distinct number is refused.
void tst_SoapLotInfo::lotsPerRequestAreBounded()
{
    const QStringList allowed = numbers(1, SOAPLotInfo::kMaxLots);
    // 1002 texts but 1000 distinct numbers, just at the bound.
    const SoapClient::Answer full = ask(allowed + QStringList{"1", "2"});
    QCOMPARE(full.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(full.body.contains("ns:LotInfo[1000]"));
    const SoapClient::Answer tooMany = ask(allowed + QStringList{"1001"});
    QCOMPARE(tooMany.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    // Too many lots is the caller's fault, hence Client; a failed read below is reported as
    // Server.
    QCOMPARE(tooMany.faultCode(), QStringLiteral("SOAP-ENV:Client"));
}

// A failed statement is no "no lot".
void tst_SoapLotInfo::failedReadIsAFault()
{
    QVERIFY(m_file.db().exec(QStringLiteral("ALTER TABLE documents RENAME TO documents_away")));
    const SoapClient::Answer answer = ask({"7"});
    // Renamed back before the checks, because a failed check returns from the test at once and
    // would leave the table away.
    QVERIFY(m_file.db().exec(QStringLiteral("ALTER TABLE documents_away RENAME TO documents")));
    QCOMPARE(answer.statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
    QCOMPARE(answer.faultCode(), QStringLiteral("SOAP-ENV:Server"));
    QVERIFY(!answer.body.contains("LOT_RES"));
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_SoapLotInfo)
#include "tst_soaplotinfo.moc"
