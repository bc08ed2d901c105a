// The administrator's journal: its query through the filter, the filter
// dialog and the user and object pickers, on a storage database made by our
// schema.
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/gui/logfilter.h"
#include "accessMonitoring/gui/objectsselection.h"
#include "accessMonitoring/gui/usersselection.h"
#include "accessMonitoring/journalfilter.h"
#include "records/userinfo.h"

#include "dialogwatcher.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Where the dialogs are drawn for a look by eye; kept after the run.
void render(QWidget* widget, const QString& name)
{
    // The folder comes from the ZIM_TEST_RENDER_DIR macro, which the build has to define. grab()
    // paints the widget whether or not it is on screen. The result of save() is not checked, so a
    // picture that cannot be written does not fail a test.
    const QString dir = QStringLiteral(ZIM_TEST_RENDER_DIR);
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Compares the whole text, so a part of a name finds nothing. Gives null when no row matches; the
// callers use the result at once, so the name has to be in the list at that moment.
QListWidgetItem* itemNamed(QListWidget* list, const QString& name)
{
    const auto found = list->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Users sit below groups and groups below the company, so the search needs MatchRecursive; without
// it only the top level would be looked at. Null when nothing matches.
QTreeWidgetItem* treeItemNamed(QTreeWidget* tree, const QString& name)
{
    const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

QStringList listTexts(QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Turns records into one line that QCOMPARE can show whole. A record of petrov at noon on the 5th
// gives "05120000:petrov(Петров)". The rows keep the order of the list, so a comparison checks the
// sorting as well as the choice of rows.
QString describe(const QList<AccessHistoryRecord>& records)
{
    QStringList rows;
    for (const AccessHistoryRecord& record : records)
        rows << QStringLiteral("%1:%2").arg(record.date.toString("ddhhmmss"), record.userLabel);
    return rows.join(QLatin1Char(' '));
}

} // namespace

// QTest keeps the cells of a data row as QVariant, so addColumn and QFETCH need the type declared
// to the meta-type system.
Q_DECLARE_METATYPE(JournalFilter)

class tst_JournalFilterDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void journalRecords_data();
    void journalRecords();

    void newFilterOpensOnToday();
    void applyWritesDatesTypesAndAddress();
    void deleteRemovesTheCurrentObject();
    void pickedUsersStayAfterCancel();

    void userPickerWritesCheckedUsers();
    void userPickerSearch();
    void objectPickerWalksFolders();
    void docKindIcons();

private:
    // One database for the whole run: initTestCase fills it, and the expected ids and names in the
    // tests below are those rows.
    StorageDbFile m_file;
};

// Company 1 "Acme" with group 2 "Team" (users 12 and 11) and group 3 "Sales"
// (user 13, a domain user); documents: folder 100 with document 101 and a
// conclusion, folder 200 with document 201, a message file at the root.
void tst_JournalFilterDialogs::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    QVERIFY(StorageUserRows::addEntry(db, 3, 1, StorageUserRows::Group, "Sales"));
    // User 12 goes in before 11, so the expected order 11, 12, 13 of userPickerWritesCheckedUsers
    // cannot come from the order of insertion.
    QVERIFY(StorageUserRows::addEntry(db, 12, 2, StorageUserRows::User, "petrov", {{"fio", "Петров"}}));
    QVERIFY(StorageUserRows::addEntry(db, 11, 2, StorageUserRows::User, "ivanov",
                                      {{"fio", "Иванов"}, {"profession", "инженер"}}));
    // This user has a domain and no fio. The journal shows him as "corp/sidorov", the user picker
    // as plain "sidorov".
    QVERIFY(StorageUserRows::addEntry(db, 13, 3, StorageUserRows::User, "sidorov", {{"domain_id", 5}}));
    QVERIFY(db.exec("DELETE FROM domains"));
    QVERIFY(db.insertRow("domains", {{"id", 5}, {"name", "corp"}}));

    QVERIFY(db.exec("DELETE FROM documents"));
    // A parent_id of -1 puts the entry at the root, where the object picker starts.
    const auto doc = [&db](qint64 id, qint64 parent, int type, const QString& name) {
        return db.insertRow("documents", {{"id", id}, {"parent_id", parent}, {"type", type}, {"name", name}});
    };
    QVERIFY(doc(100, -1, 0, "Проекты"));
    QVERIFY(doc(200, -1, 0, "Архив"));
    QVERIFY(doc(300, -1, 19, "message.txt"));
    QVERIFY(doc(101, 100, 2, "Смета школы"));
    QVERIFY(doc(102, 100, 11, "Заключение"));
    QVERIFY(doc(201, 200, 1, "Договор"));

    // Today's rows, so that the purge of old rows keeps them.
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    QVERIFY(db.exec("DELETE FROM access_history"));
    // The date is stored as text, the day followed by the time: "120000" on 15 March 2024 would
    // give "20240315120000". Such texts sort in the order of time.
    const auto row = [&](qint64 user, int type, const QString& time, const QString& ip, const QString& addInfo) {
        return db.insertRow("access_history", {{"user_id", user}, {"event_type", type}, {"action", 0},
                                               {"date", today + time}, {"client_type", 0}, {"ip", ip},
                                               {"params", ""}, {"add_info", addInfo}});
    };
    // This row and the one at 235959 stand on the first and last second of the day, to show that
    // both ends of the default filter are included.
    QVERIFY(row(11, 0, "000000", "10.0.0.1", ""));
    // add_info starts with the object's id, then "##" and its type: "101##2" is document 101 of
    // type 2. The filter by object finds this row through it.
    QVERIFY(row(12, 6, "120000", "10.0.0.2", "101##2"));
    QVERIFY(row(13, 5, "130000", "10.0.0.1", "201##1"));
    QVERIFY(row(0, 11, "235959", "10.0.0.9", ""));
    // Inserted last but dated before the 235959 row, so "newest first" has to come from the date
    // and not from the id. Users -1 and 0 have no user row here, so their label is "()".
    QVERIFY(row(-1, 0, "140000", "10.0.0.3", ""));
}

void tst_JournalFilterDialogs::cleanupTestCase()
{
    m_file.remove();
}

void tst_JournalFilterDialogs::journalRecords_data()
{
    QTest::addColumn<JournalFilter>("filter");
    QTest::addColumn<QString>("rows");

    // "D" stands for the day of the month; journalRows puts the current day in its place.
    const QString all = "D235959:() D140000:() D130000:corp/sidorov D120000:petrov(Петров) "
                        "D000000:ivanov(Иванов)";
    // A new filter covers the current day from 00:00:00 to 23:59:59, so the rows below need no
    // dates unless they test the bounds.
    JournalFilter filter;
    QTest::newRow("whole day, newest first, both ends included") << filter << all;
    filter.eventTypes.clear();
    QTest::newRow("no event types: every type") << filter << all;
    // Starting from a fresh filter keeps the condition of one row out of the next. Where a row
    // goes on from the one before, as with the part of an address, it does so on purpose.
    filter = JournalFilter();
    filter.eventTypes = {AccessEventType::Login};
    QTest::newRow("logins only") << filter << "D140000:() D000000:ivanov(Иванов)";
    filter = JournalFilter();
    filter.userIds = {12, 13};
    QTest::newRow("two users") << filter << "D130000:corp/sidorov D120000:petrov(Петров)";
    filter = JournalFilter();
    filter.ip = "10.0.0.1";
    QTest::newRow("exact address") << filter << "D130000:corp/sidorov D000000:ivanov(Иванов)";
    filter.ip = "10.0.0";
    QTest::newRow("part of an address matches nothing") << filter << "";
    filter = JournalFilter();
    filter.objectIds = {101};
    // Logins have an empty add_info and so belong to no object. The row of document 201 goes as
    // well, which leaves the single row of document 101.
    QTest::newRow("one object drops the logins") << filter << "D120000:petrov(Петров)";
    filter = JournalFilter();
    filter.dateFrom = QDateTime(QDate::currentDate(), QTime(12, 0, 0));
    filter.dateTo = QDateTime(QDate::currentDate(), QTime(13, 0, 0));
    QTest::newRow("bounds to the second") << filter << "D130000:corp/sidorov D120000:petrov(Петров)";
    // Both bounds are included, so a range from 12:00:00 to 12:00:00 still holds the row stamped
    // 120000.
    filter.dateTo = filter.dateFrom;
    QTest::newRow("one second") << filter << "D120000:petrov(Петров)";
}

void tst_JournalFilterDialogs::journalRecords()
{
    QFETCH(JournalFilter, filter);
    QFETCH(QString, rows);
    const QString day = QDate::currentDate().toString("dd");
    // replace() changes each capital Latin D of the expected text, so a user label in these rows
    // must not contain that letter.
    QCOMPARE(describe(AccessMonitoringMgr::getJournalRecords(filter)), QString(rows).replace("D", day));
}

void tst_JournalFilterDialogs::newFilterOpensOnToday()
{
    JournalFilter filter;
    LogFilter dialog(&filter);
    dialog.show();
    render(&dialog, "logfilter");
    QCOMPARE(dialog.startDateEdit->date(), QDate::currentDate());
    QCOMPARE(dialog.endDateEdit->date(), QDate::currentDate());
    // The rows are the event types 0 to 20 in order, so a row number is also the number of its
    // type. applyWritesDatesTypesAndAddress counts on this when it checks rows 18 and 2.
    QCOMPARE(dialog.typeEventsW->count(), 21);
    for (int row = 0; row < 21; ++row)
        QCOMPARE(dialog.typeEventsW->item(row)->checkState(), Qt::Checked);
    QCOMPARE(dialog.typeEventsW->item(20)->text(), QStringLiteral("Создание папки-стройки"));
    QVERIFY(dialog.usetLE->text().isEmpty());
    QVERIFY(dialog.ipLE->text().isEmpty());
    QCOMPARE(dialog.objectAccessLW->count(), 0);
    QCOMPARE(dialog.startDateEdit->minimumDate(), QDate(1900, 1, 1));
    QCOMPARE(dialog.endDateEdit->maximumDate(), QDate(3000, 1, 1));
}

void tst_JournalFilterDialogs::applyWritesDatesTypesAndAddress()
{
    JournalFilter filter;
    filter.ip = "10.0.0.1";
    LogFilter dialog(&filter);
    QCOMPARE(dialog.ipLE->text(), QStringLiteral("10.0.0.1"));
    dialog.startDateEdit->setDate(QDate(2026, 3, 1));
    dialog.endDateEdit->setDate(QDate(2026, 3, 5));
    // The dialog opens with the types checked, so they are cleared first; after that the two rows
    // set below are the whole choice.
    QTest::mouseClick(dialog.uncheckAllEvents_pushButton, Qt::LeftButton);
    // Row 18 is checked before row 2, yet the filter is expected to hold type 2 first: the types
    // are gathered in the order of the list, not of the clicks.
    dialog.typeEventsW->item(18)->setCheckState(Qt::Checked);
    dialog.typeEventsW->item(2)->setCheckState(Qt::Checked);
    dialog.ipLE->clear();
    QTest::mouseClick(dialog.savePB, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The date fields hold days only. Apply widens them to whole days: 1 March begins at 00:00:00
    // and 5 March ends at 23:59:59, which fits bounds that are both included.
    QCOMPARE(filter.dateFrom, QDateTime(QDate(2026, 3, 1), QTime(0, 0, 0)));
    QCOMPARE(filter.dateTo, QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59)));
    QCOMPARE(filter.eventTypes, (QList<AccessEventType>{AccessEventType::CreateDoc, AccessEventType::EditUser}));
    // An emptied address field no longer filters by address.
    QVERIFY(filter.ip.isEmpty());

    // Cancel writes nothing of its own.
    LogFilter again(&filter);
    again.startDateEdit->setDate(QDate(2020, 1, 1));
    QTest::mouseClick(again.cancelPB, Qt::LeftButton);
    QCOMPARE(again.result(), int(QDialog::Rejected));
    QCOMPARE(filter.dateFrom.date(), QDate(2026, 3, 1));
}

void tst_JournalFilterDialogs::deleteRemovesTheCurrentObject()
{
    JournalFilter filter;
    filter.objectIds = {101, 201};
    // The ids and the id-to-name map describe the same picks and have to stay in step; the end of
    // the test checks them both after a removal.
    filter.objects = {{101, "Смета школы"}, {201, "Договор"}};
    LogFilter dialog(&filter);
    dialog.show();
    // Gives the window a chance to become active, but does not demand it: on some platforms a test
    // window is not activated at all, and the key below is sent straight to the dialog anyway.
    QVERIFY(QTest::qWaitForWindowActive(&dialog) || true);
    QCOMPARE(listTexts(dialog.objectAccessLW), (QStringList{"Смета школы", "Договор"}));
    // With no current row, Delete must leave the filter alone.
    dialog.objectAccessLW->setCurrentRow(-1);
    QTest::keyClick(&dialog, Qt::Key_Delete);
    QCOMPARE(filter.objectIds.size(), 2);
    // Row 1 is "Договор" with id 201. Its id has to leave objectIds and its entry the map, while
    // 101 stays in both.
    dialog.objectAccessLW->setCurrentRow(1);
    QTest::keyClick(&dialog, Qt::Key_Delete);
    QCOMPARE(listTexts(dialog.objectAccessLW), QStringList{"Смета школы"});
    QCOMPARE(filter.objectIds, QList<qint64>{101});
    QCOMPARE(filter.objects.keys(), QList<qint64>{101});
}

// The pickers write at once: cancelling the filter dialog keeps their picks.
void tst_JournalFilterDialogs::pickedUsersStayAfterCancel()
{
    JournalFilter filter;
    LogFilter dialog(&filter);
    DialogWatcher watcher;
    // The answer is set up before the click that opens the picker. That pendingAnswers() is 0
    // afterwards shows that the picker did open and was answered.
    watcher.answerNext([](QWidget* window) {
        auto* picker = qobject_cast<UsersSelection*>(window);
        // QVERIFY returns from the lambda alone: the failure is recorded, but the test function
        // itself runs on.
        QVERIFY(picker);
        render(picker, "usersselection");
        treeItemNamed(picker->userTree, "petrov (Петров)")->setCheckState(0, Qt::Checked);
        QTest::mouseClick(picker->savePB, Qt::LeftButton);
    });
    QTest::mouseClick(dialog.userPB, Qt::LeftButton);
    QCOMPARE(watcher.pendingAnswers(), 0);
    QCOMPARE(dialog.usetLE->text(), QStringLiteral("petrov (Петров)"));
    watcher.answerNext([](QWidget* window) {
        auto* picker = qobject_cast<ObjectsSelection*>(window);
        QVERIFY(picker);
        render(picker, "objectsselection");
        // "Архив" lies at the root, where the picker opens, so no folder has to be entered first.
        itemNamed(picker->objectsListW, "Архив")->setCheckState(Qt::Checked);
        QTest::mouseClick(picker->savePB, Qt::LeftButton);
    });
    QTest::mouseClick(dialog.objectsAccessPB, Qt::LeftButton);
    QCOMPARE(listTexts(dialog.objectAccessLW), QStringList{"Архив"});
    dialog.show();
    render(&dialog, "logfilter-picked");
    QTest::mouseClick(dialog.cancelPB, Qt::LeftButton);
    QCOMPARE(filter.userIds, QList<qint64>{12});
    QCOMPARE(filter.userNames, QStringList{"petrov (Петров)"});
    QCOMPARE(filter.objectIds, QList<qint64>{200});
    // No dialog came up besides the two pickers that had an answer waiting.
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_JournalFilterDialogs::userPickerWritesCheckedUsers()
{
    UserInfo user;
    // The brackets appear as soon as fio or profession is set. They hold fio first, with a comma
    // only between two present parts: "L", then "L (P)", then "L (F, P)".
    user.login = "L";
    QCOMPARE(UsersSelection::itemText(user), QStringLiteral("L"));
    user.profession = "P";
    QCOMPARE(UsersSelection::itemText(user), QStringLiteral("L (P)"));
    user.fio = "F";
    QCOMPARE(UsersSelection::itemText(user), QStringLiteral("L (F, P)"));

    JournalFilter filter;
    // User 11 is one of the two in Team, so Team is half checked, and so is Acme above it. Sales
    // holds only user 13 and stays unchecked.
    filter.userIds = {11};
    UsersSelection picker(&filter);
    QCOMPARE(treeItemNamed(picker.userTree, "Team")->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(treeItemNamed(picker.userTree, "Acme")->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(treeItemNamed(picker.userTree, "Sales")->checkState(0), Qt::Unchecked);
    // A check on the company spreads down to its groups and users. The filter then holds the users
    // alone, without the ids 1, 2 and 3 of the company and its groups.
    treeItemNamed(picker.userTree, "Acme")->setCheckState(0, Qt::Checked);
    QTest::mouseClick(picker.savePB, Qt::LeftButton);
    QCOMPARE(filter.userIds, (QList<qint64>{11, 12, 13}));
    // The names stand in the same order as the ids, and are the texts shown in the tree.
    QCOMPARE(filter.userNames, (QStringList{"ivanov (Иванов, инженер)", "petrov (Петров)", "sidorov"}));

    // Cancel leaves the filter as it was.
    UsersSelection cancelled(&filter);
    treeItemNamed(cancelled.userTree, "Acme")->setCheckState(0, Qt::Unchecked);
    QTest::mouseClick(cancelled.cancelPB, Qt::LeftButton);
    QCOMPARE(filter.userIds.size(), 3);
}

void tst_JournalFilterDialogs::userPickerSearch()
{
    JournalFilter filter;
    UsersSelection picker(&filter);
    picker.show();
    // No entry contains "zzz", so even the company at the top is hidden and the field's text turns
    // red.
    QTest::keyClicks(picker.filter_lineEdit, "zzz");
    QVERIFY(treeItemNamed(picker.userTree, "Acme")->isHidden());
    QCOMPARE(picker.filter_lineEdit->palette().color(QPalette::Text), QColor(Qt::red));
    // Select all and erase, through the keyboard as a user would; otherwise the next word would be
    // typed on after "zzz".
    QTest::keyClick(picker.filter_lineEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(picker.filter_lineEdit, Qt::Key_Backspace);
    // Capitals find the lower-case login, so the search takes no notice of case.
    QTest::keyClicks(picker.filter_lineEdit, "PETR");
    QVERIFY(!treeItemNamed(picker.userTree, "petrov (Петров)")->isHidden());
    QVERIFY(treeItemNamed(picker.userTree, "sidorov")->isHidden());
    render(&picker, "usersselection-search");
}

void tst_JournalFilterDialogs::objectPickerWalksFolders()
{
    JournalFilter filter;
    ObjectsSelection picker(&filter);
    QListWidget* list = picker.objectsListW;
    // No "..." at the root, and message files never show.
    QCOMPARE(listTexts(list), (QStringList{"Проекты", "Архив"}));
    // A folder opens; conclusions never show.
    emit list->itemDoubleClicked(itemNamed(list, "Проекты"));
    QCOMPARE(listTexts(list), (QStringList{"...", "Смета школы"}));
    // The list is filled anew on each move between folders, so a check has to outlive its item.
    // The return to this folder further down tests that.
    itemNamed(list, "Смета школы")->setCheckState(Qt::Checked);
    // A document does not open.
    emit list->itemDoubleClicked(itemNamed(list, "Смета школы"));
    QCOMPARE(listTexts(list), (QStringList{"...", "Смета школы"}));
    // The "..." entry leads back up to the parent folder.
    emit list->itemDoubleClicked(itemNamed(list, "..."));
    QCOMPARE(listTexts(list), (QStringList{"Проекты", "Архив"}));
    // A folder can be picked like a document. The list now shows the root, while the pick of
    // document 101 lies in a folder that is not on show.
    itemNamed(list, "Архив")->setCheckState(Qt::Checked);
    emit list->itemDoubleClicked(itemNamed(list, "Проекты"));
    QCOMPARE(itemNamed(list, "Смета школы")->checkState(), Qt::Checked);
    QTest::mouseClick(picker.savePB, Qt::LeftButton);
    // Save writes the picks of both levels, not just those in the list at that moment.
    QCOMPARE(filter.objectIds, (QList<qint64>{101, 200}));
    QCOMPARE(filter.objects.value(101), QStringLiteral("Смета школы"));
    QCOMPARE(filter.objects.value(200), QStringLiteral("Архив"));

    // The picks come back when the picker opens again.
    ObjectsSelection again(&filter);
    QCOMPARE(itemNamed(again.objectsListW, "Архив")->checkState(), Qt::Checked);
    // Document 101 inside "Проекты" is still picked, but its folder does not show it: unlike
    // groups in the user tree, folders are not half checked.
    QCOMPARE(itemNamed(again.objectsListW, "Проекты")->checkState(), Qt::Unchecked);
}

void tst_JournalFilterDialogs::docKindIcons()
{
    // Together the two lists cover the kinds 0 to 20: those here have an icon, while 8, 10 and 19
    // below have none, like the numbers outside that range. The number goes into the failure text,
    // since a loop would not tell which kind failed.
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 16, 17, 18, 20})
        QVERIFY2(!AccessMonitoringMgr::docKindIcon(kind).isNull(), qPrintable(QString::number(kind)));
    for (int kind : {-1, 8, 10, 19, 21, 23, 35})
        QVERIFY2(AccessMonitoringMgr::docKindIcon(kind).isNull(), qPrintable(QString::number(kind)));
}

// The tests build widgets, so they need the QApplication that QTEST_MAIN creates. The .moc include
// is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_JournalFilterDialogs)
#include "tst_journalfilterdialogs.moc"
