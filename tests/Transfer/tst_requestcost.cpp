// What a request costs the real server: the executable runs in a fresh
// program directory on free ports, with the session test's users in its
// storage database, and the test speaks to it as clients do. Every request
// is read in time linear in its size, and the largest ones never keep the
// command channel from answering its other connections.
#include "Transfer/framereader.h"
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "waitmargin.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kNotFound = QStringLiteral("<command::session_not_found replaced=\"0\"/>\n");
const QByteArray kIsAlive = "<command::is_alive session_id=\"1_1\">";
const QByteArray kIsAliveEnd = "</command::is_alive>";
const double kMiB = 1048576.0;

// The bound on reading a request of the table: a quadratic reader takes
// hours at these sizes, a linear one about a second per MiB on a busy
// two-core machine.
const int kShapeBytes = 2 * 1048576;
const qint64 kBaseMs = 2000;
const qint64 kMsPerMiB = 3000;
// A login queued behind a request of the channel's largest size being read
// would wait for seconds, a minute on a busy machine of two cores.
const qint64 kLoginMarginMs = 2000;
// Reading two of them takes half a minute, and minutes on such a machine.
const int kLargestReadMs = 150000;

QByteArray frameOf(const QByteArray& cp1251)
{
    return CommandClient::frame(CommandClient::body(cp1251));
}

// head, then piece repeated up to about bytes in all, then tail.
QByteArray filled(const QByteArray& head, const QByteArray& piece, const QByteArray& tail, int bytes)
{
    const int count = qMax(0, (bytes - head.size() - tail.size()) / piece.size());
    return head + piece.repeated(count) + tail;
}

// One element with about bytes of attributes, each named apart.
QByteArray wideElement(int bytes)
{
    QByteArray text = "<command::get_users_and_groups session_id=\"1_1\"";
    text.reserve(bytes);
    for (int i = 0; text.size() < bytes - 32; ++i)
        text += " a" + QByteArray::number(i) + "=\"1\"";
    return text + "/>";
}

// A keep-alive that carries a large listing: rows of a few attributes and
// a note, in CP1251, up to about bytes.
QByteArray listing(int bytes)
{
    const QString row = QStringLiteral("<row id=\"7\" name=\"Бетон тяжёлый В25\" code=\"ФССЦ-04.1.02.05-0001\" "
                                       "qty=\"12.25\" note=\"%1\"/>\n")
                            .arg(QStringLiteral("Доставка автобетоносмесителем, ").repeated(24));
    return filled(kIsAlive, CommandClient::codec()->fromUnicode(row), kIsAliveEnd, bytes);
}

QString isAlive(const QString& sessionId)
{
    return QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(sessionId);
}

} // namespace

class tst_RequestCost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void othersAreAnsweredWhileLargeRequestsAreRead();
    void shapes_data();
    void shapes();

private:
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_RequestCost::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused with a code while the caches load.
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QTRY_VERIFY_WITH_TIMEOUT(!ReplyShape::loginSessionId(client.request(SessionUsers::loginRequest())).isEmpty(),
                             ServerProcess::kWaitMs);
}

void tst_RequestCost::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// One connection sends a request of the channel's largest size whose root
// carries millions of attributes, another a well-formed one of that size.
void tst_RequestCost::othersAreAnsweredWhileLargeRequestsAreRead()
{
    const int bytes = kMaxFrameLength - 1024;
    const auto logIn = [this](CommandClient& client, QString* sessionId) {
        return WaitMargin::timed([&] {
            return client.connectTo(m_ports.cmd)
                   && !(*sessionId = ReplyShape::loginSessionId(client.request(SessionUsers::loginRequest())))
                           .isEmpty();
        });
    };
    const qint64 alone = WaitMargin::alone([&] {
        CommandClient client;
        QString sessionId;
        return logIn(client, &sessionId);
    });
    CommandClient wide;
    QVERIFY(wide.connectTo(m_ports.cmd));
    CommandClient large;
    QVERIFY(large.connectTo(m_ports.cmd));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(wide.sendRaw(frameOf(wideElement(bytes)) + CommandClient::requestFrame(isAlive("1_1"))));
    QVERIFY(large.sendRaw(frameOf(listing(bytes))));
    // Connected only now: on a busy machine the sending outlasts the time a
    // connection has to log in.
    CommandClient third;
    QString sessionId;
    const qint64 loginMs = logIn(third, &sessionId);
    QVERIFY(loginMs >= 0);

    // The refused request gets no answer, the one after it does.
    QCOMPARE(wide.nextReply(kLargestReadMs), kNotFound);
    QVERIFY(m_server->errors().contains("element with more than"));
    QCOMPARE(large.nextReply(kLargestReadMs), kNotFound);
    QVERIFY_WAIT(alone, loginMs, kLoginMarginMs, clock.elapsed());
    QCOMPARE(third.request(isAlive(sessionId)), QStringLiteral("<command::is_alive/>\n"));
}

void tst_RequestCost::shapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("answered");
    const int size = kShapeBytes;
    QTest::newRow("many attributes") << wideElement(size) << false;
    QTest::newRow("nesting at the bound, again and again")
        << filled(kIsAlive, QByteArray("<a>").repeated(63) + QByteArray("</a>").repeated(63), kIsAliveEnd, size)
        << true;
    QTest::newRow("nesting without end") << filled(kIsAlive, "<a>", QByteArray(), size) << false;
    // Qt's stream reader takes no name over 4 KiB: no XML, so no answer.
    QTest::newRow("a long element name") << filled(kIsAlive + "<e", "x", "/>" + kIsAliveEnd, size) << false;
    QTest::newRow("a long attribute name")
        << filled("<command::is_alive session_id=\"1_1\" a", "x", "=\"1\"/>", size) << false;
    QTest::newRow("a long value") << filled("<command::is_alive session_id=\"1_1\" a=\"", "x", "\"/>", size)
                                  << true;
    QTest::newRow("many elements") << filled(kIsAlive, "<e/>", kIsAliveEnd, size) << true;
    QTest::newRow("many namespace declarations")
        << filled(kIsAlive, "<e xmlns:p=\"urn:x\" p:a=\"1\"/>", kIsAliveEnd, size) << true;
    QTest::newRow("character references") << filled(kIsAlive, "&amp;&#x41;&#1041;", kIsAliveEnd, size) << true;
    QTest::newRow("comments and instructions")
        << filled(kIsAlive, "<!--c--><?p i?>", kIsAliveEnd, size) << true;
    QTest::newRow("entity declarations")
        << filled("<!DOCTYPE r [", "<!ENTITY e \"x\">", "]>" + kIsAlive + "&e;" + kIsAliveEnd, size) << false;
}

// A request answered or refused, then a keep-alive on the same connection:
// its answer comes within the bound for the size.
void tst_RequestCost::shapes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, answered);
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    const qint64 boundMs = kBaseMs + qint64(kMsPerMiB * text.size() / kMiB);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.sendRaw(frameOf(text) + CommandClient::requestFrame(isAlive("1_1"))));
    QStringList replies;
    while (replies.size() < (answered ? 2 : 1)) {
        const QString reply = client.nextReply(int(boundMs));
        QVERIFY2(!reply.isNull(), qPrintable(QStringLiteral("no answer in %1 ms").arg(boundMs)));
        replies << reply;
    }
    const qint64 took = clock.elapsed();
    QCOMPARE(replies, QStringList(QVector<QString>(replies.size(), kNotFound).toList()));
    QVERIFY2(took < boundMs, qPrintable(QStringLiteral("%1 ms, bound %2 ms").arg(took).arg(boundMs)));
    QVERIFY(client.nextReply(100).isNull());
}

QTEST_GUILESS_MAIN(tst_RequestCost)
#include "tst_requestcost.moc"
