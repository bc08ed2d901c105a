// The transition map on a storage database made by our schema (the general
// workflow: statuses 1-6 of schema 0, transitions 1>2, 2>3, 3>5, 3>4, 5>6,
// 6>3), driven as a user drives it: keys, context menus, buttons.
#include "documentStatus/gui/statusrelationtable.h"

#include "dialogwatcher.h"
#include "logcapture.h"
#include "storagedbfile.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Item data role under which a cell carries the flags of its transition. flagsMenu() reads the
// flags back from the cell through it, before anything is saved.
const int kFlagsRole = AbstractStatusTable::FlagsRole;

// Renders one schema's transitions as "in>out:flags", separated by blanks, such as "1>2:0 2>3:0".
// A schema without transitions gives an empty string.
QString storedRelations(const StorageSchemaTestDb& db, qint64 schema)
{
    // Ordering by rowid shows the order in which rows were inserted. A save that writes the right
    // rows in another order therefore fails the comparison.
    return db.rows(QStringLiteral("SELECT id_in || '>' || id_out || ':' || flags FROM status_relations "
                                  "WHERE id_schema = %1 ORDER BY rowid")
                       .arg(schema))
        .join(QLatin1Char(' '));
}

// Rows and columns counted from 1, as the grid's captions count them.
QTableWidgetItem* cell(QTableWidget* table, int row, int column)
{
    // Cell 3, 5 is item(2, 4), the transition 3>5. Header items in the tests are taken straight
    // from the table and count from 0, so index 2 there is status 3.
    return table->item(row - 1, column - 1);
}

// One letter a colour of the map: R dark red, G dark green, L light grey,
// W white; the colour's name for any other.
QString colourLetter(const QColor& colour)
{
    // Lookup is by exact RGB value. A shade that is slightly off comes out as its name in
    // brackets, so a failed comparison shows the colour that was really found.
    static const QMap<QRgb, QString> letters{{QColor(Qt::darkRed).rgb(), "R"},
                                             {QColor(Qt::darkGreen).rgb(), "G"},
                                             {QColor(Qt::lightGray).rgb(), "L"},
                                             {QColor(Qt::white).rgb(), "W"}};
    return letters.value(colour.rgb(), QLatin1Char('(') + colour.name() + QLatin1Char(')'));
}

// The colours of the grid as stored in the cells or as drawn on screen,
// row by row, one letter a cell.
QStringList colourRows(QTableWidget* table, bool drawn)
{
    // The grab paints the viewport afresh, with whatever the delegate and style add. The stored
    // branch needs no image and leaves it null.
    const QImage image = drawn ? table->viewport()->grab().toImage() : QImage();
    // On a high-density screen the image has more pixels than the widget has units. At a ratio of
    // 2 the widget point (97, 3) lies at pixel (194, 6), hence the multiplication below.
    const qreal scale = drawn ? image.devicePixelRatio() : 1;
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QString letters;
        for (int column = 0; column < table->columnCount(); ++column) {
            QTableWidgetItem* item = table->item(row, column);
            // A corner away from the check box and the grid lines.
            const QPoint probe = table->visualItemRect(item).topRight() + QPoint(-3, 3);
            const QColor colour = drawn ? image.pixelColor(probe * scale) : item->background().color();
            letters += colourLetter(colour);
        }
        rows << letters;
    }
    return rows;
}

} // namespace

// Fixture around one dialog and one database file. QtTest runs init() and cleanup() around every
// test function and every data row, so changes made by one case do not reach the next. A test
// prepares its rows first, calls open(), acts through the helpers, and then compares the screen
// with the stored rows.
class TestStatusRelationTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultSchemaGrid();
    void inactiveStatusCellsKeptOnSave();
    void savingRewritesOnlyShownTransitionsOfItsSchema();
    void flagsMenu_data();
    void flagsMenu();
    void diagonalHasNoMenu();
    void leavingWithoutSaveWritesNothing_data();
    void leavingWithoutSaveWritesNothing();
    void failedSaveKeepsDialogOpen();
    void schemaWithoutStatuses();
    void openedModally();

private:
    // Opens the map of the schema on screen.
    StatusRelationTable* open(qint64 schema);
    // Looks the grid up in the current dialog on each call, so open() must have run; a pointer
    // kept from an earlier dialog would dangle.
    QTableWidget* table() const { return m_dialog->findChild<QTableWidget*>(); }
    void toggleByKey(int row, int column);
    void openMenu(int row, int column);
    void clickButton(const QString& text) { DialogWatcher::clickButton(m_dialog.get(), text); }

    // Declared before the dialog, so that at destruction the dialog goes first and the file after
    // it.
    StorageDbFile m_file;
    std::unique_ptr<StatusRelationTable> m_dialog;
};

void TestStatusRelationTable::initTestCase()
{
    // A failure here makes QtTest skip all the test functions, since none can work without the
    // built database.
    QVERIFY(m_file.build());
}

void TestStatusRelationTable::init()
{
    QVERIFY(m_file.renew());
}

void TestStatusRelationTable::cleanup()
{
    // The dialog goes before the database file it works on. Tests that opened none leave the
    // pointer null, and reset() accepts that.
    m_dialog.reset();
    m_file.remove();
}

// Replaces any dialog opened before. Rows a test wants on the map must be stored before this call.
StatusRelationTable* TestStatusRelationTable::open(qint64 schema)
{
    m_dialog = std::make_unique<StatusRelationTable>(schema);
    m_dialog->show();
    // Waiting matters for the key presses and the grabbed picture, which need a window really on
    // screen. A timeout is only logged, and the test's own checks then decide.
    if (!QTest::qWaitForWindowExposed(m_dialog.get()))
        qWarning("the transition map was not exposed");
    return m_dialog.get();
}

// Toggles a cell's check mark the way a keyboard user does. The key goes to the current cell, and
// one that is not enabled ignores it, which the inactive status test relies on.
void TestStatusRelationTable::toggleByKey(int row, int column)
{
    table()->setCurrentItem(cell(table(), row, column));
    QTest::keyClick(table(), Qt::Key_Space);
    // The current cell is drawn tinted; the colour checks want it plain.
    table()->setCurrentItem(nullptr);
}

// Sends the right click to the viewport, where the grid's items live. sendEvent() returns only
// when the event has been handled, so the answer to a menu that blocks must be queued before this
// call.
void TestStatusRelationTable::openMenu(int row, int column)
{
    // visualItemRect() gives viewport coordinates. The event needs these for finding the cell and
    // the global ones for placing a menu.
    const QPoint pos = table()->visualItemRect(cell(table(), row, column)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table()->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table()->viewport(), &event);
}

// Rows are the statuses left and columns the statuses entered, so cell 3, 5 stands for 3>5 and is
// checked, while 5, 3 is its unchecked reverse.
void TestStatusRelationTable::defaultSchemaGrid()
{
    open(0);
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Карта переходов"));
    QCOMPARE(table()->rowCount(), 6);
    QCOMPARE(table()->columnCount(), 6);
    QCOMPARE(table()->verticalHeaderItem(2)->text(), QStringLiteral("Взят на проверку(3)"));
    QCOMPARE(table()->horizontalHeaderItem(2)->text(), QStringLiteral("3"));
    QCOMPARE(table()->horizontalHeaderItem(2)->toolTip(), QStringLiteral("Взят на проверку(3)"));
    QCOMPARE(cell(table(), 3, 5)->toolTip(), QStringLiteral("из статуса\nВзят на проверку\nв статус\nПереданы замечания"));
    QVERIFY(cell(table(), 3, 3)->toolTip().isEmpty());
    // A diagonal cell would be a transition from a status to itself. It is neither enabled nor
    // checkable, so neither key nor mouse can set it.
    QCOMPARE(cell(table(), 3, 3)->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
    QCOMPARE(cell(table(), 3, 5)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(cell(table(), 3, 5)->checkState(), Qt::Checked);
    QCOMPARE(cell(table(), 5, 3)->checkState(), Qt::Unchecked);
    QCOMPARE(table()->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!table()->accessibleName().isEmpty());

    // Red marks the diagonal, green a stored transition, white a possible one. Row 3, "WWRGGW",
    // reads: itself at 3, transitions to 4 and 5.
    const QStringList expected{"RGWWWW", "WRGWWW", "WWRGGW", "WWWRWW", "WWWWRG", "WWGWWR"};
    QCOMPARE(colourRows(table(), false), expected);
    // Comparing the drawn picture too catches a style or delegate that paints over the right
    // stored colours.
    QCOMPARE(colourRows(table(), true), expected);
}

// A transition that touches an inactive status stays on a grey cell that
// cannot be changed there, and the save keeps it with its flags.
void TestStatusRelationTable::inactiveStatusCellsKeptOnSave()
{
    // Flags of 8 instead of the default 0 let the final check tell a kept row from one written
    // anew without its flags.
    QVERIFY(m_file.db().execAll({"UPDATE statuses SET is_active = 0 WHERE id = 5",
                                 "UPDATE status_relations SET flags = 8 WHERE id_in = 3 AND id_out = 5"}));
    open(0);
    // Row 5 and column 5 turn grey except for the red diagonal. The stored 3>5 and 5>6 are grey as
    // well, so only their check marks still tell them from cells without a transition.
    QCOMPARE(colourRows(table(), true),
             (QStringList{"RGWWLW", "WRGWLW", "WWRGLW", "WWWRLW", "LLLLRL", "WWGWLR"}));
    QVERIFY(!(cell(table(), 3, 5)->flags() & Qt::ItemIsEnabled));
    toggleByKey(3, 5);
    QCOMPARE(cell(table(), 3, 5)->checkState(), Qt::Checked);

    clickButton(QStringLiteral("Сохранить"));
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    // 3>4 now stands before 3>5, though the database began with them the other way round: the save
    // rewrites the rows in grid order.
    QCOMPARE(storedRelations(m_file.db(), 0), QStringLiteral("1>2:0 2>3:0 3>4:0 3>5:8 5>6:0 6>3:0"));
}

void TestStatusRelationTable::savingRewritesOnlyShownTransitionsOfItsSchema()
{
    // Schema 0 also holds transitions the grid cannot show: to a group, to
    // a status of schema 5, from a status to itself.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (20, 'g', -1, 2, 0)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (30, 'x', 30, -1, 1, 5)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (31, 'y', 31, -1, 1, 5)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (3, 20, 0)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (3, 30, 0)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (2, 2, 0)",
         "INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES (30, 31, 2, 5)"}));
    // The grid keeps its six rows: neither group 20 nor the statuses of schema 5 get one.
    open(0);
    QCOMPARE(table()->rowCount(), 6);

    // One toggle adds 4>1 and the other takes away 1>2, so the save has to show both an added and
    // a dropped row.
    toggleByKey(4, 1);
    toggleByKey(1, 2);
    QCOMPARE(colourRows(table(), true).mid(0, 4), (QStringList{"RWWWWW", "WRGWWW", "WWRGGW", "GWWRWW"}));

    // Saving replaces all transitions of schema 0 by those on the grid, so 3>20, 3>30 and 2>2 are
    // gone afterwards. The row of schema 5 keeps its place and its flags.
    clickButton(QStringLiteral("Сохранить"));
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QVERIFY(!m_dialog->isVisible());
    // Row by row, column by column.
    QCOMPARE(storedRelations(m_file.db(), 0), QStringLiteral("2>3:0 3>4:0 3>5:0 4>1:0 5>6:0 6>3:0"));
    QCOMPARE(storedRelations(m_file.db(), 5), QStringLiteral("30>31:2"));
}

// Each entry toggles one bit: ПП 1, Отмена 2, Сброс проверяющего 4, Сброс ответственного 8.
// Choosing Отмена on 4 gives 6, and choosing it again gives 4. The menu column lists the entries
// as they stand before the choice, with "[x]" on those already set.
void TestStatusRelationTable::flagsMenu_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<uint>("cellFlags");
    QTest::addColumn<QString>("saved");
    // stored: the flags of 2>3 before; entry: the one chosen, none for a
    // menu closed without a choice.
    QTest::newRow("Отмена on 0x4") << "4" << 2 << 3 << "Отмена"
                                   << "ПП, Отмена, [x] Сброс проверяющего, Сброс ответственного" << 6u << "2>3:6";
    QTest::newRow("Отмена again") << "6" << 2 << 3 << "Отмена"
                                  << "ПП, [x] Отмена, [x] Сброс проверяющего, Сброс ответственного" << 4u << "2>3:4";
    QTest::newRow("closed without a choice") << "9" << 2 << 3 << ""
                                             << "[x] ПП, Отмена, Сброс проверяющего, [x] Сброс ответственного" << 9u
                                             << "2>3:9";
    // Flags of an unchecked cell stay in the cell and are not written.
    QTest::newRow("unchecked cell") << "0" << 3 << 2 << "ПП"
                                    << "ПП, Отмена, Сброс проверяющего, Сброс ответственного" << 1u << "2>3:0";
}

void TestStatusRelationTable::flagsMenu()
{
    QFETCH(QString, stored);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, entry);
    QFETCH(QString, menu);
    QFETCH(uint, cellFlags);
    QFETCH(QString, saved);
    QVERIFY(m_file.db().exec("UPDATE status_relations SET flags = " + stored + " WHERE id_in = 2 AND id_out = 3"));
    open(0);
    // Kept for later: a choice in the menu changes the flags but must leave the check mark alone.
    const Qt::CheckState checked = cell(table(), row, column)->checkState();

    DialogWatcher watcher;
    // Queued before the menu opens, because the menu has to be answered while openMenu() is still
    // running.
    watcher.answerNext([entry](QWidget* window) {
        if (entry.isEmpty())
            DialogWatcher::dismiss(window);
        else
            DialogWatcher::chooseMenuEntry(window, entry);
    });
    openMenu(row, column);
    // Compares the whole list, so a second window would fail the test just as a wrong entry would.
    QCOMPARE(watcher.shown(), QStringList{"QMenu: " + menu});
    QCOMPARE(watcher.pendingAnswers(), 0);
    QCOMPARE(cell(table(), row, column)->data(kFlagsRole).toUInt(), cellFlags);
    QCOMPARE(cell(table(), row, column)->checkState(), checked);

    clickButton(QStringLiteral("Сохранить"));
    // Split into whole words, so that "2>3:6" is matched exactly and the other transitions do not
    // matter.
    QVERIFY(storedRelations(m_file.db(), 0).split(' ').contains(saved));
    QCOMPARE(watcher.unexpected(), 0);
}

void TestStatusRelationTable::diagonalHasNoMenu()
{
    open(0);
    DialogWatcher watcher;
    // No answer is queued, since no window is expected for a diagonal cell.
    openMenu(3, 3);
    QVERIFY(watcher.shown().isEmpty());
}

void TestStatusRelationTable::leavingWithoutSaveWritesNothing_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Отменить") << true;
    QTest::newRow("window closed") << false;
}

// One existing transition is taken away and one new one added, so a save of either change would
// alter the stored text.
void TestStatusRelationTable::leavingWithoutSaveWritesNothing()
{
    QFETCH(bool, byButton);
    const QString before = storedRelations(m_file.db(), 0);
    open(0);
    toggleByKey(1, 2);
    toggleByKey(2, 1);
    if (byButton)
        clickButton(QStringLiteral("Отменить"));
    else
        m_dialog->close();
    // Rejected is 0, which is also the result of a dialog that has not ended yet. The visibility
    // check that follows tells the two apart.
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(storedRelations(m_file.db(), 0), before);
}

// A save the store refuses says so and leaves the administrator's changes
// on screen, so nothing is lost silently.
void TestStatusRelationTable::failedSaveKeepsDialogOpen()
{
    const QString before = storedRelations(m_file.db(), 0);
    // The save deletes the schema's old rows, and the trigger aborts that statement, so the
    // failure comes from the store itself.
    QVERIFY(m_file.db().exec("CREATE TRIGGER refuse BEFORE DELETE ON status_relations BEGIN SELECT RAISE(ABORT, 'x'); END"));
    open(0);
    toggleByKey(2, 1);

    DialogWatcher watcher;
    // The message box blocks the click on the save button until it is closed, so its answer has to
    // be waiting beforehand.
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, QStringLiteral("OK")); });
    LogCapture log;
    clickButton(QStringLiteral("Сохранить"));
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY2(watcher.shown().first().startsWith(QStringLiteral("QMessageBox: Не удалось сохранить")),
             qPrintable(watcher.shown().first()));
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), 0);
    // The new check mark is still there although nothing was stored, which is what makes the
    // second attempt below possible.
    QCOMPARE(cell(table(), 2, 1)->checkState(), Qt::Checked);
    QCOMPARE(storedRelations(m_file.db(), 0), before);

    // Once the store takes it again, the same dialog saves.
    QVERIFY(m_file.db().exec("DROP TRIGGER refuse"));
    clickButton(QStringLiteral("Сохранить"));
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QVERIFY(storedRelations(m_file.db(), 0).contains(QStringLiteral("2>1:0")));
}

void TestStatusRelationTable::schemaWithoutStatuses()
{
    // Schema 5 has a transition but no statuses, so the grid is empty. Saving an empty grid is
    // valid and clears the schema, including 8>9.
    QVERIFY(m_file.db().exec("INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (8, 9, 5)"));
    open(5);
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(table()->columnCount(), 0);
    clickButton(QStringLiteral("Сохранить"));
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(storedRelations(m_file.db(), 5), QString());
    // 3>5 still stands before 3>4, the original order, so schema 0 was not even rewritten.
    QCOMPARE(storedRelations(m_file.db(), 0), QStringLiteral("1>2:0 2>3:0 3>5:0 3>4:0 5>6:0 6>3:0"));
}

// As the settings window opens it: exec() ends with the dialog's answer.
void TestStatusRelationTable::openedModally()
{
    // This dialog lives on the stack and m_dialog stays null, so the fixture's table() and
    // clickButton() cannot be used here.
    StatusRelationTable dialog(0);
    DialogWatcher watcher;
    // exec() blocks, so the user's steps run from inside its event loop, once the watcher sees the
    // window.
    watcher.answerNext([](QWidget* window) {
        auto* table = window->findChild<QTableWidget*>();
        // Counted from 0, unlike cell(): row 3, column 0 is the transition 4>1.
        table->setCurrentCell(3, 0);
        QTest::keyClick(table, Qt::Key_Space);
        DialogWatcher::clickButton(window, QStringLiteral("Сохранить"));
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(watcher.shown(), QStringList{"StatusRelationTable: Карта переходов"});
    QCOMPARE(storedRelations(m_file.db(), 0), QStringLiteral("1>2:0 2>3:0 3>4:0 3>5:0 4>1:0 5>6:0 6>3:0"));
}

// Creates a QApplication, which widgets need. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestStatusRelationTable)
#include "tst_statusrelationtable.moc"
