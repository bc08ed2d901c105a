// The users page on a storage file, offscreen: the tree it loads, the
// enabling rules of its actions, and what deleting, copying, moving and the
// group and company dialogs store and announce. Requests go to a recorder
// in place of the running service.
#include "Settings/Users/userswidget.h"

#include "logcapture.h"
#include "storagedbfile.h"
#include "usertreefixture.h"

#include <QAction>
#include <QDomDocument>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace UserTreeFixture;

namespace {

// The actions whose state the enabling rules set, in this order.
const QStringList kRuled{"Создать пользователя", "Создать группу", "Удалить", "Создать копию", "Вырезать",
                         "Сменить пароль", "Редактировать", "Редактировать пользователей"};

// The text is parsed without namespace processing, so a tag such as
// "command::delete_users_from_cache" comes back whole from tagName(). The returned element shares
// its node, so it and its children stay readable after the local document is gone.
QDomElement rootOf(const QString& request)
{
    QDomDocument document;
    document.setContent(request);
    return document.documentElement();
}

} // namespace

// Each test or data row works on its own page over a rewritten users tree, and the bare ids in the
// tests (1 for Acme, 2 for Team, 10 for ann and so on) are those of the fixture. A test selects
// items, triggers an action, then compares three places that must agree: the recorded requests,
// the rows in storage and the tree.
class tst_UsersWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsCompaniesGroupsUsers();
    void orphansAreLoggedAndLeftOut();
    void enablingRules_data();
    void enablingRules();
    void deleteTakesTheSubtreeInOrder();
    void failedDeleteKeepsTreeAndSendsNothing();
    void copyTakesTheNextFreeLogin();
    void cutAndPaste_data();
    void cutAndPaste();
    void refusedPasteIsSaid();
    void createdGroupAndCompanyJoinTheTree();
    void groupRenameSendsItsMembers_data();
    void groupRenameSendsItsMembers();
    void searchFiltersTheTree();
    void rendersOffscreen();

private:
    std::unique_ptr<UsersWidget> makePage();
    QAction* action(const QString& text) const;
    QString enabledStates() const;
    void select(const QList<qint64>& ids);
    QTreeWidget* tree() const { return m_page->tree(); }
    // Numbers come back as text, which is why counts are compared with "0" or "5".
    QString value(const QString& sql) { return m_file.db().value(sql).toString(); }

    StorageDbFile m_file;
    std::unique_ptr<UsersWidget> m_page;
    // The requests in the order the page sent them; init() empties it, so its size counts one
    // test's requests only.
    QStringList m_requests;
};

void tst_UsersWidget::initTestCase()
{
    QVERIFY(m_file.build());
}

// Runs before every data row as well. The users are written before the page is made, because the
// tests read the tree without asking for a load first.
void tst_UsersWidget::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(write(m_file.db()));
    m_requests.clear();
    m_page = makePage();
}

void tst_UsersWidget::cleanup()
{
    // The page goes before the storage file it works on is removed.
    m_page.reset();
    m_file.remove();
}

std::unique_ptr<UsersWidget> tst_UsersWidget::makePage()
{
    auto page = std::make_unique<UsersWidget>();
    // Stands in for the service: keeps the text and reports success. The lambda holds this, which
    // is sound because the page is owned by the same object and is dropped in cleanup().
    page->setRequestSender([this](const QString& request) {
        m_requests << request;
        return true;
    });
    page->resize(600, 500);
    return page;
}

// The match is on the exact text, so "Создать" does not find "Создать группу". The result is null
// for an unknown text and callers use it unchecked, so a renamed action must be renamed here and
// in kRuled too.
QAction* tst_UsersWidget::action(const QString& text) const
{
    for (QAction* candidate : m_page->findChildren<QAction*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// One character for each entry of kRuled, in its order. For one selected user "+-+++++-" means
// that only creating a group and editing a group's users are off.
QString tst_UsersWidget::enabledStates() const
{
    QString states;
    for (const QString& text : kRuled)
        states += action(text)->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
    return states;
}

// Selects the items of the ids, the last one current, and clicks it.
void tst_UsersWidget::select(const QList<qint64>& ids)
{
    // The loop below only adds to the selection, so what an earlier call selected has to go first.
    tree()->clearSelection();
    for (qint64 id : ids) {
        QTreeWidgetItem* item = itemOf(tree(), id);
        // A failed check leaves only this helper, not the calling test, which then runs on with an
        // incomplete selection.
        QVERIFY2(item, qPrintable(QString::number(id)));
        tree()->setCurrentItem(item, 0, QItemSelectionModel::Select);
    }
    // Making an item current in code emits no itemClicked, so the click is handed to the page
    // directly. The last id of the list is the clicked one, which makes the order of ids matter.
    m_page->slotUserItemClicked(tree()->currentItem(), 0);
}

void tst_UsersWidget::loadsCompaniesGroupsUsers()
{
    // User 14 of Team is marked deleted and must not appear. The parentheses hold full name and
    // profession, whichever of them is filled, and are left out when both are empty, as for L(1).
    const QStringList expected{"Acme",          "  Team", "    ann (Анна, Сметчик)", "    bob (Инженер)", "  Empty",
                               "Beta",          "  Sales", "    L (Лев)",           "    L(1)",
                               "Void",          "  Nobody"};
    QCOMPARE(shape(tree()), expected);
    QTreeWidgetItem* ann = itemOf(tree(), 10);
    QCOMPARE(ann->data(0, UsersWidget::TypeRole).toInt(), 0);
    QCOMPARE(ann->data(0, UsersWidget::LoginRole).toString(), QStringLiteral("ann"));
    QCOMPARE(itemOf(tree(), 2)->data(0, UsersWidget::TypeRole).toInt(), 1);
    QCOMPARE(m_page->title(), QStringLiteral("Пользователи"));
    QVERIFY(m_page->description().isEmpty());
    // Nothing current after a load: only the creation of companies is open.
    QCOMPARE(enabledStates(), QStringLiteral("--------"));
    QVERIFY(action("Создать")->isEnabled());
    QVERIFY(action("Создать организацию")->isEnabled());
    // Nothing has been cut yet, so there is nothing to paste.
    QVERIFY(!action("Вставить")->isEnabled());

    // An empty storage gives an empty tree.
    QVERIFY(m_file.db().exec("DELETE FROM users"));
    // The rows were removed behind the page's back; the reload must also drop the items of the
    // earlier load.
    m_page->loadUsers();
    QCOMPARE(tree()->topLevelItemCount(), 0);
}

void tst_UsersWidget::orphansAreLoggedAndLeftOut()
{
    using namespace StorageUserRows;
    // No rows 99 and 98 exist, so these two entries have no parent in storage.
    QVERIFY(addEntry(m_file.db(), 30, 99, Group, "Lost group"));
    QVERIFY(addEntry(m_file.db(), 31, 98, User, "lost"));
    // Below the lost group: not shown either.
    QVERIFY(addEntry(m_file.db(), 32, 30, User, "under lost"));
    LogCapture log;
    m_page->loadUsers();
    QCOMPARE(log.errorCount("ParentItem not found! id=30"), 1);
    QCOMPARE(log.errorCount("ParentItem not found! id=31"), 1);
    // Two messages in all: entry 32 gets none of its own, since its parent 30 does have a row and
    // is merely not shown.
    QCOMPARE(log.errorCount("ParentItem not found!"), 2);
    for (qint64 id : {30, 31, 32})
        QVERIFY(!itemOf(tree(), id));
    // The 11 lines of the fixture: 3 companies, 4 groups and 4 users.
    QCOMPARE(shape(tree()).size(), 11);
}

void tst_UsersWidget::enablingRules_data()
{
    // The ids are selected in the order given, so the last one is the current, clicked item.
    QTest::addColumn<QList<qint64>>("selection");
    QTest::addColumn<QString>("states");
    QTest::newRow("company with members") << QList<qint64>{1} << "-++---++";
    // Editing the users needs users somewhere below: Acme has them through Team, while company 20
    // in the next row has only the empty group 21 and gets "-" in the last place.
    QTest::newRow("company of empty groups") << QList<qint64>{20} << "-++---+-";
    QTest::newRow("group with members") << QList<qint64>{2} << "+++---++";
    QTest::newRow("empty group") << QList<qint64>{3} << "+++---+-";
    QTest::newRow("one user") << QList<qint64>{10} << "+-+++++-";
    // Against the single user only the password change drops out.
    QTest::newRow("two users") << QList<qint64>{10, 13} << "+-+++-+-";
    QTest::newRow("user and group") << QList<qint64>{10, 2} << "+++----+";
}

void tst_UsersWidget::enablingRules()
{
    QFETCH(QList<qint64>, selection);
    QFETCH(QString, states);
    select(selection);
    QCOMPARE(enabledStates(), states);
}

void tst_UsersWidget::deleteTakesTheSubtreeInOrder()
{
    DialogWatcher watcher;
    // The answer is queued before the trigger, because trigger() returns only once the question
    // has been answered.
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "Yes"); });
    select({1});
    action("Удалить")->trigger();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Вы действительно хотите удалить выбранные записи?"});
    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(rootOf(m_requests.first()).tagName(), QStringLiteral("command::delete_users_from_cache"));
    // Level by level: the company, its groups, then their users. A walk branch by branch would
    // give 1;2;10;11;3. User 14, deleted before, is not named.
    QCOMPARE(rootOf(m_requests.first()).attribute("user_id"), QStringLiteral("1;2;3;10;11"));
    QCOMPARE(value("SELECT count(*) FROM users WHERE id IN (1, 2, 3)"), QStringLiteral("0"));
    // Companies and groups lose their rows, while users keep theirs with is_deleted set; their
    // roles are removed.
    QCOMPARE(m_file.db().rows("SELECT id, is_deleted FROM users WHERE id IN (10, 11) ORDER BY id"),
             (QStringList{"10|1", "11|1"}));
    QCOMPARE(value("SELECT count(*) FROM user_roles WHERE user_id = 10"), QStringLiteral("0"));
    QCOMPARE(shape(tree()), (QStringList{"Beta", "  Sales", "    L (Лев)", "    L(1)", "Void", "  Nobody"}));

    // A user selected together with its group is listed twice; No stops.
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "No"); });
    select({12, 6});
    action("Удалить")->trigger();
    // Still the one request of the first deletion: No sends nothing and leaves the selection, so
    // the next trigger works on the same items.
    QCOMPARE(m_requests.size(), 1);
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "Yes"); });
    action("Удалить")->trigger();
    // 12 stands first as selected itself, then 6 brings its own subtree 6;12;13. The repeated id
    // must not make the deletion fail.
    QCOMPARE(rootOf(m_requests.last()).attribute("user_id"), QStringLiteral("12;6;12;13"));
    QCOMPARE(shape(tree()), (QStringList{"Beta", "Void", "  Nobody"}));
    QCOMPARE(watcher.unexpected(), 0);
}

void tst_UsersWidget::failedDeleteKeepsTreeAndSendsNothing()
{
    const QStringList before = shape(tree());
    // With this table gone the deletion fails in storage while the users and their roles can still
    // be read and compared.
    QVERIFY(m_file.db().exec("DROP TABLE subscribe"));
    DialogWatcher watcher;
    watcher.answerNext([](QWidget* box) { DialogWatcher::clickButton(box, "Yes"); });
    // The second answer closes the message about the failure.
    watcher.answerNext(&DialogWatcher::dismiss);
    select({1});
    action("Удалить")->trigger();
    // value(1) yields an empty string if no second box came, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(watcher.shown().value(1), QStringLiteral("QMessageBox: Не удалось удалить выбранные записи."));
    QCOMPARE(watcher.unexpected(), 0);
    QVERIFY(m_requests.isEmpty());
    QCOMPARE(shape(tree()), before);
    // The deletion is all or nothing: all five entries are still live and, below, ann still has
    // both her roles.
    QCOMPARE(value("SELECT count(*) FROM users WHERE id IN (1, 2, 3, 10, 11) AND is_deleted = 0"),
             QStringLiteral("5"));
    QCOMPARE(value("SELECT count(*) FROM user_roles WHERE user_id = 10"), QStringLiteral("2"));
}

void tst_UsersWidget::copyTakesTheNextFreeLogin()
{
    // A group and the user: only the user is copied.
    select({6, 12});
    action("Создать копию")->trigger();
    QCOMPARE(m_requests.size(), 1);
    const QDomElement root = rootOf(m_requests.first());
    QCOMPARE(root.tagName(), QStringLiteral("command::copy_users_in_cache"));
    QCOMPARE(root.childNodes().size(), 1);
    const QDomElement copy = root.firstChildElement("user_info");
    // The copy is the newest row, so it has the highest id.
    const QString newId = value("SELECT max(id) FROM users");
    QCOMPARE(copy.attribute("src_id"), QStringLiteral("12"));
    QCOMPARE(copy.attribute("dest_id"), newId);
    QCOMPARE(copy.attribute("dest_parent_id"), QStringLiteral("6"));
    // "L" and "L(1)" are both taken in the fixture, so the next free number is 2.
    QCOMPARE(copy.attribute("login"), QStringLiteral("L(2)"));
    QCOMPARE(copy.attribute("bases"), QStringLiteral("3;5"));
    QCOMPARE(copy.attribute("mask"), QStringLiteral("1313"));
    // attribute() gives an empty string for an absent attribute too, so its presence is checked
    // separately from its empty value.
    QVERIFY(copy.hasAttribute("root"));
    QCOMPARE(copy.attribute("root"), QString());
    // The password hash is carried over unchanged, so the copy starts with the password of its
    // source.
    QCOMPARE(m_file.db().rows("SELECT login, parent_id, password, fio FROM users WHERE id = " + newId),
             QStringList{"L(2)|6|" + StorageUserRows::md5("Пароль-1") + "|Лев"});
    QCOMPARE(value("SELECT group_concat(role_id) FROM user_roles WHERE user_id = " + newId), QStringLiteral("2"));
    QCOMPARE(shape(tree()).mid(6, 4), (QStringList{"  Sales", "    L (Лев)", "    L(1)", "    L(2) (Лев)"}));
    QCOMPARE(itemOf(tree(), newId.toLongLong())->data(0, UsersWidget::LoginRole).toString(), QStringLiteral("L(2)"));

    // Only a group: the request goes out without children.
    select({6});
    // For a group alone the enabling rules expect this action to be off; trigger() runs it all the
    // same, which covers a selection with no user in it.
    action("Создать копию")->trigger();
    QCOMPARE(m_requests.size(), 2);
    QCOMPARE(rootOf(m_requests.last()).childNodes().size(), 0);

    // A failed copy: said, nothing in the tree, nothing sent.
    QVERIFY(m_file.db().exec("DROP TABLE user_roles"));
    const QStringList before = shape(tree());
    select({10});
    DialogWatcher watcher;
    watcher.answerNext(&DialogWatcher::dismiss);
    action("Создать копию")->trigger();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось создать копии пользователей."});
    QCOMPARE(m_requests.size(), 2);
    QCOMPARE(shape(tree()), before);
    // The roles table is what failed, yet no user row may stay behind: a copy is stored whole or
    // not at all.
    QCOMPARE(value("SELECT count(*) FROM users WHERE login = 'ann(1)'"), QStringLiteral("0"));
}

void tst_UsersWidget::cutAndPaste_data()
{
    QTest::addColumn<QList<qint64>>("cuts"); // cut one after the other
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QString>("userIds");
    QTest::addColumn<qint64>("target");
    // Pasting onto a user means into that user's group: 13 is the current item, 6 the destination.
    // A group or company is the destination itself.
    QTest::newRow("onto a user of another group") << QList<qint64>{10, 11} << qint64(13) << "10;11" << qint64(6);
    QTest::newRow("onto a company") << QList<qint64>{10} << qint64(20) << "10" << qint64(20);
    // The id is kept twice in the cut list and in the request; the user must still end up in the
    // tree once.
    QTest::newRow("cut twice") << QList<qint64>{10, 10} << qint64(21) << "10;10" << qint64(21);
}

void tst_UsersWidget::cutAndPaste()
{
    QFETCH(QList<qint64>, cuts);
    QFETCH(qint64, current);
    QFETCH(QString, userIds);
    QFETCH(qint64, target);
    // Each cut adds to the earlier ones, so users can be gathered one selection at a time.
    for (qint64 id : cuts) {
        select({id});
        action("Вырезать")->trigger();
    }
    QVERIFY(action("Вставить")->isEnabled());
    // Cutting only marks the users; nothing is sent before the paste.
    QVERIFY(m_requests.isEmpty());
    select({current});
    action("Вставить")->trigger();
    QCOMPARE(m_requests.size(), 1);
    const QDomElement root = rootOf(m_requests.first());
    QCOMPARE(root.tagName(), QStringLiteral("command::move_users_in_cache"));
    QCOMPARE(root.attribute("user_ids"), userIds);
    QCOMPARE(root.attribute("dest_id"), QString::number(target));
    for (qint64 id : cuts) {
        QCOMPARE(itemOf(tree(), id)->parent(), itemOf(tree(), target));
        QCOMPARE(value(QStringLiteral("SELECT parent_id FROM users WHERE id = %1").arg(id)), QString::number(target));
    }
    // Sales had 2 children and gets 2, giving 4; company 20 had its group and gets 1, giving 2;
    // group 21 was empty and ends with 1, even after the double cut.
    QCOMPARE(itemOf(tree(), target)->childCount(), target == 6 ? 4 : target == 20 ? 2 : 1);
    // A successful paste empties the cut list, which turns the action off again.
    QVERIFY(!action("Вставить")->isEnabled());
}

// The storage refuses the move: said, the tree and the cut list stay.
void tst_UsersWidget::refusedPasteIsSaid()
{
    select({10});
    action("Вырезать")->trigger();
    // From here every update of a users row fails, while reading still works. It is set after the
    // cut, so only the paste meets it.
    QVERIFY(m_file.db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON users BEGIN SELECT RAISE(FAIL, 'full'); END"));
    const QStringList before = shape(tree());
    DialogWatcher watcher;
    watcher.answerNext(&DialogWatcher::dismiss);
    select({13});
    action("Вставить")->trigger();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось переместить пользователей."});
    QCOMPARE(shape(tree()), before);
    QVERIFY(m_requests.isEmpty());
    // The cut list survives the refusal, so the paste can be tried again.
    QVERIFY(action("Вставить")->isEnabled());
}

void tst_UsersWidget::createdGroupAndCompanyJoinTheTree()
{
    DialogWatcher watcher;
    watcher.answerNext(nameAndOk("Название организации", "Gamma"));
    action("Создать организацию")->trigger();
    QCOMPARE(m_requests.size(), 1);
    QDomElement root = rootOf(m_requests.last());
    QCOMPARE(root.tagName(), QStringLiteral("command::add_user_to_cache"));
    const qint64 company = root.attribute("user_id").toLongLong();
    // The id announced in the request must be that of the row just stored.
    QCOMPARE(value("SELECT max(id) FROM users").toLongLong(), company);
    QCOMPARE(tree()->currentItem(), itemOf(tree(), company));
    QCOMPARE(tree()->currentItem()->text(0), QStringLiteral("Gamma"));
    // A new company also gets a row in the schema table under its id.
    QCOMPARE(value(QStringLiteral("SELECT name FROM schema WHERE id_company = %1").arg(company)),
             QStringLiteral("Gamma"));

    // The company is current, so the group goes below it.
    watcher.answerNext(nameAndOk("Название группы", "Сметный \"отдел\""));
    action("Создать группу")->trigger();
    QCOMPARE(m_requests.size(), 2);
    root = rootOf(m_requests.last());
    // The quotes have to survive both the XML of the request and the SQL of the insert; read back
    // after parsing, the name is as typed.
    QCOMPARE(root.attribute("login"), QStringLiteral("Сметный \"отдел\""));
    QTreeWidgetItem* group = tree()->currentItem();
    QCOMPARE(group->parent(), itemOf(tree(), company));
    QCOMPARE(value(QStringLiteral("SELECT parent_id FROM users WHERE id = %1").arg(group->data(0, Qt::UserRole).toLongLong())),
             QString::number(company));
    // A group current: the new one goes beside it.
    watcher.answerNext(nameAndOk("Название группы", "Второй"));
    action("Создать группу")->trigger();
    QCOMPARE(tree()->currentItem()->parent(), itemOf(tree(), company));

    // Cancel and a failed store change nothing.
    watcher.answerNext(&DialogWatcher::dismiss);
    action("Создать организацию")->trigger();
    // From here inserting into users fails, so the dialog is accepted but the company cannot be
    // stored.
    QVERIFY(m_file.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON users BEGIN SELECT RAISE(FAIL, 'full'); END"));
    const QStringList before = shape(tree());
    watcher.answerNext(nameAndOk("Название организации", "Delta"));
    watcher.answerNext(&DialogWatcher::dismiss);
    action("Создать организацию")->trigger();
    QCOMPARE(watcher.shown().last(), QStringLiteral("QMessageBox: Не удалось создать организацию \"Delta\"."));
    QCOMPARE(watcher.unexpected(), 0);
    // One company and two groups; neither the cancelled nor the failed attempt sent anything.
    QCOMPARE(m_requests.size(), 3);
    QCOMPARE(shape(tree()), before);
}

void tst_UsersWidget::groupRenameSendsItsMembers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("sent"); // the logins of the user_info children
    QTest::newRow("renamed") << "Team 2" << QStringList{"Team 2", "ann", "bob"};
    QTest::newRow("letter case only") << "TEAM" << QStringList{"TEAM", "ann", "bob"};
    // An unchanged name leaves the members' data as it was, so only the group itself is sent. A
    // change of letter case counts as a new name.
    QTest::newRow("description only") << "Team" << QStringList{"Team"};
}

void tst_UsersWidget::groupRenameSendsItsMembers()
{
    QFETCH(QString, name);
    QFETCH(QStringList, sent);
    DialogWatcher watcher;
    watcher.answerNext(nameAndOk("Название группы", name, "новое описание"));
    select({2});
    action("Редактировать")->trigger();
    QCOMPARE(m_requests.size(), 1);
    const QDomElement root = rootOf(m_requests.first());
    QCOMPARE(root.tagName(), QStringLiteral("command::update_users_in_cache"));
    QStringList logins;
    QStringList divisions;
    for (QDomElement child = root.firstChildElement("user_info"); !child.isNull();
         child = child.nextSiblingElement("user_info")) {
        logins << child.attribute("login");
        // Each user's entry names its group, which is why a rename must send the members along
        // with the group.
        divisions << child.attribute("group");
    }
    QCOMPARE(logins, sent);
    // The first entry is the group itself and is skipped; ann and bob must both carry the new
    // name.
    if (sent.size() > 1)
        QCOMPARE(divisions.mid(1), (QStringList{name, name}));
    QCOMPARE(itemOf(tree(), 2)->text(0), name);
    QCOMPARE(value("SELECT desc FROM users WHERE id = 2"), QStringLiteral("новое описание"));
}

void tst_UsersWidget::searchFiltersTheTree()
{
    // Takes the first line edit found in the page; the placeholder text confirms that it is the
    // search field.
    auto* search = m_page->findChild<QLineEdit*>();
    QCOMPARE(search->placeholderText(), QStringLiteral("Введите текст для поиска..."));
    // Typed in capitals to show that the search ignores letter case: "BOB" finds bob.
    QTest::keyClicks(search, "BOB");
    QCOMPARE(tree()->currentItem(), itemOf(tree(), 11));
    QVERIFY(!itemOf(tree(), 11)->isHidden());
    // The group above a hit must stay visible, or the hit could not be seen; ann beside it and the
    // company Beta without a hit are hidden.
    QVERIFY(!itemOf(tree(), 2)->isHidden());
    QVERIFY(itemOf(tree(), 10)->isHidden());
    QVERIFY(itemOf(tree(), 5)->isHidden());
}

void tst_UsersWidget::rendersOffscreen()
{
    // Expanded so that the picture shows groups and users, not just the companies.
    tree()->expandAll();
    select({10});
    // Without the variable the picture goes to the temporary folder, so the saving is checked on
    // every run.
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR", QDir::tempPath());
    QVERIFY(m_page->grab().save(folder + QStringLiteral("/userswidget.png")));
}

// Supplies main() with the application object widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_UsersWidget)
#include "tst_userswidget.moc"
