// The open-files table against the real server: what it holds once started
// with its pools, and what a place of each channel adds, counted in
// /proc/<pid>/fd as clients come. A cost guessed too high lowers the
// places and waiting lists for nothing; one too low lets peers take the
// descriptors the server's own threads need.
#include "boundsserver.h"

#include "SOAPServer/soapserver.h"
#include "Transfer/openfiles.h"
#include "fileclient.h"
#include "service/storageservercontroller.h"
#include "soapclient.h"
#include "testfiles.h"
#include "zimpath.h"

#include <QDir>
#include <QtTest>

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Clients of each kind opened to measure one place.
const int kClients = 12;
// What a count may be short of the table: descriptors that only some of a
// kind's work holds (the second file of a copy, the spool of a SOAP answer
// being written) and those the system or a library holds for a moment.
const int kUnseen = 3;
// What the started server's own may be short of the table besides: the
// streams and descriptors its environment passes it differ between
// machines (one fewer seen on a build machine than on a desk).
const int kOwnVaries = kUnseen + 3;

int openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

} // namespace

class tst_OpenFilesCosts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void theTableHoldsWhatTheServerIsSeenToHold();

private:
    // What one of count clients, each opened by open, adds to what the
    // server holds once it has settled.
    double perClient(const std::function<bool(int)>& open, int count);
    qint64 pid() const { return m_server.process->process().processId(); }

    BoundsServer m_server;
};

void tst_OpenFilesCosts::initTestCase()
{
    QVERIFY(m_server.build());
    zimPath::makePath(zimPath::UpdateDir);
    QVERIFY(writeFile(zimPath::getPath(zimPath::UpdateDir) + QStringLiteral("SetupZIM-storage1.0.0.1-x64.exe"),
                      QByteArray(4 * FileClient::kChunk, 'u')));
}

void tst_OpenFilesCosts::cleanupTestCase()
{
    QCOMPARE(m_server.stop(), 0);
}

double tst_OpenFilesCosts::perClient(const std::function<bool(int)>& open, int count)
{
    QTest::qWait(1000);
    const int before = openDescriptors(pid());
    for (int i = 0; i < count; ++i) {
        if (!open(i))
            return -1;
    }
    QTest::qWait(1000);
    return double(openDescriptors(pid()) - before) / count;
}

void tst_OpenFilesCosts::theTableHoldsWhatTheServerIsSeenToHold()
{
    QVERIFY2(m_server.start({}), m_server.failure());
    QTest::qWait(2000);
    // The first client's connection is a command place.
    const int own = openDescriptors(pid()) - OpenFiles::kCommandPlace;
    // The pools' threads hold their event loops from the start; the
    // databases they open come with their work. The wake-ups in reserve are
    // held from the start too.
    const int poolThreads = StorageServerController::workerThreads();
    const int ownInTable =
        OpenFiles::kOwnAtStart + OpenFiles::kWakeupReserve + poolThreads * OpenFiles::kEventLoop;
    qInfo("the started server holds %d descriptors of its own, %d threads in its pools; the table %d", own,
          poolThreads, ownInTable);
    QStringList wrong;
    if (own > ownInTable || own < ownInTable - kOwnVaries)
        wrong << QStringLiteral("own %1").arg(own);

    std::vector<std::unique_ptr<CommandClient>> logins;
    const double command = perClient(
        [&](int) {
            logins.push_back(std::make_unique<CommandClient>());
            return logins.back()->connectTo(m_server.ports.cmd)
                   && !ReplyShape::loginSessionId(logins.back()->request(BoundsServer::loginRequest())).isEmpty();
        },
        kClients);
    qInfo("a logged-in command connection: %.2f", command);
    if (command > OpenFiles::kCommandPlace || command <= OpenFiles::kCommandPlace - 0.5)
        wrong << QStringLiteral("command place %1").arg(command);

    // Each with a download under way: the client update's header has come,
    // no chunk asked yet.
    std::vector<std::unique_ptr<FileClient>> downloads;
    const double file = perClient(
        [&](int) {
            downloads.push_back(std::make_unique<FileClient>());
            return downloads.back()->connectTo(m_server.ports.data)
                   && downloads.back()->sendRaw(FileClient::frame(FileClient::SendUpdate))
                   && downloads.back()->nextAnswer().code == FileClient::Header;
        },
        kClients);
    qInfo("a file connection with a download under way: %.2f", file);
    if (file > OpenFiles::kFilePlace || file < OpenFiles::kFilePlace - kUnseen)
        wrong << QStringLiteral("file place %1").arg(file);

    // Each answered, its connection left open: its thread keeps what the
    // answer opened.
    std::vector<std::unique_ptr<SoapClient>> asked;
    const double soap = perClient(
        [&](int i) {
            asked.push_back(std::make_unique<SoapClient>());
            return asked.back()->socket().bind(loopbackPeer(60 + i)) && asked.back()->connectTo(m_server.ports.soap)
                   && asked.back()->sendRaw(SoapClient::getDocuments({{QStringLiteral("doc_number"),
                                                                        QStringLiteral("1")}}))
                   && asked.back()->answer().complete;
        },
        OpenFiles::kLeastSoapPlaces);
    qInfo("an answered SOAP connection: %.2f", soap);
    if (soap > OpenFiles::kSoapPlace || soap < OpenFiles::kSoapPlace - kUnseen)
        wrong << QStringLiteral("SOAP place %1").arg(soap);

    // Waiting newcomers: the SOAP places are held by connections that have
    // sent nothing, which a newcomer that has sent nothing either never
    // takes.
    std::vector<std::unique_ptr<SoapClient>> waiting;
    for (int i = 0; i < SOAPServer::kMaxConnections - OpenFiles::kLeastSoapPlaces; ++i) {
        asked.push_back(std::make_unique<SoapClient>());
        QVERIFY(asked.back()->socket().bind(unusedLoopbackPeer()) && asked.back()->connectTo(m_server.ports.soap));
    }
    const double newcomer = perClient(
        [&](int i) {
            waiting.push_back(std::make_unique<SoapClient>());
            return waiting.back()->socket().bind(loopbackPeer(100 + i))
                   && waiting.back()->connectTo(m_server.ports.soap);
        },
        kClients);
    qInfo("a waiting newcomer: %.2f", newcomer);
    if (newcomer > OpenFiles::kWaiting || newcomer <= OpenFiles::kWaiting - 0.5)
        wrong << QStringLiteral("waiting newcomer %1").arg(newcomer);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("seen apart from the table: ") + wrong.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(tst_OpenFilesCosts)
#include "tst_openfilescosts.moc"
