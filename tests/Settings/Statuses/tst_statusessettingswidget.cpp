// The statuses page offscreen on a storage database of our schema: the
// schemas it lists, what choosing one shows and locks, the use-general box
// written at once, the copy of the general schema (one transaction, its
// transitions remapped), the transition map and the working days saved on
// OK only.
#include "Settings/Statuses/statusessettingswidget.h"
#include "Settings/Statuses/statusestree.h"

#include "dialogwatcher.h"
#include "holidays/gui/holidaysselectorwidget.h"
#include "logcapture.h"
#include "storagedbfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// QTest::addColumn and QFETCH keep their values in a QVariant, which needs these enums declared as
// metatypes. The declarations have to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButton)

namespace {

// Icon buttons have no text, so the tooltip is compared as well. Returns the first match, or null.
QPushButton* button(QWidget& page, const QString& textOrTip)
{
    for (QPushButton* candidate : page.findChildren<QPushButton*>()) {
        if (candidate->text() == textOrTip || candidate->toolTip() == textOrTip)
            return candidate;
    }
    return nullptr;
}

// Builds an answer that presses the given button of a message box. The button is captured by value
// because the answer runs later, when the box appears and this function has long returned.
DialogWatcher::Answer answerBox(QMessageBox::StandardButton answer)
{
    return [=](QWidget* window) {
        // A failed QVERIFY leaves only this lambda. The failure is still recorded for the running
        // test, but the test function itself goes on.
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        box->button(answer)->click();
    };
}

} // namespace

class tst_StatusesSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAndActiveSchemas();
    void choosingASchema_data();
    void choosingASchema();
    void useGeneralIsWrittenAtOnce();
    void refusedSchemaWriteKeepsThePage();
    void menuAndDeleteReachTheTree();
    void copyGeneralSchema_data();
    void copyGeneralSchema();
    void copyingTwiceGivesTheSameSchema();
    void failedCopyLeavesTheCompanyStatuses();
    void transitionMapOfTheShownSchema();
    void workDaysSavedOnOkOnly_data();
    void workDaysSavedOnOkOnly();
    void refreshReloadsTheSchemas();
    void rendersOffscreen();

private:
    StorageSchemaTestDb& db() { return m_file.db(); }
    // These three look a control up by type alone and take the first one found, so a second combo
    // box, check box or statuses tree on the page could change what the tests work on.
    static QComboBox* combo(QWidget& page) { return page.findChild<QComboBox*>(); }
    static QCheckBox* useGeneral(QWidget& page) { return page.findChild<QCheckBox*>(); }
    static StatusesTree* tree(QWidget& page) { return page.findChild<StatusesTree*>(); }
    // The iterator walks the tree from top to bottom, each parent before its children, and
    // includes collapsed rows. Column 1 holds the name. A row with a parent gets two spaces in
    // front, which is how the expected lists show that "Внутри" lies inside "Группа".
    static QStringList shownNames(QWidget& page)
    {
        QStringList names;
        for (QTreeWidgetItemIterator it(tree(page)); *it; ++it)
            names << QStringLiteral("%1%2").arg((*it)->parent() ? "  " : "", (*it)->text(1));
        return names;
    }
    // Which controls are enabled, in the order: add, delete, map, copy, tree.
    static QString enabled(QWidget& page)
    {
        QString flags;
        // The casts give the list one element type, which the range-based for needs. isEnabled()
        // is also false when a parent widget is disabled, so a '-' does not say which level locked
        // the control.
        for (QWidget* control : {static_cast<QWidget*>(button(page, "Добавить")),
                                 static_cast<QWidget*>(button(page, "Удалить")),
                                 static_cast<QWidget*>(button(page, "Карта статусов")),
                                 static_cast<QWidget*>(button(page, "Скопировать общую схему")),
                                 static_cast<QWidget*>(tree(page))})
            flags += control->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
        return flags;
    }
    // Schema 2's statuses as name|group name|type, by ord.
    QStringList schemaRows(int schema)
    {
        // A top-level status has group_id -1, which matches no status, so the join yields NULL and
        // the group reads "-". The fourth column is is_active: status 12 reads "Сверху|-|1|1".
        return db().rows(QStringLiteral("SELECT s.name, IFNULL(g.name, '-'), s.type, s.is_active FROM statuses s "
                                        "LEFT JOIN statuses g ON g.id = s.group_id WHERE s.id_schema = %1 "
                                        "ORDER BY s.ord")
                             .arg(schema));
    }
    // Shows the transitions by status name, so that a copy can be compared without knowing its new
    // ids. An id without a status stays a number: the transition from 12 to 99 reads
    // "Сверху|99|0". Ordering by rowid gives the order of insertion.
    QStringList relationRows(int schema)
    {
        return db().rows(QStringLiteral("SELECT IFNULL(i.name, r.id_in), IFNULL(o.name, r.id_out), r.flags "
                                        "FROM status_relations r LEFT JOIN statuses i ON i.id = r.id_in "
                                        "LEFT JOIN statuses o ON o.id = r.id_out WHERE r.id_schema = %1 "
                                        "ORDER BY r.rowid")
                             .arg(schema));
    }

    // One database file for the whole run: built once in initTestCase(), then renewed before and
    // removed after each test, so the tests may add triggers or delete rows freely.
    StorageDbFile m_file;
};

void tst_StatusesSettingsWidget::initTestCase()
{
    QVERIFY(m_file.build());
}

// The general schema 0 holds group 10 with 11 and the top-level 12, and a
// transition from 12 to 99, a status it does not hold. Company schemas: 1
// follows the general one, 2 has its own status 30, 3 is inactive.
void tst_StatusesSettingsWidget::init()
{
    QVERIFY(m_file.renew());
    const QString status = QStringLiteral(
        "INSERT INTO statuses (id, name, period, receiver, remind_day_count, abilities, changer, ord, group_id, "
        "type, id_schema, is_active) VALUES (%1)");
    // The order values differ from the id order on purpose of the checks: 11, 12 and 10 have ord
    // 1, 2 and 3. The tree thus lists "Сверху" before "Группа", with "Внутри" under its group,
    // whereas a copy made by ascending id starts with the group. Schema 0 itself is kept, only the
    // companies are replaced.
    QVERIFY(db().execAll({"DELETE FROM statuses", "DELETE FROM status_relations", "DELETE FROM schema WHERE id > 0",
                          "INSERT INTO schema (id, id_company, name, use_general, is_active) VALUES "
                          "(1, 100, 'Стройтрест', 1, 1), (2, 200, 'Проектный институт', 0, 1), "
                          "(3, 300, 'Закрытая', 0, 0)",
                          status.arg("10, 'Группа', 0, 0, 0, 0, 0, 3, -1, 2, 0, 1"),
                          status.arg("11, 'Внутри', 3, 1, 1, 8, 2, 1, 10, 1, 0, 0"),
                          status.arg("12, 'Сверху', 5, 0, 2, 16, 0, 2, -1, 1, 0, 1"),
                          status.arg("30, 'Свой', 1, 0, 0, 0, 0, 4, -1, 1, 2, 1"),
                          "INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES "
                          "(11, 12, 2, 0), (12, 99, 0, 0), (30, 30, 0, 2)"}));
}

void tst_StatusesSettingsWidget::cleanup()
{
    m_file.remove();
}

void tst_StatusesSettingsWidget::formAndActiveSchemas()
{
    StatusesSettingsWidget page;
    QCOMPARE(page.title(), QString());
    QCOMPARE(page.description(), QString());
    QComboBox* schemas = combo(page);
    // Each entry is the text, the schema id from UserRole and the use-general flag from UserRole +
    // 1, with true printed as 1.
    QStringList listed;
    for (int index = 0; index < schemas->count(); ++index)
        listed << QStringLiteral("%1 %2 %3")
                      .arg(schemas->itemText(index))
                      .arg(schemas->itemData(index, Qt::UserRole).toLongLong())
                      .arg(schemas->itemData(index, Qt::UserRole + 1).toBool());
    // The general schema comes first and carries the flag itself. "Закрытая" is missing because
    // its is_active is 0.
    QCOMPARE(listed, (QStringList{"Общая схема 0 1", "Стройтрест 1 1", "Проектный институт 2 0"}));
    QLabel* label = nullptr;
    for (QLabel* candidate : page.findChildren<QLabel*>()) {
        if (candidate->text() == QStringLiteral("Набор статусов для организации"))
            label = candidate;
    }
    QVERIFY(label);
    QCOMPARE(label->buddy(), schemas);
    QCOMPARE(useGeneral(page)->text(), QStringLiteral("Использовать общую схему"));
    // The general schema is selected at the start. It cannot follow another one, so its box is
    // ticked and locked.
    QVERIFY(useGeneral(page)->isChecked());
    QVERIFY(!useGeneral(page)->isEnabled());
    for (const char* tip : {"Скопировать общую схему", "Рабочие дни"}) {
        QPushButton* icon = button(page, tip);
        // The null check comes first, so a missing button fails with its tooltip as the message
        // and is not dereferenced.
        QVERIFY2(icon && icon->text().isEmpty() && !icon->icon().isNull(), tip);
        // With no text on the button, the accessible name is what a screen reader can announce.
        QCOMPARE(icon->accessibleName(), QString(tip));
    }
    QStringList entries;
    for (QAction* action : button(page, "Добавить")->menu()->actions())
        entries << action->text();
    QCOMPARE(entries, (QStringList{"Статус", "Группу статусов"}));
    // Status 11 is listed although it is inactive; is_active hides a schema from the combo box but
    // not a status from the tree.
    QCOMPARE(shownNames(page), (QStringList{"Сверху", "Группа", "  Внутри"}));
}

void tst_StatusesSettingsWidget::choosingASchema_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("boxTicked");
    QTest::addColumn<bool>("boxEnabled");
    QTest::addColumn<bool>("copyShown");
    QTest::addColumn<bool>("workDaysShown");
    // Read in the order of enabled(): add, delete, map, copy, tree.
    QTest::addColumn<QString>("enabledControls");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("general") << 0 << true << false << false << true << "+++++"
                             << QStringList{"Сверху", "Группа", "  Внутри"};
    // A company that follows the general schema gets an empty, locked tree, not the general
    // statuses. The copy button is visible but disabled, hence both true in copyShown and '-' in
    // the flags.
    QTest::newRow("company following the general one")
        << 1 << true << true << true << false << "-----" << QStringList{};
    QTest::newRow("company with its own") << 2 << false << true << true << false << "+++++" << QStringList{"Свой"};
}

void tst_StatusesSettingsWidget::choosingASchema()
{
    QFETCH(int, index);
    QFETCH(bool, boxTicked);
    QFETCH(bool, boxEnabled);
    QFETCH(bool, copyShown);
    QFETCH(bool, workDaysShown);
    QFETCH(QString, enabledControls);
    QFETCH(QStringList, names);
    StatusesSettingsWidget page;
    // From another schema, so that every control has to change.
    combo(page)->setCurrentIndex(index == 1 ? 2 : 1);
    // Taken after the first switch, so the comparison at the end covers the second one, to the
    // schema under test.
    const QStringList schemasBefore = db().rows("SELECT * FROM schema ORDER BY id");
    // QComboBox signals only a change of index. Without the switch before it, choosing index 0 on
    // a new page would do nothing and the row would check the initial state.
    combo(page)->setCurrentIndex(index);
    QCOMPARE(useGeneral(page)->isChecked(), boxTicked);
    QCOMPARE(useGeneral(page)->isEnabled(), boxEnabled);
    // The page is never shown here, so isVisible() would be false for every control. isHidden()
    // tells whether the control itself was hidden.
    QCOMPARE(!button(page, "Скопировать общую схему")->isHidden(), copyShown);
    QCOMPARE(!button(page, "Рабочие дни")->isHidden(), workDaysShown);
    QCOMPARE(enabled(page), enabledControls);
    QCOMPARE(shownNames(page), names);
    // The tree has to work on the chosen schema even when it shows no rows, as it does for the
    // company following the general one.
    QCOMPARE(tree(page)->schemaId(), combo(page)->currentData().toLongLong());
    QCOMPARE(combo(page)->toolTip(), combo(page)->currentText());
    // Showing a schema writes nothing.
    QCOMPARE(db().rows("SELECT * FROM schema ORDER BY id"), schemasBefore);
}

void tst_StatusesSettingsWidget::useGeneralIsWrittenAtOnce()
{
    StatusesSettingsWidget page;
    page.show();
    combo(page)->setCurrentIndex(1);
    QCOMPARE(enabled(page), QStringLiteral("-----"));
    QCheckBox* box = useGeneral(page);
    // click() toggles the box and emits clicked(), as a user would, which setChecked() does not.
    box->click();
    QVERIFY(!box->isChecked());
    // Only use_general may change; the name and is_active are read along to show that the write
    // leaves them alone.
    QCOMPARE(db().rows("SELECT name, use_general, is_active FROM schema WHERE id = 1"),
             QStringList{"Стройтрест|0|1"});
    QCOMPARE(enabled(page), QStringLiteral("+++++"));
    // The combo entry holds its own copy of the flag, which has to follow the row.
    QCOMPARE(combo(page)->currentData(Qt::UserRole + 1).toBool(), false);

    // The way back: the flag returns to 1 and the controls lock again.
    box->click();
    QCOMPARE(db().value("SELECT use_general FROM schema WHERE id = 1").toInt(), 1);
    QCOMPARE(enabled(page), QStringLiteral("-----"));
    // The general schema's row is never written.
    QCOMPARE(db().rows("SELECT use_general, is_active FROM schema WHERE id = 0"), QStringList{"1|1"});
}

void tst_StatusesSettingsWidget::refusedSchemaWriteKeepsThePage()
{
    StatusesSettingsWidget page;
    page.show();
    combo(page)->setCurrentIndex(1);
    // The trigger aborts every UPDATE on schema while reading still works, so the page is complete
    // and only its write fails.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON schema BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    LogCapture log;
    DialogWatcher watcher;
    // Two answers, one for each of the two clicks below that end in a message.
    watcher.answerNext(&DialogWatcher::dismiss);
    watcher.answerNext(&DialogWatcher::dismiss);
    QCheckBox* box = useGeneral(page);
    box->click();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось сохранить выбор общей схемы статусов."});
    // click() had already unticked the box when the write was refused, so the page has to tick it
    // again. Box, controls, combo entry and row must all still agree on the old value.
    QVERIFY(box->isChecked());
    QCOMPARE(enabled(page), QStringLiteral("-----"));
    QCOMPARE(combo(page)->currentData(Qt::UserRole + 1).toBool(), true);
    QCOMPARE(db().value("SELECT use_general FROM schema WHERE id = 1").toInt(), 1);

    // A schema deleted meanwhile is not written either.
    QVERIFY(db().exec("DROP TRIGGER refuse"));
    // An UPDATE that matches no row is no error in SQLite. The page still has to report it and put
    // the box back, which the second message shows.
    QVERIFY(db().exec("DELETE FROM schema WHERE id = 1"));
    box->click();
    QVERIFY(box->isChecked());
    QCOMPARE(watcher.shown().size(), 2);
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(enabled(page), QStringLiteral("-----"));
    // The refused write must not bring the deleted schema back.
    QCOMPARE(db().value("SELECT count(*) FROM schema WHERE id = 1").toInt(), 0);
}

void tst_StatusesSettingsWidget::menuAndDeleteReachTheTree()
{
    StatusesSettingsWidget page;
    combo(page)->setCurrentIndex(2);
    DialogWatcher watcher;
    // Queued before the click, because the menu opens inside the click and has to be answered
    // there.
    watcher.answerNext([](QWidget* menu) { DialogWatcher::chooseMenuEntry(menu, "Группу статусов"); });
    page.show();
    QTest::mouseClick(button(page, "Добавить"), Qt::LeftButton);
    QCOMPARE(watcher.unexpected(), 0);
    // The new group is stored at once with type 2, the type of a group, and is placed after the
    // existing status.
    QCOMPARE(schemaRows(2), (QStringList{"Свой|-|1|1", "Новая группа|-|2|1"}));
    QCOMPARE(shownNames(page), (QStringList{"Свой", "Новая группа"}));

    // Triggering the action directly opens no menu, so no answer is queued for it.
    for (QAction* action : button(page, "Добавить")->menu()->actions()) {
        if (action->text() == QStringLiteral("Статус"))
            action->trigger();
    }
    // The new status lands in the group added just before, not at the top level.
    QCOMPARE(schemaRows(2), (QStringList{"Свой|-|1|1", "Новая группа|-|2|1", "Новый статус|Новая группа|1|1"}));

    // The first row is "Свой", id 30. Its deletion asks first, and the Yes is queued before the
    // click.
    tree(page)->setCurrentItem(tree(page)->topLevelItem(0));
    watcher.answerNext(answerBox(QMessageBox::Yes));
    QTest::mouseClick(button(page, "Удалить"), Qt::LeftButton);
    QCOMPARE(schemaRows(2), (QStringList{"Новая группа|-|2|1", "Новый статус|Новая группа|1|1"}));
    // Status 30 had a transition to itself, which has to go together with the status.
    QCOMPARE(relationRows(2), QStringList());
}

void tst_StatusesSettingsWidget::copyGeneralSchema_data()
{
    // A Yes replaces the company's own status 30 and its transition with the three copies; a No
    // leaves both as they were. Transition 11 to 12 points at the new ids after the copy and so
    // reads "Внутри|Сверху|2". Target 99 has no copy to point to and becomes 0, hence
    // "Сверху|0|0".
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("relations");
    QTest::addColumn<QStringList>("shown");

    // Every copy starts active; by ord, in ascending order of the old ids.
    QTest::newRow("yes") << QMessageBox::Yes
                         << QStringList{"Группа|-|2|1", "Внутри|Группа|1|1", "Сверху|-|1|1"}
                         << QStringList{"Внутри|Сверху|2", "Сверху|0|0"}
                         << QStringList{"Группа", "  Внутри", "Сверху"};
    QTest::newRow("no") << QMessageBox::No << QStringList{"Свой|-|1|1"} << QStringList{"Свой|Свой|0"}
                        << QStringList{"Свой"};
}

void tst_StatusesSettingsWidget::copyGeneralSchema()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, relations);
    QFETCH(QStringList, shown);
    StatusesSettingsWidget page;
    combo(page)->setCurrentIndex(2);
    // Whole rows, because copying may only read the general schema. The transitions of schema 0
    // are compared at the end for the same reason, with 99 still in place.
    const QStringList general = db().rows("SELECT * FROM statuses WHERE id_schema = 0 ORDER BY id");
    DialogWatcher watcher;
    watcher.answerNext(answerBox(answer));
    button(page, "Скопировать общую схему")->click();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Вы действительно хотите скопировать статусы из общего набора?"});
    QCOMPARE(schemaRows(2), statuses);
    QCOMPARE(relationRows(2), relations);
    QCOMPARE(shownNames(page), shown);
    QCOMPARE(db().rows("SELECT * FROM statuses WHERE id_schema = 0 ORDER BY id"), general);
    QCOMPARE(relationRows(0), (QStringList{"Внутри|Сверху|2", "Сверху|99|0"}));
}

void tst_StatusesSettingsWidget::copyingTwiceGivesTheSameSchema()
{
    StatusesSettingsWidget page;
    combo(page)->setCurrentIndex(2);
    // An answer given to the constructor serves for both confirmations, so nothing has to be
    // queued for each copy.
    DialogWatcher watcher(answerBox(QMessageBox::Yes));
    button(page, "Скопировать общую схему")->click();
    const QStringList first = schemaRows(2);
    // The second copy replaces the first one's rows with new ids. schemaRows() compares names and
    // not ids, so the two results can be equal.
    button(page, "Скопировать общую схему")->click();
    QCOMPARE(schemaRows(2), first);
    QCOMPARE(relationRows(2), (QStringList{"Внутри|Сверху|2", "Сверху|0|0"}));
    // Three general statuses and three copies. A second copy added to the first would give 9.
    QCOMPARE(db().value("SELECT count(*) FROM statuses").toInt(), 6);
    // The tree's rows are the new ones.
    QCOMPARE(tree(page)->topLevelItem(0)->data(0, Qt::UserRole).toString(),
             db().value("SELECT id FROM statuses WHERE id_schema = 2 AND name = 'Группа'").toString());
}

void tst_StatusesSettingsWidget::failedCopyLeavesTheCompanyStatuses()
{
    StatusesSettingsWidget page;
    combo(page)->setCurrentIndex(2);
    // Refuses only status 12, the last of the general ones by id. By then a copy made in that
    // order has removed status 30 and inserted 10 and 11, all of which the rollback has to undo.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON statuses WHEN new.name = 'Сверху' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QStringList before = db().rows("SELECT * FROM statuses ORDER BY id");
    LogCapture log;
    DialogWatcher watcher;
    // The confirmation comes first and the error message second, so the answers are queued in that
    // order.
    watcher.answerNext(answerBox(QMessageBox::Yes));
    watcher.answerNext(&DialogWatcher::dismiss);
    button(page, "Скопировать общую схему")->click();
    // Index 1 is the error message after the confirmation. value() returns an empty string if it
    // never came, so the comparison fails without an index out of range.
    QCOMPARE(watcher.shown().value(1), QStringLiteral("QMessageBox: Не удалось скопировать статусы из общего набора."));
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(db().rows("SELECT * FROM statuses ORDER BY id"), before);
    QCOMPARE(relationRows(2), QStringList{"Свой|Свой|0"});
    QCOMPARE(shownNames(page), QStringList{"Свой"});
    // The tree too must still hold the old id 30, not one from the copy that was rolled back.
    QCOMPARE(tree(page)->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 30);
}

void tst_StatusesSettingsWidget::transitionMapOfTheShownSchema()
{
    StatusesSettingsWidget page;
    combo(page)->setCurrentIndex(2);
    DialogWatcher watcher;
    // Stays -1 if the window has no table, which the comparison at the end then reports.
    int rows = -1;
    // Runs during the click below, while rows still exists, so capturing by reference is enough.
    // It closes the window after counting, so that the click can return.
    watcher.answerNext([&](QWidget* window) {
        if (auto* table = window->findChild<QTableWidget*>())
            rows = table->rowCount();
        DialogWatcher::dismiss(window);
    });
    button(page, "Карта статусов")->click();
    QCOMPARE(watcher.shown(), QStringList{"StatusRelationTable: Карта переходов"});
    // Schema 2 holds one status.
    QCOMPARE(rows, 1);
}

void tst_StatusesSettingsWidget::workDaysSavedOnOkOnly_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("press");
    QTest::addColumn<QString>("stored");
    // The text is excluded_holidays|excluded_workdays. 17 January 2024 is a Wednesday, so
    // selecting it makes a working day free and puts 20240117 into the second column. After Cancel
    // both stay empty.
    QTest::newRow("ok") << QDialogButtonBox::Ok << "|20240117";
    QTest::newRow("cancel") << QDialogButtonBox::Cancel << "|";
}

void tst_StatusesSettingsWidget::workDaysSavedOnOkOnly()
{
    QFETCH(QDialogButtonBox::StandardButton, press);
    QFETCH(QString, stored);
    StatusesSettingsWidget page;
    DialogWatcher watcher;
    watcher.answerNext([&](QWidget* window) {
        auto* dialog = qobject_cast<HolidaysSelectorWidget*>(window);
        QVERIFY(dialog);
        // Selects the day through the dialog's own method, so the test does not depend on where
        // the calendar draws it.
        dialog->onDateSelect(QDate(2024, 1, 17));
        dialog->findChild<QDialogButtonBox*>()->button(press)->click();
    });
    button(page, "Рабочие дни")->click();
    QCOMPARE(watcher.shown(), QStringList{"HolidaysSelectorWidget: Рабочие дни"});
    QCOMPARE(db().rows("SELECT excluded_holidays, excluded_workdays FROM holidays"), QStringList{stored});

    // Without the storage file no dialog opens.
    m_file.remove();
    LogCapture log;
    button(page, "Рабочие дни")->click();
    // Still the one dialog from before: the second click opened nothing.
    QCOMPARE(watcher.shown().size(), 1);
    // Puts the file back before cleanup() removes it.
    QVERIFY(m_file.renew());
}

void tst_StatusesSettingsWidget::refreshReloadsTheSchemas()
{
    StatusesSettingsWidget page;
    // Starts away from index 0, so that the reset checked below is a real change.
    combo(page)->setCurrentIndex(2);
    // Changes the rows behind the page's back in both directions: schema 3 has to appear and
    // schema 1 to disappear.
    QVERIFY(db().execAll({"UPDATE schema SET is_active = 1 WHERE id = 3", "UPDATE schema SET is_active = 0 WHERE id = 1"}));
    page.refresh();
    QStringList listed;
    for (int index = 0; index < combo(page)->count(); ++index)
        listed << combo(page)->itemText(index);
    QCOMPARE(listed, (QStringList{"Общая схема", "Проектный институт", "Закрытая"}));
    // The selection returns to the general schema although schema 2 is still listed. Tree and box
    // have to follow it, as the last two checks show.
    QCOMPARE(combo(page)->currentIndex(), 0);
    // A long company name cut short in the box reads whole in its tooltip.
    QCOMPARE(combo(page)->toolTip(), QStringLiteral("Общая схема"));
    QCOMPARE(shownNames(page), (QStringList{"Сверху", "Группа", "  Внутри"}));
    QVERIFY(!useGeneral(page)->isEnabled());
}

void tst_StatusesSettingsWidget::rendersOffscreen()
{
    // A long name, so that the picture shows how a row copes with text wider than a short status.
    QVERIFY(db().exec("UPDATE statuses SET name = 'Замечания исправлены, необходима повторная проверка' WHERE id = 12"));
    StatusesSettingsWidget page;
    page.resize(960, 420);
    page.show();
    // Called after show(), when the layout has given the tree its real width.
    tree(page)->resizeRows();
    // Lets pending layout and paint events run before the picture is taken.
    QTest::qWait(20);
    const QString folder = qEnvironmentVariable("ZIM_TEST_BINARY_DIR", QDir::tempPath());
    QVERIFY(page.grab().save(folder + QStringLiteral("/statusespage.png")));
    // The second picture shows the page with its controls locked, as for a company following the
    // general schema.
    combo(page)->setCurrentIndex(1);
    QVERIFY(page.grab().save(folder + QStringLiteral("/statusespage-locked.png")));
}

QTEST_MAIN(tst_StatusesSettingsWidget)
#include "tst_statusessettingswidget.moc"
