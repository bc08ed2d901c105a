// The load graph page: the scale it picks, the picture it draws from the
// usage lines of a log file, and what it shows without them (a box with its
// title whole under the tools' look).
#include "KevraWidgets/ToolLook/toolstyle.h"
#include "Settings/accessplot.h"
#include "sessions/usagereport.h"

#include "dialogwatcher.h"
#include "windowlook.h"

#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One usage line: the day of December 2026, the time and the count.
struct Sample
{
    int day;
    int hour;
    int count;
    int minute = 0;
};

// Starts with an ordinary log entry, so the parser has a line without usage data to pass over. A
// usage line is quoted and has three tab-separated parts: the word usageReport, the time and the
// count.
QString logText(const QList<Sample>& samples)
{
    QString text = QStringLiteral("\"D [10:00:00.000] (main.cpp : 1)\" start\n");
    for (const Sample& sample : samples) {
        const QDateTime time(QDate(2026, 12, sample.day), QTime(sample.hour, sample.minute, 0));
        text += QStringLiteral("\"usageReport\t%1\t%2\"\n")
                    .arg(time.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")))
                    .arg(sample.count);
    }
    return text;
}

class Records
{
public:
    // The samples go through the real parser as log text, so the tests see records as the page
    // gets them. The object owns the parsed records and must not be copied, or two destructors
    // would delete the same pointers.
    explicit Records(const QList<Sample>& samples) : m_records(UsageReport::parseUsageRecords(logText(samples))) {}
    ~Records() { qDeleteAll(m_records); }
    const QList<UsageRecord*>& list() const { return m_records; }

private:
    QList<UsageRecord*> m_records;
};

// What a scene holds, sorted by kind.
struct Picture
{
    QList<QRectF> frames;           // rectangles without fill
    QList<QRectF> bars;             // light grey rectangles
    QList<QLineF> scaleLines;       // dotted horizontal lines
    QList<QLineF> dayLines;         // dotted vertical lines
    QList<QGraphicsSimpleTextItem*> texts;
    // Items that fit none of the lists; tests compare it with 0 to show that nothing unexpected
    // was drawn.
    int other = 0;
};

// Anything drawn otherwise than the page draws it counts as other.
Picture pictureOf(QGraphicsScene* scene)
{
    Picture picture;
    // Bottom-most first, which for siblings of equal z value is the order they were added in. The
    // tests compare the lists by index and rely on this.
    for (QGraphicsItem* item : scene->items(Qt::AscendingOrder)) {
        auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item);
        auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item);
        auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item);
        // Both the dotted style and the colour must match, so a line in any other pen ends up in
        // other.
        const bool dotted = line && line->pen().style() == Qt::DotLine && line->pen().color() == QColor(Qt::lightGray);
        // A position of zero means rect() is already in scene coordinates and can be compared
        // without mapping. A rectangle that was moved into place with setPos falls through to
        // other.
        if (rect && rect->pos().isNull() && rect->brush().style() == Qt::NoBrush)
            picture.frames << rect->rect();
        else if (rect && rect->pos().isNull() && rect->brush() == QBrush(Qt::lightGray))
            picture.bars << rect->rect();
        else if (dotted && line->line().dy() == 0)
            picture.scaleLines << line->line();
        else if (dotted && line->line().dx() == 0)
            picture.dayLines << line->line();
        else if (text)
            picture.texts << text;
        else
            ++picture.other;
    }
    return picture;
}

QStringList textsOf(const QList<QGraphicsSimpleTextItem*>& items)
{
    QStringList texts;
    for (const QGraphicsSimpleTextItem* item : items)
        texts << item->text();
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class tst_AccessPlot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test takes the rows from the _data slot and runs the slot of the same name once for each
    // row.
    void scaleStep_data();
    void scaleStep();
    void scaleLines_data();
    void scaleLines();
    void barsAndDayMarks();
    void singleRecord();
    void loadsAndDrawsTheChosenFile();
    void noDataKeepsThePicture_data();
    void noDataKeepsThePicture();
};

void tst_AccessPlot::initTestCase()
{
    // Set before any page or message box is created, so that the title check in
    // noDataKeepsThePicture measures the box under this look.
    installToolStyle();
}

void tst_AccessPlot::scaleStep_data()
{
    QTest::addColumn<int>("peak");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    // The other records in scaleStep() hold 3 and 7, so the highest count here is 7 and the scale
    // still does not go below 100.
    QTest::newRow("no users: scale of 100") << 0 << 100 << 25;
    QTest::newRow("under 100") << 80 << 100 << 25;
    // The number in the row name is the maximum divided by 10 without remainder: 249 gives 24 and
    // step 25, 250 gives 25 and step 50. The rows stand on both sides of each change of step, so
    // 2509 (250) still has step 250 and 2510 (251) has 500.
    QTest::newRow("a = 24") << 249 << 249 << 25;
    QTest::newRow("a = 25") << 250 << 250 << 50;
    QTest::newRow("a = 49") << 499 << 499 << 50;
    QTest::newRow("a = 50") << 500 << 500 << 100;
    QTest::newRow("a = 100") << 1000 << 1000 << 100;
    QTest::newRow("a = 101") << 1010 << 1010 << 250;
    QTest::newRow("a = 250") << 2509 << 2509 << 250;
    QTest::newRow("a = 251") << 2510 << 2510 << 500;
    QTest::newRow("a = 500") << 5009 << 5009 << 500;
    QTest::newRow("a = 501") << 5010 << 5010 << 1000;
}

void tst_AccessPlot::scaleStep()
{
    QFETCH(int, peak);
    QFETCH(int, maximum);
    QFETCH(int, step);
    // The peak stands in the middle, so taking the first or last record for the maximum would
    // fail.
    const Records records({{1, 0, 3}, {1, 1, peak}, {1, 2, 7}});
    QCOMPARE(AccessPlot::scaleMaximum(records.list()), maximum);
    // Fed with the expected maximum, so the step is checked independently of scaleMaximum().
    QCOMPARE(AccessPlot::scaleStep(maximum), step);
}

void tst_AccessPlot::scaleLines_data()
{
    QTest::addColumn<int>("peak");
    QTest::addColumn<QList<int>>("values");
    // A peak of 80 gives a scale of 100. Lines stand only at multiples of the step below the
    // maximum, hence none at 100.
    QTest::newRow("peak under 100") << 80 << QList<int>{25, 50, 75};
    QTest::newRow("1000: every hundred, none at the peak")
        << 1000 << QList<int>{100, 200, 300, 400, 500, 600, 700, 800, 900};
    QTest::newRow("1010: step 250") << 1010 << QList<int>{250, 500, 750, 1000};
}

void tst_AccessPlot::scaleLines()
{
    QFETCH(int, peak);
    QFETCH(QList<int>, values);
    const Records records({{1, 0, peak}, {1, 1, 1}});
    std::unique_ptr<QGraphicsScene> scene(AccessPlot::makeScene(records.list()));
    const Picture picture = pictureOf(scene.get());
    // The same lower limit of 100 as in the scaleStep rows.
    const int maximum = qMax(peak, 100);
    // Compared first: a mismatch ends the test here, before the loop indexes scaleLines by the
    // expected values.
    QCOMPARE(picture.scaleLines.size(), values.size());
    QStringList labels;
    for (int i = 0; i < values.size(); ++i) {
        // Whole-number division, as in the bar heights: 25 on a scale of 100 gives 4750 / 100 = 47
        // and y = 153; 1000 on 1010 gives 188 and y = 12.
        const qreal y = 200 - values[i] * 190 / maximum;
        // Two records make the frame 6 wide, and the line runs 3 beyond it on either side.
        QCOMPARE(picture.scaleLines[i], QLineF(-3, y, 9, y));
        // The scale labels come first among the texts, in the order of their lines.
        QGraphicsSimpleTextItem* label = picture.texts[i];
        labels << label->text();
        const QRectF box = label->sceneBoundingRect();
        // The label ends where its line begins and is centred on it, whatever the width of its
        // number.
        QCOMPARE(box.right(), -3.0);
        QCOMPARE(box.center().y(), y);
    }
    QStringList expected;
    for (int value : values)
        expected << QString::number(value);
    QCOMPARE(labels, expected);
    QCOMPARE(picture.other, 0);
    QCOMPARE(picture.frames, QList<QRectF>{QRectF(0, 0, 6, 200)});
}

void tst_AccessPlot::barsAndDayMarks()
{
    // Two days, a gap in the log between them that the graph does not show.
    const Records records({{14, 22, 0}, {14, 23, 50}, {15, 0, 80}, {17, 9, 3}, {17, 10, 100}});
    std::unique_ptr<QGraphicsScene> scene(AccessPlot::makeScene(records.list()));
    const Picture picture = pictureOf(scene.get());
    QCOMPARE(picture.other, 0);
    // Five records of width 3 each. For the bars below, 80 gives 152 and a top at 200 - 152 = 48,
    // and 3 gives 570 / 100 = 5. A count of 0 still gets a bar, of height 0.
    QCOMPARE(picture.frames, QList<QRectF>{QRectF(0, 0, 15, 200)});
    // Heights count * 190 / 100, truncated.
    QCOMPARE(picture.bars, (QList<QRectF>{QRectF(0, 200, 3, 0), QRectF(3, 105, 3, 95), QRectF(6, 48, 3, 152),
                                          QRectF(9, 195, 3, 5), QRectF(12, 10, 3, 190)}));
    // A day line stands at the left edge of the day's first bar: records 0, 2 and 3 give x = 0, 6
    // and 9. It is drawn from the base upwards, and QLineF compares the ends in that order.
    QCOMPARE(picture.dayLines, (QList<QLineF>{QLineF(0, 200, 0, 0), QLineF(6, 200, 6, 0), QLineF(9, 200, 9, 0)}));
    // Skips the scale labels 25, 50 and 75.
    const QList<QGraphicsSimpleTextItem*> days = picture.texts.mid(3);
    QCOMPARE(textsOf(days), (QStringList{"2026.12.14", "2026.12.15", "2026.12.17"}));
    QCOMPARE(days[0]->pos(), QPointF(0, 200));
    QCOMPARE(days[1]->pos(), QPointF(6, 200));
    QCOMPARE(days[2]->pos(), QPointF(9, 200));
}

void tst_AccessPlot::singleRecord()
{
    const Records records({{3, 12, 40}});
    std::unique_ptr<QGraphicsScene> scene(AccessPlot::makeScene(records.list()));
    const Picture picture = pictureOf(scene.get());
    QCOMPARE(picture.frames, QList<QRectF>{QRectF(0, 0, 3, 200)});
    // 40 * 190 / 100 = 76, so the top is at 200 - 76 = 124.
    QCOMPARE(picture.bars, QList<QRectF>{QRectF(0, 124, 3, 76)});
    QCOMPARE(picture.dayLines, QList<QLineF>{QLineF(0, 200, 0, 0)});
    QCOMPARE(textsOf(picture.texts), (QStringList{"25", "50", "75", "2026.12.03"}));
}

// Through the button and the file dialog, drawn as a person sees it; with
// ZIM_SCREENSHOT_DIR set the picture is kept there.
void tst_AccessPlot::loadsAndDrawsTheChosenFile()
{
    QTemporaryDir dir;
    QList<Sample> samples;
    // Every half hour, as the service writes them, over three days.
    for (int day = 14; day <= 16; ++day) {
        for (int half = 0; half < 48; ++half) {
            const int hour = half / 2;
            // Counts vary from 0 to 59, with 60 added from 9:00 to 18:30. Day 14, half 20 is 10:00
            // with (140 + 42) % 60 + 60 = 62.
            samples << Sample{day, hour, (half * 7 + day * 3) % 60 + (hour > 8 && hour < 19 ? 60 : 0), half % 2 * 30};
        }
    }
    QFile file(dir.filePath("server.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(logText(samples).toUtf8());
    file.close();

    AccessPlot page;
    QCOMPARE(page.title(), QString("График загруженности сервера"));
    QCOMPARE(page.description(), QString());
    page.resize(800, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    DialogWatcher watcher;
    // Queued before the click, because the file dialog opens while the click is being handled.
    watcher.answerNext(DialogWatcher::typeFileName(file.fileName()));
    QPushButton* load = page.findChild<QPushButton*>();
    QCOMPARE(load->text(), QString("Загрузить из файла"));
    QTest::mouseClick(load, Qt::LeftButton);
    // Exactly one window: a message box after the file dialog would make it two.
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY(watcher.shown().first().startsWith("QFileDialog: "));

    QGraphicsScene* scene = page.view()->scene();
    QVERIFY(scene);
    const Picture picture = pictureOf(scene);
    // Three days of 48 half hours; at 3 units each they make the frame 432 wide.
    QCOMPARE(picture.bars.size(), 144);
    QCOMPARE(picture.dayLines.size(), 3);
    QCOMPARE(picture.frames, QList<QRectF>{QRectF(0, 0, 432, 200)});

    // The bars are there in the picture: light grey where the tallest one
    // stands, just above its base.
    const QImage image = page.view()->grab().toImage();
    int tallest = 0;
    for (int i = 1; i < samples.size(); ++i) {
        if (samples[i].count > samples[tallest].count)
            tallest = i;
    }
    // Bars are 3 wide, so 1.5 is the middle of the bar, and y = 195 is 5 above the base at 200.
    const QPoint inBar = page.view()->mapFromScene(QPointF(3 * tallest + 1.5, 195));
    QCOMPARE(image.pixelColor(inBar), QColor(Qt::lightGray));
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(page.grab().save(folder + "/accessplot.png"));
}

void tst_AccessPlot::noDataKeepsThePicture_data()
{
    QTest::addColumn<QString>("log"); // null: the dialog is cancelled
    QTest::newRow("cancelled") << QString();
    QTest::newRow("no usage lines") << QString("\"D [10:00:00.000] (main.cpp : 1)\" start\n");
    QTest::newRow("empty file") << QString("");
}

void tst_AccessPlot::noDataKeepsThePicture()
{
    QFETCH(QString, log);
    QTemporaryDir dir;
    const QString path = dir.filePath("server.log");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A first file with one usable record, so that there is a picture to keep.
    file.write(logText({{1, 1, 5}}).toUtf8());
    file.close();

    AccessPlot page;
    page.show();
    DialogWatcher watcher;
    watcher.answerNext(DialogWatcher::typeFileName(path));
    page.slotUsersStat();
    QGraphicsScene* before = page.view()->scene();
    QVERIFY(before);

    // Asks for null rather than empty, because the empty file is a case of its own.
    if (!log.isNull()) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(log.toUtf8());
        file.close();
        watcher.answerNext(DialogWatcher::typeFileName(path));
    } else {
        watcher.answerNext(&DialogWatcher::dismiss);
    }
    // Answers are used in the order they were queued: the one above goes to the file dialog, this
    // one to the message box that follows. OK comes last, since it closes the box being checked.
    watcher.answerNext([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QString("Мониторинг доступа"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        WindowLook::verifyWindowTitleWhole(box);
        DialogWatcher::clickButton(window, "OK");
    });
    page.slotUsersStat();
    // The file dialog of the first load, the second file dialog and the message box.
    QCOMPARE(watcher.shown().size(), 3);
    QCOMPARE(watcher.shown().last(), QString("QMessageBox: Нет данных"));
    QCOMPARE(watcher.pendingAnswers(), 0);
    QCOMPARE(page.view()->scene(), before);
    // The same pointer alone would not show that the scene had been emptied, so its one bar is
    // counted too.
    QCOMPARE(pictureOf(before).bars.size(), 1);
}

QTEST_MAIN(tst_AccessPlot)
#include "tst_accessplot.moc"
