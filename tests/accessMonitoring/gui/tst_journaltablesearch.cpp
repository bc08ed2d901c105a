// The search of the journal page's table.
#include "accessMonitoring/accessmonitoringmgr.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

namespace {

// The first row sets the number of columns, so the rows should be equally long. The table takes
// ownership of the items it is given.
void fill(QTableWidget& table, const QList<QStringList>& rows)
{
    table.setRowCount(rows.size());
    table.setColumnCount(rows.isEmpty() ? 0 : rows.first().size());
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows[row].size(); ++column)
            table.setItem(row, column, new QTableWidgetItem(rows[row][column]));
    }
}

// isRowHidden() tells what the search has hidden even though the table itself is not put on
// screen.
QList<int> shownRows(const QTableWidget& table)
{
    QList<int> rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        if (!table.isRowHidden(row))
            rows << row;
    }
    return rows;
}

} // namespace

class tst_JournalTableSearch : public QObject
{
    Q_OBJECT

private slots:
    void findInTable_data();
    void findInTable();
    void nextSearchShowsHiddenRowsAgain();
};

void tst_JournalTableSearch::findInTable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QPoint>("current"); // (row, column), (-1, -1) for none
    QTest::addColumn<bool>("red");

    QTest::newRow("empty text shows all, selects (0,0)") << "" << QList<int>{0, 1, 2, 3} << QPoint(0, 0) << false;
    // Blanks are not the same as an empty field: there is no word to find, so no row matches and
    // the text turns red.
    QTest::newRow("blanks only: red, every row hidden") << "   " << QList<int>{} << QPoint(-1, -1) << true;
    // The order and the case of the words do not have to matter here: "Вход Иванов" in cell (0, 1)
    // holds both, and it becomes the current cell.
    QTest::newRow("both words in one cell") << "вход иванов" << QList<int>{0} << QPoint(0, 1) << false;
    QTest::newRow("words in different cells do not match") << "вход 10.0.0.2" << QList<int>{} << QPoint(-1, -1)
                                                           << true;
    QTest::newRow("case-insensitive, several rows, first selected")
        << "ПЕЧАТЬ" << QList<int>{1, 3} << QPoint(1, 1) << false;
    // Each row matches in column 2; the first match from the top, cell (0, 2), is selected.
    QTest::newRow("matches in several columns") << "10.0.0" << QList<int>{0, 1, 2, 3} << QPoint(0, 2) << false;
}

void tst_JournalTableSearch::findInTable()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, shown);
    QFETCH(QPoint, current);
    QFETCH(bool, red);

    QTableWidget table;
    fill(table, {{"14.12.2026", "Вход Иванов", "10.0.0.1"},
                 {"14.12.2026", "Печать документа", "10.0.0.2"},
                 {"13.12.2026", "Выход Петров", "10.0.0.3"},
                 {"12.12.2026", "печать", "10.0.0.4"}});
    QLineEdit field(text);
    AccessMonitoringMgr::findInTable(&table, &field);

    QCOMPARE(shownRows(table), shown);
    // The Active group is named outright, because the field is not shown and its current group
    // need not be the active one.
    QCOMPARE(field.palette().color(QPalette::Active, QPalette::Text), red ? QColor(Qt::red) : QColor(Qt::black));
    // For (-1, -1) there is no match, and the current cell is left unchecked.
    if (current.x() >= 0) {
        QVERIFY(table.currentItem());
        QCOMPARE(QPoint(table.currentRow(), table.currentColumn()), current);
        QVERIFY(table.currentItem()->isSelected());
    }
}

void tst_JournalTableSearch::nextSearchShowsHiddenRowsAgain()
{
    QTableWidget table;
    // "a" hides row 1, which is the one row that "c" matches. The second search finds it only if
    // hidden rows are shown again first, and the emptied field brings back the three rows.
    fill(table, {{"a b"}, {"c"}, {"a"}});
    QLineEdit field(QStringLiteral("a"));
    AccessMonitoringMgr::findInTable(&table, &field);
    QCOMPARE(shownRows(table), (QList<int>{0, 2}));
    field.setText(QStringLiteral("c"));
    AccessMonitoringMgr::findInTable(&table, &field);
    QCOMPARE(shownRows(table), QList<int>{1});
    field.clear();
    AccessMonitoringMgr::findInTable(&table, &field);
    QCOMPARE(shownRows(table), (QList<int>{0, 1, 2}));
    // The wrap-around of a one-cell match gives the same cell back.
    table.setCurrentCell(1, 0);
    QCOMPARE(AccessMonitoringMgr::findNext(&table, QStringLiteral("c"), true, 0), table.item(1, 0));
    // Unlike findNext, findRowFrom does not wrap around: "c" is in row 1, so a search from row 2
    // down finds nothing.
    QVERIFY(!AccessMonitoringMgr::findRowFrom(&table, 2, {QStringLiteral("c")}, 0));
}

// QTableWidget and QLineEdit need a QApplication, hence QTEST_MAIN.
QTEST_MAIN(tst_JournalTableSearch)
#include "tst_journaltablesearch.moc"
