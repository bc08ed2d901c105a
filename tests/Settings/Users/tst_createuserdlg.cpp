// The creation form of the user dialog offscreen: the order of its checks
// with their messages, the record it hands back (module bits, bases, roles,
// domain), and the lookup of an account in a real directory.
#include "Settings/Users/createuserdlg.h"

#include "logcapture.h"
#include "records/fulluserinfo.h"
#include "slapdprocess.h"
#include "focuswalk.h"
#include "userdlgfixture.h"

#include <QPlainTextEdit>

using namespace UserDlgFixture;

namespace {

// The domain served by the test's own directory. It is a qint64 because the data columns are, and
// QFETCH needs the exact type.
const qint64 kDomain = 7;
// Marks a row of updateFromDirectory_data that expects the message box; it takes the place of the
// three field values.
const QString kFailed = QStringLiteral("failed");

// The password is stored as the Base64 form of its UTF-8 bytes, and the directory's host serves as
// the domain's name, which is the text the combo box shows.
bool addDomain(const StorageSchemaTestDb& db, qint64 id, const QString& host)
{
    return db.insertRow(QStringLiteral("domains"),
                        {{QStringLiteral("id"), id},
                         {QStringLiteral("name"), host},
                         {QStringLiteral("dn"), QStringLiteral("corp.local")},
                         {QStringLiteral("login"), SlapdProcess::adminDn()},
                         {QStringLiteral("password"), SlapdProcess::adminPassword().toUtf8().toBase64()}});
}

// Picks the entry by the id in its data, not by position. findData gives -1 for an unknown id, and
// the combo box is then left with no entry selected.
void selectDomain(QWidget* dialog, qint64 id)
{
    auto* domains = field<QComboBox>(dialog, QStringLiteral("Домен"));
    domains->setCurrentIndex(domains->findData(id));
}

} // namespace

// Most tests go through create(), which opens the dialog, fills it, presses OK and hands back the
// record with the boxes shown on the way. Tests that look at the open form or leave it by its
// cancel button run execCreate themselves. Storage is renewed for each test and data row, while
// one directory server runs for all of them.
class tst_CreateUserDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void checksInOrder_data();
    void checksInOrder();
    void moduleMask_data();
    void moduleMask();
    void recordAsTyped();
    void domainChoice_data();
    void domainChoice();
    void disablingDateIsFilledOnce();
    void findSelectsBases();
    void storageUnreachable();
    void updateFromDirectory_data();
    void updateFromDirectory();
    void focusFollowsTheForm();
    void rendersOffscreen();

private:
    // Runs the dialog; fill sets its fields before OK. The boxes the check
    // opens take answers in order. The record when it was accepted.
    FullUserInfo create(const std::function<void(QWidget*)>& fill, const QStringList& answers = {},
                        QStringList* shownBoxes = nullptr, bool* accepted = nullptr);
    StorageSchemaTestDb& db() { return m_file.db(); }

    StorageDbFile m_file;
    // Started once in initTestCase and only read by the tests, so its entries need no reset
    // between them.
    SlapdProcess m_slapd;
};

void tst_CreateUserDlg::initTestCase()
{
    // Without the server program the whole run fails here with a hint, rather than each directory
    // test failing on its own.
    QVERIFY2(!SlapdProcess::executable().isEmpty(), "slapd is not installed (scripts/bootstrap installs it)");
    const QString enabled = QStringLiteral("512");
    m_slapd.addDomainUser("Sales", "ivanov",
                          {{"name", "Иванов Иван"}, {"title", "Инженер"}, {"mail", "ivanov@corp.local"},
                           {"userAccountControl", enabled}});
    // A login with parentheses must find its own entry, not the other one.
    m_slapd.addDomainUser("Sales", "ivanov(2)", {{"name", "Иванов Второй"}, {"userAccountControl", enabled}});
    // An entry with a name but no e-mail or title.
    m_slapd.addDomainUser("Sales", "petrov", {{"name", "Петров Пётр"}, {"userAccountControl", enabled}});
    QVERIFY(m_slapd.useTls());
    // Set before anything connects, since the OpenLDAP client library takes its options from the
    // environment when it initialises; without it the test server's certificate would not be
    // accepted.
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    QVERIFY(m_file.build());
}

void tst_CreateUserDlg::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(addRolesAndBases(db()));
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db()));
    // A local account: the login that a new local user may not take, in whatever case it is typed.
    QVERIFY(StorageUserRows::addEntry(db(), 10, 2, StorageUserRows::User, QStringLiteral("ivanov")));
    // The same kind of entry but in domain 7, so its login is taken there and still free for a
    // local account.
    QVERIFY(StorageUserRows::addEntry(db(), 11, 2, StorageUserRows::User, QStringLiteral("sidorov"),
                                      {{QStringLiteral("domain_id"), kDomain}}));
    // The host is asked for here, after initTestCase has started the server. Row 7 therefore leads
    // to a live directory and row 8 to a port where none is expected.
    QVERIFY(addDomain(db(), kDomain, m_slapd.host()));
    QVERIFY(addDomain(db(), 8, QStringLiteral("127.0.0.1:1")));
    // Some tests switch domain logins on, so each test starts again from off.
    QVERIFY(ServerSettings::setUseDomainAuth(false));
}

void tst_CreateUserDlg::cleanup()
{
    m_file.remove();
}

FullUserInfo tst_CreateUserDlg::create(const std::function<void(QWidget*)>& fill, const QStringList& answers,
                                       QStringList* shownBoxes, bool* accepted)
{
    CreateUserDlg dialog;
    DialogWatcher watcher;
    // The first answer is for the dialog itself and runs inside execCreate. The references it
    // captures stay valid because execCreate returns before this function does.
    watcher.answerNext([&](QWidget* window) {
        // A local account needs a password; a test that is about it types its own.
        field(window, "Пароль")->setText("p");
        field(window, "Подтвержение пароля")->setText("p");
        // Runs after the default password is typed, so a test can replace it, even with an empty
        // one.
        fill(window);
        save(window);
    });
    // These answer the message boxes that pressing OK opens, one button each, in the order given.
    for (const QString& answer : answers)
        watcher.answerNext(press(answer));
    const int result = dialog.execCreate(QStringLiteral("Team"));
    // Stays as constructed when the dialog was refused, so callers compare its fields only where
    // they expect acceptance.
    FullUserInfo record;
    if (result == QDialog::Accepted)
        dialog.getUserInfo(record);
    // The first entry is the dialog itself, checked below; the caller gets the message boxes only.
    if (shownBoxes)
        *shownBoxes = watcher.shown().mid(1);
    if (accepted)
        *accepted = result == QDialog::Accepted;
    // QCOMPARE leaves a function with a plain return, which does not compile in one that returns a
    // record. Inside the lambda it does, and after a failure create still returns its record.
    [&] {
        QCOMPARE(watcher.shown().value(0), QStringLiteral("CreateUserDlg: Создание пользователя"));
        // An answer left over means a box that never opened; the next line catches the opposite, a
        // window nobody had planned for.
        QCOMPARE(watcher.pendingAnswers(), 0);
        QCOMPARE(watcher.unexpected(), 0);
    }();
    return record;
}

void tst_CreateUserDlg::checksInOrder_data()
{
    const QString box = QStringLiteral("QMessageBox: ");
    const QString differ = box + "Пароли не совпадают";
    const QString noLogin = box + "Введите имя пользователя";
    const QString badChars = box
                             + "Имя пользователя может содержать буквы кириллицы, латиницы, цифры, а также символы "
                               "_-()";
    const QString taken = box + "Пользователь с таким именем уже существует";
    const QString noPassword = box + "Введите пароль пользователя";
    const QString longLogin = box + "Имя пользователя не может быть длиннее 256 символов";
    const QString longPassword = box + "Пароль не может быть длиннее 1024 символов";
    // The two questions differ only in their last sentence, and the form asks them one after the
    // other, this one first.
    const QString save = box
                         + "Для работы пользователя в программе необходимо задать ему хотя бы один модуль. "
                           "Сохранить пользователя?";
    const QString create = box
                           + "Для работы пользователя в программе необходимо задать ему хотя бы один модуль. "
                             "Создать пользователя?";
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("estimates");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("accepted");
    // One press of OK closes the single message of a refused form.
    const QStringList ok{"OK"};
    // The passwords come first, even before an empty login.
    QTest::newRow("passwords differ by one character") << "" << "secret1" << "secret2" << true << ok
                                                        << QStringList{differ} << false;
    // Login and both passwords are empty, yet only the login is reported: its check comes before
    // the one for a missing password.
    QTest::newRow("empty login") << "" << "" << "" << true << ok << QStringList{noLogin} << false;
    QTest::newRow("latin, underscore, dot, digit, parentheses") << "Ivanov_I.(2)" << "p" << "p" << true
                                                                << QStringList() << QStringList() << true;
    QTest::newRow("cyrillic and hyphen") << "Петров-Водкин" << "p" << "p" << true << QStringList()
                                         << QStringList() << true;
    // The passwords are empty in this and the next rows, so they also show that the characters are
    // checked before the missing password.
    QTest::newRow("blank") << "ivan ov" << "" << "" << true << ok << QStringList{badChars} << false;
    QTest::newRow("at sign") << "ivanov@corp" << "" << "" << true << ok << QStringList{badChars} << false;
    // In Unicode both forms of this letter lie outside the unbroken run from А to я, and the form
    // refuses both, unlike the other Cyrillic letters in the accepted row.
    QTest::newRow("capital Yo") << "Ёлкин" << "" << "" << true << ok << QStringList{badChars} << false;
    QTest::newRow("small yo") << "ёлкин" << "" << "" << true << ok << QStringList{badChars} << false;
    // The stored login is ivanov. The password is empty here too, so a taken login is reported
    // before a missing password.
    QTest::newRow("taken ignoring case") << "IVANOV" << "" << "" << true << ok << QStringList{taken} << false;
    // sidorov is a user of domain 7; a local sidorov is another account.
    QTest::newRow("taken in another domain only") << "sidorov" << "p" << "p" << true << QStringList()
                                                  << QStringList() << true;
    // The service would refuse every login of such a local account.
    QTest::newRow("local account without password") << "novikov" << "" << "" << true << ok
                                                    << QStringList{noPassword} << false;
    // With the next row this pins the limit from both sides: 257 characters are refused, 256 are
    // accepted.
    QTest::newRow("login past the service's bound") << QString(257, QLatin1Char('n')) << "p" << "p" << true << ok
                                                    << QStringList{longLogin} << false;
    QTest::newRow("login at the service's bound") << QString(256, QLatin1Char('n')) << "p" << "p" << true
                                                  << QStringList() << QStringList() << true;
    // The same 1025 characters go into both fields, since otherwise the message about differing
    // passwords would come first.
    QTest::newRow("password past the service's bound") << "novikov" << QString(1025, QLatin1Char('p'))
                                                       << QString(1025, QLatin1Char('p')) << true << ok
                                                       << QStringList{longPassword} << false;
    // With no module but the documents ticked, both questions must be answered with Yes for the
    // user to be created.
    QTest::newRow("only documents, yes twice") << "novikov" << "p" << "p" << false << QStringList{"Yes", "Yes"}
                                               << QStringList{save, create} << true;
    // No to the first question ends it: the second is not asked, and an answer queued for it would
    // be left pending.
    QTest::newRow("only documents, no to the first") << "novikov" << "p" << "p" << false << QStringList{"No"}
                                                     << QStringList{save} << false;
    QTest::newRow("only documents, no to the second") << "novikov" << "p" << "p" << false
                                                      << QStringList{"Yes", "No"} << QStringList{save, create}
                                                      << false;
}

void tst_CreateUserDlg::checksInOrder()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(bool, estimates);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(bool, accepted);
    QStringList shown;
    bool wasAccepted = false;
    // The login and both passwords come from the row and replace the defaults that create typed,
    // so a row with empty passwords really tests them.
    const FullUserInfo record = create(
        [&](QWidget* dialog) {
            field(dialog, "Пользователь")->setText(login);
            field(dialog, "Пароль")->setText(password);
            field(dialog, "Подтвержение пароля")->setText(confirm);
            moduleBox(dialog, "Смета")->setChecked(estimates);
        },
        answers, &shown, &wasAccepted);
    // The whole list is compared, so an extra box or a different order fails as well as a wrong
    // text.
    QCOMPARE(shown, boxes);
    QCOMPARE(wasAccepted, accepted);
    if (accepted) {
        QCOMPARE(record.login, login);
        QCOMPARE(record.password, password);
    }
}

void tst_CreateUserDlg::moduleMask_data()
{
    QTest::addColumn<QStringList>("modules"); // "caption" or "caption#index"
    QTest::addColumn<int>("mask");
    // No box is touched, so this is the value of the form as it opens: 1280 = 1024 + 256. The last
    // row, which unticks the documents, shows that 256 is their part.
    QTest::newRow("documents only") << QStringList() << 1280;
    // 1313 = 1280 + 32 + 1: ticking this module adds 33 to the starting value.
    QTest::newRow("documents and estimates") << QStringList{"Смета"} << 1313;
    // 2304 = 256 + 2048. The 1024 found in all the other rows is absent here.
    QTest::newRow("documents and scheduling 2048") << QStringList{"Календарное планирование#1"} << 2304;
    // 1297 = 1280 + 16 + 1, so this box, which has the same caption as the one above, sets two
    // bits.
    QTest::newRow("scheduling 16 sets bit 1") << QStringList{"Календарное планирование#0"} << 1297;
    QTest::newRow("unit rates and BIM") << QStringList{"НЦС-НЦКР", "Модуль BIM"} << (256 + 8 + 1 + 1024 + 131072);
    // The leading hyphen unticks a box, here the documents that are ticked when the form opens.
    // One module is left, so no question is asked.
    QTest::newRow("volumes without documents") << QStringList{"Подсчет объемов", "-СЭД"} << (4 + 1024);
}

void tst_CreateUserDlg::moduleMask()
{
    QFETCH(QStringList, modules);
    QFETCH(int, mask);
    // Only the row without modules leaves the documents alone, so it alone has to answer the two
    // questions with Yes.
    const FullUserInfo record = create(
        [&](QWidget* dialog) {
            field(dialog, "Пользователь")->setText("novikov");
            // Taken by value, because the hyphen is cut off the copy below.
            for (QString module : modules) {
                const bool off = module.startsWith('-');
                module.remove(0, off ? 1 : 0);
                // "Календарное планирование#1" gives the caption and index 1. Without '#' the
                // second part is missing, value(1) is empty and toInt gives 0, the first box with
                // that caption.
                const QStringList parts = module.split('#');
                moduleBox(dialog, parts.at(0), parts.value(1).toInt())->setChecked(!off);
            }
        },
        modules.isEmpty() ? QStringList{"Yes", "Yes"} : QStringList());
    QCOMPARE(record.mask, mask);
}

// Texts as typed, blanks kept; every base checked at the start, in the
// tree's order (by name); the roles ticked; today's creation date.
void tst_CreateUserDlg::recordAsTyped()
{
    const FullUserInfo record = create([&](QWidget* dialog) {
        QCOMPARE(field(dialog, "Подразделение")->text(), QStringLiteral("Team"));
        QCOMPARE(field(dialog, "Дата создания")->text(), today());
        QVERIFY(!field(dialog, "Дата создания")->isEnabled());
        // Domain logins are off after init. isVisibleTo tells whether the field itself is hidden,
        // even if the dialog is not on screen.
        QVERIFY(!field<QComboBox>(dialog, "Домен")->isVisibleTo(dialog));
        field(dialog, "Пользователь")->setText("novikov");
        field(dialog, "ФИО")->setText("  Новиков  Н. ");
        field(dialog, "Должность")->setText(" Инженер");
        field(dialog, "E-mail")->setText("n@corp.local");
        field<QPlainTextEdit>(dialog, "Описание")->setPlainText("строка 1\nстрока 2");
        field(dialog, "Корневая директория")->setText("Проекты/2026");
        moduleBox(dialog, "Смета")->setChecked(true);
        roleItem(dialog, kWriterRole)->setCheckState(Qt::Checked);
        // Unticking base 8 alone leaves 7 and 9 in the record, which shows that all three were
        // ticked at the start.
        baseItem(dialog, 8)->setCheckState(0, Qt::Unchecked);
    });
    QCOMPARE(record.login, QStringLiteral("novikov"));
    QCOMPARE(record.fio, QStringLiteral("  Новиков  Н. "));
    QCOMPARE(record.profession, QStringLiteral(" Инженер"));
    QCOMPARE(record.division, QStringLiteral("Team"));
    QCOMPARE(record.desc, QStringLiteral("строка 1\nстрока 2"));
    QCOMPARE(record.email, QStringLiteral("n@corp.local"));
    QCOMPARE(record.root, QStringLiteral("Проекты/2026"));
    QCOMPARE(record.date_create, today());
    QCOMPARE(int(record.type), int(UserInfo::TypeUser));
    // -1 is the id of no domain, that is, of a local account.
    QCOMPARE(record.domain_id, qint64(-1));
    // Север (7) before Юг (9): the tree sorts by name.
    QCOMPARE(record.bases, (QList<qint64>{7, 9}));
    QCOMPARE(record.roles, QList<int>{kWriterRole});
    QVERIFY(!record.is_disabled);
    QVERIFY(record.date_disabled.isEmpty());
}

void tst_CreateUserDlg::domainChoice_data()
{
    QTest::addColumn<bool>("useDomainAuth");
    QTest::addColumn<qint64>("chosen"); // 0: the list as it opens
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<qint64>("domainId");
    const QStringList none;
    // With domain logins off the combo box is hidden and has no entries at all, not even the empty
    // one.
    QTest::newRow("domain logins off") << false << qint64(0) << none << qint64(-1);
    const QStringList items{"", "127.0.0.1:" + QString::number(0), "127.0.0.1:1"};
    // Leaving the empty first entry gives a local account even when domain logins are on.
    QTest::newRow("first item") << true << qint64(0) << items << qint64(-1);
    QTest::newRow("domain 7") << true << kDomain << items << kDomain;
    QTest::newRow("domain 8") << true << qint64(8) << items << qint64(8);
}

void tst_CreateUserDlg::domainChoice()
{
    QFETCH(bool, useDomainAuth);
    QFETCH(qint64, chosen);
    QFETCH(QStringList, items);
    QFETCH(qint64, domainId);
    // The second entry is the running server's host, the same text init stores as the name of
    // domain 7. The row without entries has none to set.
    if (!items.isEmpty())
        items[1] = m_slapd.host();
    // Must come before create, which constructs the dialog: its list of domains is expected to
    // follow the setting from the start.
    QVERIFY(ServerSettings::setUseDomainAuth(useDomainAuth));
    const FullUserInfo record = create([&](QWidget* dialog) {
        auto* domains = field<QComboBox>(dialog, "Домен");
        QCOMPARE(domains->isVisibleTo(dialog), useDomainAuth);
        QStringList shown;
        for (int i = 0; i < domains->count(); ++i)
            shown << domains->itemText(i);
        QCOMPARE(shown, items);
        field(dialog, "Пользователь")->setText("novikov");
        moduleBox(dialog, "Смета")->setChecked(true);
        // Done after the entries are compared, so the list is seen as it opens; 0 means that
        // nothing is chosen.
        if (chosen)
            selectDomain(dialog, chosen);
    });
    QCOMPARE(record.domain_id, domainId);
}

// Checking fills today's date; unchecking leaves date and reason, and
// checking again keeps the date there.
void tst_CreateUserDlg::disablingDateIsFilledOnce()
{
    const FullUserInfo record = create([&](QWidget* dialog) {
        field(dialog, "Пользователь")->setText("novikov");
        moduleBox(dialog, "Смета")->setChecked(true);
        QLineEdit* date = field(dialog, "Дата блокировки:");
        QLineEdit* reason = field(dialog, "Причина блокировки");
        QVERIFY(date->text().isEmpty());
        QVERIFY(!reason->isEnabled());
        disabledBox(dialog)->setChecked(true);
        QCOMPARE(date->text(), today());
        QVERIFY(reason->isEnabled());
        // As if the dialog had been open since an earlier day.
        date->setText("01.01.2020");
        reason->setText("Уволен");
        disabledBox(dialog)->setChecked(false);
        QVERIFY(!reason->isEnabled());
        // Clearing the box disables the reason but leaves the date, so ticking it again finds a
        // date and does not put today's in its place.
        QCOMPARE(date->text(), QStringLiteral("01.01.2020"));
        disabledBox(dialog)->setChecked(true);
        QCOMPARE(date->text(), QStringLiteral("01.01.2020"));
    });
    QVERIFY(record.is_disabled);
    QCOMPARE(record.date_disabled, QStringLiteral("01.01.2020"));
    QCOMPARE(record.disabled_message, QStringLiteral("Уволен"));
}

// Typing in "Найти" keeps the bases whose names hold every word.
void tst_CreateUserDlg::findSelectsBases()
{
    create(
        [&](QWidget* dialog) {
            // The search field has no caption of its own to look it up by, so the loop picks it by
            // its placeholder text.
            auto* find = dialog->findChild<QLineEdit*>();
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
                if (edit->placeholderText() == QStringLiteral("Найти"))
                    find = edit;
            }
            find->setText(QStringLiteral("юг база"));
            // setText does not emit textEdited, the signal of a user's typing, so it is sent by
            // hand.
            emit find->textEdited(find->text());
            auto* tree = dialog->findChild<QTreeWidget*>();
            // The search does two things: it hides the bases that do not match and makes the
            // matching one, base 9, current.
            QCOMPARE(tree->currentItem(), baseItem(dialog, 9));
            QVERIFY(baseItem(dialog, 7)->isHidden());
            QVERIFY(baseItem(dialog, 8)->isHidden());
            QVERIFY(!baseItem(dialog, 9)->isHidden());
            DialogWatcher::clickButton(dialog, "Отмена");
        });
}

// No roles, only the empty domain item, and every login counts as taken.
void tst_CreateUserDlg::storageUnreachable()
{
    // Switched on so that the domain list is in use and its single empty entry can be checked.
    QVERIFY(ServerSettings::setUseDomainAuth(true));
    QVERIFY(m_file.spoil(StorageDbFile::missingFile()));
    LogCapture log;
    QStringList shown;
    // Starts as true, so the false expected below can only have been set by create.
    bool accepted = true;
    create(
        [&](QWidget* dialog) {
            QCOMPARE(dialog->findChild<QListWidget*>()->count(), 0);
            QCOMPARE(field<QComboBox>(dialog, "Домен")->count(), 1);
            // This login is in no stored row, so the refusal comes from the failed lookup: when
            // the form cannot find out whether a login is free, it treats it as taken and creates
            // nothing.
            field(dialog, "Пользователь")->setText("novikov");
            moduleBox(dialog, "Смета")->setChecked(true);
        },
        {"OK"}, &shown, &accepted);
    QVERIFY(!accepted);
    QCOMPARE(shown, QStringList{"QMessageBox: Пользователь с таким именем уже существует"});
    // At least two, because several reads fail on the way; the exact number is left open.
    QVERIFY(log.errorCount("db is null") >= 2);
}

void tst_CreateUserDlg::updateFromDirectory_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<qint64>("domain");
    QTest::addColumn<QStringList>("fields"); // ФИО, Должность, E-mail; kFailed: the box
    QTest::newRow("found") << "ivanov" << kDomain
                           << QStringList{"Иванов Иван", "Инженер", "ivanov@corp.local"};
    // Empty directory values overwrite what was typed.
    QTest::newRow("no title or mail") << "petrov" << kDomain << QStringList{"Петров Пётр", "", ""};
    QTest::newRow("parentheses find their own account") << "ivanov(2)" << kDomain
                                                        << QStringList{"Иванов Второй", "", ""};
    // Typed parentheses, '=' and '*' belong to the login. Read as part of the filter they would
    // change what is searched; read as text they match no account.
    QTest::newRow("filter syntax is text") << "ivanov)(sAMAccountName=*" << kDomain << QStringList{kFailed};
    // As a pattern this would fit ivanov. As text it fits nobody, so the box is expected.
    QTest::newRow("wildcard is text") << "iv*" << kDomain << QStringList{kFailed};
    QTest::newRow("unknown account") << "nobody" << kDomain << QStringList{kFailed};
    // No domain is chosen, so there is no directory to ask; the user gets the same message as for
    // an unknown account.
    QTest::newRow("empty domain item") << "ivanov" << qint64(-1) << QStringList{kFailed};
    QTest::newRow("unreachable directory") << "ivanov" << qint64(8) << QStringList{kFailed};
}

void tst_CreateUserDlg::updateFromDirectory()
{
    QFETCH(QString, login);
    QFETCH(qint64, domain);
    QFETCH(QStringList, fields);
    QVERIFY(ServerSettings::setUseDomainAuth(true));
    const bool fails = fields == QStringList{kFailed};
    CreateUserDlg dialog;
    DialogWatcher watcher;
    QStringList shown;
    // Everything happens while the form is open: fill it, look the account up, read the fields,
    // then leave with the cancel button so that nothing is created.
    watcher.answerNext([&](QWidget* window) {
        field(window, "Пользователь")->setText(login);
        // Texts that no directory entry holds, so a field that still shows them was not touched by
        // the lookup.
        field(window, "ФИО")->setText("typed fio");
        field(window, "Должность")->setText("typed position");
        field(window, "E-mail")->setText("typed@mail");
        selectDomain(window, domain);
        DialogWatcher::clickButton(window, "Обновить");
        // Read straight after the click, so the lookup and the box it may open must be over by the
        // time the click returns.
        shown << field(window, "ФИО")->text() << field(window, "Должность")->text()
              << field(window, "E-mail")->text();
        // The lookup fills name, position and mail only; the login and the division stay as they
        // were.
        QCOMPARE(field(window, "Пользователь")->text(), login);
        QCOMPARE(field(window, "Подразделение")->text(), QStringLiteral("Team"));
        DialogWatcher::clickButton(window, "Отмена");
    });
    // Queued second, this answers the box that opens while the first answer is still running
    // inside the dialog.
    if (fails)
        watcher.answerNext(press("OK"));
    QCOMPARE(dialog.execCreate("Team"), int(QDialog::Rejected));
    const QStringList typed{"typed fio", "typed position", "typed@mail"};
    // A failed lookup changes nothing, while a successful one replaces all three fields, with
    // empty text where the entry has no value.
    QCOMPARE(shown, fails ? typed : fields);
    QStringList boxes{"CreateUserDlg: Создание пользователя"};
    if (fails)
        boxes << QStringLiteral("QMessageBox: Пользователь %1 не найден").arg(login);
    QCOMPARE(watcher.shown(), boxes);
    QCOMPARE(watcher.unexpected(), 0);
}

// The dialog opens in its first field; Tab goes down the form as it is
// shown (Tab in the description moves on) and reaches the buttons last.
void tst_CreateUserDlg::focusFollowsTheForm()
{
    CreateUserDlg dialog;
    QStringList visited;
    DialogWatcher watcher([&visited](QWidget* window) {
        // Nine steps of Tab give ten stops, counting the field that has the focus at opening.
        visited = FocusWalk::tabWalk(window, 9);
        DialogWatcher::dismiss(window);
    });
    dialog.execCreate(QStringLiteral("Team"));
    // The creation date is disabled and the domain hidden, as domain logins are off, so Tab passes
    // over both. A field added to the form changes this list and the number of steps above.
    QCOMPARE(visited, (QStringList{"Пользователь", "ФИО", "Должность", "Подразделение", "Описание", "Пароль",
                                   "Подтвержение пароля", "E-mail", "OK", "Отмена"}));
}

void tst_CreateUserDlg::rendersOffscreen()
{
    // Switched on so that the pictures show the form with its domain field.
    QVERIFY(ServerSettings::setUseDomainAuth(true));
    CreateUserDlg dialog;
    DialogWatcher watcher;
    watcher.answerNext([&](QWidget* window) {
        QCOMPARE(tabTexts(window), (QStringList{"Общее", "Базы", "Права"}));
        // Ticked without any click, which is why moduleMask expects the documents in a form left
        // as it opens.
        QVERIFY(moduleBox(window, "СЭД")->isChecked());
        grabTabs(window, QStringLiteral("createuserdlg"));
        DialogWatcher::clickButton(window, "Отмена");
    });
    QCOMPARE(dialog.execCreate("Team"), int(QDialog::Rejected));
    QCOMPARE(watcher.unexpected(), 0);
}

QTEST_MAIN(tst_CreateUserDlg)
#include "tst_createuserdlg.moc"
