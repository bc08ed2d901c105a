// Downloads over the in-process file server: the header, the chunks and
// their scrambling, the refusals and their statuses, version 0, the stored
// file asked for by name, the rights the server chooses, the journal row of
// a finished download and the check tracking of type 18.
#include "SQL/sqlcommandthread.h"
#include "filechanneldata.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "logcapture.h"
#include "pacedburst.h"
#include "sqlqueuegate.h"

#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "pacedoutput.h"

#include <QDomDocument>
#include <QtTest>

#include <atomic>

namespace {

using Data = FileChannelData;

// The journal rows written so far: user, event type, full name, params and
// extra information.
QStringList journal(const Data& data)
{
    drainSqlQueue();
    return data.db().rows(QStringLiteral("SELECT user_id, event_type, full_name, params, add_info "
                                         "FROM access_history ORDER BY id"));
}

// The rows of refused requests written so far: user, event type, action,
// full name, params and extra information.
QStringList refusalRows(const Data& data)
{
    drainSqlQueue();
    return data.db().rows(QStringLiteral("SELECT user_id, event_type, action, full_name, params, add_info "
                                         "FROM access_history WHERE action > 0 ORDER BY id"));
}

// The history rows written so far: document, user, type and params.
QStringList history(const Data& data)
{
    drainSqlQueue();
    return data.db().rows(QStringLiteral("SELECT doc_id, user_id, type, params FROM doc_history ORDER BY rowid"));
}

} // namespace

class tst_FileSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void downloads_data();
    void downloads();
    void recordedAfterTheLastChunk();
    void emptyAndSingleChunkFiles();
    void conclusionIsRecordedUnderItsDocument();
    void finishedDownloadHistory_data();
    void finishedDownloadHistory();
    void unrecordedDownloads_data();
    void unrecordedDownloads();
    void furtherRequestsOnOneConnection();
    void refusedRequestEndsTheDownloadUnderWay();
    void requestInMidDownloadServesItsOwnFile();
    void trackingHeader();
    void refusalsArePacedPerAddressAndUser_data();
    void refusalsArePacedPerAddressAndUser();
    void refusedDownloadsNameTheirUserAndDocument_data();
    void refusedDownloadsNameTheirUserAndDocument();
    void refusalsOfOneUserHideNoOther();
    void aBurstOverTwoDocumentsCountsEachOnItsOwn_data();
    void aBurstOverTwoDocumentsCountsEachOnItsOwn();
    void everyDownloadOfAUserIsJournalled();
    void downloadsOfIdsOfNoDocumentArePacedForTheirUser();

private:
    FileClient::Answer open(FileClient& client, const QByteArray& request);

    Data m_data;
    std::unique_ptr<TestFileServer> m_server;
};

void tst_FileSender::initTestCase()
{
    QVERIFY(m_data.build());
    m_server = std::make_unique<TestFileServer>();
}

void tst_FileSender::init()
{
    drainSqlQueue();
    QVERIFY(m_data.db().exec(QStringLiteral("DELETE FROM access_history")));
    QVERIFY(m_data.db().exec(QStringLiteral("DELETE FROM doc_history")));
}

void tst_FileSender::cleanupTestCase()
{
    m_server.reset();
    SQLCommandThread::stopInstance();
    m_data.remove();
}

FileClient::Answer tst_FileSender::open(FileClient& client, const QByteArray& request)
{
    if (!client.connectTo(m_server->port()) || !client.sendRaw(request))
        return FileClient::Answer();
    return client.nextAnswer();
}

void tst_FileSender::downloads_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("file");

    const QList<int> none;
    const QString digest = Data::passwordDigest();
    QTest::newRow("version 0 is the last") << qint64(Data::Reader) << none << qint64(Data::Document) << 0 << QString()
                                           << 0 << 2 << Data::versionPath(Data::Document, 3);
    QTest::newRow("a version asked for") << qint64(Data::Reader) << none << qint64(Data::Document) << 1 << QString()
                                         << 0 << 2 << Data::versionPath(Data::Document, 1);
    QTest::newRow("version file missing") << qint64(Data::Reader) << none << qint64(Data::Document) << 2
                                          << QString() << 0 << 8 << QString();
    QTest::newRow("version beyond the last") << qint64(Data::Reader) << none << qint64(Data::Document) << 9
                                             << QString() << 0 << 8 << QString();
    QTest::newRow("no read access") << qint64(Data::Stranger) << none << qint64(Data::Document) << 1 << QString()
                                    << 0 << 9 << QString();
    QTest::newRow("uncached document") << qint64(Data::Reader) << none << qint64(999) << 1 << QString() << 0 << 9
                                       << QString();
    QTest::newRow("password missing") << qint64(Data::Reader) << none << qint64(Data::Protected) << 1 << QString()
                                      << 0 << 5 << QString();
    QTest::newRow("password given") << qint64(Data::Reader) << none << qint64(Data::Protected) << 1 << digest << 0
                                    << 2 << Data::versionPath(Data::Protected, 1);
    QTest::newRow("kept under a readable document") << qint64(Data::Reader) << none << qint64(Data::Attachment) << 1
                                                    << QString() << 0 << 2
                                                    << Data::versionPath(Data::Attachment, 1);
    QTest::newRow("stored file without password") << qint64(Data::Reader) << none << qint64(Data::Protected) << 1
                                                  << QString() << 8 << 5 << QString();
    QTest::newRow("stored file with a wrong password") << qint64(Data::Reader) << none << qint64(Data::Protected)
                                                       << 1 << QStringLiteral("0123") << 8 << 5 << QString();
    QTest::newRow("stored file with its password") << qint64(Data::Reader) << none << qint64(Data::Protected) << 1
                                                   << digest << 8 << 2 << Data::versionPath(Data::Protected, 1);
    QTest::newRow("password missing, flag 1") << qint64(Data::Reader) << none << qint64(Data::Protected) << 1
                                              << QString() << 1 << 5 << QString();
    QTest::newRow("stored file without password, flags 1 and 8")
        << qint64(Data::Reader) << none << qint64(Data::Protected) << 1 << QString() << 9 << 5 << QString();
    QTest::newRow("stored file needs read access") << qint64(Data::Stranger) << none << qint64(Data::Protected) << 1
                                                   << QString() << 8 << 9 << QString();
    QTest::newRow("stored file missing") << qint64(Data::Reader) << none << qint64(Data::Document) << 2 << QString()
                                         << 8 << 8 << QString();
    QTest::newRow("client's conclusion flag opens nothing")
        << qint64(Data::Stranger) << none << qint64(Data::Document) << 1 << QString() << 2 << 9 << QString();
    QTest::newRow("conclusion by its author") << qint64(Data::Author) << none << qint64(Data::Conclusion) << 1
                                              << QString() << 0 << 2 << Data::versionPath(Data::Conclusion, 1);
    QTest::newRow("conclusion in the author's group") << qint64(Data::Colleague) << QList<int>{20}
                                                      << qint64(Data::Conclusion) << 1 << QString() << 0 << 2
                                                      << Data::versionPath(Data::Conclusion, 1);
    QTest::newRow("conclusion of others") << qint64(Data::Stranger) << QList<int>{20} << qint64(Data::Conclusion)
                                          << 1 << QString() << 0 << 9 << QString();
    QTest::newRow("conclusion template") << qint64(Data::Stranger) << none << qint64(Data::Document) << 1
                                         << QString() << 4 << 2 << QStringLiteral("templates/conclusion.doc");
}

// The file arrives whole in chunks, scrambled unless it is the template;
// a refusal is one status frame and the connection stays.
void tst_FileSender::downloads()
{
    QFETCH(qint64, user);
    QFETCH(QList<int>, rights);
    QFETCH(qint64, docId);
    QFETCH(int, version);
    QFETCH(QString, password);
    QFETCH(int, flags);
    QFETCH(int, code);
    QFETCH(QString, file);
    const QString session = openSession(user, rights);
    FileClient client;
    const FileClient::Answer answer =
        open(client, FileClient::downloadFrame(docId, version, session, password, qint8(flags)));
    QCOMPARE(answer.code, qint16(code));
    if (file.isEmpty()) {
        QCOMPARE(answer.payload, QByteArray());
        QVERIFY(client.isConnected());
        return;
    }
    const QByteArray expected = readFile(file);
    QCOMPARE(answer.fileSize(), qint64(expected.size()));
    QCOMPARE(client.fetch(expected.size(), flags & 4), expected);
}

void tst_FileSender::recordedAfterTheLastChunk()
{
    const QString session = openSession(Data::Reader);
    FileClient client;
    const FileClient::Answer header =
        open(client, FileClient::downloadFrame(Data::Document, 0, session, QString(), 0, QStringLiteral("saved")));
    QCOMPARE(header.fileSize(), Data::kChunk + 5);
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    QCOMPARE(client.nextBytes(Data::kChunk).size(), int(Data::kChunk));
    QCOMPARE(journal(m_data), QStringList());
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    QCOMPARE(client.nextBytes(5).size(), 5);
    QCOMPARE(journal(m_data), QStringList{QStringLiteral("3|10|d101|1##3|101##1##saved")});

    // Past the end nothing more comes.
    LogCapture capture;
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    QTRY_COMPARE(capture.errorCount(QStringLiteral("file not opened!!")), 1);
    QCOMPARE(client.pending(), QByteArray());
}

// The empty file has nothing to hand out and is never recorded; a file of
// exactly one chunk is recorded after that chunk. An estimate is a view.
void tst_FileSender::emptyAndSingleChunkFiles()
{
    const QString session = openSession(Data::Reader);
    LogCapture capture;
    FileClient empty;
    QCOMPARE(open(empty, FileClient::downloadFrame(Data::EmptyFile, 1, session)).fileSize(), qint64(0));
    QVERIFY(empty.sendRaw(FileClient::frame(FileClient::Ready)));
    QTRY_COMPARE(capture.errorCount(QStringLiteral("file at end!")), 1);
    QCOMPARE(empty.pending(), QByteArray());

    FileClient single;
    QCOMPARE(open(single, FileClient::downloadFrame(Data::OneChunk, 1, session, QString(), 0, QStringLiteral("x")))
                 .fileSize(),
             Data::kChunk);
    QCOMPARE(single.fetch(Data::kChunk), readFile(Data::versionPath(Data::OneChunk, 1)));
    QCOMPARE(journal(m_data), QStringList{QStringLiteral("3|6|d105|2##1|105##2")});
}

// A conclusion is no entry of the tree; its row names it under the
// document it concludes.
void tst_FileSender::conclusionIsRecordedUnderItsDocument()
{
    LogCapture capture;
    FileClient client;
    const FileClient::Answer header =
        open(client, FileClient::downloadFrame(Data::Conclusion, 1, openSession(Data::Author)));
    QCOMPARE(client.fetch(header.fileSize()), readFile(Data::versionPath(Data::Conclusion, 1)));
    QCOMPARE(journal(m_data), QStringList{QStringLiteral("7|6|d101/c120|11##1|120##11")});
    QCOMPARE(capture.errors(), QStringList());
}

// A version names its number; a file kept under a document is a download
// of that document and names the file.
// The update-download flag 1 is the update senders' own: sent by a client
// it is dropped, and the download keeps its record.
void tst_FileSender::finishedDownloadHistory_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("journalRow");
    QTest::newRow("version 0 resolved to the last")
        << qint64(Data::Document) << 0 << QStringLiteral("101|3|2|3") << QStringLiteral("3|10|d101|1##3|101##1");
    QTest::newRow("file kept under a document") << qint64(Data::Attachment) << 0 << QStringLiteral("101|3|7|d103")
                                                << QStringLiteral("3|6|d101/d103|8##1|103##8");
    QTest::newRow("client's flag 1") << qint64(Data::Document) << 1 << QStringLiteral("101|3|2|3")
                                     << QStringLiteral("3|10|d101|1##3|101##1");
    QTest::newRow("client's flags 1 and 8") << qint64(Data::Attachment) << 9 << QStringLiteral("101|3|7|d103")
                                            << QStringLiteral("3|6|d101/d103|8##1|103##8");
}

void tst_FileSender::finishedDownloadHistory()
{
    QFETCH(qint64, docId);
    QFETCH(int, flags);
    QFETCH(QString, row);
    QFETCH(QString, journalRow);
    // Flag 8 names the version itself.
    const int version = flags & 8 ? 1 : 0;
    FileClient client;
    const FileClient::Answer header =
        open(client, FileClient::downloadFrame(docId, version, openSession(Data::Reader), QString(), qint8(flags)));
    QCOMPARE(header.code, qint16(FileClient::Header));
    QCOMPARE(history(m_data), QStringList());
    QCOMPARE(client.fetch(header.fileSize()).size(), int(header.fileSize()));
    QCOMPARE(history(m_data), QStringList{row});
    QCOMPARE(journal(m_data), QStringList{journalRow});
}

void tst_FileSender::unrecordedDownloads_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("flags");
    QTest::newRow("under DVK checking") << qint64(Data::InDvkFolder) << 0;
    QTest::newRow("under DVK checking, client's flag 1") << qint64(Data::InDvkFolder) << 1;
}

void tst_FileSender::unrecordedDownloads()
{
    QFETCH(qint64, docId);
    QFETCH(int, flags);
    FileClient client;
    const FileClient::Answer header =
        open(client, FileClient::downloadFrame(docId, 1, openSession(Data::Reader), QString(), qint8(flags)));
    QCOMPARE(header.code, qint16(FileClient::Header));
    QCOMPARE(client.fetch(header.fileSize()).size(), int(header.fileSize()));
    QCOMPARE(journal(m_data), QStringList());
    QCOMPARE(history(m_data), QStringList());
}

// A new request of the opening type replaces the download, and is recorded
// for its own session; another type of request is ignored.
void tst_FileSender::furtherRequestsOnOneConnection()
{
    FileClient client;
    const FileClient::Answer first =
        open(client, FileClient::downloadFrame(Data::Protected, 1, openSession(Data::Reader), Data::passwordDigest()));
    QCOMPARE(client.fetch(first.fileSize()).size(), 200);

    QVERIFY(client.sendRaw(FileClient::downloadFrame(Data::Document, 1, openSession(Data::Reader), QString(), 0,
                                                     QString(), FileClient::DownloadWithTracking)));
    QVERIFY(!client.nextAnswer(300).received);

    QVERIFY(client.sendRaw(FileClient::downloadFrame(Data::Document, 1, openSession(Data::Checker))));
    const FileClient::Answer second = client.nextAnswer();
    QCOMPARE(second.code, qint16(FileClient::Header));
    QCOMPARE(client.fetch(second.fileSize()), readFile(Data::versionPath(Data::Document, 1)));
    QCOMPARE(journal(m_data), (QStringList{QStringLiteral("3|6|d102|2##1|102##2"),
                                           QStringLiteral("4|10|d101|1##1|101##1")}));
}

// A request refused for its session still ends the download under way:
// its rest is never sent, nor recorded as a download of the refused document.
void tst_FileSender::refusedRequestEndsTheDownloadUnderWay()
{
    LogCapture capture;
    FileClient client;
    const FileClient::Answer header =
        open(client, FileClient::downloadFrame(Data::Document, 0, openSession(Data::Reader)));
    QCOMPARE(header.fileSize(), Data::kChunk + 5);
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    QCOMPARE(client.nextBytes(Data::kChunk).size(), int(Data::kChunk));

    QVERIFY(client.sendRaw(FileClient::downloadFrame(Data::Protected, 1, QStringLiteral("1_999"))));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Denied));
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    QTRY_COMPARE(capture.errorCount(QStringLiteral("file not opened!!")), 1);
    QCOMPARE(client.pending(), QByteArray());
    QCOMPARE(history(m_data), QStringList());
    QCOMPARE(journal(m_data), QStringList());
}

// The next chunk of a download is made ready before the client asks for it:
// a new request in the middle must still get its own file from its start.
void tst_FileSender::requestInMidDownloadServesItsOwnFile()
{
    FileClient client;
    const FileClient::Answer first = open(client, FileClient::downloadFrame(Data::Document, 0, openSession(Data::Reader)));
    QCOMPARE(first.fileSize(), Data::kChunk + 5);
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    QCOMPARE(client.nextBytes(Data::kChunk).size(), int(Data::kChunk));

    QVERIFY(client.sendRaw(
        FileClient::downloadFrame(Data::Protected, 1, openSession(Data::Reader), Data::passwordDigest())));
    const FileClient::Answer second = client.nextAnswer();
    QCOMPARE(second.code, qint16(FileClient::Header));
    QCOMPARE(client.fetch(second.fileSize()), readFile(Data::versionPath(Data::Protected, 1)));
    QCOMPARE(client.pending(), QByteArray());
}

// The checker of a document waiting for the check starts its tracking once;
// every such download says so, anybody else's carries no text.
void tst_FileSender::trackingHeader()
{
    // The attributes of the tracking text, in any order.
    auto attributes = [](const QString& text) {
        QDomDocument document;
        document.setContent(text);
        QStringList pairs;
        const QDomNamedNodeMap map = document.documentElement().attributes();
        for (int i = 0; i < map.count(); ++i)
            pairs << map.item(i).nodeName() + QLatin1Char('=') + map.item(i).nodeValue();
        pairs.sort();
        return document.documentElement().tagName() + QLatin1Char(' ') + pairs.join(QLatin1Char(' '));
    };
    const QString tracked = QStringLiteral("command::tracking_doc_info id=101 id_folder=101 id_status=60 "
                                           "result=tracking_allowed version=3");
    for (int round = 0; round < 2; ++round) {
        FileClient client;
        const FileClient::Answer header = open(client, FileClient::downloadFrame(Data::Document, 0,
                                                                                 openSession(Data::Checker), QString(),
                                                                                 0, QString(),
                                                                                 FileClient::DownloadWithTracking));
        QCOMPARE(header.code, qint16(FileClient::HeaderWithXml));
        QCOMPARE(header.fileSize(), Data::kChunk + 5);
        QCOMPARE(attributes(header.trackingText()), tracked);
        drainSqlQueue();
        QCOMPARE(m_data.db().rows(QStringLiteral("SELECT * FROM user_activity")),
                 QStringList{QStringLiteral("101|3|101|60|4|0|0")});
    }
    FileClient reader;
    const FileClient::Answer header = open(reader, FileClient::downloadFrame(Data::Document, 1,
                                                                             openSession(Data::Reader), QString(), 0,
                                                                             QString(),
                                                                             FileClient::DownloadWithTracking));
    QCOMPARE(header.code, qint16(FileClient::HeaderWithXml));
    QCOMPARE(header.trackingText(), QString());
    QCOMPARE(reader.fetch(header.fileSize()), readFile(Data::versionPath(Data::Document, 1)));
}

void tst_FileSender::refusalsArePacedPerAddressAndUser_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("line");
    // The event type of a user's journal rows; none without a session,
    // whose refusals are error rows of the server.
    QTest::addColumn<int>("eventType");
    QTest::newRow("downloads naming no session: per address") << qint64(0) << false << "session not found!" << -1;
    QTest::newRow("a user's downloads she may not read: per user")
        << qint64(Data::Stranger) << false << "doc access denied!!" << int(AccessEventType::SaveToFile);
    QTest::newRow("a user's uploads where she may not write: per user")
        << qint64(Data::Stranger) << true << "access denied!!" << int(AccessEventType::CreateVer);
}

// A burst of refused requests journals one row (the error stream and the
// log likewise): a user's own row naming her, else an error row; the next,
// a second later, says how many were left out.
void tst_FileSender::refusalsArePacedPerAddressAndUser()
{
    QFETCH(qint64, user);
    QFETCH(bool, upload);
    QFETCH(QString, line);
    QFETCH(int, eventType);
    const QString session = user == 0 ? QString() : openSession(user);
    const QByteArray request = upload ? FileClient::uploadFrame(Data::Document, 1, session, 4, QStringLiteral("<x/>"))
                                      : FileClient::downloadFrame(Data::Document, 1, session);
    const int burst = 20;
    {
        PacedBurst paced;
        for (int i = 0; i <= burst; ++i) {
            // Each line is logged once its answer has gone: the burst's are
            // all in before the clock moves.
            if (i == burst) {
                QTRY_COMPARE(paced.capture.errorCount(line), burst);
                paced.secondLater();
            }
            FileClient client;
            QCOMPARE(open(client, request).code, qint16(FileClient::Denied));
        }
        QTRY_COMPARE(paced.capture.errorCount(line), burst + 1);
    }
    const QStringList errorRows = m_data.errorRows(line);
    if (eventType < 0) {
        QCOMPARE(errorRows.size(), 2);
        QVERIFY2(errorRows.last().endsWith(QStringLiteral("(%1 more such lines left out)").arg(burst - 1)),
                 qPrintable(errorRows.last()));
        return;
    }
    QCOMPARE(errorRows, QStringList());
    const QString refused = QStringLiteral("%1|%2|").arg(user).arg(eventType);
    QCOMPARE(m_data.db().rows(QStringLiteral("SELECT user_id, event_type, tag FROM access_history")),
             (QStringList{refused, refused + QStringLiteral("(%1 more such rows left out)").arg(burst - 1)}));
}

void tst_FileSender::refusedDownloadsNameTheirUserAndDocument_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    // User, event type, action, object, kind and version, document and
    // kind; none for what is no refusal of the user.
    QTest::addColumn<QString>("journalRow");
    QTest::newRow("no read rights, the last version") << qint64(Data::Stranger) << qint64(Data::Document) << 0
                                                      << QString() << int(FileClient::Denied)
                                                      << "5|10|9|d101|1##3|101##1";
    QTest::newRow("no read rights, a version asked for") << qint64(Data::Stranger) << qint64(Data::Document) << 1
                                                         << QString() << int(FileClient::Denied)
                                                         << "5|10|9|d101|1##1|101##1";
    QTest::newRow("a conclusion he may not read") << qint64(Data::Stranger) << qint64(Data::Conclusion) << 1
                                                  << QString() << int(FileClient::Denied)
                                                  << "5|6|9|d101/c120|11##1|120##11";
    QTest::newRow("the document's password wrong") << qint64(Data::Reader) << qint64(Data::Protected) << 1
                                                   << QStringLiteral("wrong") << int(FileClient::WrongPassword)
                                                   << "3|6|5|d102|2##1|102##2";
    QTest::newRow("its version file missing") << qint64(Data::Reader) << qint64(Data::Document) << 2 << QString()
                                              << int(FileClient::NotFound) << QString();
}

// A logged-in user's download refused for her rights or the document's
// password is journalled naming her and the document, as the download it
// would have been; it makes no server-error row.
void tst_FileSender::refusedDownloadsNameTheirUserAndDocument()
{
    QFETCH(qint64, user);
    QFETCH(qint64, docId);
    QFETCH(int, version);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, journalRow);
    PacedOutput::setClock(nullptr);
    AccessMonitoringMgr::installJournalSink();
    {
        LogCapture capture(Utils::messageHandler);
        FileClient client;
        QCOMPARE(open(client, FileClient::downloadFrame(docId, version, openSession(user), password)).code,
                 qint16(code));
    }
    Utils::setJournalSink(nullptr);
    QCOMPARE(refusalRows(m_data), journalRow.isEmpty() ? QStringList() : QStringList{journalRow});
    QCOMPARE(m_data.errorRows(QStringLiteral("doc")).size(), journalRow.isEmpty() ? 1 : 0);
}

// One user's refusals are paced, another user's right after still have a
// row of their own, and the held row comes with its count.
void tst_FileSender::refusalsOfOneUserHideNoOther()
{
    PacedOutput::setClock([] { return 0; });
    const QString stranger = openSession(Data::Stranger);
    const int burst = 10;
    for (int i = 0; i < burst; ++i) {
        FileClient client;
        QCOMPARE(open(client, FileClient::downloadFrame(Data::Document, 0, stranger)).code,
                 qint16(FileClient::Denied));
    }
    FileClient author;
    QCOMPARE(open(author, FileClient::downloadFrame(Data::Document, 0, openSession(Data::Author))).code,
             qint16(FileClient::Denied));
    QCOMPARE(refusalRows(m_data), (QStringList{"5|10|9|d101|1##3|101##1", "7|10|9|d101|1##3|101##1"}));
    PacedOutput::flushAll();
    PacedOutput::setClock(nullptr);
    drainSqlQueue();
    QCOMPARE(m_data.db().rows(QStringLiteral("SELECT user_id, tag FROM access_history WHERE tag <> '' ORDER BY id")),
             QStringList{QStringLiteral("5|(%1 more such rows left out)").arg(burst - 2)});
}

void tst_FileSender::aBurstOverTwoDocumentsCountsEachOnItsOwn_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    // User, event type, action and document of the row of the document
    // asked for again and again, then of the other one, and how the other's
    // row names the first's left out.
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("named");
    QTest::newRow("the other refused for another reason")
        << qint64(Data::Reader) << QStringLiteral("wrong") << int(FileClient::WrongPassword) << "3|6|5|102##2"
        << "3|6|9|120##11" << QStringLiteral("№102/1 неверный пароль");
    QTest::newRow("both refused for the same reason")
        << qint64(Data::Stranger) << QString() << int(FileClient::Denied) << "5|6|9|102##2" << "5|6|9|120##11"
        << QStringLiteral("№102/1 нет прав");
}

// A user's refused downloads of one document, then one of another document
// within the same second: one row a second for them all, whatever he names,
// and the first document's count stays its own, by name, on the row of the
// other.
void tst_FileSender::aBurstOverTwoDocumentsCountsEachOnItsOwn()
{
    QFETCH(qint64, user);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, again);
    QFETCH(QString, other);
    QFETCH(QString, named);
    PacedOutput::setClock([] { return 0; });
    const QString session = openSession(user);
    const int burst = 20;
    for (int i = 0; i < burst; ++i) {
        FileClient client;
        QCOMPARE(open(client, FileClient::downloadFrame(Data::Protected, 1, session, password)).code, qint16(code));
    }
    FileClient client;
    QCOMPARE(open(client, FileClient::downloadFrame(Data::Conclusion, 1, session)).code, qint16(FileClient::Denied));
    PacedOutput::flushAll();
    PacedOutput::setClock(nullptr);
    drainSqlQueue();
    QCOMPARE(m_data.db().rows(
                 QStringLiteral("SELECT user_id, event_type, action, add_info, tag FROM access_history ORDER BY id")),
             (QStringList{again + '|',
                          other + QStringLiteral("|(rows of other documents left out: %1 %2)").arg(named).arg(burst - 1)}));
}

// A user asks downloads of ids no document has, each another: the lookup's
// error line (two of each request), and its row of a server error, are his,
// written once a second with the count of those left out, whatever ids he
// names.
void tst_FileSender::downloadsOfIdsOfNoDocumentArePacedForTheirUser()
{
    const QString session = openSession(Data::Reader);
    const int burst = 20;
    {
        PacedBurst paced;
        for (int i = 0; i <= burst; ++i) {
            if (i == burst)
                paced.secondLater();
            FileClient client;
            QVERIFY(open(client, FileClient::downloadFrame(990000 + i, 1, session)).code
                    != qint16(FileClient::Header));
        }
        QTRY_COMPARE(m_data.errorRows(QStringLiteral("invalid doc id!")).size(), 2);
    }
    QVERIFY2(m_data.errorRows(QStringLiteral("invalid doc id!"))
                 .last()
                 .endsWith(QStringLiteral("(%1 more such lines left out)").arg(2 * burst - 1)),
             qPrintable(m_data.errorRows(QStringLiteral("invalid doc id!")).last()));
}

// A user's own work is journalled row by row, however fast it comes.
void tst_FileSender::everyDownloadOfAUserIsJournalled()
{
    const QString session = openSession(Data::Reader);
    PacedOutput::setClock([] { return 0; });
    const int downloads = 20;
    for (int i = 0; i < downloads; ++i) {
        FileClient client;
        const FileClient::Answer header = open(client, FileClient::downloadFrame(Data::Document, 0, session));
        QCOMPARE(header.fileSize(), Data::kChunk + 5);
        QCOMPARE(client.fetch(header.fileSize()).size(), int(header.fileSize()));
    }
    PacedOutput::setClock(nullptr);
    QCOMPARE(journal(m_data).size(), downloads);
}

QTEST_GUILESS_MAIN(tst_FileSender)
#include "tst_filesender.moc"
