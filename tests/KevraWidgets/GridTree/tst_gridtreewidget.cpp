// The grid tree offscreen: rows as high as their wrapped text, the debounced
// re-measure after column resizes, the grid lines and the "6666" marker in
// the painted widget, and multi-row mode refused without a delegate.
#include "KevraWidgets/GridTree/gridtreewidget.h"
#include "KevraWidgets/GridTree/mritemdelegate.h"

#include <QHeaderView>
#include <QImage>
#include <QTimer>
#include <QtTest>

namespace {

// Forty five-letter words with single spaces, 239 characters after trimming. At the 300 px column
// width used here that takes several lines, and the spaces give the word wrap places to break.
const QString kLong = QStringLiteral("слово ").repeated(40).trimmed();

// The height a measured row has beyond its text: the style's vertical focus-frame margin plus one
// pixel. It is read from the widget's own style, so the expectation holds whichever style the test
// runs under.
int vMargin(QWidget* widget)
{
    return widget->style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, widget) + 1;
}

// Grey pixels along one line of the painted widget.
int greyAlong(const QImage& image, int y)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        // The match is exact. Pixels of any other shade, such as the blended edges of glyphs, do
        // not count as grid line.
        if (image.pixelColor(x, y) == QColor(Qt::gray))
            ++count;
    }
    return count;
}

// Reads the height from the view's layout, so after a column resize it still gives the old value
// until the row is measured again.
int rowHeight(GridTreeWidget& tree, QTreeWidgetItem* item)
{
    return tree.visualItemRect(item).height();
}

} // namespace

class tst_GridTreeWidget : public QObject
{
    Q_OBJECT

private slots:
    void rowIsAsHighAsItsWrappedText_data();
    void rowIsAsHighAsItsWrappedText();
    void multiRowOffKeepsTheItemDelegateSizes();
    void resizesWithinTheIntervalReMeasureOnce();
    void switchingOnTwiceConnectsOnce();
    void gridLinesAreGreyAndOnlyWithTheGrid();
    void markerWidensTheThirdVisibleColumn_data();
    void markerWidensTheThirdVisibleColumn();
    void multiRowWithoutDelegateChangesNothing();
    void intervalOfZeroOrLessIs500();

private:
    std::unique_ptr<GridTreeWidget> makeTree(int columns, int width = 300);
};

std::unique_ptr<GridTreeWidget> tst_GridTreeWidget::makeTree(int columns, int width)
{
    auto tree = std::make_unique<GridTreeWidget>();
    tree->setColumnCount(columns);
    // The 40 px beyond the columns leave room for the frame and a scroll bar: two columns of 300
    // make a 640 px wide widget.
    tree->resize(width * columns + 40, 400);
    for (int column = 0; column < columns; ++column)
        tree->setColumnWidth(column, width);
    tree->setRootIsDecorated(false);
    return tree;
}

void tst_GridTreeWidget::rowIsAsHighAsItsWrappedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("column");
    QTest::newRow("one line in column 0") << QStringLiteral("коротко") << 0;
    QTest::newRow("wrapped in column 0") << kLong << 0;
    QTest::newRow("wrapped in column 1") << kLong << 1;
}

void tst_GridTreeWidget::rowIsAsHighAsItsWrappedText()
{
    QFETCH(QString, text);
    QFETCH(int, column);
    auto tree = makeTree(2);
    // Passing null still leaves the tree with a delegate, which is fetched and used below. The
    // call has to come before setMultiRowMode(true), which refuses the mode while there is no
    // delegate.
    tree->setWatcherDelegate(nullptr);
    tree->setMultiRowMode(true);
    auto* item = new QTreeWidgetItem(tree.get());
    item->setText(column, text);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));

    MRItemDelegate* delegate = tree->watcherDelegate();
    // Text in column 0 has one indentation step less to wrap in, even though this tree does not
    // decorate its root.
    const int indentation = column == 0 ? tree->indentation() : 0;
    // The column width is read back instead of taken as 300, since a header may stretch its last
    // section. As an example, a 300 px column with a text margin of 3 and an indentation of 20
    // wraps at 300 - 6 - 20 = 274 px. The rectangle's zero height does not limit the result, as
    // boundingRect grows downwards.
    const QRect bounds = tree->fontMetrics().boundingRect(
        QRect(0, 0, tree->columnWidth(column) - 2 * delegate->textMargin() - indentation, 0), Qt::TextWordWrap, text);
    QCOMPARE(rowHeight(*tree, item), bounds.bottom() - bounds.top() + 1 + vMargin(tree.get()));
    // Guards against both sides of the comparison above agreeing on an unwrapped height.
    if (text == kLong)
        QVERIFY(rowHeight(*tree, item) > 2 * tree->fontMetrics().height());
}

void tst_GridTreeWidget::multiRowOffKeepsTheItemDelegateSizes()
{
    auto tree = makeTree(1);
    tree->setWatcherDelegate(nullptr);
    auto* item = new QTreeWidgetItem(tree.get(), QStringList(kLong));
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    const int plain = rowHeight(*tree, item);
    // With the mode off the long text stays on one line, although a delegate is already set.
    QVERIFY(plain < 2 * tree->fontMetrics().height());
    tree->setMultiRowMode(true);
    // The row was laid out before the switch, so it has to be measured again for the mode to show
    // in its height. The same holds after switching back.
    tree->resizeRows();
    QVERIFY(rowHeight(*tree, item) > plain);
    tree->setMultiRowMode(false);
    tree->resizeRows();
    QCOMPARE(rowHeight(*tree, item), plain);
}

void tst_GridTreeWidget::resizesWithinTheIntervalReMeasureOnce()
{
    auto tree = makeTree(2);
    tree->setMRTimerInterval(50);
    tree->setWatcherDelegate(nullptr);
    tree->setMultiRowMode(true);
    auto* item = new QTreeWidgetItem(tree.get(), QStringList{kLong, QStringLiteral("b")});
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    const int wide = rowHeight(*tree, item);

    // The spy is attached once the window is up, so a timeout during set-up is not counted.
    QSignalSpy fired(tree->mrTimer(), &QTimer::timeout);
    // Five resizes, to 290, 255, 220, 185 and 150 px, with no return to the event loop between
    // them. The single-shot timer therefore cannot fire before the last one.
    for (int width = 290; width >= 150; width -= 35)
        tree->setColumnWidth(0, width);
    // Nothing is re-measured before the timer fires: the height is the cached one.
    QCOMPARE(rowHeight(*tree, item), wide);
    QVERIFY(fired.wait(2000));
    QCOMPARE(fired.count(), 1);
    QVERIFY(rowHeight(*tree, item) > wide);
    // More than twice the 50 ms interval, long enough to show that the re-measuring does not start
    // the timer again.
    QTest::qWait(120);
    QCOMPARE(fired.count(), 1);
}

void tst_GridTreeWidget::switchingOnTwiceConnectsOnce()
{
    auto tree = makeTree(1);
    tree->setMRTimerInterval(20);
    tree->setWatcherDelegate(nullptr);
    // Switching off a mode that was never on must not upset the connections made by the next two
    // calls.
    tree->setMultiRowMode(false);
    tree->setMultiRowMode(true);
    tree->setMultiRowMode(true);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    QSignalSpy fired(tree->mrTimer(), &QTimer::timeout);
    QSignalSpy changed(tree->model(), &QAbstractItemModel::dataChanged);
    auto* item = new QTreeWidgetItem(tree.get(), QStringList(QStringLiteral("a")));
    // Drops whatever adding the item announced, so that the count covers the text change alone. A
    // doubled connection would make it three instead of two.
    changed.clear();
    item->setText(0, kLong);
    // The item's own change and one announcement of its row, not two.
    QCOMPARE(changed.count(), 2);
    // Switching off once has to undo both switches on: the text change then leaves only the item's
    // own signal.
    tree->setMultiRowMode(false);
    changed.clear();
    item->setText(0, QStringLiteral("b"));
    QCOMPARE(changed.count(), 1);
    tree->setColumnWidth(0, 120);
    // Four times the 20 ms interval. The spy has run since before the item was added, so neither
    // the text changes nor this resize may have started the timer.
    QTest::qWait(80);
    QCOMPARE(fired.count(), 0);
}

void tst_GridTreeWidget::gridLinesAreGreyAndOnlyWithTheGrid()
{
    auto tree = makeTree(2, 120);
    auto* item = new QTreeWidgetItem(tree.get(), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    // The item's rectangle is in viewport coordinates, while grab() paints the whole widget with
    // header and frame, so the row's middle is mapped to the widget first.
    const int y = tree->viewport()->mapTo(tree.get(), tree->visualItemRect(item).center()).y();
    QCOMPARE(greyAlong(tree->grab().toImage(), y), 0);
    tree->setGridVisible(true);
    const QImage grid = tree->grab().toImage();
    grid.save(QStringLiteral("gridtree.png"));
    // One grey edge between the cells and at each end of the row.
    QVERIFY(greyAlong(grid, y) >= 2);
}

void tst_GridTreeWidget::markerWidensTheThirdVisibleColumn_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("widened");
    QTest::newRow("marked") << QStringLiteral("6666") << 4 << true;
    // Blanks around the marker are ignored, but the rest has to match as a whole: the next row's
    // "66661" does not count.
    QTest::newRow("blanks around") << QStringLiteral("  6666 ") << 4 << true;
    QTest::newRow("other text") << QStringLiteral("66661") << 4 << false;
    QTest::newRow("two columns only") << QStringLiteral("6666") << 2 << false;
}

// A widened third column runs to the widget's end and the fourth column is
// not painted: the marked row has fewer cell edges than a plain one.
void tst_GridTreeWidget::markerWidensTheThirdVisibleColumn()
{
    QFETCH(QString, marker);
    QFETCH(int, columns);
    QFETCH(bool, widened);
    auto tree = makeTree(columns, 80);
    auto* plain = new QTreeWidgetItem(tree.get());
    auto* item = new QTreeWidgetItem(tree.get());
    for (int column = 0; column < columns; ++column) {
        item->setText(column, QString::number(column));
        plain->setText(column, QString::number(column));
    }
    // The marker sits in its own role on column 0, so both rows show the same cell texts and
    // differ only by the marker.
    item->setData(0, GridTreeWidget::MarkerRole, marker);
    tree->setGridVisible(true);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    const QImage image = tree->grab().toImage();
    auto lineOf = [&](QTreeWidgetItem* row) {
        return tree->viewport()->mapTo(tree.get(), tree->visualItemRect(row).center()).y();
    };
    const int marked = greyAlong(image, lineOf(item));
    const int reference = greyAlong(image, lineOf(plain));
    // Makes sure the plain row has its edges painted. Without this, two rows with no grid at all
    // would pass as "not widened".
    QVERIFY(reference >= columns);
    QCOMPARE(marked < reference, widened);
}

void tst_GridTreeWidget::multiRowWithoutDelegateChangesNothing()
{
    auto tree = makeTree(1);
    // Set to true beforehand so that the check below can tell whether the refused call touched it.
    tree->setUniformRowHeights(true);
    // Has to be announced before the call that logs it. The test also fails if this message never
    // comes.
    QTest::ignoreMessage(QtCriticalMsg, "_watcherDelegate == nullptr");
    tree->setMultiRowMode(true);
    QVERIFY(!tree->isMultiRowMode());
    QVERIFY(tree->uniformRowHeights());
    QVERIFY(!tree->mrTimer());
    // Without a delegate, and with a null item, both calls have to return without doing harm.
    tree->resizeRows();
    tree->resizeItem(nullptr);
}

void tst_GridTreeWidget::intervalOfZeroOrLessIs500()
{
    auto tree = makeTree(1);
    // The timer does not exist until a delegate is set, so the interval given here is held and
    // applied when the timer is made. Later calls change the live timer directly.
    tree->setMRTimerInterval(-3);
    tree->setWatcherDelegate(nullptr);
    QCOMPARE(tree->mrTimer()->interval(), 500);
    tree->setMRTimerInterval(40);
    QCOMPARE(tree->mrTimer()->interval(), 40);
    QVERIFY(tree->mrTimer()->isSingleShot());
}

QTEST_MAIN(tst_GridTreeWidget)
#include "tst_gridtreewidget.moc"
