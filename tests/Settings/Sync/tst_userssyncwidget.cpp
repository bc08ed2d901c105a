// The domain synchronisation page offscreen: the settings and domain rows it
// stores as they change, the masked password column, the control codes it
// sends (through an injected sender) and the users-cache requests a domain's
// removal sends to a listening fake command port, the questions answered
// through an injected prompt.
#include "Settings/Sync/userssyncwidget.h"

#include "../../service/servicetesthelpers.h"
#include "commandportsink.h"
#include "dialogwatcher.h"
#include "serversettings.h"
#include "service/servicecontrolcodes.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDomDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QtTest>

#include <memory>

namespace {

// Most domain rows here are inserted under this id. Some expected texts, such as "10:1:7", and one
// DELETE spell the 7 out, so changing the constant means changing those too.
const qint64 kDomain = 7;

// Takes the first descendant whose text equals the caption exactly and gives nullptr when none
// does. The tests dereference the result unchecked, so a caption reworded on the page has to be
// reworded here as well.
template <typename T>
T* byText(QWidget& page, const QString& text)
{
    for (T* widget : page.findChildren<T*>()) {
        if (widget->text() == text)
            return widget;
    }
    return nullptr;
}

// Works like byText, for actions. findChildren follows QObject ownership, so an action is found if
// the page or a descendant of it is its parent.
QAction* action(QWidget& page, const QString& text)
{
    for (QAction* candidate : page.findChildren<QAction*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

// Each test prepares the storage first and makes the page afterwards, because the page shows the
// stored rows as soon as makePage() returns. The test then works the controls and compares three
// things: the database, the codes and questions recorded in the members, and the messages or
// requests that a DialogWatcher or CommandPortSink caught.
class tst_UsersSyncWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadFillsTheControlsAndWritesNothing();
    void addStoresAnEmptyRowAndEditsRewriteIt();
    void failedSaveRestoresTheCells();
    void editOfADomainGoneIsSaidAndShowsWhatIsStored();
    void reloadShowsWhatIsStored();
    void passwordColumnIsMasked();
    void passwordCellReadsAsItsMask();
    void timeBurstSendsCode11Once();
    void autoSyncWritesAndEnablesOnly();
    void updateCacheSendsCode4();
    void removal_data();
    void removal();
    void removalWithRefusedUserWrites_data();
    void removalWithRefusedUserWrites();
    void removalThatIsNotConfirmed_data();
    void removalThatIsNotConfirmed();
    void syncNowAnnouncesTheUsers_data();
    void syncNowAnnouncesTheUsers();
    void rendersOffscreen();

private:
    std::unique_ptr<UsersSyncWidget> makePage();
    StorageSchemaTestDb& db() { return m_file.db(); }
    // One string per domain with the columns joined by '|', so a row with nothing but an id reads
    // "id||||". The fixed order lets whole lists be compared.
    QStringList domainRows() { return db().rows("SELECT id, name, dn, login, password FROM domains ORDER BY id"); }

    StorageDbFile m_file;
    // Codes the page sends, in order. The injected sender stores them here instead of reaching a
    // service.
    QList<int> m_codes;
    // The questions asked, each kept as "title|text".
    QStringList m_questions;
    // Scripted answers, used up from the front: the first one goes to the first question asked.
    QList<QMessageBox::StandardButton> m_answers;
};

// Runs once before the first test. init() then renews the built file for each test and data row.
void tst_UsersSyncWidget::initTestCase()
{
    QVERIFY(m_file.build());
}

// Gives each test the same start: no domains, and three added users, two of them pointing at
// kDomain. The domains row itself is left to the test, which inserts it before making the page.
void tst_UsersSyncWidget::init()
{
    QVERIFY(m_file.renew());
    using namespace StorageUserRows;
    QVERIFY(replaceWithAcmeTeam(db()));
    // After this, the rows a test finds in the table are those it or the page put there.
    QVERIFY(db().exec("DELETE FROM domains"));
    QVERIFY(addEntry(db(), 10, 2, User, "ivanov", {{"domain_id", kDomain}}));
    // petrov gets no domain, so a removal that touched users outside the domain would show up on
    // id 11.
    QVERIFY(addEntry(db(), 11, 2, User, "petrov"));
    QVERIFY(addEntry(db(), 12, 2, User, "sidorov", {{"domain_id", kDomain}}));
    // QtTest runs all tests on one object, so what an earlier test recorded or left unanswered
    // would otherwise leak into the next.
    m_codes.clear();
    m_questions.clear();
    m_answers.clear();
}

// Runs after a failed test too, so neither this process's pid under the service name nor the
// database file carries over to the next test. The pages are locals of the tests and are already
// destroyed here.
void tst_UsersSyncWidget::cleanup()
{
    ServiceRunFiles(g_serviceName).removeOwnPid();
    m_file.remove();
}

// Builds the page with both ways out replaced: codes go to m_codes, questions to m_questions. The
// lambdas capture this, so the page must not outlive the test object; the returned pointer, held
// as a local, sees to that.
std::unique_ptr<UsersSyncWidget> tst_UsersSyncWidget::makePage()
{
    auto page = std::make_unique<UsersSyncWidget>();
    page->setControlCodeSender([this](int code) { m_codes << code; });
    page->setQuestion([this](QWidget*, const QString& title, const QString& text) {
        m_questions << title + QLatin1Char('|') + text;
        // A question with no scripted answer gets No, so a test that expects no question cannot
        // confirm a removal by accident.
        return m_answers.isEmpty() ? QMessageBox::No : m_answers.takeFirst();
    });
    return page;
}

void tst_UsersSyncWidget::loadFillsTheControlsAndWritesNothing()
{
    // The values differ from one another on purpose: two boxes on and one off show that each
    // control reads its own setting.
    QVERIFY(ServerSettings::setUseDomainAuth(true));
    QVERIFY(ServerSettings::setAutoSync(false));
    QVERIFY(ServerSettings::setCreateWithUpdate(true));
    QVERIFY(ServerSettings::setSyncTime("05:06:07"));
    // The password column holds the base64 of the UTF-8 text. Cyrillic letters make a wrong
    // encoding visible, which plain ASCII would not.
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QString::fromUtf8("пароль").toUtf8().toBase64()}}));
    auto page = makePage();
    QCOMPARE(page->title(), QStringLiteral("Синхронизация"));
    QCOMPARE(page->description(), QString());
    QVERIFY(byText<QCheckBox>(*page, "Авторизация, используя учётные записи домена:")->isChecked());
    QVERIFY(!byText<QCheckBox>(*page, "Выполнять синхронизацию автоматически в:")->isChecked());
    QVERIFY(byText<QCheckBox>(*page, "Добавлять пользователей при синхронизации")->isChecked());
    auto* time = page->findChild<QTimeEdit*>();
    QCOMPARE(time->time(), QTime(5, 6, 7));
    // The time can be edited only while automatic synchronisation is on, and it was stored as off
    // above.
    QVERIFY(!time->isEnabled());
    QCOMPARE(time->accessibleName(), QStringLiteral("Выполнять синхронизацию автоматически в:"));

    auto* table = page->findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 1);
    QStringList texts;
    for (int column = 0; column < 4; ++column)
        texts << table->item(0, column)->text();
    QCOMPARE(texts, QStringList({"dc1", "corp.local", "svc", "пароль"}));
    // The row's database id travels in the first column's cell under kIdRole. kSavedTextRole keeps
    // a cell's text as it is stored, next to the text shown.
    QCOMPARE(table->item(0, 0)->data(UsersSyncWidget::kIdRole).toLongLong(), kDomain);
    QCOMPARE(table->item(0, 3)->data(UsersSyncWidget::kSavedTextRole).toString(), QStringLiteral("пароль"));
    // Filling the time edit must not count as a change by the user. The code for a new time is
    // sent with a delay, so the check waits 200 ms beyond it; an immediate check would miss a send
    // still pending.
    QTest::qWait(UsersSyncWidget::kSyncTimeDelayMs + 200);
    QVERIFY(m_codes.isEmpty());
    QCOMPARE(ServerSettings::getSyncTime(), QStringLiteral("05:06:07"));
}

void tst_UsersSyncWidget::addStoresAnEmptyRowAndEditsRewriteIt()
{
    auto page = makePage();
    action(*page, "Добавить")->trigger();
    const QStringList rows = domainRows();
    QCOMPARE(rows.size(), 1);
    // The storage picks the id, so it is read back from the part before the first '|' instead of
    // being assumed.
    const QString id = rows.first().section('|', 0, 0);
    QCOMPARE(rows.first(), id + "||||");
    auto* table = page->findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->data(UsersSyncWidget::kIdRole).toString(), id);

    // Setting the item's text raises the same change signal as a finished cell edit. The row is
    // compared straight after, so the page has to store within that signal.
    table->item(0, 0)->setText("dc1.corp.local");
    QCOMPARE(domainRows(), QStringList({id + "|dc1.corp.local|||"}));
    table->item(0, 3)->setText("пароль");
    // The cell holds the plain password and the database its base64, so the expected row is built
    // with the encoding used for loading.
    const QString base64 = QString::fromLatin1(QString::fromUtf8("пароль").toUtf8().toBase64());
    QCOMPARE(domainRows(), QStringList({id + "|dc1.corp.local|||" + base64}));
    QCOMPARE(table->item(0, 0)->data(UsersSyncWidget::kSavedTextRole).toString(), QStringLiteral("dc1.corp.local"));

    // Added, named and removed in one visit: no row stays.
    table->setCurrentCell(0, 0);
    // One Yes is enough. Were the users' question asked as well, it would get the default No, and
    // the domain goes with either answer.
    m_answers << QMessageBox::Yes;
    action(*page, "Удалить")->trigger();
    QCOMPARE(domainRows(), QStringList());
    QCOMPARE(table->rowCount(), 0);
}

void tst_UsersSyncWidget::failedSaveRestoresTheCells()
{
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    auto page = makePage();
    auto* table = page->findChild<QTableWidget*>();
    // Dropped after the page has loaded, so the cells hold good values while the next write fails.
    QVERIFY(db().exec("DROP TABLE domains"));
    DialogWatcher watcher;
    // Armed before the edit because the message comes up inside setText(), which does not return
    // until the box is closed.
    watcher.answerNext(&DialogWatcher::dismiss);
    table->item(0, 1)->setText("other.local");
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("corp.local"));
    // Putting the old text back changes the cell again. Exactly one message shows that this second
    // change is not taken for another edit to save.
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось сохранить домен."});
}

// The domain went from the database behind the page's back (a restore): the
// edit stores nothing, says so, and the table shows what is stored.
void tst_UsersSyncWidget::editOfADomainGoneIsSaidAndShowsWhatIsStored()
{
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    // A second domain that stays. Without it the reloaded table would be empty, and an edit
    // written to the wrong row could not be noticed.
    QVERIFY(db().insertRow("domains", {{"id", 8}, {"name", "dc2"}, {"dn", "branch.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    auto page = makePage();
    auto* table = page->findChild<QTableWidget*>();
    // The page is not told of this, so its first row still carries id 7 when it is edited.
    QVERIFY(db().exec("DELETE FROM domains WHERE id = 7"));
    DialogWatcher watcher(&DialogWatcher::dismiss);
    table->item(0, 1)->setText("other.local");
    // The message need not be up when setText() returns, so it is waited for, unlike the one for a
    // failed save.
    QTRY_COMPARE(watcher.shown().size(), 1);
    QCOMPARE(watcher.shown().first(), QStringLiteral("QMessageBox: Не удалось сохранить домен: его больше нет в базе "
                                                     "данных. Показан сохраненный список."));
    // Domain 8 has moved up to the row that was edited, yet "other.local" has not reached it.
    QCOMPARE(domainRows(), QStringList{"8|dc2|branch.local|svc|cHc="});
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("dc2"));
    QCOMPARE(table->item(0, 0)->data(UsersSyncWidget::kIdRole).toLongLong(), qint64(8));
}

// What a restore leaves: the table as stored, and nothing stored on the way;
// later edits are stored as before.
void tst_UsersSyncWidget::reloadShowsWhatIsStored()
{
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    auto page = makePage();
    auto* table = page->findChild<QTableWidget*>();
    // The new row differs from the old one in id, name, dn and login, so a cell left over from
    // before the reload would be seen.
    QVERIFY(db().execAll({"DELETE FROM domains",
                          "INSERT INTO domains (id, name, dn, login, password) VALUES (9, 'dc9', 'corp9.local', "
                          "'admin', 'cHc=')"}));
    QVERIFY(page->reload());
    QStringList shown;
    for (int column = 0; column < 4; ++column)
        shown << table->item(0, column)->text();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(shown, (QStringList{"dc9", "corp9.local", "admin", "pw"}));
    // Had the refill been taken for edits, it would have written to this row. The shown "pw" is
    // the decoded "cHc=".
    QCOMPARE(domainRows(), QStringList{"9|dc9|corp9.local|admin|cHc="});
    // The edit lands on id 9, so the reload renewed the stored id of the row along with its texts.
    table->item(0, 2)->setText("svc");
    QCOMPARE(domainRows(), QStringList{"9|dc9|corp9.local|svc|cHc="});
    // A table that cannot be read stays as it is.
    QVERIFY(db().exec("DROP TABLE domains"));
    // A failed read returns false and keeps the filled row; it must not leave an empty table that
    // looks like a database without domains.
    QVERIFY(!page->reload());
    QCOMPARE(table->rowCount(), 1);
    QVERIFY(m_codes.isEmpty());
}

void tst_UsersSyncWidget::passwordColumnIsMasked()
{
    auto page = makePage();
    auto* table = page->findChild<QTableWidget*>();
    auto* delegate = qobject_cast<QStyledItemDelegate*>(table->itemDelegateForColumn(3));
    QVERIFY(delegate);
    // The mask must belong to the password column alone; sharing the delegate with the login
    // column would hide logins too.
    QVERIFY(table->itemDelegateForColumn(2) != delegate);
    const QString shown = delegate->displayText(QStringLiteral("пароль"), QLocale());
    QCOMPARE(shown.size(), 6);
    QVERIFY(!shown.contains(QStringLiteral("п")));
    // Six letters give six copies of one character. The character is taken from the result itself,
    // so the test does not depend on which one the style uses.
    QCOMPARE(shown, QString(6, shown.at(0)));

    // The table starts empty, and index(0, 3) is valid only once there is a row.
    action(*page, "Добавить")->trigger();
    QStyleOptionViewItem option;
    option.rect = QRect(1, 2, 30, 10);
    // Asks the delegate directly, without opening an edit in the view. The editor is a child of
    // the viewport but is declared after the page, so it is deleted first and not twice.
    std::unique_ptr<QWidget> editor(delegate->createEditor(table->viewport(), option, table->model()->index(0, 3)));
    auto* line = qobject_cast<QLineEdit*>(editor.get());
    QVERIFY(line);
    QCOMPARE(line->echoMode(), QLineEdit::Password);
    QCOMPARE(line->geometry(), option.rect);
    // An index outside the model gets no editor, so nothing is created here that would need
    // deleting.
    QVERIFY(!delegate->createEditor(table->viewport(), option, QModelIndex()));
}

// What an accessibility client (a screen reader) reads of the table's cells:
// the password cell reads as the mask it paints, also after an edit; the
// password stays what is stored and edited.
void tst_UsersSyncWidget::passwordCellReadsAsItsMask()
{
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QString::fromUtf8("пароль").toUtf8().toBase64()}}));
    auto page = makePage();
    page->show();
    auto* table = page->findChild<QTableWidget*>();
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(table);
    QVERIFY(view && view->tableInterface());
    // Gathers four kinds of text from every child of the accessible table, so a password leaking
    // through a description or a help text is found as well as one in the name.
    const auto everyText = [view] {
        QStringList texts;
        for (int i = 0; i < view->childCount(); ++i) {
            for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                           QAccessible::Help})
                texts << view->child(i)->text(kind);
        }
        return texts;
    };
    auto* delegate = qobject_cast<QStyledItemDelegate*>(table->itemDelegateForColumn(UsersSyncWidget::PasswordColumn));
    QVERIFY(delegate);
    // The delegate supplies the mask character, so the accessible text is held to what is really
    // painted.
    const QString painted = delegate->displayText(QStringLiteral("пароль"), QLocale());
    const QModelIndex password = table->model()->index(0, UsersSyncWidget::PasswordColumn);
    // The first text equals the loaded one and checks the state before an edit; the second is a
    // real edit. They have six and five letters, so the mask must follow the new length.
    for (const QString& typed : {QStringLiteral("пароль"), QStringLiteral("новый")}) {
        table->item(0, UsersSyncWidget::PasswordColumn)->setText(typed);
        // The login still reads plainly, which shows that the interface does deliver cell texts
        // and the mask is not just a side effect.
        QCOMPARE(view->tableInterface()->cellAt(0, UsersSyncWidget::LoginColumn)->text(QAccessible::Name),
                 QStringLiteral("svc"));
        QCOMPARE(view->tableInterface()->cellAt(0, UsersSyncWidget::PasswordColumn)->text(QAccessible::Name),
                 QString(typed.size(), painted.at(0)));
        QCOMPARE(password.data(Qt::AccessibleTextRole).toString(), QString(typed.size(), painted.at(0)));
        const QStringList texts = everyText();
        QVERIFY2(!texts.join('|').contains(typed), qPrintable(texts.join('|')));
        // Masking concerns reading only. The edit role must keep the real text, or the next save
        // would store the mask as the password.
        QCOMPARE(password.data(Qt::EditRole).toString(), typed);
    }
    const QString stored = QString::fromLatin1(QString::fromUtf8("новый").toUtf8().toBase64());
    QCOMPARE(domainRows(), QStringList{"7|dc1|corp.local|svc|" + stored});
}

void tst_UsersSyncWidget::timeBurstSendsCode11Once()
{
    QVERIFY(ServerSettings::setAutoSync(true));
    auto page = makePage();
    auto* time = page->findChild<QTimeEdit*>();
    // Restarted before each change, so in the end it measures from the last one.
    QElapsedTimer sinceLast;
    for (const QTime& value : {QTime(1, 0), QTime(2, 0), QTime(4, 30)}) {
        sinceLast.start();
        time->setTime(value);
        // These gaps have to stay shorter than the page's delay, or a code would go out between
        // two changes and the emptiness check below would fail.
        QTest::qWait(100);
    }
    QVERIFY(m_codes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_codes, QList<int>({ServiceControlCode::ReinitDomainSync}), 10000);
    // A delay counted from the first change would end up to 200 ms early here, so this shows that
    // each change starts the wait anew.
    QVERIFY2(sinceLast.elapsed() >= UsersSyncWidget::kSyncTimeDelayMs, qPrintable(QString::number(sinceLast.elapsed())));
    QCOMPARE(ServerSettings::getSyncTime(), QStringLiteral("04:30:00"));
    // Time for a second code to arrive, had the earlier changes left sends of their own pending.
    QTest::qWait(300);
    QCOMPARE(m_codes.size(), 1);
}

// Each box is checked right after it is switched, so its setting has to be stored within the
// toggle, without a save step. None of the switches sends a control code.
void tst_UsersSyncWidget::autoSyncWritesAndEnablesOnly()
{
    auto page = makePage();
    auto* box = byText<QCheckBox>(*page, "Выполнять синхронизацию автоматически в:");
    auto* time = page->findChild<QTimeEdit*>();
    box->setChecked(true);
    QVERIFY(ServerSettings::getAutoSync());
    QVERIFY(time->isEnabled());
    box->setChecked(false);
    QVERIFY(!ServerSettings::getAutoSync());
    QVERIFY(!time->isEnabled());
    byText<QCheckBox>(*page, "Добавлять пользователей при синхронизации")->setChecked(true);
    QVERIFY(ServerSettings::getCreateWithUpdate());
    byText<QCheckBox>(*page, "Авторизация, используя учётные записи домена:")->setChecked(true);
    QVERIFY(ServerSettings::getUseDomainAuth());
    QVERIFY(m_codes.isEmpty());
}

// The sender is called inside click(), so the code is compared without waiting.
void tst_UsersSyncWidget::updateCacheSendsCode4()
{
    auto page = makePage();
    byText<QPushButton>(*page, "Обновить кэш")->click();
    QCOMPARE(m_codes, QList<int>({ServiceControlCode::ReloadUsers}));
}

// The two rows differ in the answer to the second question. "10:1:7" means user 10 is marked
// deleted and still names domain 7; "10:0:-1" means the user stays and is released from it. User
// 11 reads the same in both rows.
void tst_UsersSyncWidget::removal_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("usersLeft"); // "id:is_deleted:domain_id"
    QTest::addColumn<int>("announced");
    QTest::newRow("users deleted") << true << "command::delete_users_from_cache"
                                   << "10:1:7,11:0:-1,12:1:7" << 1;
    QTest::newRow("users kept without the domain") << false << "command::update_users_in_cache"
                                                   << "10:0:-1,11:0:-1,12:0:-1" << 0;
}

void tst_UsersSyncWidget::removal()
{
    QFETCH(bool, yes);
    const QMessageBox::StandardButton answer = yes ? QMessageBox::Yes : QMessageBox::No;
    QFETCH(QString, root);
    QFETCH(QString, usersLeft);
    QFETCH(int, announced);
    // The service has to seem to be running and the port has to listen before the removal, as the
    // request is sent while the action is triggered.
    ServiceTest::pretendServiceRuns();
    CommandPortSink port;
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    auto page = makePage();
    QSignalSpy updates(page.get(), &UsersSyncWidget::signalUpdateUsers);
    // Any column will do: the current row picks the domain.
    page->findChild<QTableWidget*>()->setCurrentCell(0, 2);
    // The first answer confirms removing the domain, the second decides about its users.
    m_answers << QMessageBox::Yes << answer;
    action(*page, "Удалить")->trigger();

    QCOMPARE(m_questions, QStringList({"Подтверждение удаления|Вы действительно хотите удалить домен?",
                                       "Подтверждение удаления|Удалить пользователей?"}));
    QCOMPARE(domainRows(), QStringList());
    QCOMPARE(db().rows("SELECT id || ':' || is_deleted || ':' || domain_id FROM users WHERE type = 0 ORDER BY id")
                 .join(','),
             usersLeft);
    QCOMPARE(updates.count(), announced);

    const QStringList requests = port.takeRequests();
    // Both users go into a single request, whichever way they were handled.
    QCOMPARE(requests.size(), 1);
    QDomDocument request;
    QVERIFY(request.setContent(requests.first()));
    const QDomElement element = request.documentElement();
    QCOMPARE(element.tagName(), root);
    // A deletion names the users in one attribute, ids joined by ';', and has no child elements to
    // walk, so the test ends here.
    if (answer == QMessageBox::Yes) {
        QCOMPARE(element.attribute("user_id"), QStringLiteral("10;12"));
        return;
    }
    QStringList items;
    for (QDomElement item = element.firstChildElement("user_info"); !item.isNull();
         item = item.nextSiblingElement("user_info")) {
        items << item.attribute("user_id") + ':' + item.attribute("domainId") + ':' + item.attribute("login");
        // The update must not carry passwords to the port.
        QVERIFY(!item.hasAttribute("password"));
    }
    // Both users arrive with domain -1, matching the database. petrov is missing because nothing
    // about him changed.
    QCOMPARE(items, QStringList({"10:-1:ivanov", "12:-1:sidorov"}));
}

// The storage refuses the users' deletion or their release from the domain:
// said, and the service is told nothing about users the storage still holds.
void tst_UsersSyncWidget::removalWithRefusedUserWrites_data()
{
    // The 2 in the first message counts the users of the domain, ivanov and sidorov; with all
    // updates refused, 0 of them get deleted.
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("said");
    QTest::newRow("delete") << true << "QMessageBox: Не удалось удалить пользователей домена (удалено 0 из 2).";
    QTest::newRow("keep") << false << "QMessageBox: Не удалось отвязать пользователей от удалённого домена.";
}

void tst_UsersSyncWidget::removalWithRefusedUserWrites()
{
    QFETCH(bool, yes);
    QFETCH(QString, said);
    ServiceTest::pretendServiceRuns();
    CommandPortSink port;
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    const QStringList users = db().rows("SELECT * FROM users ORDER BY id");
    // One trigger covers both rows, since marking a user deleted and clearing the domain are both
    // updates of this table. The snapshot above is taken first and must match afterwards.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    auto page = makePage();
    page->findChild<QTableWidget*>()->setCurrentCell(0, 0);
    m_answers << QMessageBox::Yes << (yes ? QMessageBox::Yes : QMessageBox::No);
    DialogWatcher watcher;
    watcher.answerNext(&DialogWatcher::dismiss);
    action(*page, "Удалить")->trigger();
    QCOMPARE(watcher.shown(), QStringList{said});
    // The domain is gone even though its users could not be changed: the refusal does not bring it
    // back.
    QCOMPARE(domainRows(), QStringList());
    QCOMPARE(db().rows("SELECT * FROM users ORDER BY id"), users);
    QCOMPARE(port.takeRequests(), QStringList());
}

// Nothing is asked or changed without a current row, nor after a No; a
// domain nobody refers to asks only the first question.
void tst_UsersSyncWidget::removalThatIsNotConfirmed_data()
{
    // Id 99 in the last row is a domain that none of the users added by init() points at, so the
    // domain goes and the users' question is left out.
    QTest::addColumn<bool>("selectRow");
    QTest::addColumn<int>("domainId");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("domainsLeft");
    QTest::newRow("no current row") << false << int(kDomain) << true << 0 << 1;
    QTest::newRow("answered no") << true << int(kDomain) << false << 1 << 1;
    QTest::newRow("no users of it") << true << 99 << true << 1 << 0;
}

void tst_UsersSyncWidget::removalThatIsNotConfirmed()
{
    QFETCH(bool, selectRow);
    QFETCH(int, domainId);
    QFETCH(bool, yes);
    const QMessageBox::StandardButton answer = yes ? QMessageBox::Yes : QMessageBox::No;
    QFETCH(int, questions);
    QFETCH(int, domainsLeft);
    QVERIFY(db().insertRow("domains", {{"id", domainId}, {"name", "dc1"}, {"dn", "corp.local"}, {"login", "svc"},
                                       {"password", QByteArray("cHc=")}}));
    const QStringList users = db().rows("SELECT * FROM users ORDER BY id");
    auto page = makePage();
    auto* table = page->findChild<QTableWidget*>();
    if (selectRow)
        table->setCurrentCell(0, 0);
    else
        table->setCurrentCell(-1, -1);
    // A spare Yes waits behind the real answer. If the users' question were asked wrongly it would
    // be confirmed, and the users would no longer match the snapshot.
    m_answers << answer << QMessageBox::Yes;
    action(*page, "Удалить")->trigger();
    QCOMPARE(m_questions.size(), questions);
    QCOMPARE(domainRows().size(), domainsLeft);
    QCOMPARE(table->rowCount(), domainsLeft);
    QCOMPARE(db().rows("SELECT * FROM users ORDER BY id"), users);
}

// The users page reloads after a run; a domain that does not answer is said
// by its name.
void tst_UsersSyncWidget::syncNowAnnouncesTheUsers_data()
{
    QTest::addColumn<QString>("domain"); // empty: no domain in the table
    QTest::addColumn<QStringList>("said");
    QTest::newRow("no domain") << "" << QStringList();
    // Port 1 on the loopback address normally has no listener, so the connection fails without any
    // network and no real domain is needed.
    QTest::newRow("unreachable domain")
        << "127.0.0.1:1"
        << QStringList{"QMessageBox: Не удалось синхронизировать пользователей домена:\n"
                       "127.0.0.1:1: нет связи с доменом."};
}

void tst_UsersSyncWidget::syncNowAnnouncesTheUsers()
{
    QFETCH(QString, domain);
    QFETCH(QStringList, said);
    if (!domain.isEmpty())
        QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", domain}, {"dn", "corp.local"},
                                           {"login", "svc"}, {"password", QByteArray("cHc=")}}));
    auto page = makePage();
    QSignalSpy updates(page.get(), &UsersSyncWidget::signalUpdateUsers);
    DialogWatcher watcher;
    // Armed only when a message is expected, so in the other row a dialog would be counted by
    // unexpected().
    if (!said.isEmpty())
        watcher.answerNext(&DialogWatcher::dismiss);
    byText<QPushButton>(*page, "Обновить сейчас")->click();
    // The run takes place inside click(), and the signal comes once even when the domain could not
    // be reached.
    QCOMPARE(updates.count(), 1);
    QCOMPARE(watcher.shown(), said);
    QCOMPARE(watcher.unexpected(), 0);
    // A busy cursor set for the run must be gone after a failure too, or it would stay over the
    // whole application.
    QVERIFY(!QApplication::overrideCursor());
}

void tst_UsersSyncWidget::rendersOffscreen()
{
    QVERIFY(db().insertRow("domains", {{"id", kDomain}, {"name", "dc1.corp.local"}, {"dn", "corp.local"},
                                       {"login", "svc"}, {"password", QByteArray("cHc=")}}));
    auto page = makePage();
    page->resize(640, 360);
    page->show();
    const QPixmap shot = page->grab();
    QVERIFY(!shot.isNull());
    // The picture is written only when this variable names a directory; otherwise the test just
    // checks that the page can be painted.
    const QString dir = qEnvironmentVariable("ZIM_TEST_SCREENSHOTS");
    if (!dir.isEmpty())
        QVERIFY(shot.save(dir + QStringLiteral("/userssyncwidget.png")));
}

// Supplies main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_UsersSyncWidget)
#include "tst_userssyncwidget.moc"
