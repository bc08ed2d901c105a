// The estimate kinds page offscreen on a storage database of our schema:
// what it shows, and that every change in the table is stored at once.
#include "Settings/vidsmetsettingswidget.h"

#include "dialogwatcher.h"
#include "storagedbfile.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// Drives the page through its table cells and buttons, then compares two views after each step:
// shown() reads the cells and stored() reads the rows straight from the database. Before each
// test, init() puts the same three rows in place. Tests call open() themselves, so they can change
// the database before the page loads it. The page and the tests share the database only through
// the storage file, which cleanup() removes once the page is gone.
class tst_VidSmetSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsLiveKindsInOrder();
    void twoAddsGetConsecutiveOrd();
    void editedCellIsStored_data();
    void editedCellIsStored();
    void deleteRemovesTheRow();
    void deleteWithoutCurrentRowDoesNothing();
    void emptyTableSelectsNothing();
    void editOfARowGoneIsSaidAndUndone();
    void reloadShowsWhatIsStored();
    void renders();

private:
    // id|name|duration|is_deleted|ord of every row, by id.
    QStringList stored() const { return m_file.db().rows("SELECT * FROM vid_smets ORDER BY id"); }
    // The table as shown: name|duration per row.
    QStringList shown() const
    {
        QStringList rows;
        for (int row = 0; row < m_table->rowCount(); ++row)
            rows << m_table->item(row, 0)->text() + '|' + m_table->item(row, 1)->text();
        return rows;
    }
    void open()
    {
        m_page = std::make_unique<VidSmetSettingsWidget>();
        m_page->resize(600, 300);
        m_page->show();
        m_table = m_page->findChild<QTableWidget*>();
        QVERIFY(m_table);
    }
    // Presses the buttons whose text equals the given one exactly; a text that matches none
    // presses nothing.
    void click(const QString& text)
    {
        for (QPushButton* button : m_page->findChildren<QPushButton*>()) {
            if (button->text() == text)
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    StorageDbFile m_file;
    std::unique_ptr<VidSmetSettingsWidget> m_page;
    // Belongs to the page, so it is valid only from open() until cleanup() destroys the page; the
    // next open() sets it again.
    QTableWidget* m_table = nullptr;
};

void tst_VidSmetSettingsWidget::initTestCase()
{
    QVERIFY(m_file.build());
}

// Two live kinds out of id order, and a deleted one with the largest ord.
void tst_VidSmetSettingsWidget::init()
{
    QVERIFY(m_file.renew());
    // The table is emptied first, so these three rows are all that stored() can return. Ids 3 and
    // 2 have ord 1 and 2, which makes sorting by id and sorting by ord give different results.
    QVERIFY(m_file.db().execAll({"DELETE FROM vid_smets", "INSERT INTO vid_smets VALUES (3, 'Локальная', 10, 0, 1)",
                                 "INSERT INTO vid_smets VALUES (5, 'Старая', 4, 1, 9)",
                                 "INSERT INTO vid_smets VALUES (2, 'Сводная', 3, 0, 2)"}));
}

void tst_VidSmetSettingsWidget::cleanup()
{
    // The page goes before the file, so no page is left working on a database that has been
    // removed.
    m_page.reset();
    m_file.remove();
}

void tst_VidSmetSettingsWidget::showsLiveKindsInOrder()
{
    // Taken before the page exists, so that a write made while it opens would show up in the last
    // comparison.
    const QStringList before = stored();
    open();
    QCOMPARE(shown(), (QStringList{"Локальная|10", "Сводная|3"}));
    // The first column's item carries the row's id in Qt::UserRole and its ord in the role after
    // it. Id 3 comes before id 2 here because the rows follow ord.
    QCOMPARE(m_table->item(0, 0)->data(Qt::UserRole), QVariant(qlonglong(3)));
    QCOMPARE(m_table->item(0, 0)->data(Qt::UserRole + 1).toInt(), 1);
    QCOMPARE(m_table->item(1, 0)->data(Qt::UserRole), QVariant(qlonglong(2)));
    QCOMPARE(m_table->item(1, 0)->data(Qt::UserRole + 1).toInt(), 2);
    QCOMPARE(m_table->horizontalHeaderItem(0)->text(), QString("Наименование"));
    QCOMPARE(m_table->horizontalHeaderItem(1)->text(), QString("Продолжительность"));
    QVERIFY(m_table->verticalHeader()->isHidden());
    // With nothing selected, value(0) gives an invalid index whose row is -1, so the comparison
    // fails instead of reading past the list.
    QCOMPARE(m_table->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(m_page->title(), QString("Вид сметы"));
    // Filling stores nothing.
    QCOMPARE(stored(), before);
}

// The deleted kind's ord counts; it is neither shown nor touched.
void tst_VidSmetSettingsWidget::twoAddsGetConsecutiveOrd()
{
    open();
    click("Добавить");
    click("Добавить");
    QCOMPARE(shown(), (QStringList{"Локальная|10", "Сводная|3", "Новое значение|0", "Новое значение|0"}));
    const QStringList rows = stored();
    QCOMPARE(rows.size(), 5);
    const qint64 first = m_table->item(2, 0)->data(Qt::UserRole).toLongLong();
    const qint64 second = m_table->item(3, 0)->data(Qt::UserRole).toLongLong();
    // The new id lies above that of the deleted row 5 too. This also puts the added rows last in
    // stored(), at positions 3 and 4.
    QVERIFY(first > 5);
    QCOMPARE(second, first + 1);
    // The largest ord is 9, on the deleted row, so the first added kind gets 10 and the second 11.
    QCOMPARE(rows.at(3), QStringLiteral("%1|Новое значение|0|0|10").arg(first));
    QCOMPARE(rows.at(4), QStringLiteral("%1|Новое значение|0|0|11").arg(second));
    QCOMPARE(m_table->item(2, 0)->data(Qt::UserRole + 1).toInt(), 10);
    QCOMPARE(m_table->item(3, 0)->data(Qt::UserRole + 1).toInt(), 11);
    QVERIFY(rows.contains("5|Старая|4|1|9"));
    // The new rows are neither chosen nor opened for editing.
    QCOMPARE(m_table->currentRow(), 0);
    // An open cell editor for text would be a QLineEdit inside the table.
    QVERIFY(!m_table->findChild<QLineEdit*>());
}

void tst_VidSmetSettingsWidget::editedCellIsStored_data()
{
    // The typed text goes into the second row shown, which is id 2, stored as 2|Сводная|3|0|2
    // before the edit.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shownRow");
    QTest::addColumn<QString>("storedRow");
    QTest::newRow("duration") << 1 << "12" << "Сводная|12" << "2|Сводная|12|0|2";
    // Text that is no number becomes 0 in the cell as well as in the database, so the page has to
    // write the cell back.
    QTest::newRow("not a number is 0") << 1 << "abc" << "Сводная|0" << "2|Сводная|0|0|2";
    QTest::newRow("negative stays") << 1 << "-5" << "Сводная|-5" << "2|Сводная|-5|0|2";
    QTest::newRow("blanks around") << 1 << " 7 " << "Сводная|7" << "2|Сводная|7|0|2";
    QTest::newRow("rename keeps duration") << 0 << "Объектная" << "Объектная|3" << "2|Объектная|3|0|2";
    // A name with quotes must reach the database unchanged and not end the SQL string early.
    QTest::newRow("quote in the name") << 0 << "Смета 'А'" << "Смета 'А'|3" << "2|Смета 'А'|3|0|2";
}

// As the table's editor commits: the cell's text changes.
void tst_VidSmetSettingsWidget::editedCellIsStored()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, shownRow);
    QFETCH(QString, storedRow);
    open();
    m_table->item(1, column)->setText(typed);
    // Nothing waits here: the edit must be both corrected in the cell and stored by the time
    // setText() returns.
    QCOMPARE(shown().at(1), shownRow);
    QCOMPARE(stored(), (QStringList{storedRow, "3|Локальная|10|0|1", "5|Старая|4|1|9"}));
}

void tst_VidSmetSettingsWidget::deleteRemovesTheRow()
{
    open();
    m_table->setCurrentCell(1, 0);
    click("Удалить");
    QCOMPARE(shown(), QStringList{"Локальная|10"});
    // The row is really gone from the database, not marked with is_deleted; the row marked earlier
    // stays as it was.
    QCOMPARE(stored(), (QStringList{"3|Локальная|10|0|1", "5|Старая|4|1|9"}));
    // An added kind goes the same way, by the id it was given.
    click("Добавить");
    // The current cell is in the duration column this time: the delete goes by row, whichever
    // column is current.
    m_table->setCurrentCell(1, 1);
    click("Удалить");
    QCOMPARE(shown(), QStringList{"Локальная|10"});
    QCOMPARE(stored(), (QStringList{"3|Локальная|10|0|1", "5|Старая|4|1|9"}));
}

void tst_VidSmetSettingsWidget::deleteWithoutCurrentRowDoesNothing()
{
    open();
    // Opening the page selects the first row, so the current cell has to be cleared explicitly.
    m_table->setCurrentCell(-1, -1);
    const QStringList before = stored();
    click("Удалить");
    QCOMPARE(shown().size(), 2);
    QCOMPARE(stored(), before);
}

void tst_VidSmetSettingsWidget::emptyTableSelectsNothing()
{
    // Done before open(), so the page loads with only the deleted row 5 in the database.
    QVERIFY(m_file.db().exec("DELETE FROM vid_smets WHERE is_deleted = 0"));
    open();
    QCOMPARE(m_table->rowCount(), 0);
    click("Удалить");
    click("Добавить");
    QCOMPARE(shown(), QStringList{"Новое значение|0"});
    // The deleted row 5 and the kind just added.
    QCOMPARE(stored().size(), 2);
}

// The row went from the database behind the page's back (a restore): the
// edit stores nothing, says so, and the table shows what is stored.
void tst_VidSmetSettingsWidget::editOfARowGoneIsSaidAndUndone()
{
    open();
    QVERIFY(m_file.db().exec("DELETE FROM vid_smets WHERE id = 2"));
    // Created before the edit, so that it is already watching when the message appears.
    DialogWatcher watcher(&DialogWatcher::dismiss);
    m_table->item(1, 0)->setText("Объектная");
    QTRY_COMPARE(watcher.shown().size(), 1);
    QVERIFY2(watcher.shown().first().startsWith("QMessageBox: Не удалось сохранить вид сметы"),
             qPrintable(watcher.shown().first()));
    // The row disappears instead of getting its old name back, because the table now matches the
    // database.
    QCOMPARE(shown(), QStringList{"Локальная|10"});
    QCOMPARE(stored(), (QStringList{"3|Локальная|10|0|1", "5|Старая|4|1|9"}));
}

void tst_VidSmetSettingsWidget::reloadShowsWhatIsStored()
{
    open();
    QVERIFY(m_file.db().execAll({"DELETE FROM vid_smets WHERE id = 2",
                                 "INSERT INTO vid_smets VALUES (7, 'Ресурсная', 6, 0, 3)"}));
    m_page->reload();
    QCOMPARE(shown(), (QStringList{"Локальная|10", "Ресурсная|6"}));
    // Reloading stores nothing, and later edits are stored once each.
    m_table->item(1, 1)->setText("8");
    QCOMPARE(stored(), (QStringList{"3|Локальная|10|0|1", "5|Старая|4|1|9", "7|Ресурсная|8|0|3"}));
}

// With ZIM_SCREENSHOT_DIR set the picture is kept there.
void tst_VidSmetSettingsWidget::renders()
{
    open();
    // The window has to be exposed first, so that the grab shows a page that has been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    const QImage picture = m_page->grab().toImage();
    QVERIFY(!picture.isNull());
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    // An unset variable reads as an empty string and no picture is written. The folder must
    // already exist, since saving an image does not create it.
    if (!folder.isEmpty())
        QVERIFY(picture.save(folder + "/vidsmetsettingswidget.png"));
}

QTEST_MAIN(tst_VidSmetSettingsWidget)
#include "tst_vidsmetsettingswidget.moc"
