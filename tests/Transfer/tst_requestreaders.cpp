// The reader threads both channels share: how many trees exist at a time,
// and the work an owner leaves behind when it goes.
#include "Transfer/requestreaders.h"

#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {

const QHostAddress kPeer(QHostAddress::LocalHost);

// Requests read, kept by the test until it lets them go.
class ReadRequests
{
public:
    std::function<void(RequestReaders::Request)> keep()
    {
        return [this](RequestReaders::Request request) {
            QMutexLocker locker(&m_mutex);
            m_requests.push_back(std::move(request));
        };
    }
    int count()
    {
        QMutexLocker locker(&m_mutex);
        return int(m_requests.size());
    }
    void letGo()
    {
        QMutexLocker locker(&m_mutex);
        m_requests.clear();
    }

private:
    QMutex m_mutex;
    std::vector<RequestReaders::Request> m_requests;
};

std::function<QString()> textOf(const QString& text, std::atomic<int>* begun)
{
    return [text, begun] {
        ++*begun;
        return text;
    };
}

} // namespace

class tst_RequestReaders : public QObject
{
    Q_OBJECT

private slots:
    void aReadWaitsForTheTreeBeforeIt();
    void anOwnersWorkIsDroppedOrWaitedFor();
};

// With one thread, the thread a read leaves does not begin the next read
// while the first request's tree is still held (its command not yet run):
// one tree at a time, not two. Other work goes on meanwhile.
void tst_RequestReaders::aReadWaitsForTheTreeBeforeIt()
{
    RequestReaders readers(1);
    ReadRequests requests;
    std::atomic<int> begun{0};
    readers.read(this, textOf(QStringLiteral("<a/>"), &begun), kPeer, requests.keep());
    readers.read(this, textOf(QStringLiteral("<b/>"), &begun), kPeer, requests.keep());
    QTRY_COMPARE(requests.count(), 1);

    QSemaphore worked;
    readers.run(this, [&worked] { worked.release(); });
    QVERIFY(worked.tryAcquire(1, 10000));
    QCOMPARE(begun.load(), 1);
    QCOMPARE(readers.trees(), 1);

    requests.letGo();
    QTRY_COMPARE(requests.count(), 1);
    QCOMPARE(begun.load(), 2);
    requests.letGo();
    QTRY_COMPARE(readers.trees(), 0);
}

// What an owner has not begun is dropped when it goes, and what it has begun
// is waited for; other owners' work is left alone, and not waited for.
void tst_RequestReaders::anOwnersWorkIsDroppedOrWaitedFor()
{
    RequestReaders readers(1);
    const int holding = 1;
    const int going = 2;
    const int staying = 3;
    QSemaphore started;
    QSemaphore mayEnd;
    std::atomic<bool> ended{false};
    std::atomic<int> ran{0};
    std::atomic<int> begun{0};
    ReadRequests requests;
    readers.run(&holding, [&] {
        started.release();
        mayEnd.acquire();
        ended = true;
    });
    QVERIFY(started.tryAcquire(1, 10000));
    readers.run(&going, [&] { ++ran; });
    readers.read(&going, textOf(QStringLiteral("<a/>"), &begun), kPeer, requests.keep());
    readers.run(&staying, [&] { ran += 10; });

    readers.endWorkOf(&going);
    mayEnd.release();
    readers.endWorkOf(&holding);
    QVERIFY(ended);
    QTRY_COMPARE(ran.load(), 10);
    QCOMPARE(begun.load(), 0);
    QCOMPARE(requests.count(), 0);
}

QTEST_GUILESS_MAIN(tst_RequestReaders)
#include "tst_requestreaders.moc"
