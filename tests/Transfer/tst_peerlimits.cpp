// Counting connections per peer address.
#include "Transfer/peerlimits.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Checks how connections are counted against a per-address limit: which spellings of an address
// share one count, how places are taken and given back, and how a peer's address is read from a
// socket descriptor. The first two need no network, since they pass addresses straight to a local
// PeerLimits; the last makes a real loopback connection.
class tst_PeerLimits : public QObject
{
    Q_OBJECT

private slots:
    void sameAddressWhateverItsForm_data();
    void sameAddressWhateverItsForm();
    void eachPeerHasItsShare();
    void peerOfAnAcceptedSocket();
};

void tst_PeerLimits::sameAddressWhateverItsForm_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("IPv4 and IPv4-mapped IPv6") << "127.0.0.5" << "::ffff:127.0.0.5" << true;
    QTest::newRow("two loopback IPv4 addresses") << "127.0.0.5" << "127.0.0.6" << false;
    QTest::newRow("IPv6 with and without a scope") << "fe80::1%1" << "fe80::1" << true;
    QTest::newRow("IPv6 loopback and IPv4 loopback") << "::1" << "127.0.0.1" << false;
    // Both begin with the same four groups, 2001:db8:1:2, so they share one count and the second
    // is refused; in the next row the fourth group is 3, so the second has its own.
    QTest::newRow("two IPv6 hosts of one /64") << "2001:db8:1:2::5" << "2001:db8:1:2:ffff:1:2:3" << true;
    QTest::newRow("IPv6 hosts of neighbouring /64s") << "2001:db8:1:2::5" << "2001:db8:1:3::5" << false;
}

// With one connection each allowed, the second peer is refused exactly when
// it is the same address as the first.
void tst_PeerLimits::sameAddressWhateverItsForm()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    PeerLimits limits(1);
    QVERIFY(limits.tryAdd(QHostAddress(first)));
    QCOMPARE(limits.tryAdd(QHostAddress(second)), !same);
}

void tst_PeerLimits::eachPeerHasItsShare()
{
    const QHostAddress a(QStringLiteral("10.1.1.1"));
    const QHostAddress b(QStringLiteral("::ffff:10.1.1.2"));
    PeerLimits limits(2);
    QVERIFY(limits.tryAdd(a));
    QVERIFY(limits.tryAdd(a));
    QVERIFY(!limits.tryAdd(a));
    // The refused third attempt must not count: were it to make 3, the one removal below would
    // free no place.
    QCOMPARE(limits.count(a), 2);
    QVERIFY(limits.tryAdd(b));
    limits.remove(a);
    // One removal takes the count from 2 to 1, so exactly one more fits before the next is
    // refused.
    QVERIFY(limits.tryAdd(a));
    QVERIFY(!limits.tryAdd(a));
    // A peer never counted is forgotten harmlessly.
    limits.remove(QHostAddress(QStringLiteral("10.9.9.9")));
    QCOMPARE(limits.count(QHostAddress(QStringLiteral("10.9.9.9"))), 0);
    limits.remove(b);
    QCOMPARE(limits.count(b), 0);
}

// The address read from the descriptor is the one the peer connected from.
void tst_PeerLimits::peerOfAnAcceptedSocket()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::Any, 0));
    QTcpSocket client;
    QVERIFY(client.bind(QHostAddress(QStringLiteral("127.0.0.7"))));
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    QCOMPARE(PeerLimits::key(PeerLimits::peerOf(accepted->socketDescriptor())),
             QHostAddress(QStringLiteral("127.0.0.7")));
    // An invalid descriptor gives a null address.
    QCOMPARE(PeerLimits::peerOf(-1), QHostAddress());
}

QTEST_GUILESS_MAIN(tst_PeerLimits)
#include "tst_peerlimits.moc"
