// The document attributes page and its attribute dialog offscreen, on a
// storage database made by our schema: what the dialog hands back, what the
// page stores, and how the typed code mask is mapped to attribute ids.
#include "DocAttributeMgr/docattributemgr.h"
#include "DocMgr/docattributewrites.h"
#include "Settings/createeditattributedlg.h"
#include "Settings/docattrswidget.h"
#include "Utils/Sql/sqlmgr.h"
#include "serversettings.h"
#include "zimpath.h"

#include "dialogwatcher.h"
#include "focuswalk.h"
#include "storagedbfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

namespace {

// Compares the whole caption and returns the first match at any depth below the parent, hidden
// widgets included. The callers use the result unchecked, so a caption changed in the page or the
// dialog has to be changed here too.
template <typename T>
T* withText(QWidget* parent, const QString& text)
{
    for (T* widget : parent->findChildren<T*>()) {
        if (widget->text() == text)
            return widget;
    }
    return nullptr;
}

// Finds the two bound fields of the dialog by their placeholders. Visibility plays no part, so
// they are found under every type and in a dialog that was never shown.
QLineEdit* withPlaceholder(QWidget* parent, const QString& text)
{
    for (QLineEdit* edit : parent->findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == text)
            return edit;
    }
    return nullptr;
}

// The field a label names, as a user finds it.
QLineEdit* labelled(QWidget* parent, const QString& label)
{
    // The first label with the text decides: if its buddy is missing or is no line edit, the
    // result is null, and no later label is tried.
    for (QLabel* candidate : parent->findChildren<QLabel*>()) {
        if (candidate->text() == label)
            return qobject_cast<QLineEdit*>(candidate->buddy());
    }
    return nullptr;
}

// An entry that the box lacks gives index -1 and clears the choice; the dialog would then hand
// back type 0, as unknownTypeAndShortCounterParams shows.
void chooseType(CreateEditAttributeDlg& dialog, const QString& entry)
{
    auto* types = dialog.findChild<QComboBox*>();
    types->setCurrentIndex(types->findText(entry));
}

// Accepts the dialog as OK does and hands back its record.
DocAttributeInfo accepted(CreateEditAttributeDlg& dialog)
{
    // The slot is called directly, so the dialog needs neither exec nor show. It has to run before
    // getAttribute, which hands back the record that saving built from the fields.
    dialog.slotSave();
    return dialog.getAttribute();
}

// Makes a record that is active and otherwise keeps the defaults of the struct; tests that need a
// type, an id or values set them afterwards.
DocAttributeInfo named(const QString& name, QList<int> kinds = {})
{
    DocAttributeInfo attribute;
    attribute.is_active = true;
    attribute.name = name;
    attribute.doc_types = kinds;
    return attribute;
}

QString valuesOf(const DocAttributeInfo& attribute)
{
    QStringList values;
    // Gives "id:value=description" for each value, separated by blanks, as in "0:Р=рабочая 0:Э="
    // where the second has no description. Value and description go into one arg call, so a
    // percent sign with a digit in the value is not taken for a place to fill.
    for (const AttrValueInfo& value : attribute.values)
        values << QStringLiteral("%1:%2=%3").arg(value.id).arg(value.value, value.desc);
    return values.join(' ');
}

} // namespace

// Tests the dialog by itself first and then the page with the database behind it. Each test starts
// from a renewed database, a zero counter and empty masks, because the reload handler and the
// server settings are shared by all tests of the process.
class tst_DocAttrsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newAttributeAcceptedAtOnce();
    void paramsFollowTheType_data();
    void paramsFollowTheType();
    void boundsAcceptOnlyPlainIntegers_data();
    void boundsAcceptOnlyPlainIntegers();
    void editOpensTheRecordAndRebuildsIt();
    void unknownTypeAndShortCounterParams();
    void maskTokensMapToRowIds_data();
    void maskTokensMapToRowIds();

    void pageListsAndSwitchesAttributes();
    void deleteAsksOnlyForUsedAttributesAndRemapsTheMask();
    void addAndEditStoreThroughTheDialog();
    void failedStoreLeavesTheTable();
    void editOfAnAttributeGoneIsSaidAndUndone();
    void dialogFocusFollowsTheForm();
    void rendersOffscreen();

private:
    // Ids 1, 3 and 4 in rows 1 to 3.
    void seedThreeAttributes();
    // Each row of the result becomes one string with its columns joined by "|", such as "1|Шифр".
    QStringList rows(const QString& sql) { return m_file.db().rows(sql); }

    StorageDbFile m_file;
    // Counts the reload requests that DocAttributeMgr makes after a successful write. Seeding goes
    // through the same writes, so tests that seed and then count set it back to 0 first.
    int m_reloads = 0;
};

void tst_DocAttrsWidget::initTestCase()
{
    QVERIFY(m_file.build());
    // Installed once for the whole run; init only resets the counter. The handler holds this
    // object, which lives until the last test is over.
    DocAttributeMgr::setReloadRequest([this] { ++m_reloads; });
}

void tst_DocAttrsWidget::init()
{
    QVERIFY(m_file.renew());
    m_reloads = 0;
    // The masks are kept by ServerSettings and not renewed with the database file, so a mask
    // applied in one test would otherwise still be there in the next.
    ServerSettings::setDocumentCodeMask(QString());
    ServerSettings::setDocumentCodeMaskMapped(QString());
}

void tst_DocAttrsWidget::cleanup()
{
    m_file.remove();
}

void tst_DocAttrsWidget::seedThreeAttributes()
{
    // Four attributes get the ids 1 to 4, and the second is removed again. The gap makes row
    // number and id differ: row 2 holds id 3 and row 3 holds id 4. Without it, code that mixes up
    // the two would still pass the mask tests.
    for (const char* name : {"Шифр", "Лишний", "Стадия", "Корпус"}) {
        DocAttributeInfo attribute = named(name, {1});
        QVERIFY(DocAttributeMgr::addAttribute(attribute));
    }
    QVERIFY(DocAttributeMgr::removeAttribute(2));
    QCOMPARE(rows("SELECT id FROM doc_attributes ORDER BY id"), QStringList({"1", "3", "4"}));
}

void tst_DocAttrsWidget::newAttributeAcceptedAtOnce()
{
    // The name is empty on purpose: the dialog accepts a nameless record without a message and
    // hands it back as it is.
    DocAttributeInfo start = named(QString());
    CreateEditAttributeDlg dialog(true, start);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Создание пользовательского атрибута"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    const DocAttributeInfo made = accepted(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(made.type, 0);
    QCOMPARE(made.name, QString());
    QVERIFY(made.doc_types.isEmpty());
    QVERIFY(made.values.isEmpty());
    QVERIFY(made.params.isEmpty());
    QVERIFY(made.is_active);
    QVERIFY(!made.save_last_val && !made.use_in_search && !made.show_in_columns);
}

// The number is the type stored for the entry of the box. A counter stores its two bounds, a list
// stores "0" and then "1" or "0" for remembering the last value, and the other two types store no
// params.
void tst_DocAttrsWidget::paramsFollowTheType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("saveLast");
    QTest::addColumn<int>("number");
    QTest::addColumn<QStringList>("params");
    QTest::newRow("counter") << "счетчик" << false << 2 << QStringList{"-5", "10"};
    QTest::newRow("list remembering") << "список" << true << 1 << QStringList{"0", "1"};
    QTest::newRow("list") << "список" << false << 1 << QStringList{"0", "0"};
    QTest::newRow("date keeps no bounds") << "дата" << false << 5 << QStringList();
    QTest::newRow("rational") << "рациональное число" << true << 4 << QStringList();
}

// The bounds are typed under "счетчик" first, so a later type shows that
// hidden text does not leak into its params.
void tst_DocAttrsWidget::paramsFollowTheType()
{
    QFETCH(QString, type);
    QFETCH(bool, saveLast);
    QFETCH(int, number);
    QFETCH(QStringList, params);
    CreateEditAttributeDlg dialog(true, named(QString()));
    // The dialog must be shown, because isVisible is false for every child of a window that is
    // not.
    dialog.show();
    chooseType(dialog, "счетчик");
    QLineEdit* min = withPlaceholder(&dialog, "минимальное значение");
    QLineEdit* max = withPlaceholder(&dialog, "максимальное значение");
    QVERIFY(min->isVisible() && max->isVisible());
    QTest::keyClicks(min, "-5");
    QTest::keyClicks(max, "10");
    chooseType(dialog, type);
    // The bound fields show only for type 2, the counter. Their text stays in them when they are
    // hidden, which is why saving has to go by the type and not by what the fields contain.
    QCOMPARE(min->isVisible(), number == 2);
    withText<QCheckBox>(&dialog, "Сохранять последнее выбранное значение")->setChecked(saveLast);
    const DocAttributeInfo made = accepted(dialog);
    QCOMPARE(made.type, number);
    QCOMPARE(made.params, params);
    // The flag is kept for every type, also for the rational number, although only the list
    // repeats it in its params.
    QCOMPARE(made.save_last_val, saveLast);
}

// A key that would break the number is dropped and the rest stays: "05" keeps "0", "1a2" keeps
// "12". After "-0" a lone minus remains, since a minus has to be accepted as the start of "-12".
void tst_DocAttrsWidget::boundsAcceptOnlyPlainIntegers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("0") << "0" << "0";
    QTest::newRow("7") << "7" << "7";
    QTest::newRow("-12") << "-12" << "-12";
    QTest::newRow("leading zero") << "05" << "0";
    QTest::newRow("minus zero") << "-0" << "-";
    QTest::newRow("letters") << "1a2" << "12";
}

void tst_DocAttrsWidget::boundsAcceptOnlyPlainIntegers()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    CreateEditAttributeDlg dialog(true, named(QString()));
    QLineEdit* min = withPlaceholder(&dialog, "минимальное значение");
    // The keys are sent one by one because setText bypasses the checks that QLineEdit makes on
    // typed input.
    QTest::keyClicks(min, typed);
    QCOMPARE(min->text(), kept);
}

void tst_DocAttrsWidget::editOpensTheRecordAndRebuildsIt()
{
    // The kinds are given out of order, and 10 is one that the dialog has no box for. The record
    // must come back with them sorted and with 10 still in it.
    DocAttributeInfo start = named("Стадия", {35, 10, 2});
    start.id = 6;
    start.is_active = false;
    start.desc = "<b>П</b> или Р";
    start.type = 1;
    start.def_val = "П";
    start.use_in_search = true;
    start.values = {{11, 6, "П", "проект"}, {12, 6, "Р", "рабочая"}};
    CreateEditAttributeDlg dialog(false, start);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Редактирование пользовательского атрибута"));
    QVERIFY(withText<QCheckBox>(&dialog, "локальная смета ЗИМ")->isChecked());
    QVERIFY(withText<QCheckBox>(&dialog, "накопительная ведомость ЗИМ")->isChecked());
    QVERIFY(!withText<QCheckBox>(&dialog, "папка")->isChecked());
    auto* values = dialog.findChild<QTableWidget*>();
    QCOMPARE(values->rowCount(), 2);
    // Column 0 of the values table carries the id of the stored value next to its text.
    QCOMPARE(values->item(1, 0)->data(Qt::UserRole).toLongLong(), 12);
    QCOMPARE(dialog.findChild<QComboBox*>()->currentText(), QStringLiteral("список"));

    withText<QCheckBox>(&dialog, "папка")->setChecked(true);
    // Deleting works on the current row. With "П" gone, "Р" moves up to row 0 and the added value
    // becomes row 1.
    values->setCurrentCell(0, 0);
    dialog.slotDelAttrValue();
    dialog.slotAddAttrValue();
    values->item(1, 0)->setText("Э");
    const DocAttributeInfo made = accepted(dialog);
    QCOMPARE(made.id, qint64(6));
    QVERIFY(!made.is_active);
    // Kind 10 has no box to show it, so it stays as it was.
    QCOMPARE(made.doc_types, QList<int>({0, 2, 10, 35}));
    // Both values come back with id 0, also "Р", which was opened with id 12: the dialog hands
    // back the whole list as new values, and the store replaces the old ones with it.
    QCOMPARE(valuesOf(made), QStringLiteral("0:Р=рабочая 0:Э="));
    QCOMPARE(made.desc, start.desc);
    // The record was opened without params; saving writes those that belong to a list that does
    // not remember its last value.
    QCOMPARE(made.params, QStringList({"0", "0"}));
    // The default value passes through unchanged, even though "П" has just been deleted from the
    // list.
    QCOMPARE(made.def_val, QStringLiteral("П"));
    QVERIFY(made.use_in_search && !made.show_in_columns);
    // New values get the id of the attribute as well, not only those that were opened with it.
    for (const AttrValueInfo& value : made.values)
        QCOMPARE(value.attr_id, qint64(6));
}

void tst_DocAttrsWidget::unknownTypeAndShortCounterParams()
{
    DocAttributeInfo counter = named("Счёт");
    counter.type = 2;
    // A counter needs two params, the lower and the upper bound. With only one the dialog fills in
    // neither field, and saving then stores two empty bounds, so the "3" is gone.
    counter.params = QStringList{"3"};
    CreateEditAttributeDlg counterDialog(false, counter);
    QCOMPARE(withPlaceholder(&counterDialog, "минимальное значение")->text(), QString());
    QCOMPARE(accepted(counterDialog).params, QStringList({QString(), QString()}));

    DocAttributeInfo unknown = named("Иной");
    // No entry of the box stands for 7, so nothing is selected. Saving such a record turns its
    // type into 0, the same as that of a new attribute.
    unknown.type = 7;
    CreateEditAttributeDlg unknownDialog(false, unknown);
    QCOMPARE(unknownDialog.findChild<QComboBox*>()->currentIndex(), -1);
    QCOMPARE(accepted(unknownDialog).type, 0);
}

// A token "<n>" names the n-th row of the table, counted from 1, and is replaced by the id of that
// row. With the ids 1, 3 and 4, "<2>-<3>" becomes "<3>-<4>". Tokens that name no row, or are not
// written as a plain number, stay as typed.
void tst_DocAttrsWidget::maskTokensMapToRowIds_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QString>("mapped");
    const QList<qint64> ids{1, 3, 4};
    QTest::newRow("rows 2 and 3") << "<2>-<3>" << ids << "<3>-<4>";
    QTest::newRow("no such row") << "<9>/<1>" << ids << "<9>/<1>";
    QTest::newRow("text and other tokens") << "YYYY-<ID>-<YYYY>_<3>" << ids << "YYYY-<ID>-<YYYY>_<4>";
    QTest::newRow("leading zero") << "<02><2>" << ids << "<02><3>";
    // Row 1 has id 2, so "<1>" becomes "<2>", which must not be read as row 2 afterwards.
    // Replacing row by row over the whole text would end in "<5><5>".
    QTest::newRow("replaced once") << "<1><2>" << QList<qint64>{2, 5} << "<2><5>";
    QTest::newRow("row 0") << "<0>" << ids << "<0>";
    QTest::newRow("empty") << "" << ids << "";
}

void tst_DocAttrsWidget::maskTokensMapToRowIds()
{
    QFETCH(QString, mask);
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, mapped);
    // mapMask is static and takes the ids as an argument, so it is tested without a page or a
    // database.
    QCOMPARE(DocAttrsWidget::mapMask(mask, ids), mapped);
}

void tst_DocAttrsWidget::pageListsAndSwitchesAttributes()
{
    seedThreeAttributes();
    // The flag is changed behind DocAttributeMgr before the page is made, so the unchecked box
    // below can only come from the stored value.
    QVERIFY(m_file.db().exec("UPDATE doc_attributes SET is_active='0' WHERE id=3"));
    DocAttrsWidget page;
    page.show();
    QCOMPARE(page.title(), QStringLiteral("Атрибуты документов"));
    auto* table = page.findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Название"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("Стадия"));
    QCOMPARE(table->item(1, 0)->checkState(), Qt::Unchecked);
    // The box item in column 0 carries the attribute's id. Here row 2, counted from 0, holds id 4,
    // so the page must take the id from the item and never from the row.
    QCOMPARE(table->item(2, 0)->data(Qt::UserRole).toLongLong(), qint64(4));
    m_reloads = 0;

    // The name column writes nothing; the box writes its new flag.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(1, 1)).center());
    QCOMPARE(m_reloads, 0);
    // Setting the state in code sends no cellClicked, and the page writes on that signal, so the
    // test emits it by hand after the change.
    table->item(1, 0)->setCheckState(Qt::Checked);
    emit table->cellClicked(1, 0);
    QCOMPARE(rows("SELECT is_active FROM doc_attributes WHERE id=3"), QStringList{"1"});
    QCOMPARE(m_reloads, 1);
    // Beside the box: written again with the flag unchanged.
    emit table->cellClicked(1, 0);
    QCOMPARE(rows("SELECT is_active FROM doc_attributes WHERE id=3"), QStringList{"1"});
    QCOMPARE(m_reloads, 2);
}

void tst_DocAttrsWidget::deleteAsksOnlyForUsedAttributesAndRemapsTheMask()
{
    seedThreeAttributes();
    // A single value in a document makes attribute 3 a used one; 1 and 4 stay unused.
    QVERIFY(m_file.db().exec("INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (2, 3, 'П')"));
    DocAttrsWidget page;
    auto* table = page.findChild<QTableWidget*>();
    // The field keeps the mask with row numbers. Applying stores it twice, as typed and with the
    // ids put in.
    labelled(&page, "Маска кода документа:")->setText("<2>-<3>");
    withText<QPushButton>(&page, "Применить")->click();
    QCOMPARE(ServerSettings::getDocumentCodeMask(), QStringLiteral("<2>-<3>"));
    QCOMPARE(ServerSettings::getDocumentCodeMaskMapped(), QStringLiteral("<3>-<4>"));

    // No current row: nothing at all.
    table->setCurrentCell(-1, -1);
    // Emptied so that the next check can tell whether the delete button wrote the mapped mask
    // again.
    ServerSettings::setDocumentCodeMaskMapped(QString());
    withText<QPushButton>(&page, "Удалить")->click();
    QCOMPARE(ServerSettings::getDocumentCodeMaskMapped(), QString());

    // Used: the question; No keeps the row and still applies the mask.
    DialogWatcher watcher;
    // The watcher keeps every window it has seen, so the sizes checked below grow over the whole
    // test: 1 after this question, 2 after the next.
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "No"); });
    table->setCurrentCell(1, 1);
    withText<QPushButton>(&page, "Удалить")->click();
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY(watcher.shown().first().contains("Данный атрибут используется в документах."));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(ServerSettings::getDocumentCodeMaskMapped(), QStringLiteral("<3>-<4>"));

    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "Yes"); });
    withText<QPushButton>(&page, "Удалить")->click();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(rows("SELECT id FROM doc_attributes ORDER BY id"), QStringList({"1", "4"}));
    // Row 2 is now the attribute that moved up; row 3 names none.
    QCOMPARE(ServerSettings::getDocumentCodeMaskMapped(), QStringLiteral("<4>-<3>"));

    // Unused: deleted without a question.
    table->setCurrentCell(0, 1);
    withText<QPushButton>(&page, "Удалить")->click();
    // The count is still 2, so this deletion opened no window.
    QCOMPARE(watcher.shown().size(), 2);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_DocAttrsWidget::addAndEditStoreThroughTheDialog()
{
    DocAttrsWidget page;
    auto* table = page.findChild<QTableWidget*>();
    DialogWatcher watcher;
    // The answer runs while the click on the button below is still waiting for the dialog, so it
    // has to end by closing it.
    watcher.answerNext([](QWidget* window) {
        auto* dialog = qobject_cast<CreateEditAttributeDlg*>(window);
        QVERIFY(dialog);
        labelled(dialog, "Название")->setText("Подрядчик");
        chooseType(*dialog, "список");
        withText<QCheckBox>(dialog, "документ")->setChecked(true);
        dialog->slotAddAttrValue();
        dialog->findChild<QTableWidget*>()->item(0, 0)->setText("ООО Строй");
        DialogWatcher::clickButton(dialog, "OK");
    });
    withText<QPushButton>(&page, "Добавить")->click();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Подрядчик"));
    // The id is read from the new row, which shows that the page took over the id given by the
    // database.
    const qint64 id = table->item(0, 0)->data(Qt::UserRole).toLongLong();
    QVERIFY(id > 0);
    // The stored row reads as name, type 1 for a list, and the kinds as text with a semicolon
    // after each number; the box "документ" stands for kind 1.
    QCOMPARE(rows(QStringLiteral("SELECT name, type, doc_types FROM doc_attributes WHERE id=%1").arg(id)),
             QStringList{"Подрядчик|1|1;"});
    QCOMPARE(rows(QStringLiteral("SELECT value FROM attr_values WHERE attr_id=%1").arg(id)),
             QStringList{"ООО Строй"});
    // The attribute and its value are stored as one write with one reload request.
    QCOMPARE(m_reloads, 1);

    // Editing replaces the values; a cancelled edit changes nothing.
    table->setCurrentCell(0, 1);
    watcher.answerNext([](QWidget* window) {
        auto* dialog = qobject_cast<CreateEditAttributeDlg*>(window);
        labelled(dialog, "Название")->setText("Генподрядчик");
        dialog->findChild<QTableWidget*>()->item(0, 0)->setText("АО Мост");
        DialogWatcher::clickButton(dialog, "OK");
    });
    withText<QPushButton>(&page, "Редактировать")->click();
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Генподрядчик"));
    // One row in the result means that the old value was replaced; had the edit added to the
    // values, "ООО Строй" would be here too.
    QCOMPARE(rows(QStringLiteral("SELECT value FROM attr_values WHERE attr_id=%1").arg(id)), QStringList{"АО Мост"});
    watcher.answerNext([](QWidget* window) { DialogWatcher::clickButton(window, "Cancel"); });
    withText<QPushButton>(&page, "Редактировать")->click();
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Генподрядчик"));
    // One request for adding and one for the edit; the cancelled dialog asked for none.
    QCOMPARE(m_reloads, 2);
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_DocAttrsWidget::failedStoreLeavesTheTable()
{
    seedThreeAttributes();
    DocAttrsWidget page;
    auto* table = page.findChild<QTableWidget*>();
    // The table is dropped after the page has read it, so the page still shows three rows while
    // every write from here on fails.
    QVERIFY(m_file.db().exec("DROP TABLE doc_attributes"));
    m_reloads = 0;
    DialogWatcher watcher;
    // Two windows follow from one click, and the answers are used in the order they are queued:
    // first the attribute dialog, then the message about the failed store.
    watcher.answerNext([](QWidget* window) {
        labelled(window, "Название")->setText("Новый");
        DialogWatcher::clickButton(window, "OK");
    });
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "OK"); });
    withText<QPushButton>(&page, "Добавить")->click();
    QCOMPARE(table->rowCount(), 3);
    QVERIFY(watcher.shown().last().contains("Не удалось сохранить атрибут документа."));

    // The flag shown goes back to the stored one.
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "OK"); });
    table->item(0, 0)->setCheckState(Qt::Unchecked);
    // The write fails and the message is answered with OK. The flag cannot be read again from a
    // dropped table, so the page must put the box back from what it already knows.
    emit table->cellClicked(0, 0);
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
    // A reload is requested only after a write that worked; neither the failed add nor the failed
    // flag may cause one.
    QCOMPARE(m_reloads, 0);
    QCOMPARE(watcher.unexpected(), 0);
}

// The attribute went from the database behind the page's back (a restore):
// the edit stores nothing, says so, and the table shows what is stored.
void tst_DocAttrsWidget::editOfAnAttributeGoneIsSaidAndUndone()
{
    seedThreeAttributes();
    DocAttrsWidget page;
    auto* table = page.findChild<QTableWidget*>();
    // Removed without telling the page, whose second row still shows attribute 3 and can be opened
    // for editing.
    QVERIFY(DocAttributeMgr::removeAttribute(3));
    m_reloads = 0;
    DialogWatcher watcher;
    watcher.answerNext([](QWidget* window) {
        labelled(window, "Название")->setText("Стадия проекта");
        DialogWatcher::clickButton(window, "OK");
    });
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "OK"); });
    // Row 1, counted from 0, is the attribute that is gone.
    table->setCurrentCell(1, 1);
    withText<QPushButton>(&page, "Редактировать")->click();
    QVERIFY(watcher.shown().last().contains("Не удалось сохранить атрибут документа."));
    QCOMPARE(rows("SELECT id, name FROM doc_attributes ORDER BY id"), (QStringList{"1|Шифр", "4|Корпус"}));
    // Unlike after a failed add, the page must read the table anew here: the row of the missing
    // attribute goes, and "Корпус" moves up to row 1.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("Корпус"));
    QCOMPARE(m_reloads, 0);
    QCOMPARE(watcher.unexpected(), 0);
}

// The dialog opens in its name; Tab in the description moves on to the type.
void tst_DocAttrsWidget::dialogFocusFollowsTheForm()
{
    CreateEditAttributeDlg dialog(true, named(QString()));
    // Focus is only given inside a shown window, so the walk cannot start before this.
    dialog.show();
    // Two steps give three names: the field that has the focus on opening and the one reached by
    // each Tab.
    QCOMPARE(FocusWalk::tabWalk(&dialog, 2), (QStringList{"Название", "Описание", "Тип"}));
}

void tst_DocAttrsWidget::rendersOffscreen()
{
    seedThreeAttributes();
    // Without the variable the pictures go to the temporary directory. A directory named by it
    // must exist, as saving a picture does not create one.
    const QString dir = qEnvironmentVariable("ZIM_SCREENSHOT_DIR", QDir::tempPath());
    DocAttrsWidget page;
    page.resize(560, 360);
    // grab also draws a widget that is not shown, so the page only needs a size. The test fails if
    // a picture cannot be written; it does not judge what is on it.
    QVERIFY(page.grab().save(dir + QStringLiteral("/docattrs.png")));
    DocAttributeInfo attribute = named("Стадия", {1, 2});
    // The type is a counter with both bounds, so that the picture of the dialog includes the two
    // bound fields.
    attribute.type = 2;
    attribute.params = QStringList{"-5", "10"};
    CreateEditAttributeDlg dialog(false, attribute);
    dialog.show();
    QVERIFY(dialog.grab().save(dir + QStringLiteral("/attributedlg.png")));
}

QTEST_MAIN(tst_DocAttrsWidget)
#include "tst_docattrswidget.moc"
