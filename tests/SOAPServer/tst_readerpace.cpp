// Whether a SOAP client keeps the reader's floor: what it took over the last
// window, once its grace has passed, on a clock the test moves.
#include "SOAPServer/readerpace.h"

#include <QtTest>

namespace {

// Each step: at this millisecond the client took so many bytes.
using Takes = QList<QPair<qint64, qint64>>;

// bytesPerStep every stepMs from fromMs to toMs, both included.
Takes steady(qint64 fromMs, qint64 toMs, qint64 stepMs, qint64 bytesPerStep)
{
    Takes takes;
    for (qint64 ms = fromMs; ms <= toMs; ms += stepMs)
        takes << qMakePair(ms, bytesPerStep);
    return takes;
}

} // namespace

class tst_ReaderPace : public QObject
{
    Q_OBJECT

private slots:
    void keepsPace_data();
    void keepsPace();
};

void tst_ReaderPace::keepsPace_data()
{
    QTest::addColumn<Takes>("takes");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<bool>("keeps");
    // The floor is 16 KiB a second over two seconds, after two of grace.
    QTest::newRow("nothing taken, within the grace") << Takes() << qint64(1999) << true;
    QTest::newRow("nothing taken, past the grace") << Takes() << qint64(2000) << false;
    QTest::newRow("a buffer's fill, then nothing") << steady(0, 0, 1, 64 * 1024) << qint64(2500) << false;
    QTest::newRow("just above the floor") << steady(0, 6000, 100, 1700) << qint64(6000) << true;
    QTest::newRow("half the floor") << steady(0, 6000, 100, 820) << qint64(6000) << false;
    QTest::newRow("fast, then a second's pause") << steady(0, 5000, 100, 16 * 1024) << qint64(6000) << true;
    QTest::newRow("fast, then a pause as long as the window") << steady(0, 5000, 100, 16 * 1024) << qint64(7000)
                                                              << false;
    QTest::newRow("in bursts of a window's worth") << steady(0, 6000, 1000, 32 * 1024) << qint64(6500) << true;
}

void tst_ReaderPace::keepsPace()
{
    QFETCH(Takes, takes);
    QFETCH(qint64, atMs);
    QFETCH(bool, keeps);
    ReaderPace pace(0, ReaderPace::Bounds());
    for (const auto& take : takes)
        pace.took(take.second, take.first);
    QCOMPARE(pace.keepsPace(atMs), keeps);
}

QTEST_GUILESS_MAIN(tst_ReaderPace)
#include "tst_readerpace.moc"
