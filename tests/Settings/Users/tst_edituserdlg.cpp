// The editing form of the user dialog offscreen: one user (the login check
// only when login or domain changed, the written-back record and its change
// list) and several users (the marks of differing values and what leaving
// or changing them does to each user).
#include "Settings/Users/edituserdlg.h"

#include "Utils/Sql/paramslist.h"
#include "userdlgfixture.h"

#include <QPlainTextEdit>

using namespace UserDlgFixture;

namespace {

// The ids match the two rows that init() inserts into the domains table. They are a separate id
// space from the bases, so domain 7 and base 7 in the tests below have nothing to do with each
// other.
const qint64 kDomain = 7;
const qint64 kBranch = 8;

// A user whose stored values already have the form the dialog writes.
FullUserInfo storedUser(qint64 id, const QString& login)
{
    // The stored form matters because several tests save without edits and expect an empty
    // difference. A value the dialog would normalise, such as a name with double blanks, would
    // show up there as a change.
    FullUserInfo user;
    user.id = id;
    user.parent_id = 2;
    user.type = UserInfo::TypeUser;
    user.login = login;
    user.fio = QStringLiteral("Иванов И.");
    user.division = QStringLiteral("Отдел 1");
    // 256 + 1024 = 1280, the starting mask most rows of oneUserChangeList_data count from.
    user.mask = 256 | 1024;
    user.bases = {7, 8, 9};
    user.date_create = QStringLiteral("01.02.2025");
    return user;
}

// The result of one run of the dialog. users and changes are filled only when the dialog was
// accepted, so a test must check accepted before it indexes users with at().
struct EditRun
{
    bool accepted = false;
    QList<FullUserInfo> users;
    QMap<qint64, QString> changes; // the texts of getChangesText
    QStringList shown;             // the windows after the dialog itself
};

// Splits a change text into its items, for example "5##Отдел 1##Отдел 2" into three. An empty text
// becomes an empty list here without reaching the parser, so "no changes" can be compared with
// QStringList().
QStringList changeItems(const QString& text)
{
    return text.isEmpty() ? QStringList() : ParamsList::readItems(text);
}

} // namespace

// Qt Test runs the private slots in the order of declaration and takes a slot named with _data as
// the table of its partner. init() and cleanup() run around each row of a table, not just around
// each test function, so rows cannot influence one another through the storage file.
class tst_EditUserDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneUserShownAsStored();
    void oneUserKeepsBasesTheListLacks();
    void oneUserChangeList_data();
    void oneUserChangeList();
    void oneUserLoginCheck_data();
    void oneUserLoginCheck();
    void oneUserDomain_data();
    void oneUserDomain();
    void oneUserDisabling_data();
    void oneUserDisabling();
    void severalUsersShowMarks();
    void severalUsersLeftAsShownChangeNothing();
    void severalUsersApplyWhatWasSet();
    void severalUsersBaseMarks_data();
    void severalUsersBaseMarks();
    void severalUsersPartlyDisabled();
    void severalUsersWithoutDomainLogins();
    void severalUsersOfAVanishedDomain();
    void rendersOffscreen();

private:
    EditRun edit(const QList<FullUserInfo>& users, const std::function<void(QWidget*)>& fill,
                 const QStringList& answers = {});
    StorageSchemaTestDb& db() { return m_file.db(); }

    // One storage file serves the whole class: initTestCase() builds it, init() renews it and
    // cleanup() removes it.
    StorageDbFile m_file;
};

void tst_EditUserDlg::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none of them runs against a
    // file that was not built.
    QVERIFY(m_file.build());
}

void tst_EditUserDlg::init()
{
    using namespace StorageUserRows;
    // Renewing comes first, because the rows added below must land in a fresh file. Rows left by
    // an earlier test could otherwise clash with the ids or logins used here.
    QVERIFY(m_file.renew());
    QVERIFY(addRolesAndBases(db()));
    QVERIFY(replaceWithAcmeTeam(db()));
    // Users 10 and 11 get no domain_id while 12 belongs to domain 7. The login check tests rely on
    // this split: "petrov" is taken among local users, "sidorov" only inside that domain.
    QVERIFY(addEntry(db(), 10, 2, User, QStringLiteral("ivanov")));
    QVERIFY(addEntry(db(), 11, 2, User, QStringLiteral("petrov")));
    QVERIFY(addEntry(db(), 12, 2, User, QStringLiteral("sidorov"), {{QStringLiteral("domain_id"), kDomain}}));
    // The insertion order is also the order in which severalUsersShowMarks expects the domains in
    // the combo box.
    for (const auto& domain : {qMakePair(kDomain, QStringLiteral("corp.local")),
                               qMakePair(kBranch, QStringLiteral("branch.local"))})
        QVERIFY(db().insertRow(QStringLiteral("domains"), {{QStringLiteral("id"), domain.first},
                                                           {QStringLiteral("name"), domain.second},
                                                           {QStringLiteral("dn"), domain.second}}));
    // Domain logins are switched on before each test, so a test that needs them off can turn them
    // off itself without restoring the setting.
    QVERIFY(ServerSettings::setUseDomainAuth(true));
}

void tst_EditUserDlg::cleanup()
{
    m_file.remove();
}

// Runs the dialog once: fill edits it, save() submits it, and each entry of answers names the
// button to press in one further window, in order of appearance. With no answers the run expects
// no window beyond the dialog itself.
EditRun tst_EditUserDlg::edit(const QList<FullUserInfo>& users, const std::function<void(QWidget*)>& fill,
                              const QStringList& answers)
{
    EditRun run;
    EditUserDlg dialog;
    DialogWatcher watcher;
    // The answers are queued before execEdit(), since the test gets control back only when that
    // call returns. A failing QCOMPARE inside fill leaves only the fill lambda, so save() still
    // follows and the dialog does not stay open waiting for input.
    watcher.answerNext([&](QWidget* window) {
        fill(window);
        save(window);
    });
    for (const QString& answer : answers)
        watcher.answerNext(press(answer));
    // The record and the change texts are read back only after acceptance. A refused run therefore
    // returns empty containers.
    run.accepted = dialog.execEdit(users);
    if (run.accepted) {
        dialog.getUserInfos(run.users);
        for (const FullUserInfo& user : users)
            run.changes.insert(user.id, dialog.getChangesText(user.id));
    }
    // The first window seen is the edited dialog, so it is dropped. What remains are the message
    // boxes, which tests compare with the expected list.
    run.shown = watcher.shown().mid(1);
    // On failure QCOMPARE executes a plain return, which would not compile in a function that
    // returns an EditRun. The void lambda makes the checks possible; a failure still marks the
    // test as failed, and edit() goes on to return its result. The two checks demand that each
    // queued answer was used and that no window came without one.
    [&] {
        QCOMPARE(watcher.pendingAnswers(), 0);
        QCOMPARE(watcher.unexpected(), 0);
    }();
    return run;
}

// The fields of one user, the password rows hidden, and a save without
// edits: the same record back, an empty change text.
void tst_EditUserDlg::oneUserShownAsStored()
{
    FullUserInfo user = storedUser(10, "ivanov");
    user.profession = "Инженер";
    user.desc = "две\nстроки";
    user.email = "ivanov@corp.local";
    user.root = "Проекты";
    user.roles = {kWriterRole};
    // Base 8 is left out so that the list shows both a checked and an unchecked item.
    user.bases = {7, 9};
    // The sum is 1313, that is 1280 plus 32 and 1, the same two bits that ticking "Смета" adds in
    // oneUserChangeList_data.
    user.mask = 256 | 32 | 1 | 1024;
    user.domain_id = kDomain;
    const EditRun run = edit({user}, [&](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Редактирование пользователя ivanov"));
        QCOMPARE(tabTexts(dialog), (QStringList{"Общее", "Базы", "Права"}));
        QCOMPARE(field(dialog, "Пользователь")->text(), user.login);
        QCOMPARE(field(dialog, "ФИО")->text(), user.fio);
        QCOMPARE(field(dialog, "Должность")->text(), user.profession);
        QCOMPARE(field(dialog, "Подразделение")->text(), user.division);
        QCOMPARE(field<QPlainTextEdit>(dialog, "Описание")->toPlainText(), user.desc);
        QCOMPARE(field(dialog, "E-mail")->text(), user.email);
        QCOMPARE(field(dialog, "Дата создания")->text(), user.date_create);
        QCOMPARE(field(dialog, "Корневая директория")->text(), user.root);
        QCOMPARE(field<QComboBox>(dialog, "Домен")->currentData().toLongLong(), kDomain);
        // isVisibleTo() asks whether the row is hidden within the dialog, whatever the state of
        // the dialog window itself.
        QVERIFY(!field(dialog, "Пароль")->isVisibleTo(dialog));
        QVERIFY(!field(dialog, "Подтвержение пароля")->isVisibleTo(dialog));
        QCOMPARE(baseItem(dialog, 7)->checkState(0), Qt::Checked);
        QCOMPARE(baseItem(dialog, 8)->checkState(0), Qt::Unchecked);
        QCOMPARE(roleItem(dialog, kWriterRole)->checkState(), Qt::Checked);
        QCOMPARE(roleItem(dialog, kReaderRole)->checkState(), Qt::Unchecked);
        QVERIFY(moduleBox(dialog, "Смета")->isChecked());
        QVERIFY(!moduleBox(dialog, "НЦС-НЦКР")->isChecked());
    });
    QVERIFY(run.accepted);
    QCOMPARE(run.shown, QStringList());
    QCOMPARE(run.users.size(), 1);
    // An empty difference covers all the fields that diff() compares, including those not read
    // from a widget above.
    QCOMPARE(FullUserInfo::diff(user, run.users.first()), QStringList());
    QCOMPARE(run.changes.value(10), QString());
}

// Base 12 is not in the bases list: an edit of something else keeps it.
void tst_EditUserDlg::oneUserKeepsBasesTheListLacks()
{
    FullUserInfo user = storedUser(10, "ivanov");
    // Base 12 has no item in the tree, so the dialog cannot show it and has to carry it over from
    // the stored record.
    user.bases = {12, 9};
    const EditRun run = edit({user}, [](QWidget* dialog) {
        baseItem(dialog, 7)->setCheckState(0, Qt::Checked);
        baseItem(dialog, 9)->setCheckState(0, Qt::Unchecked);
    });
    QVERIFY(run.accepted);
    // The lists are compared in order: the newly checked 7 comes before the carried-over 12,
    // although 12 was stored first. In the change text 7 is gained and 9 lost, while 12 appears on
    // neither side because nothing happened to it.
    QCOMPARE(run.users.value(0).bases, (QList<qint64>{7, 12}));
    QCOMPARE(run.changes.value(10), QStringLiteral("17##7##9"));
}

// Items come in threes: a field number, then the old and the new value. For 16 (roles) and 17
// (bases) the second and third items are instead what was added and what was removed.
void tst_EditUserDlg::oneUserChangeList_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("division") << "division" << 1280 << QStringList{"5", "Отдел 1", "Отдел 2"};
    // "  Иванов    И. " shrinks to "Иванов И.", which equals the stored name, so no change is
    // reported.
    QTest::newRow("names with blanks are simplified") << "blanks" << 1280 << QStringList();
    // The change list compares logins with case, so a change of case alone is recorded even though
    // it does not count as a clash with the user's own row.
    QTest::newRow("login case only") << "login case" << 1280 << QStringList{"2", "ivanov", "IVANOV"};
    QTest::newRow("root") << "root" << 1280 << QStringList{"10", "", "Проекты"};
    // 1280 - 1024 + 2048 = 2304: the two bits exclude each other, and the next row goes the
    // opposite way, 2304 - 2048 + 1024 = 1280.
    QTest::newRow("scheduling 2048 clears 1024") << "2048 on" << 1280 << QStringList{"15", "1280", "2304"};
    QTest::newRow("scheduling 2048 off sets 1024") << "2048 off" << 2304 << QStringList{"15", "2304", "1280"};
    // 1281 is 1280 + 1. Bit 1 without bit 32 must survive a save in which no box was touched.
    QTest::newRow("bit 1 without estimates stays") << "nothing" << 1281 << QStringList();
    // 1280 + 32 + 1 = 1313: one box sets two bits at once.
    QTest::newRow("estimates add bit 1") << "estimates" << 1280 << QStringList{"15", "1280", "1313"};
    QTest::newRow("role added") << "role" << 1280 << QStringList{"16", "2", ""};
    // The empty middle item means that no base was gained; the 8 after it is the base lost.
    QTest::newRow("base removed") << "base" << 1280 << QStringList{"17", "", "8"};
}

void tst_EditUserDlg::oneUserChangeList()
{
    QFETCH(QString, change);
    QFETCH(int, mask);
    QFETCH(QStringList, items);
    FullUserInfo user = storedUser(10, "ivanov");
    user.mask = mask;
    // The table carries only the name of an edit, and this map turns the name into the action on
    // the dialog.
    const QMap<QString, std::function<void(QWidget*)>> changes{
        {"division", [](QWidget* d) { field(d, "Подразделение")->setText("Отдел 2"); }},
        {"blanks", [](QWidget* d) { field(d, "ФИО")->setText("  Иванов    И. "); }},
        {"login case", [](QWidget* d) { field(d, "Пользователь")->setText("IVANOV"); }},
        {"root", [](QWidget* d) { field(d, "Корневая директория")->setText("Проекты"); }},
        {"2048 on", [](QWidget* d) { moduleBox(d, "Календарное планирование", 1)->setChecked(true); }},
        {"2048 off", [](QWidget* d) { moduleBox(d, "Календарное планирование", 1)->setChecked(false); }},
        {"nothing", [](QWidget*) {}},
        {"estimates", [](QWidget* d) { moduleBox(d, "Смета")->setChecked(true); }},
        {"role", [](QWidget* d) { roleItem(d, kWriterRole)->setCheckState(Qt::Checked); }},
        {"base", [](QWidget* d) { baseItem(d, 8)->setCheckState(0, Qt::Unchecked); }},
    };
    // For an unknown name value() would return an empty std::function, and calling it throws. The
    // check turns a mistyped row into a plain test failure.
    QVERIFY(changes.contains(change));
    const EditRun run = edit({user}, changes.value(change));
    QVERIFY(run.accepted);
    QCOMPARE(run.shown, QStringList());
    QCOMPARE(changeItems(run.changes.value(10)), items);
    // The other rows compare split items only; this one also pins the raw text with its
    // separators.
    if (change == "division")
        QCOMPARE(run.changes.value(10), QStringLiteral("5##Отдел 1##Отдел 2"));
}

// A domain of -1 stands for a local user. Logins are compared without case and only within the
// same domain, so the expected box depends on both columns together.
void tst_EditUserDlg::oneUserLoginCheck_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<qint64>("domain");
    QTest::addColumn<QStringList>("boxes");
    const QString taken = "QMessageBox: Пользователь с таким именем уже существует";
    // ivanov (10) is edited; petrov is another local user, sidorov a user
    // of domain 7.
    QTest::newRow("another user's login") << "Petrov" << qint64(-1) << QStringList{taken};
    // The only row matching "Ivanov" is the edited user's own, and it must not count as a clash.
    QTest::newRow("own login in other case") << "Ivanov" << qint64(-1) << QStringList();
    // The same login is free here and taken in the next row: user 12 holds "sidorov" in domain 7,
    // not among local users.
    QTest::newRow("a domain user's login, local") << "sidorov" << qint64(-1) << QStringList();
    QTest::newRow("moved into the domain of a namesake") << "sidorov" << kDomain << QStringList{taken};
    // The blank in the middle is the offending character.
    QTest::newRow("bad character") << "ivan ov" << qint64(-1)
                                   << QStringList{"QMessageBox: Имя пользователя может содержать буквы кириллицы, "
                                                  "латиницы, цифры, а также символы _-()"};
}

void tst_EditUserDlg::oneUserLoginCheck()
{
    QFETCH(QString, login);
    QFETCH(qint64, domain);
    QFETCH(QStringList, boxes);
    FullUserInfo user = storedUser(10, "ivanov");
    user.mask = 256 | 32 | 1 | 1024; // a module: no question
    const EditRun run = edit(
        {user},
        [&](QWidget* dialog) {
            field(dialog, "Пользователь")->setText(login);
            auto* domains = field<QComboBox>(dialog, "Домен");
            // The entry is looked up by its domain id rather than by position, so the test does
            // not depend on the order of the list.
            domains->setCurrentIndex(domains->findData(domain));
        },
        boxes.isEmpty() ? QStringList() : QStringList{"OK"});
    QCOMPARE(run.shown, boxes);
    // A message box means that the save was refused. In the rows without a box the login is stored
    // as typed, so "Ivanov" keeps its capital.
    QCOMPARE(run.accepted, boxes.isEmpty());
    if (run.accepted)
        QCOMPARE(run.users.value(0).login, login);
}

// The items column counts the combo box entries: 3 is the local entry plus the two domains from
// init(), and 0 means the list is not filled while domain logins are off.
void tst_EditUserDlg::oneUserDomain_data()
{
    QTest::addColumn<bool>("useDomainAuth");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<int>("items");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("domain logins off: saved local") << false << kDomain << 0
                                                    << QStringList{"11", "7", "-1"};
    QTest::newRow("domain kept") << true << kDomain << 3 << QStringList();
    // No domains row has id 99, so the user falls back to local: field 11 changes from 99 to -1.
    QTest::newRow("vanished domain: saved local") << true << qint64(99) << 3 << QStringList{"11", "99", "-1"};
    QTest::newRow("local stays local") << true << qint64(-1) << 3 << QStringList();
}

void tst_EditUserDlg::oneUserDomain()
{
    QFETCH(bool, useDomainAuth);
    QFETCH(qint64, stored);
    QFETCH(int, items);
    QFETCH(QStringList, changes);
    // This overrides the value set in init() and has to come before edit(), which constructs the
    // dialog.
    QVERIFY(ServerSettings::setUseDomainAuth(useDomainAuth));
    // Not in the storage file: a local namesake would refuse the move.
    FullUserInfo user = storedUser(20, "kozlov");
    user.domain_id = stored;
    user.mask = 256 | 32 | 1 | 1024;
    const EditRun run = edit({user}, [&](QWidget* dialog) {
        auto* domains = field<QComboBox>(dialog, "Домен");
        QCOMPARE(domains->count(), items);
        // For one user the combo box exists even with domain logins off and is merely hidden,
        // which is why it can be read here. With several users it is absent altogether.
        QCOMPARE(domains->isVisibleTo(dialog), useDomainAuth);
    });
    QVERIFY(run.accepted);
    QCOMPARE(changeItems(run.changes.value(20)), changes);
}

void tst_EditUserDlg::oneUserDisabling_data()
{
    QTest::addColumn<bool>("wasDisabled");
    QTest::addColumn<bool>("disable");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("message");
    // A disabled user with a date and reason stored.
    QTest::newRow("un-disabling clears date and reason") << true << false << "" << "";
    // The date records when the user was first disabled, so saving an already disabled user
    // changes the reason but not the date.
    QTest::newRow("disabled again keeps the old date") << true << true << "01.01.2025" << "Новая причина";
    QTest::newRow("newly disabled gets today") << false << true << today() << "Новая причина";
    QTest::newRow("not disabled keeps nothing") << false << false << "" << "";
}

void tst_EditUserDlg::oneUserDisabling()
{
    QFETCH(bool, wasDisabled);
    QFETCH(bool, disable);
    QFETCH(QString, date);
    QFETCH(QString, message);
    FullUserInfo user = storedUser(10, "ivanov");
    user.is_disabled = wasDisabled;
    // A stale date and reason of a user who is not disabled go too.
    user.date_disabled = "01.01.2025";
    user.disabled_message = "Отпуск";
    const EditRun run = edit({user}, [&](QWidget* dialog) {
        // The stored date is shown even for a user who is not disabled; it is dropped only on
        // saving.
        QCOMPARE(field(dialog, "Дата блокировки:")->text(), user.date_disabled);
        QCOMPARE(field(dialog, "Причина блокировки")->isEnabled(), wasDisabled);
        disabledBox(dialog)->setChecked(disable);
        // setText() works on a disabled field too, so the reason is entered in all four rows. The
        // rows that end without the flag thus show that the text is discarded on saving.
        field(dialog, "Причина блокировки")->setText("Новая причина");
    });
    QVERIFY(run.accepted);
    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the function.
    const FullUserInfo& saved = run.users.value(0);
    QCOMPARE(saved.is_disabled, disable);
    QCOMPARE(saved.date_disabled, date);
    QCOMPARE(saved.disabled_message, message);
}

namespace {

// Three users whose values differ in every way the dialog marks.
QList<FullUserInfo> threeUsers()
{
    FullUserInfo a = storedUser(10, "ivanov");
    FullUserInfo b = storedUser(11, "petrov");
    FullUserInfo c = storedUser(12, "sidorov");
    // No base is common to all three: 7 is held by b and c, 8 by c alone, 9 by a and b. Each of
    // them must therefore show as partly checked. The list of c is deliberately not in ascending
    // order, which lets later tests see whether order is kept.
    a.bases = {9};
    b.bases = {9, 7};
    c.bases = {8, 7};
    // a and c have 1313 and b has 1280, so the users differ only in bits 32 and 1.
    a.mask = 256 | 32 | 1 | 1024;
    b.mask = 256 | 1024;
    c.mask = 256 | 32 | 1 | 1024;
    a.roles = {kReaderRole};
    b.roles = {kReaderRole, kWriterRole};
    c.roles = {kReaderRole};
    a.domain_id = kDomain;
    b.domain_id = kBranch;
    c.domain_id = -1;
    // b and c have no root, so the field has differing values to mark.
    a.root = "Проекты";
    c.is_disabled = true;
    c.date_disabled = "01.01.2025";
    c.disabled_message = "Отпуск";
    return {a, b, c};
}

} // namespace

void tst_EditUserDlg::severalUsersShowMarks()
{
    const EditRun run = edit(threeUsers(), [&](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Редактирование 3 пользователей"));
        QCOMPARE(tabTexts(dialog), (QStringList{"Общее", "Базы", "Права"}));
        // A login belongs to one user, so the dialog has no such row for several; field() yields
        // null for a missing row.
        QVERIFY(!field(dialog, "Пользователь"));
        auto* domains = field<QComboBox>(dialog, "Домен");
        QStringList items;
        for (int i = 0; i < domains->count(); ++i)
            items << domains->itemText(i);
        QCOMPARE(items, (QStringList{"", "corp.local", "branch.local", "~"}));
        // The "~" entry carries -1000, distinct from the -1 of a local user. Leaving it selected
        // can thus be told apart from choosing "local" for everyone.
        QCOMPARE(domains->currentData().toLongLong(), qint64(-1000));
        QCOMPARE(baseItem(dialog, 7)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(baseItem(dialog, 8)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(baseItem(dialog, 9)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(moduleBox(dialog, "Смета")->checkState(), Qt::PartiallyChecked);
        QCOMPARE(moduleBox(dialog, "СЭД")->checkState(), Qt::Checked);
        QCOMPARE(moduleBox(dialog, "Модуль BIM")->checkState(), Qt::Unchecked);
        // All three users have the reader role, and only b has the writer role: full agreement
        // gives a full mark, disagreement a partial one.
        QCOMPARE(roleItem(dialog, kReaderRole)->checkState(), Qt::Checked);
        QCOMPARE(roleItem(dialog, kWriterRole)->checkState(), Qt::PartiallyChecked);
        QCOMPARE(disabledBox(dialog)->checkState(), Qt::PartiallyChecked);
        QCOMPARE(field(dialog, "Дата блокировки:")->text(), QStringLiteral("~"));
        QCOMPARE(field(dialog, "Причина блокировки")->text(), QStringLiteral("~"));
        QVERIFY(!field(dialog, "Причина блокировки")->isEnabled());
        QCOMPARE(field(dialog, "Корневая директория")->text(), QStringLiteral("~"));
    });
    QVERIFY(run.accepted);
}

// The marks are placeholders and must not be stored: a root shown as "~" stays "Проекты" for a and
// empty for b and c, and each change text stays empty.
void tst_EditUserDlg::severalUsersLeftAsShownChangeNothing()
{
    const QList<FullUserInfo> users = threeUsers();
    const EditRun run = edit(users, [](QWidget*) {});
    QVERIFY(run.accepted);
    QCOMPARE(run.shown, QStringList());
    QCOMPARE(run.users.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(run.users.at(i).id, users.at(i).id);
        QCOMPARE(FullUserInfo::diff(users.at(i), run.users.at(i)), QStringList());
        QCOMPARE(run.changes.value(users.at(i).id), QString());
    }
}

void tst_EditUserDlg::severalUsersApplyWhatWasSet()
{
    const QList<FullUserInfo> users = threeUsers();
    const EditRun run = edit(users, [](QWidget* dialog) {
        // Only some widgets are touched. The rest, such as base 8, the writer role and "Смета",
        // stay partly checked and must leave each user's own value alone.
        baseItem(dialog, 7)->setCheckState(0, Qt::Checked);
        baseItem(dialog, 9)->setCheckState(0, Qt::Unchecked);
        roleItem(dialog, kReaderRole)->setCheckState(Qt::Unchecked);
        moduleBox(dialog, "Модуль BIM")->setChecked(true);
        field(dialog, "Корневая директория")->setText("Общий");
        auto* domains = field<QComboBox>(dialog, "Домен");
        domains->setCurrentIndex(domains->findData(kBranch));
        disabledBox(dialog)->setCheckState(Qt::Checked);
        field(dialog, "Причина блокировки")->setText("Проверка");
    });
    QVERIFY(run.accepted);
    QCOMPARE(run.users.size(), 3);
    const FullUserInfo& a = run.users.at(0);
    const FullUserInfo& b = run.users.at(1);
    const FullUserInfo& c = run.users.at(2);
    // Base 8 was left partly checked: only c keeps it.
    QCOMPARE(a.bases, QList<qint64>{7});
    QCOMPARE(b.bases, QList<qint64>{7});
    QCOMPARE(c.bases, (QList<qint64>{8, 7}));
    QCOMPARE(a.roles, QList<int>());
    QCOMPARE(b.roles, QList<int>{kWriterRole});
    // 131072 is added to each mask by the newly checked box, while bits 32 and 1 stay with a and
    // remain absent from b, because "Смета" kept its partial mark.
    QCOMPARE(a.mask, 256 | 32 | 1 | 1024 | 131072);
    QCOMPARE(b.mask, 256 | 1024 | 131072);
    for (const FullUserInfo& user : run.users) {
        QCOMPARE(user.root, QStringLiteral("Общий"));
        QCOMPARE(user.domain_id, kBranch);
        QVERIFY(user.is_disabled);
        QCOMPARE(user.disabled_message, QStringLiteral("Проверка"));
    }
    // a becomes disabled in this run and gets today's date. c was disabled before and keeps the
    // old date, although the reason is replaced for both.
    QCOMPARE(a.date_disabled, today());
    QCOMPARE(c.date_disabled, QStringLiteral("01.01.2025"));
    // Names, logins and descriptions are not the dialog's to change here.
    QCOMPARE(a.login, QStringLiteral("ivanov"));
    QCOMPARE(a.fio, users.at(0).fio);
    // a gained base 7 and lost base 9.
    QVERIFY2(run.changes.value(10).endsWith(QStringLiteral("##17##7##9")), qPrintable(run.changes.value(10)));
}

// Base 7 is held by two of the three users, base 9 by the other two.
void tst_EditUserDlg::severalUsersBaseMarks_data()
{
    QTest::addColumn<int>("mark7");
    QTest::addColumn<int>("mark9");
    QTest::addColumn<QList<qint64>>("basesA");
    QTest::addColumn<QList<qint64>>("basesB");
    QTest::addColumn<QList<qint64>>("basesC");
    QTest::addColumn<QString>("changeA");
    // The columns hold int, so the marks are stored as numbers and cast back to Qt::CheckState in
    // the test.
    const int partly = Qt::PartiallyChecked;
    QTest::newRow("left partly checked") << partly << partly << QList<qint64>{9} << QList<qint64>{9, 7}
                                         << QList<qint64>{8, 7} << "";
    // a holds only 9 and gains 7 at the end of its list. b and c already have 7, so their lists
    // keep content and order.
    QTest::newRow("7 checked: the third gets it") << int(Qt::Checked) << partly << QList<qint64>{9, 7}
                                                  << QList<qint64>{9, 7} << QList<qint64>{8, 7} << "17##7##";
    // b and c lose 7, but a never had it. Its change text therefore stays empty although the box
    // was changed.
    QTest::newRow("7 unchecked: the two lose it") << int(Qt::Unchecked) << partly << QList<qint64>{9}
                                                  << QList<qint64>{9} << QList<qint64>{8} << "";
    QTest::newRow("7 gained, 9 lost") << int(Qt::Checked) << int(Qt::Unchecked) << QList<qint64>{7}
                                      << QList<qint64>{7} << QList<qint64>{8, 7} << "17##7##9";
}

void tst_EditUserDlg::severalUsersBaseMarks()
{
    QFETCH(int, mark7);
    QFETCH(int, mark9);
    QFETCH(QList<qint64>, basesA);
    QFETCH(QList<qint64>, basesB);
    QFETCH(QList<qint64>, basesC);
    QFETCH(QString, changeA);
    const EditRun run = edit(threeUsers(), [&](QWidget* dialog) {
        baseItem(dialog, 7)->setCheckState(0, Qt::CheckState(mark7));
        baseItem(dialog, 9)->setCheckState(0, Qt::CheckState(mark9));
    });
    QVERIFY(run.accepted);
    QCOMPARE(run.users.at(0).bases, basesA);
    QCOMPARE(run.users.at(1).bases, basesB);
    QCOMPARE(run.users.at(2).bases, basesC);
    // Splitting both texts puts the rows without changes and the one-sided "17##7##" through the
    // same comparison. The raw text is pinned below only for the row with both a gain and a loss.
    QCOMPARE(changeItems(run.changes.value(10)), changeItems(changeA));
    if (changeA == "17##7##9")
        QCOMPARE(run.changes.value(10), changeA);
}

// A partly checked box: each user keeps flag and date, the reason field is
// disabled, and a user who is not disabled ends without date and reason.
void tst_EditUserDlg::severalUsersPartlyDisabled()
{
    QList<FullUserInfo> users = threeUsers();
    users[0].date_disabled = "05.05.2025"; // stale: user a is not disabled
    users[0].disabled_message = "Отпуск";
    const EditRun run = edit(users, [](QWidget* dialog) {
        QCOMPARE(disabledBox(dialog)->checkState(), Qt::PartiallyChecked);
        QVERIFY(!field(dialog, "Причина блокировки")->isEnabled());
        QCOMPARE(field(dialog, "Дата блокировки:")->text(), QStringLiteral("~"));
        QCOMPARE(field(dialog, "Причина блокировки")->text(), QStringLiteral("~"));
    });
    QVERIFY(run.accepted);
    const FullUserInfo& a = run.users.at(0);
    const FullUserInfo& c = run.users.at(2);
    QVERIFY(!a.is_disabled);
    QVERIFY(a.date_disabled.isEmpty());
    QVERIFY(a.disabled_message.isEmpty());
    QVERIFY(c.is_disabled);
    QCOMPARE(c.date_disabled, QStringLiteral("01.01.2025"));
    QCOMPARE(c.disabled_message, QStringLiteral("Отпуск"));
    // The stale date and reason are reported as removed, fields 13 and 14 going from the old value
    // to an empty one. The flag itself does not appear because it did not change.
    QCOMPARE(changeItems(run.changes.value(10)), (QStringList{"13", "05.05.2025", "", "14", "Отпуск", ""}));
}

void tst_EditUserDlg::severalUsersWithoutDomainLogins()
{
    QVERIFY(ServerSettings::setUseDomainAuth(false));
    const QList<FullUserInfo> users = threeUsers();
    const EditRun run = edit(users, [](QWidget* dialog) {
        // With domain logins off, "Общее" disappears for several users.
        QCOMPARE(tabTexts(dialog), (QStringList{"Базы", "Права"}));
        QVERIFY(!field<QComboBox>(dialog, "Домен"));
    });
    QVERIFY(run.accepted);
    // Unlike the single-user case, where switching domain logins off saves the user as local, each
    // user here keeps the stored id: 7, 8 and -1.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(run.users.at(i).domain_id, users.at(i).domain_id);
}

// The users agree on a domain that is not in the list. Since the values do not differ there is no
// "~" entry, leaving 3 items, and the empty local one is selected. Saving then moves all three to
// -1.
void tst_EditUserDlg::severalUsersOfAVanishedDomain()
{
    QList<FullUserInfo> users = threeUsers();
    for (FullUserInfo& user : users)
        user.domain_id = 99;
    const EditRun run = edit(users, [](QWidget* dialog) {
        auto* domains = field<QComboBox>(dialog, "Домен");
        QCOMPARE(domains->count(), 3);
        QCOMPARE(domains->currentIndex(), 0);
    });
    QVERIFY(run.accepted);
    for (const FullUserInfo& user : run.users)
        QCOMPARE(user.domain_id, qint64(-1));
}

void tst_EditUserDlg::rendersOffscreen()
{
    // One pass shows the form for a single user and the other the form for several.
    for (const QList<FullUserInfo>& users : {QList<FullUserInfo>{threeUsers().first()}, threeUsers()}) {
        EditUserDlg dialog;
        DialogWatcher watcher;
        watcher.answerNext([&](QWidget* window) {
            // The name depends on the number of users, so the second pass does not use the image
            // name of the first.
            grabTabs(window, users.size() == 1 ? QStringLiteral("edituserdlg") : QStringLiteral("editusersdlg"));
            DialogWatcher::clickButton(window, "Отмена");
        });
        // Cancelling must make execEdit() return false.
        QVERIFY(!dialog.execEdit(users));
        QCOMPARE(watcher.unexpected(), 0);
    }
}

// The dialogs need a running application object, which this macro creates before executing the
// tests. The include after it is required because a Q_OBJECT class defined in a .cpp file needs
// its generated moc code in the same translation unit.
QTEST_MAIN(tst_EditUserDlg)
#include "tst_edituserdlg.moc"
