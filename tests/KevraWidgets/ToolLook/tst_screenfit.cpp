// Windows kept inside the free area of an office screen: the geometry rule
// against a 1024x768 area, and a real window shown too large and off the
// offscreen platform's screen.
#include "KevraWidgets/ToolLook/screenfit.h"

#include <QDialog>
#include <QScreen>
#include <QtTest>

class tst_ScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void fitted_data();
    void fitted();
    void shownWindowFitsItsScreen_data();
    void shownWindowFitsItsScreen();
};

void tst_ScreenFit::fitted_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("expected");
    // 1024x768 with a 40 px task bar at the bottom.
    const QRect office(0, 0, 1024, 728);
    QTest::newRow("inside stays") << office << QRect(100, 100, 640, 480) << QRect(100, 100, 640, 480);
    QTest::newRow("old settings window size") << office << QRect(0, 0, 1100, 700) << QRect(0, 0, 1024, 700);
    QTest::newRow("taller and wider") << office << QRect(50, 50, 1300, 900) << QRect(0, 0, 1024, 728);
    QTest::newRow("at the pointer near the corner")
        << office << QRect(900, 600, 480, 330) << QRect(544, 398, 480, 330);
    QTest::newRow("left of and above the area") << office << QRect(-30, -10, 200, 100) << QRect(0, 0, 200, 100);
    QTest::newRow("exactly the area") << office << office << office;
    // A second screen right of the first.
    const QRect second(1280, 0, 1024, 768);
    QTest::newRow("second screen, off its right")
        << second << QRect(2000, 100, 640, 480) << QRect(1664, 100, 640, 480);
    QTest::newRow("second screen, on the first") << second << QRect(0, 0, 640, 480) << QRect(1280, 0, 640, 480);
}

void tst_ScreenFit::fitted()
{
    QFETCH(QRect, available);
    QFETCH(QRect, wanted);
    QFETCH(QRect, expected);
    QCOMPARE(ScreenFit::fitted(wanted, available), expected);
}

void tst_ScreenFit::shownWindowFitsItsScreen_data()
{
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::newRow("too large") << QPoint(0, 0) << QSize(3000, 2000);
    QTest::newRow("off the bottom right") << QPoint(700, 500) << QSize(300, 200);
    QTest::newRow("both") << QPoint(-100, 400) << QSize(1500, 300);
}

// The size and place are set after the call, as a dialog's layout and the
// pointer position do; the window still opens inside the screen.
void tst_ScreenFit::shownWindowFitsItsScreen()
{
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QDialog window;
    ScreenFit::keepOnScreen(&window);
    window.resize(size);
    window.move(position);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(window.x())
                            .arg(window.y())
                            .arg(window.width())
                            .arg(window.height())));
    // Shown again after being moved away.
    window.hide();
    window.move(available.bottomRight());
    window.show();
    QVERIFY(available.contains(window.frameGeometry()));
}

QTEST_MAIN(tst_ScreenFit)
#include "tst_screenfit.moc"
