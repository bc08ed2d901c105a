// Random and mutated frames thrown at the real server's three ports for a
// fixed time, from a fixed seed: valid requests with bytes changed, cut or
// repeated, and the shapes known to have hurt (deep nesting behind an early
// flaw, empty frames, zero bytes, truncated frames). Afterwards the process
// still runs and a login is answered.
#include "boundsserver.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "soapclient.h"
#include "waitmargin.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const quint32 kSeed = 20261215;
const qint64 kRunMs = 4000; // per port
const int kMaxConnections = 400; // per port, bounds the loop as well
const int kDeepLevels = 50000;

enum Channel { Command, File, Soap };

QByteArray deep(const QByteArray& flaw)
{
    QByteArray text = "<r>" + flaw;
    for (int i = 0; i < kDeepLevels; ++i)
        text += "<a>";
    return text;
}

// Seeds of mutation for each port: what clients really send.
QList<QByteArray> seeds(int channel)
{
    switch (channel) {
    case Command:
        return {CommandClient::requestFrame(BoundsServer::loginRequest()),
                CommandClient::requestFrame(QStringLiteral("<command::is_alive session_id=\"1_1\"/>")),
                CommandClient::requestFrame(QStringLiteral("<command::get_folder_content session_id=\"1_1\" id=\"-1\"/>")),
                CommandClient::requestFrame(QString::fromLatin1(deep("&#1;"))), CommandClient::count(0),
                QByteArray(4096, '\0')};
    case File:
        return {FileClient::frame(FileClient::Echo), FileClient::downloadFrame(1, 1, QStringLiteral("1_1")),
                FileClient::textFrame(QStringLiteral("<command::is_alive session_id=\"1_1\"/>")),
                FileClient::count(0), QByteArray(4096, '\0')};
    default:
        return {SoapClient::getDocuments({{QStringLiteral("year"), QStringLiteral("2024")}}),
                SoapClient::post(deep("&#1;")), SoapClient::post(deep("\x01")),
                SoapClient::post(deep("<t a=\"1\" a=\"2\">")), QByteArray("GET / HTTP/1.1\r\n\r\n"),
                QByteArray(4096, '\0')};
    }
}

QByteArray mutated(QByteArray bytes, QRandomGenerator& random)
{
    const int changes = int(random.bounded(1, 9));
    for (int i = 0; i < changes && !bytes.isEmpty(); ++i) {
        const int at = int(random.bounded(bytes.size()));
        switch (random.bounded(5)) {
        case 0:
            bytes[at] = char(random.bounded(256));
            break;
        case 1:
            bytes.truncate(at);
            break;
        case 2:
            bytes.insert(at, bytes.mid(at, int(random.bounded(64))));
            break;
        case 3:
            bytes.insert(at, QByteArray(int(random.bounded(1, 16)), char(random.bounded(256))));
            break;
        default:
            bytes.remove(at, int(random.bounded(1, 16)));
            break;
        }
    }
    return bytes;
}

QByteArray randomBytes(QRandomGenerator& random)
{
    QByteArray bytes(int(random.bounded(1, 2048)), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

quint16 portOf(const ServerPorts& ports, int channel)
{
    return channel == Command ? ports.cmd : channel == File ? ports.data : ports.soap;
}

} // namespace

class tst_ChannelFuzz : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void serverSurvives_data();
    void serverSurvives();

private:
    BoundsServer m_server;
};

void tst_ChannelFuzz::initTestCase()
{
    QVERIFY(m_server.build());
}

// A stop that is not a clean exit (a crash on the way) fails here.
void tst_ChannelFuzz::cleanup()
{
    QCOMPARE(m_server.stop(), 0);
}

void tst_ChannelFuzz::serverSurvives_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("command port") << int(Command);
    QTest::newRow("file port") << int(File);
    QTest::newRow("SOAP port") << int(Soap);
}

// Each connection gets a few frames, random or mutated, several at once or
// one by one, and is left open or closed at once; connections come from a
// handful of addresses so the per-address caps are met too.
void tst_ChannelFuzz::serverSurvives()
{
    QFETCH(int, channel);
    QVERIFY2(m_server.start({{"frame_timeout_ms", 1000}, {"file_opening_wait_ms", 1000}, {"soap_wait_ms", 1000},
                             {"login_wait_ms", 1000}}),
             m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(99)); });
    QRandomGenerator random(kSeed + quint32(channel));
    const QList<QByteArray> shapes = seeds(channel);
    const quint16 port = portOf(m_server.ports, channel);

    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    for (int i = 0; i < kMaxConnections && clock.elapsed() < kRunMs; ++i) {
        QTcpSocket socket;
        if (!connectFrom(socket, loopbackPeer(60 + i % 8), port, 2000))
            continue;
        const int frames = int(random.bounded(1, 5));
        QByteArray bytes;
        for (int f = 0; f < frames; ++f) {
            const QByteArray& shape = shapes.at(int(random.bounded(shapes.size())));
            switch (random.bounded(4)) {
            case 0:
                bytes += shape;
                break;
            case 1:
                bytes += randomBytes(random);
                break;
            default:
                bytes += mutated(shape, random);
                break;
            }
        }
        sendOnSocket(socket, bytes, 2000);
        ++sent;
        // Some wait for what the server says, most leave at once.
        if (random.bounded(4) == 0)
            waitOnSocket(socket, [&socket] { return socket.bytesAvailable() > 0; }, 200);
        socket.abort();
        QVERIFY2(m_server.isRunning(), m_server.errors().right(2000));
    }
    qInfo("%d connections in %lld ms", sent, clock.elapsed());
    QVERIFY(sent > 0);
    QVERIFY(m_server.isRunning());
    // A server the fuzz left stuck answers late or not at all; one that
    // survived, as the login alone but for a busy machine's moments.
    QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(99)), 1000);
}

QTEST_GUILESS_MAIN(tst_ChannelFuzz)
#include "tst_channelfuzz.moc"
