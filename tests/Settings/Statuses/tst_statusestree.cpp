// The statuses tree offscreen on a storage database of our schema: what it
// shows of a schema, the editor of each cell, every change written at once
// (a group's only by name), the abilities dialog, where new rows go, the
// delete questions, and a refused write that leaves the row as stored.
#include "Settings/Statuses/dialogability.h"
#include "Settings/Statuses/statusestree.h"

#include "dialogwatcher.h"
#include "logcapture.h"
#include "storagedbfile.h"
#include "windowlook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolTip>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// QtTest carries the button through a QVariant in the delete test's data table, so the type has to
// be registered here, at global scope and ahead of the addColumn and QFETCH that use it.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// The box must offer the given button, since the click goes straight to what button() returns.
DialogWatcher::Answer answerBox(QMessageBox::StandardButton button)
{
    // Captures by value because the returned function runs later, once a window is up, when this
    // call's arguments are gone.
    return [=](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        box->button(button)->click();
    };
}

// Ticks the dialog's boxes as given ("" leaves a box as it opened) and
// presses the button.
DialogWatcher::Answer setAbilities(const QMap<QString, bool>& boxes, const QString& button, QStringList* opened)
{
    // The map is copied into the closure but opened stays a pointer, so the caller's list has to
    // outlive the dialog.
    return [=](QWidget* window) {
        for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
            // Read before the box is changed below, so the list holds the state the dialog opened
            // with. Its order is that of findChildren, and abilitiesDialog compares it in order.
            if (box->isChecked())
                *opened << box->text();
            // A box whose label is not in the map keeps its state; an entry with false would
            // untick it.
            if (boxes.contains(box->text()))
                box->setChecked(boxes.value(box->text()));
        }
        DialogWatcher::clickButton(window, button);
    };
}

} // namespace

// Most tests build a tree over the rows that init() inserts, act on it through its delegate,
// signals or slots, then compare both the tree and the table. Texts and numbers expected in the
// data tables are therefore tied to those rows: changing one in init() means tracing it through
// the tables below.
class tst_StatusesTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init and cleanup around every data row, not just every test function, so edits,
    // deletes and the refusing trigger of one row do not reach the next.
    void init();
    void cleanup();

    void columnsAndCaptions();
    void columnsShareTheWidth_data();
    void columnsShareTheWidth();
    void showsTheSchemaByGroup();
    void editorsOnlyForActiveStatuses_data();
    void editorsOnlyForActiveStatuses();
    void comboEditorsOpenOnTheShownText_data();
    void comboEditorsOpenOnTheShownText();
    void eachEditIsSaved_data();
    void eachEditIsSaved();
    void tickingAgainSavesAndUnlocks();
    void renamingAGroupWritesOnlyItsName();
    void abilitiesDialog_data();
    void abilitiesDialog();
    void newRowsGoWhereTheCurrentOneIs_data();
    void newRowsGoWhereTheCurrentOneIs();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void refusedWritesLeaveTheTree_data();
    void refusedWritesLeaveTheTree();
    void rendersOffscreen();

private:
    // The caller owns the tree and has to keep it alive as long as any item pointer taken from it.
    std::unique_ptr<StatusesTree> makeTree();
    StorageSchemaTestDb& db() { return m_file.db(); }
    // One stored row as text joined by bars, in the order of this SELECT and not of the INSERT in
    // init(). Row 12 reads "Сверху|5|0|2|1|16|0|-1|1|4". The ord column is left out, so
    // newRowsGoWhereTheCurrentOneIs reads it separately.
    QString row(qint64 id)
    {
        // An id that is not stored gives an empty string through value(0), which then fails the
        // comparison instead of reading past the list.
        return db()
            .rows(QStringLiteral("SELECT name, period, receiver, remind_day_count, is_active, abilities, changer, "
                                 "group_id, type, id_schema FROM statuses WHERE id = %1")
                      .arg(id))
            .value(0);
    }
    // Searches at any depth, so a status inside a group is found as well. Names have to be unique
    // among the shown rows, as the first match wins.
    static QTreeWidgetItem* item(StatusesTree& tree, const QString& name)
    {
        const QList<QTreeWidgetItem*> found =
            tree.findItems(name, Qt::MatchExactly | Qt::MatchRecursive, StatusesTree::NameColumn);
        // Null when no row has the name. deleteAsksFirst relies on that to see that a row is gone;
        // the other callers need a name that is shown.
        return found.value(0);
    }
    // Edits the cell through its editor as a user does.
    static void edit(StatusesTree& tree, QTreeWidgetItem* cellRow, int column, const std::function<void(QWidget*)>& change)
    {
        // Drives the delegate directly through the steps a view takes: create, load, change, write
        // back. No edit trigger or focus is needed, so it works the same offscreen.
        const QModelIndex index = tree.indexFromItem(cellRow, column);
        QAbstractItemDelegate* delegate = tree.itemDelegate();
        QWidget* editor = delegate->createEditor(tree.viewport(), QStyleOptionViewItem(), index);
        // A failed check here leaves only this helper; the calling test goes on to its own
        // comparisons.
        QVERIFY(editor);
        delegate->setEditorData(editor, index);
        change(editor);
        // Writing to the model is what sets off the save, so callers can compare the stored row as
        // soon as edit() returns.
        delegate->setModelData(editor, tree.model(), index);
        // The view never opened this editor and so will not dispose of it; left alone it would
        // stay a child of the viewport until the tree is destroyed.
        delete editor;
    }

    // One database file for the whole run: built once, renewed before each data row and removed
    // after it. The tree is told only a schema number, never this object.
    StorageDbFile m_file;
};

void tst_StatusesTree::initTestCase()
{
    QVERIFY(m_file.build());
}

// Schema 4: group 10 holding 11, then 12 and the inactive 13 at the top; 14
// names a group that is not there, 20 belongs to schema 5.
void tst_StatusesTree::init()
{
    // A fresh file also drops the trigger "refuse"; without that, the second row of
    // refusedWritesLeaveTheTree could not create it again.
    QVERIFY(m_file.renew());
    // The single %1 takes a whole row of values. Here ord stands before group_id and is_active
    // comes last. For 11 that reads: period 3, receiver 1, reminders 1, abilities 0, changer 2,
    // ord 2, group 10, type 1, schema 4, active.
    const QString status = QStringLiteral(
        "INSERT INTO statuses (id, name, period, receiver, remind_day_count, abilities, changer, ord, group_id, "
        "type, id_schema, is_active) VALUES (%1)");
    // Both tables are emptied first so that 20 is the highest id and 6 the highest ord; the tests
    // of new rows expect 21 and 7. Type 2 is a group and type 1 a status, and group_id -1 puts a
    // row at the top level.
    QVERIFY(db().execAll({"DELETE FROM statuses", "DELETE FROM status_relations",
                          status.arg("10, 'Группа', 0, 0, 0, 0, 0, 1, -1, 2, 4, 1"),
                          status.arg("11, 'Внутри', 3, 1, 1, 0, 2, 2, 10, 1, 4, 1"),
                          status.arg("12, 'Сверху', 5, 0, 2, 16, 0, 3, -1, 1, 4, 1"),
                          status.arg("13, 'Выключен', 4, 7, 0, 41, 9, 4, -1, 1, 4, 0"),
                          status.arg("14, 'Потерянный', 1, 0, 0, 0, 0, 5, 77, 1, 4, 1"),
                          status.arg("20, 'Чужой', 1, 0, 0, 0, 0, 6, -1, 1, 5, 1"),
                          "INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES "
                          "(11, 12, 0, 4), (12, 13, 0, 4), (13, 12, 0, 4)"}));
}

void tst_StatusesTree::cleanup()
{
    m_file.remove();
}

// The tree reads the table here, so a test that wants other stored values has to write them before
// this call.
std::unique_ptr<StatusesTree> tst_StatusesTree::makeTree()
{
    auto tree = std::make_unique<StatusesTree>();
    tree->fillFromSchema(4);
    tree->resizeRows();
    return tree;
}

void tst_StatusesTree::columnsAndCaptions()
{
    // Built without makeTree(): header, grid and delegate have to be in place before any schema is
    // loaded.
    StatusesTree tree;
    QCOMPARE(tree.topLevelItemCount(), 0);
    QTreeWidgetItem* header = tree.headerItem();
    QStringList captions;
    for (int column = 0; column < tree.columnCount(); ++column)
        captions << header->text(column);
    // Column 0 has no caption; it holds the tick of each status. The line breaks are part of the
    // captions.
    QCOMPARE(captions, (QStringList{"", "Статус", "За какое кол-во дней\nнеобходимо выполнить", "Кому",
                                    "За какое кол-во дней\nприходят напоминания", "Права", "Доступность"}));
    QCOMPARE(tree.indentation(), 10);
    QVERIFY(tree.isGridVisible());
    QVERIFY(tree.isMultiRowMode());
    QVERIFY(qobject_cast<StatusDelegate*>(tree.watcherDelegate()));
    // The edit() helper goes through itemDelegate(), so its edits reach the watcher only while
    // both are the same object.
    QCOMPARE(tree.itemDelegate(), tree.watcherDelegate());
}

// The names take what the other columns leave and keep their few lines; on a
// narrow page the receiver and changer columns give way down to their
// captions, their values cut short and whole in the tooltip. No width
// scrolls sideways or cuts a caption word.
void tst_StatusesTree::columnsShareTheWidth_data()
{
    QTest::addColumn<int>("width");
    // Whether the receiver and changer columns are wider than the text "Ответственный" at this
    // width.
    QTest::addColumn<bool>("valuesWhole");
    QTest::newRow("roomy") << 1000 << true;
    QTest::newRow("narrow") << 700 << false;
}

void tst_StatusesTree::columnsShareTheWidth()
{
    QFETCH(int, width);
    QFETCH(bool, valuesWhole);
    auto tree = makeTree();
    tree->resize(width, 300);
    tree->show();
    // Widths are measured only once the window is exposed, so that the resize and the layout that
    // follows it have taken effect.
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    WindowLook::verifyReadable(tree.get());
    QVERIFY(tree->columnWidth(StatusesTree::NameColumn) >= 120);
    // Measured in the tree's own font, so the comparison holds whatever font the platform
    // supplies.
    const int longest = tree->fontMetrics().horizontalAdvance("Ответственный");
    QCOMPARE(tree->columnWidth(StatusesTree::ReceiverColumn) > longest, valuesWhole);
    QCOMPARE(tree->columnWidth(StatusesTree::ChangerColumn) > longest, valuesWhole);

    QTreeWidgetItem* inside = item(*tree, "Внутри");
    for (int column : {int(StatusesTree::NameColumn), int(StatusesTree::ReceiverColumn)}) {
        const QPoint at = tree->visualRect(tree->indexFromItem(inside, column)).center();
        // Sends the help event itself in place of a hover. The position is in viewport
        // coordinates, because that is where an item view looks up the cell.
        QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &help);
        QCOMPARE(QToolTip::text(), inside->text(column));
    }
    // At 700 the value is cut only when painted; the item's text stays whole, and saving and the
    // combo editor depend on it.
    QCOMPARE(inside->text(StatusesTree::ReceiverColumn), QStringLiteral("Ответственный"));
}

void tst_StatusesTree::showsTheSchemaByGroup()
{
    auto tree = makeTree();
    QStringList shown;
    // The iterator visits a parent before its children, so the indent alone shows the nesting. 14,
    // whose group 77 does not exist, and 20 of the other schema must both be missing from the
    // list.
    for (QTreeWidgetItemIterator it(tree.get()); *it; ++it)
        shown << QStringLiteral("%1%2").arg((*it)->parent() ? "  " : "", (*it)->text(1));
    QCOMPARE(shown, (QStringList{"Группа", "  Внутри", "Сверху", "Выключен"}));

    QTreeWidgetItem* group = item(*tree, "Группа");
    // Column 0 carries the row's identity: its id under UserRole and, two roles on, its type, 2
    // for a group.
    QCOMPARE(group->data(0, Qt::UserRole).toLongLong(), 10);
    QCOMPARE(group->data(0, Qt::UserRole + 1).toInt(), 1);
    QCOMPARE(group->data(0, Qt::UserRole + 2).toInt(), 2);
    // Asks for the raw role, because checkState() would answer Unchecked for a row that has no box
    // at all.
    QVERIFY(!group->data(0, Qt::CheckStateRole).isValid());
    QCOMPARE(group->flags(), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    // The stored period of the group is 0, but a group shows no number.
    QCOMPARE(group->text(2), QString());

    QTreeWidgetItem* inside = item(*tree, "Внутри");
    QCOMPARE(inside->flags(),
             Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QStringList cells;
    for (QTreeWidgetItem* status : {inside, item(*tree, "Сверху"), item(*tree, "Выключен")}) {
        // One string per status: tick, period, receiver, reminders, abilities, changer. For 12
        // that is "x|5||2|ЗУ|Любой": receiver 0 shows empty while changer 0 shows "Любой", and
        // abilities 16 is the single label "ЗУ".
        QStringList texts{status->checkState(0) == Qt::Checked ? "x" : "-"};
        for (int column = 2; column < 7; ++column)
            texts << status->text(column);
        cells << texts.join('|');
    }
    // Unlisted receiver 7 and changer 9 show empty; bit 0x20 has no label.
    QCOMPARE(cells, (QStringList{"x|3|Ответственный|1||Проверяющий", "x|5||2|ЗУ|Любой", "-|4||0|ПУ\nЗР|"}));
    // The raw numbers stay under UserRole even where the text is empty or partial, so a later save
    // of this row can write back 7, 41 and 9 unchanged.
    QCOMPARE(item(*tree, "Выключен")->data(3, Qt::UserRole).toInt(), 7);
    QCOMPARE(item(*tree, "Выключен")->data(5, Qt::UserRole).toInt(), 41);
    QCOMPARE(item(*tree, "Выключен")->data(6, Qt::UserRole).toInt(), 9);
}

void tst_StatusesTree::editorsOnlyForActiveStatuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("editors"); // by column 0 to 6, "" for none

    // Column 5 has no editor even on an active status: abilities are changed in the dialog that a
    // double click opens.
    QTest::newRow("active status") << "Сверху"
                                   << QStringList{"", "QLineEdit", "QSpinBox", "QComboBox", "QSpinBox", "",
                                                  "QComboBox"};
    QTest::newRow("inactive status") << "Выключен" << QStringList{"", "", "", "", "", "", ""};
    QTest::newRow("group") << "Группа" << QStringList{"", "QLineEdit", "", "", "", "", ""};
}

void tst_StatusesTree::editorsOnlyForActiveStatuses()
{
    QFETCH(QString, name);
    QFETCH(QStringList, editors);
    auto tree = makeTree();
    QTreeWidgetItem* status = item(*tree, name);
    QStringList offered;
    for (int column = 0; column < 7; ++column) {
        // Owned here because no view opened it; each editor is destroyed before the next is made.
        // A null result means that the cell cannot be edited, and is listed as "".
        std::unique_ptr<QWidget> editor(tree->itemDelegate()->createEditor(
            tree->viewport(), QStyleOptionViewItem(), tree->indexFromItem(status, column)));
        offered << (editor ? editor->metaObject()->className() : "");
        if (auto* spin = qobject_cast<QSpinBox*>(editor.get()))
            QCOMPARE(QStringLiteral("%1-%2 by %3").arg(spin->minimum()).arg(spin->maximum()).arg(spin->singleStep()),
                     QStringLiteral("0-999999 by 1"));
        if (auto* combo = qobject_cast<QComboBox*>(editor.get())) {
            QStringList items;
            for (int at = 0; at < combo->count(); ++at)
                items << combo->itemText(at);
            // The lists differ only in the first entry. Position matters as well as text:
            // eachEditIsSaved expects position 2 to be stored as 2 and position 0 as 0.
            const QStringList listed = column == 3 ? QStringList{"", "Ответственный", "Проверяющий"}
                                                   : QStringList{"Любой", "Ответственный", "Проверяющий"};
            QCOMPARE(items, listed);
        }
    }
    QCOMPARE(offered, editors);
}

void tst_StatusesTree::comboEditorsOpenOnTheShownText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("column");
    // The position matching the cell's shown text. An empty receiver finds the blank first entry,
    // 0. Changer 9 also shows empty, but that list has no blank entry, so nothing is selected: -1.
    QTest::addColumn<int>("selected");

    QTest::newRow("receiver shown") << "Внутри" << 3 << 1;
    QTest::newRow("empty receiver") << "Сверху" << 3 << 0;
    QTest::newRow("changer shown") << "Внутри" << 6 << 2;
    QTest::newRow("unlisted changer") << "Выключен" << 6 << -1;
}

void tst_StatusesTree::comboEditorsOpenOnTheShownText()
{
    QFETCH(QString, name);
    QFETCH(int, column);
    QFETCH(int, selected);
    auto tree = makeTree();
    QTreeWidgetItem* status = item(*tree, name);
    // The inactive row's changer is read through an editor made for an active row.
    QComboBox combo;
    // A plain combo stands in, since createEditor gives none for an inactive row. Its entries have
    // to repeat the real editor's lists for the positions to mean the same.
    combo.addItems(column == 3 ? QStringList{"", "Ответственный", "Проверяющий"}
                               : QStringList{"Любой", "Ответственный", "Проверяющий"});
    tree->itemDelegate()->setEditorData(&combo, tree->indexFromItem(status, column));
    QCOMPARE(combo.currentIndex(), selected);
}

void tst_StatusesTree::eachEditIsSaved_data()
{
    QTest::addColumn<int>("column");
    // The held type has to suit the column's editor: a string for the name, an int for the spin
    // boxes and combos.
    QTest::addColumn<QVariant>("value"); // text, number or combo position
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    // name|period|receiver|remind|active|abilities|changer|group|type|schema of 11
    QTest::newRow("name") << 1 << QVariant("Проверен") << "Проверен|3|1|1|1|0|2|10|1|4" << "Проверен";
    // An empty name is accepted and stored as it is. Row 11 starts as "Внутри|3|1|1|1|0|2|10|1|4",
    // and each case here changes exactly one field of it.
    QTest::newRow("empty name") << 1 << QVariant("") << "|3|1|1|1|0|2|10|1|4" << "";
    // The largest number the spin box takes; a higher one would be clamped by the editor before it
    // was saved.
    QTest::newRow("period") << 2 << QVariant(999999) << "Внутри|999999|1|1|1|0|2|10|1|4" << "999999";
    QTest::newRow("receiver") << 3 << QVariant(2) << "Внутри|3|2|1|1|0|2|10|1|4" << "Проверяющий";
    QTest::newRow("no receiver") << 3 << QVariant(0) << "Внутри|3|0|1|1|0|2|10|1|4" << "";
    QTest::newRow("reminders") << 4 << QVariant(0) << "Внутри|3|1|0|1|0|2|10|1|4" << "0";
    QTest::newRow("changer") << 6 << QVariant(0) << "Внутри|3|1|1|1|0|0|10|1|4" << "Любой";
}

void tst_StatusesTree::eachEditIsSaved()
{
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    auto tree = makeTree();
    QTreeWidgetItem* inside = item(*tree, "Внутри");
    // The kind of editor decides how the value is read, so one test body serves all the columns.
    // Whatever is neither a line edit nor a spin box is taken to be a combo.
    edit(*tree, inside, column, [&](QWidget* editor) {
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setText(value.toString());
        else if (auto* spin = qobject_cast<QSpinBox*>(editor))
            spin->setValue(value.toInt());
        else
            qobject_cast<QComboBox*>(editor)->setCurrentIndex(value.toInt());
    });
    QCOMPARE(row(11), stored);
    QCOMPARE(inside->text(column), shown);
    // The other rows are untouched.
    QCOMPARE(row(12), QStringLiteral("Сверху|5|0|2|1|16|0|-1|1|4"));
}

void tst_StatusesTree::tickingAgainSavesAndUnlocks()
{
    auto tree = makeTree();
    QTreeWidgetItem* off = item(*tree, "Выключен");
    // The tick saves by itself, with no editor involved: is_active goes from 0 to 1 and the other
    // fields stay.
    off->setCheckState(0, Qt::Checked);
    // Its unlisted values are written back as they were.
    QCOMPARE(row(13), QStringLiteral("Выключен|4|7|0|1|41|9|-1|1|4"));
    std::unique_ptr<QWidget> editor(
        tree->itemDelegate()->createEditor(tree->viewport(), QStyleOptionViewItem(), tree->indexFromItem(off, 2)));
    // The same cell gave no editor while the row was inactive, so the lock has to follow the new
    // tick without refilling the tree.
    QVERIFY(qobject_cast<QSpinBox*>(editor.get()));

    item(*tree, "Сверху")->setCheckState(0, Qt::Unchecked);
    QCOMPARE(row(12), QStringLiteral("Сверху|5|0|2|0|16|0|-1|1|4"));
}

void tst_StatusesTree::renamingAGroupWritesOnlyItsName()
{
    // Gives the group values that its row does not show. If a rename wrote the blank cells back,
    // 8, 1, 2 and 1 would be lost.
    QVERIFY(db().exec("UPDATE statuses SET period = 8, receiver = 1, abilities = 2, changer = 1 WHERE id = 10"));
    auto tree = makeTree();
    edit(*tree, item(*tree, "Группа"), 1, [](QWidget* editor) { qobject_cast<QLineEdit*>(editor)->setText("Этап"); });
    QCOMPARE(row(10), QStringLiteral("Этап|8|1|0|1|2|1|-1|2|4"));
}

void tst_StatusesTree::abilitiesDialog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ticks"); // boxes ticked in the dialog
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("opened"); // boxes ticked when it opened
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");

    // Opens with 0x10 ticked; the three added boxes bring 0x01, 0x02 and 0x08, which makes 0x1b.
    // The shown order is fixed by the labels, not by the order of ticking.
    QTest::newRow("all four") << "Сверху" << QStringList{"По умолчанию", "Запрет редактирования", "Анонимность"}
                              << "Сохранить" << QStringList{"Запрет удаления"} << 0x1b << "ПУ\nЗР\nАП\nЗУ";
    // Bit 0x20 has no box: saving drops it. An inactive row opens it too.
    QTest::newRow("inactive, unknown bit") << "Выключен" << QStringList{} << "Сохранить"
                                           << QStringList{"По умолчанию", "Запрет редактирования"} << 0x09
                                           << "ПУ\nЗР";
    // Cancelling keeps all of 41, the unlabelled 0x20 included, although a box was ticked before
    // the button was pressed.
    QTest::newRow("cancelled") << "Выключен" << QStringList{"Анонимность"} << "Отмена"
                               << QStringList{"По умолчанию", "Запрет редактирования"} << 41 << "ПУ\nЗР";
}

void tst_StatusesTree::abilitiesDialog()
{
    QFETCH(QString, name);
    QFETCH(QStringList, ticks);
    QFETCH(QString, button);
    QFETCH(QStringList, opened);
    QFETCH(int, stored);
    QFETCH(QString, shown);
    auto tree = makeTree();
    QTreeWidgetItem* status = item(*tree, name);
    QMap<QString, bool> boxes;
    // Holds only true entries, so the test adds ticks and never clears one that the dialog opened
    // with.
    for (const QString& tick : ticks)
        boxes.insert(tick, true);
    QStringList openedWith;
    DialogWatcher watcher;
    // The answer has to be queued before the double click, because the dialog is opened and closed
    // within that emit.
    watcher.answerNext(setAbilities(boxes, button, &openedWith));
    // Emits the signal directly, so neither a mouse position nor a visible window is needed.
    // Column 5 is the abilities cell.
    emit tree->itemDoubleClicked(status, 5);
    QCOMPARE(watcher.shown(), QStringList{"DialogAbility: Настройка статуса"});
    QCOMPARE(openedWith, opened);
    QCOMPARE(db().value(QStringLiteral("SELECT abilities FROM statuses WHERE id = %1")
                            .arg(status->data(0, Qt::UserRole).toLongLong()))
                 .toInt(),
             stored);
    QCOMPARE(status->text(5), shown);
}

void tst_StatusesTree::newRowsGoWhereTheCurrentOneIs_data()
{
    QTest::addColumn<QString>("current"); // "" for none
    QTest::addColumn<bool>("group");      // a group is made instead of a status
    QTest::addColumn<QString>("parent");  // "" for the top level
    QTest::addColumn<QString>("stored");  // name|period|receiver|remind|active|abilities|changer|group|type|schema

    // A new status starts active with period 5 and everything else at 0; with no current row it
    // goes to the top level, group_id -1.
    QTest::newRow("no current row") << "" << false << "" << "Новый статус|5|0|0|1|0|0|-1|1|4";
    QTest::newRow("group current") << "Группа" << false << "Группа" << "Новый статус|5|0|0|1|0|0|10|1|4";
    // A status inside a group counts as its group: the new row becomes its sibling under 10, not
    // its child.
    QTest::newRow("status in a group") << "Внутри" << false << "Группа" << "Новый статус|5|0|0|1|0|0|10|1|4";
    QTest::newRow("top-level status") << "Сверху" << false << "" << "Новый статус|5|0|0|1|0|0|-1|1|4";
    // Groups do not nest: even with a row inside a group current, the new group is stored with
    // group_id -1 and type 2, and with period 0.
    QTest::newRow("group, status current") << "Внутри" << true << "" << "Новая группа|0|0|0|1|0|0|-1|2|4";
}

void tst_StatusesTree::newRowsGoWhereTheCurrentOneIs()
{
    QFETCH(QString, current);
    QFETCH(bool, group);
    QFETCH(QString, parent);
    QFETCH(QString, stored);
    auto tree = makeTree();
    if (!current.isEmpty())
        tree->setCurrentItem(item(*tree, current));
    if (group)
        tree->slotCreateGroup();
    else
        tree->slotCreateStatus();
    // The next id and ord of the whole table, every schema counted.
    QCOMPARE(row(21), stored);
    QCOMPARE(db().value("SELECT ord FROM statuses WHERE id = 21").toInt(), 7);
    // The new row has to become the current one, so the user can go on with it directly; the
    // checks below rely on that to find it.
    QTreeWidgetItem* made = tree->currentItem();
    QCOMPARE(made->data(0, Qt::UserRole).toLongLong(), 21);
    QCOMPARE(made->parent() ? made->parent()->text(1) : QString(), parent);
    QCOMPARE(made->data(0, Qt::CheckStateRole).isValid(), !group);
}

void tst_StatusesTree::deleteAsksFirst_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("left"); // ids left in schema 4
    QTest::addColumn<QStringList>("relations");

    // Deleting group 10 takes its child 11 along, and with it the relation 11|12. 14 stays, since
    // it names group 77.
    QTest::newRow("group") << "Группа" << QMessageBox::Yes << "Вы действительно хотите удалить группу?"
                           << QStringList{"12", "13", "14"} << QStringList{"12|13", "13|12"};
    // Each of the three relations has 12 at one end, so none may remain.
    QTest::newRow("status") << "Сверху" << QMessageBox::Yes << "Вы действительно хотите удалить статус?"
                            << QStringList{"10", "11", "13", "14"} << QStringList{};
    QTest::newRow("refused") << "Внутри" << QMessageBox::No << "Вы действительно хотите удалить статус?"
                             << QStringList{"10", "11", "12", "13", "14"}
                             << QStringList{"11|12", "12|13", "13|12"};
}

void tst_StatusesTree::deleteAsksFirst()
{
    QFETCH(QString, name);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, left);
    QFETCH(QStringList, relations);
    auto tree = makeTree();
    tree->setCurrentItem(item(*tree, name));
    DialogWatcher watcher;
    QString title;
    // Capturing by reference works because the question is answered before slotDelete() returns,
    // while these locals still exist.
    watcher.answerNext([&](QWidget* window) {
        // The title is read before the click, which closes the box.
        title = window->windowTitle();
        answerBox(answer)(window);
    });
    tree->slotDelete();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: " + question});
    QCOMPARE(title, QStringLiteral("Внимание"));
    QCOMPARE(db().rows("SELECT id FROM statuses WHERE id_schema = 4 ORDER BY id"), left);
    QCOMPARE(db().rows("SELECT id_in, id_out FROM status_relations ORDER BY rowid"), relations);
    // The tree shows what is left (14 never was shown), children of a group with it.
    int shown = 0;
    for (QTreeWidgetItemIterator it(tree.get()); *it; ++it)
        ++shown;
    // One less than the table holds, because 14 is stored but not shown: after the group is
    // deleted 12, 13 and 14 are left and the tree has two rows.
    QCOMPARE(shown, left.size() - 1);
    QCOMPARE(item(*tree, name) != nullptr, answer == QMessageBox::No);
}

void tst_StatusesTree::refusedWritesLeaveTheTree_data()
{
    QTest::addColumn<QString>("refused"); // the statement the trigger refuses
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("said");

    const QString status = "QMessageBox: Не удалось сохранить статус \"Сверху\".";
    QTest::newRow("rename") << "UPDATE" << "rename" << status;
    QTest::newRow("untick") << "UPDATE" << "untick" << status;
    QTest::newRow("abilities") << "UPDATE" << "abilities" << status;
    QTest::newRow("receiver") << "UPDATE" << "receiver" << status;
    QTest::newRow("group rename") << "UPDATE" << "group rename"
                                  << "QMessageBox: Не удалось сохранить группу статусов \"Группа\".";
    QTest::newRow("new status") << "INSERT" << "create" << "QMessageBox: Не удалось создать статус.";
    QTest::newRow("delete") << "DELETE" << "delete" << "QMessageBox: Не удалось удалить статус \"Сверху\".";
}

void tst_StatusesTree::refusedWritesLeaveTheTree()
{
    QFETCH(QString, refused);
    QFETCH(QString, action);
    QFETCH(QString, said);
    auto tree = makeTree();
    // Takes the tick plus the text and the raw UserRole value of columns 1 to 6, so a cell whose
    // text was put back but whose number was not still shows up as a difference.
    const auto picture = [&tree] {
        QStringList cells;
        for (QTreeWidgetItemIterator it(tree.get()); *it; ++it) {
            QStringList texts{(*it)->checkState(0) == Qt::Checked ? "x" : "-"};
            for (int column = 1; column < 7; ++column)
                texts << (*it)->text(column) << (*it)->data(column, Qt::UserRole).toString();
            cells << texts.join('|');
        }
        return cells;
    };
    // Both the tree and the table are recorded before the trigger exists and before the action, as
    // the state that has to be there again at the end.
    const QStringList before = picture();
    const QStringList rows = db().rows("SELECT * FROM statuses ORDER BY id");
    // RAISE(ABORT) makes SQLite fail the statement and undo what it changed, so the write is
    // refused by the database itself while reads go on working.
    QVERIFY(db().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON statuses "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                          .arg(refused)));
    LogCapture log;
    DialogWatcher watcher;
    QStringList opened;
    QTreeWidgetItem* top = item(*tree, "Сверху");
    if (action == "rename") {
        edit(*tree, top, 1, [](QWidget* editor) { qobject_cast<QLineEdit*>(editor)->setText("Другое"); });
    } else if (action == "untick") {
        top->setCheckState(0, Qt::Unchecked);
    } else if (action == "abilities") {
        // Only the dialog's own answer is queued. The refusal message that follows has none, which
        // is why unexpected() is 1 below.
        watcher.answerNext(setAbilities({{"Анонимность", true}}, "Сохранить", &opened));
        emit tree->itemDoubleClicked(top, 5);
    } else if (action == "receiver") {
        edit(*tree, top, 3, [](QWidget* editor) { qobject_cast<QComboBox*>(editor)->setCurrentIndex(2); });
    } else if (action == "group rename") {
        edit(*tree, item(*tree, "Группа"), 1,
             [](QWidget* editor) { qobject_cast<QLineEdit*>(editor)->setText("Этап"); });
    } else if (action == "create") {
        // Makes a known row current, so that a new row left behind by the refused insert would
        // show up in the picture.
        tree->setCurrentItem(top);
        tree->slotCreateStatus();
    } else {
        tree->setCurrentItem(top);
        // Queues the Yes for the delete question alone; the failure message after it is again the
        // one unanswered window.
        watcher.answerNext(answerBox(QMessageBox::Yes));
        tree->slotDelete();
    }
    // The refusal is said once, after any question of the action.
    QTRY_COMPARE(watcher.shown().filter("Не удалось"), QStringList{said});
    QCOMPARE(watcher.unexpected(), 1);
    QCOMPARE(db().rows("SELECT * FROM statuses ORDER BY id"), rows);
    // Each cell has to go back to the stored value: after the refused untick the row is ticked
    // again, and after "receiver" both the text and the number are the old ones.
    QCOMPARE(picture(), before);
}

void tst_StatusesTree::rendersOffscreen()
{
    // Written before makeTree(), as the tree takes the name when it is filled.
    QVERIFY(db().exec("UPDATE statuses SET name = 'Замечания исправлены, необходима повторная проверка' "
                      "WHERE id = 12"));
    auto tree = makeTree();
    tree->resize(900, 300);
    tree->show();
    // Row heights follow from how the names wrap, so they are computed again now that the tree has
    // its shown width of 900.
    tree->resizeRows();
    QTest::qWait(20);
    // Pictures go to the folder named by the environment, or to the system's temporary one when it
    // is not set. The folder has to exist and be writable, as a failed save fails the test.
    const QString folder = qEnvironmentVariable("ZIM_TEST_BINARY_DIR", QDir::tempPath());
    QVERIFY(tree->grab().save(folder + QStringLiteral("/statusestree.png")));
    // The long name wraps: its row is taller than a one-line one.
    QVERIFY(tree->visualItemRect(item(*tree, "Замечания исправлены, необходима повторная проверка")).height()
            > tree->visualItemRect(item(*tree, "Внутри")).height());

    DialogAbility dialog;
    dialog.setAbilities(0x8 | 0x10);
    dialog.show();
    // The two bits set above come back as 0x18 with no box touched, so the dialog's boxes and its
    // flags agree in both directions.
    QCOMPARE(dialog.abilities(), 0x18);
    QVERIFY(dialog.grab().save(folder + QStringLiteral("/dialogability.png")));
}

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_StatusesTree)
#include "tst_statusestree.moc"
