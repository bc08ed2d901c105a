// The roles page offscreen on a storage database of our schema: creation
// from scratch and from a role, editing, deletion with the memberships, the
// context menu, and the control code 4 the page sends only after a stored
// change (through an injected sender).
#include "Settings/UserRoles/userroleswidget.h"

#include "dialogwatcher.h"
#include "records/rightsmask.h"
#include "service/servicecontrolcodes.h"
#include "storagedbfile.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Cyrillic is not typeable through QTest's key clicks: the text and the
// signal a user's typing gives.
void typeInto(QLineEdit* edit, const QString& text)
{
    // Appends to the text already there, so a caller that wants a whole new text clears the field
    // first, as fillRole does.
    edit->setText(edit->text() + text);
    // setText alone emits textChanged but not textEdited, so code that listens for the user's own
    // edits would hear nothing without this line.
    emit edit->textEdited(edit->text());
}

// Sets a '1' at each given index, counted from zero, in an otherwise empty mask: maskWith({6, 8})
// differs from the empty mask in the seventh and ninth characters only. An index must lie inside
// the mask; the highest used here is 63.
QString maskWith(const QList<int>& rights)
{
    QString mask = RightsMask::emptyMask();
    for (int index : rights)
        mask[index] = QLatin1Char('1');
    return mask;
}

// Takes the first action below the page whose text matches exactly, or null when there is none.
// Most tests trigger the result directly, so a caption changed in the page has to be changed in
// these tests too.
QAction* action(QWidget& page, const QString& text)
{
    for (QAction* candidate : page.findChildren<QAction*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Ticks the rights in the open role dialog and names the role.
DialogWatcher::Answer fillRole(const QString& name, const QList<int>& tick, const QString& button)
{
    // Captures by copy, because the answer runs later, when the dialog opens, and the arguments of
    // fillRole are gone by then.
    return [=](QWidget* window) {
        auto* tree = window->findChild<QTreeWidget*>();
        auto* list = window->findChild<QListWidget*>();
        // Makes each group current in turn and reads the list afresh, so a right that is listed
        // under one group only is still reached.
        for (int group = 0; group < tree->topLevelItemCount(); ++group) {
            tree->setCurrentItem(tree->topLevelItem(group));
            for (int row = 0; row < list->count(); ++row) {
                // Rights are matched by the index kept in the item's data, not by row. Boxes are
                // only ticked, never cleared, so rights the role already has stay: ticking {8} on
                // a role with right 6 gives {6, 8}.
                if (tick.contains(list->item(row)->data(Qt::UserRole).toInt()))
                    list->item(row)->setCheckState(Qt::Checked);
            }
        }
        auto* edit = window->findChild<QLineEdit*>();
        // A null name leaves the field as the dialog filled it. An empty but non-null string would
        // pass this test and clear the name.
        if (!name.isNull()) {
            edit->clear();
            typeInto(edit, name);
        }
        DialogWatcher::clickButton(window, button);
    };
}

// A negative row leaves the dialog's own starting choice; a row from zero up picks that entry of
// the combo box as the role to copy.
DialogWatcher::Answer chooseStart(int basedOnRow, const QString& button = QStringLiteral("Создать"))
{
    return [=](QWidget* window) {
        if (basedOnRow >= 0) {
            // The radio button is found by its exact caption, which ends in a blank after the
            // colon.
            for (QRadioButton* choice : window->findChildren<QRadioButton*>()) {
                if (choice->text() == QStringLiteral("Создать роль на основе: "))
                    QTest::mouseClick(choice, Qt::LeftButton);
            }
            window->findChild<QComboBox*>()->setCurrentIndex(basedOnRow);
        }
        DialogWatcher::clickButton(window, button);
    };
}

DialogWatcher::Answer answerBox(QMessageBox::StandardButton button)
{
    return [=](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // On failure QVERIFY returns from this lambda only: the failure is recorded, no button is
        // pressed, and the test function itself goes on.
        QVERIFY(box);
        box->button(button)->click();
    };
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test and each data row. A test
// makes its page after init has filled the tables, queues the answers for the dialogs to come,
// triggers an action, and then compares three things: the stored rows, the list, and the codes
// sent.
class tst_UserRolesWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsTheStoredRoles();
    void createFromScratchAppendsAndSendsCode4();
    void createFromAnExistingRole();
    void cancelledCreationChangesNothing_data();
    void cancelledCreationChangesNothing();
    void editStoresNameAndMask();
    void failedEditLeavesTheItem();
    void editOfARoleGoneIsSaidAndShowsWhatIsStored();
    void reloadShowsWhatIsStored();
    void deleteRemovesMembershipsAndSendsCode4();
    void deleteNotConfirmedKeepsTheRole();
    void failedInsertLeavesTheList();
    void contextMenuOffersWhatThePointHolds();
    void rendersOffscreen();

private:
    std::unique_ptr<UserRolesWidget> makePage();
    StorageSchemaTestDb& db() { return m_file.db(); }
    // Fields come joined by '|', and rows are in id order, so at(0) is role 1 after init and
    // last() is the role with the highest id.
    QStringList roleRows() { return db().rows("SELECT id, name, mask FROM roles ORDER BY id"); }
    QListWidget* list(QWidget& page) { return page.findChild<QListWidget*>(); }

    StorageDbFile m_file;
    // The codes the page has sent, in order. An empty list proves that nothing was sent, and the
    // size shows a code sent twice.
    QList<int> m_codes;
};

void tst_UserRolesWidget::initTestCase()
{
    // The storage file is built once for the whole run; init renews it for each test, which is why
    // a test may drop a table.
    QVERIFY(m_file.build());
}

void tst_UserRolesWidget::init()
{
    QVERIFY(m_file.renew());
    // Both tables are emptied so that the ids, row counts and memberships below are exactly the
    // ones the tests compare with.
    QVERIFY(db().exec("DELETE FROM user_roles"));
    QVERIFY(db().exec("DELETE FROM roles"));
    QVERIFY(db().insertRow("roles", {{"id", 1}, {"name", "Читатель"}, {"mask", maskWith({3})}}));
    // A mask of seven characters, shorter than maskWith gives, with right 6 set. It shows that
    // loading keeps a short mask as stored and that an edit writes it back in full length.
    QVERIFY(db().insertRow("roles", {{"id", 2}, {"name", "Проверяющий"}, {"mask", QStringLiteral("0000001")}}));
    // User 10 is in role 1 only and user 11 in both roles, so deleting role 1 must take two of the
    // three rows and leave 11|2.
    QVERIFY(db().exec("INSERT INTO user_roles VALUES (10, 1)"));
    QVERIFY(db().exec("INSERT INTO user_roles VALUES (11, 1)"));
    QVERIFY(db().exec("INSERT INTO user_roles VALUES (11, 2)"));
    // One test object serves all the tests, so codes from the previous test would otherwise still
    // be here.
    m_codes.clear();
}

void tst_UserRolesWidget::cleanup()
{
    m_file.remove();
}

std::unique_ptr<UserRolesWidget> tst_UserRolesWidget::makePage()
{
    auto page = std::make_unique<UserRolesWidget>();
    // Set before any action is triggered, so every code the tests cause ends up in m_codes.
    page->setControlCodeSender([this](int code) { m_codes << code; });
    return page;
}

void tst_UserRolesWidget::listsTheStoredRoles()
{
    auto page = makePage();
    QCOMPARE(page->title(), QStringLiteral("Роли пользователей"));
    QCOMPARE(page->description(), QString());
    QListWidget* roles = list(*page);
    QCOMPARE(roles->count(), 2);
    QCOMPARE(roles->item(0)->text(), QStringLiteral("Читатель"));
    // An item carries the role's id in Qt::UserRole and its mask in the role after it; the other
    // tests read both from there.
    QCOMPARE(roles->item(1)->data(Qt::UserRole).toInt(), 2);
    QCOMPARE(roles->item(1)->data(Qt::UserRole + 1).toString(), QStringLiteral("0000001"));
    QVERIFY(!roles->item(0)->icon().isNull());
    // The action is checked for null first, so a missing caption fails with its name as the
    // message instead of reaching icon().
    for (const QString& text : {"Создать роль", "Редактировать роль", "Удалить роль"})
        QVERIFY2(action(*page, text) && !action(*page, text)->icon().isNull(), qPrintable(text));
}

void tst_UserRolesWidget::createFromScratchAppendsAndSendsCode4()
{
    auto page = makePage();
    DialogWatcher watcher;
    // Answers are used in the order queued: this one for the choice of start, the next for the
    // role dialog. They must be queued before trigger(), which returns only when the dialogs are
    // closed.
    watcher.answerNext(chooseStart(-1));
    // Two roles may share a name.
    watcher.answerNext(fillRole(QStringLiteral("Читатель"), {5, 63}, QStringLiteral("Сохранить")));
    action(*page, "Создать роль")->trigger();
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(roleRows().size(), 3);
    // The new id is read back from the table rather than assumed, then compared with the row and
    // with the list item.
    const QString newId = db().rows("SELECT MAX(id) FROM roles").value(0);
    QCOMPARE(roleRows().last(), newId + QStringLiteral("|Читатель|") + maskWith({5, 63}));
    QListWidget* roles = list(*page);
    QCOMPARE(roles->count(), 3);
    QCOMPARE(roles->currentRow(), 2);
    QCOMPARE(roles->item(2)->data(Qt::UserRole).toString(), newId);
    QCOMPARE(m_codes, QList<int>{ServiceControlCode::ReloadUsers});
}

void tst_UserRolesWidget::createFromAnExistingRole()
{
    auto page = makePage();
    DialogWatcher watcher;
    watcher.answerNext(chooseStart(0));
    // Starts as a text the field cannot hold at opening, so the comparison with an empty name
    // fails if the role dialog never appears.
    QString nameAtStart = QStringLiteral("<none>");
    watcher.answerNext([&](QWidget* window) {
        nameAtStart = window->findChild<QLineEdit*>()->text();
        // fillRole returns an answer, which is called here at once on the window just inspected.
        fillRole(QStringLiteral("Копия"), {}, QStringLiteral("Сохранить"))(window);
    });
    action(*page, "Создать роль")->trigger();
    QCOMPARE(nameAtStart, QString());
    // section drops the id and leaves name and mask. No right was ticked, so right 3 can only have
    // come from role 1, the first entry of the combo box.
    QCOMPARE(roleRows().last().section('|', 1), QStringLiteral("Копия|") + maskWith({3}));
}

void tst_UserRolesWidget::cancelledCreationChangesNothing_data()
{
    QTest::addColumn<bool>("atFirstDialog");
    QTest::newRow("choice cancelled") << true;
    QTest::newRow("role dialog cancelled") << false;
}

void tst_UserRolesWidget::cancelledCreationChangesNothing()
{
    QFETCH(bool, atFirstDialog);
    auto page = makePage();
    const QStringList before = roleRows();
    DialogWatcher watcher;
    if (atFirstDialog) {
        // Only one answer is queued here; if the role dialog opened after the cancel, it would
        // count as unexpected.
        watcher.answerNext(chooseStart(-1, QStringLiteral("Отмена")));
    } else {
        watcher.answerNext(chooseStart(-1));
        // A name and a right are filled in before the cancel, so that a record stored by mistake
        // would show in the rows.
        watcher.answerNext(fillRole(QStringLiteral("Новая"), {1}, QStringLiteral("Отмена")));
    }
    action(*page, "Создать роль")->trigger();
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(roleRows(), before);
    QCOMPARE(list(*page)->count(), 2);
    QVERIFY(m_codes.isEmpty());
}

void tst_UserRolesWidget::editStoresNameAndMask()
{
    auto page = makePage();
    QListWidget* roles = list(*page);
    DialogWatcher watcher;
    QString title;
    watcher.answerNext([&](QWidget* window) {
        title = window->windowTitle();
        fillRole(QString(), {8}, QStringLiteral("Сохранить"))(window);
    });
    // The action works on the current row; row 1 is role 2, the one with the short mask.
    roles->setCurrentRow(1);
    action(*page, "Редактировать роль")->trigger();
    QCOMPARE(title, QStringLiteral("Редактирование пользовательской роли"));
    // Only the rights changed: the name stays; the short stored mask is now full.
    QCOMPARE(roleRows().at(1), QStringLiteral("2|Проверяющий|") + maskWith({6, 8}));
    QCOMPARE(roles->item(1)->data(Qt::UserRole + 1).toString(), maskWith({6, 8}));
    QCOMPARE(m_codes, QList<int>{ServiceControlCode::ReloadUsers});

    watcher.answerNext(fillRole(QStringLiteral("Ревизор"), {}, QStringLiteral("Сохранить")));
    // The signal carries row 0 although row 1 was made current above, so this also shows that a
    // double click edits the item it was given. The dialog keeps right 3, as nothing is ticked.
    emit roles->itemDoubleClicked(roles->item(0));
    QCOMPARE(roles->item(0)->text(), QStringLiteral("Ревизор"));
    QCOMPARE(roleRows().at(0), QStringLiteral("1|Ревизор|") + maskWith({3}));
    QCOMPARE(m_codes.size(), 2);
}

void tst_UserRolesWidget::failedEditLeavesTheItem()
{
    auto page = makePage();
    QListWidget* roles = list(*page);
    // Dropped only after the page has read its list, so there is an item to edit while the store
    // is bound to fail.
    QVERIFY(db().exec("DROP TABLE roles"));
    DialogWatcher watcher;
    watcher.answerNext(fillRole(QStringLiteral("Ревизор"), {9}, QStringLiteral("Сохранить")));
    watcher.answerNext(&DialogWatcher::dismiss);
    roles->setCurrentRow(0);
    action(*page, "Редактировать роль")->trigger();
    // Entry 0 is the role dialog, entry 1 the message. It names the role as it is stored, not as
    // it was retyped.
    QCOMPARE(watcher.shown().value(1), QStringLiteral("QMessageBox: Не удалось сохранить роль \"Читатель\"."));
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(roles->item(0)->text(), QStringLiteral("Читатель"));
    QCOMPARE(roles->item(0)->data(Qt::UserRole + 1).toString(), maskWith({3}));
    QVERIFY(m_codes.isEmpty());
}

// The role went from the database behind the page's back (a restore): the
// edit stores nothing, says so, and the list shows what is stored.
void tst_UserRolesWidget::editOfARoleGoneIsSaidAndShowsWhatIsStored()
{
    auto page = makePage();
    QListWidget* roles = list(*page);
    // Unlike a dropped table, this leaves an update that can run but finds no row, a case the page
    // must tell apart from success.
    QVERIFY(db().exec("DELETE FROM roles WHERE id = 1"));
    DialogWatcher watcher;
    watcher.answerNext(fillRole(QStringLiteral("Ревизор"), {9}, QStringLiteral("Сохранить")));
    watcher.answerNext(&DialogWatcher::dismiss);
    roles->setCurrentRow(0);
    action(*page, "Редактировать роль")->trigger();
    QCOMPARE(watcher.shown().value(1), QStringLiteral("QMessageBox: Не удалось сохранить роль \"Читатель\": её "
                                                      "больше нет в базе данных. Показан сохраненный список."));
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(roleRows(), QStringList{QStringLiteral("2|Проверяющий|0000001")});
    QCOMPARE(roles->count(), 1);
    QCOMPARE(roles->item(0)->text(), QStringLiteral("Проверяющий"));
    QVERIFY(m_codes.isEmpty());
}

// What a restore leaves: the list as stored, the current role kept, and no
// store or control code on the way.
void tst_UserRolesWidget::reloadShowsWhatIsStored()
{
    auto page = makePage();
    QListWidget* roles = list(*page);
    // Role 2 stands in row 1 now and in row 0 after the reload, with another name, so it can only
    // be found again by its id.
    roles->setCurrentRow(1);
    QVERIFY(db().execAll({"DELETE FROM roles WHERE id = 1", "UPDATE roles SET name = 'Контролёр' WHERE id = 2",
                          "INSERT INTO roles (id, name, mask) VALUES (7, 'Сметчик', '1')"}));
    const QStringList stored = roleRows();
    QVERIFY(page->reload());
    QStringList shown;
    for (int row = 0; row < roles->count(); ++row)
        shown << roles->item(row)->data(Qt::UserRole).toString() + '|' + roles->item(row)->text();
    QCOMPARE(shown, (QStringList{"2|Контролёр", "7|Сметчик"}));
    QCOMPARE(roles->currentItem()->text(), QStringLiteral("Контролёр"));
    // The short masks are still as written: reading the list does not store full-length ones in
    // their place.
    QCOMPARE(roleRows(), stored);
    QVERIFY(m_codes.isEmpty());
    // A list that cannot be read stays as it is.
    QVERIFY(db().exec("DROP TABLE roles"));
    QVERIFY(!page->reload());
    QCOMPARE(roles->count(), 2);
}

void tst_UserRolesWidget::deleteRemovesMembershipsAndSendsCode4()
{
    auto page = makePage();
    QListWidget* roles = list(*page);
    roles->setCurrentRow(0);
    DialogWatcher watcher;
    watcher.answerNext(answerBox(QMessageBox::Yes));
    action(*page, "Удалить роль")->trigger();
    // Only the question is looked for, so the box may hold other text around it.
    QCOMPARE(watcher.shown().value(0).contains("Вы действительно хотите удалить эту роль?"), true);
    QCOMPARE(roleRows(), QStringList{QStringLiteral("2|Проверяющий|0000001")});
    QCOMPARE(db().rows("SELECT user_id, role_id FROM user_roles"), QStringList{"11|2"});
    QCOMPARE(roles->count(), 1);
    QCOMPARE(roles->item(0)->text(), QStringLiteral("Проверяющий"));
    QCOMPARE(m_codes, QList<int>{ServiceControlCode::ReloadUsers});
}

void tst_UserRolesWidget::deleteNotConfirmedKeepsTheRole()
{
    auto page = makePage();
    list(*page)->setCurrentRow(0);
    DialogWatcher watcher;
    watcher.answerNext(answerBox(QMessageBox::No));
    action(*page, "Удалить роль")->trigger();
    QCOMPARE(roleRows().size(), 2);
    // All three memberships are still there, so nothing is removed before the answer is known.
    QCOMPARE(db().rows("SELECT COUNT(*) FROM user_roles"), QStringList{"3"});
    QCOMPARE(list(*page)->count(), 2);
    QVERIFY(m_codes.isEmpty());
}

void tst_UserRolesWidget::failedInsertLeavesTheList()
{
    auto page = makePage();
    QVERIFY(db().exec("DROP TABLE roles"));
    DialogWatcher watcher;
    watcher.answerNext(chooseStart(-1));
    watcher.answerNext(fillRole(QStringLiteral("Новая"), {1}, QStringLiteral("Сохранить")));
    watcher.answerNext(&DialogWatcher::dismiss);
    action(*page, "Создать роль")->trigger();
    // The message is the third window, after the choice and the role dialog, and names the role as
    // typed, since it has no stored name yet.
    QCOMPARE(watcher.shown().value(2), QStringLiteral("QMessageBox: Не удалось создать роль \"Новая\"."));
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(list(*page)->count(), 2);
    QVERIFY(m_codes.isEmpty());
}

void tst_UserRolesWidget::contextMenuOffersWhatThePointHolds()
{
    auto page = makePage();
    page->resize(400, 300);
    page->show();
    // The list needs its real size before the positions below mean anything.
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QListWidget* roles = list(*page);
    DialogWatcher watcher;
    const QPoint onItem = roles->visualItemRect(roles->item(1)).center();
    emit roles->customContextMenuRequested(onItem);
    // A point 5 pixels above the lower edge of the viewport, well below the two rows, stands for
    // empty space. No answers are queued; the test only reads what the watcher recorded of the two
    // menus.
    emit roles->customContextMenuRequested(QPoint(5, roles->viewport()->height() - 5));
    QCOMPARE(watcher.shown().size(), 2);
    QVERIFY2(watcher.shown().at(0).contains("Редактировать роль") && watcher.shown().at(0).contains("Удалить роль")
                 && !watcher.shown().at(0).contains("Создать роль"),
             qPrintable(watcher.shown().at(0)));
    QVERIFY2(watcher.shown().at(1).contains("Создать роль") && !watcher.shown().at(1).contains("Удалить"),
             qPrintable(watcher.shown().at(1)));
}

void tst_UserRolesWidget::rendersOffscreen()
{
    auto page = makePage();
    page->resize(480, 320);
    list(*page)->setCurrentRow(0);
    // The picture goes to the directory named by the variable, or to the temporary one when it is
    // unset. Only the saving is checked, not the look.
    QVERIFY(page->grab().save(qEnvironmentVariable("ZIM_TEST_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/rolespage.png")));
}

QTEST_MAIN(tst_UserRolesWidget)
#include "tst_userroleswidget.moc"
