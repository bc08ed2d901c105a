// The administrator login offscreen on a storage database of our schema: the
// first-start rule, exact logins and passwords, the current administrator,
// the refusal that keeps the dialog open, and no password in the log.
#include "userManagement/Admins/authenticationdlg.h"

#include "admindialogdriver.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "dialogwatcher.h"
#include "logcapture.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "userManagement/usermgr.h"

#include <QtTest>

namespace {

// "login=password" as typed or stored.
QPair<QString, QString> split(const QString& pair)
{
    // The first sign splits the pair, so a password may contain "=" but a login may not.
    // "mirobal=" has it at 7 and gives "mirobal" with an empty password.
    const int at = pair.indexOf(QLatin1Char('='));
    return {pair.left(at), pair.mid(at + 1)};
}

} // namespace

// Drives AuthenticationDlg through lists of login attempts and compares what the user sees with
// what is left in the admins table and in UserMgr::currentAdmin. The data rows of login fill the
// table, runAttempts types the attempts and records outcomes and message boxes, and login checks
// them. init leaves the table empty and the current administrator unset, which is the first-start
// state that part of the rows depend on.
class tst_AuthenticationDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void login_data();
    void login();
    void unreadableDatabaseRefuses();

private:
    // Runs the dialog with the attempts typed in order, each ended by Ok;
    // a dialog still open after the last one is cancelled. Answers the
    // dialog's result; outcomes get "+" for an attempt that closed the
    // dialog, "-" for one that left it open with its fields as typed.
    int runAttempts(const QStringList& attempts, QString* outcomes, QStringList* boxes);

    StorageDbFile m_file;
};

void tst_AuthenticationDlg::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_AuthenticationDlg::init()
{
    QVERIFY(m_file.renew());
    // The rows of login that need administrators insert their own. Those that test the first start
    // rely on finding none.
    QVERIFY(m_file.db().exec("DELETE FROM admins"));
    // This object outlives a single test, so an earlier accepted login would otherwise show up in
    // rows that expect "0:".
    UserMgr::currentAdmin() = AdminInfo();
}

void tst_AuthenticationDlg::cleanup()
{
    m_file.remove();
}

int tst_AuthenticationDlg::runAttempts(const QStringList& attempts, QString* outcomes, QStringList* boxes)
{
    bool loginAnswered = false;
    // The watcher has to exist before exec below, which blocks until the callback has closed the
    // dialog.
    DialogWatcher watcher([&](QWidget* window) {
        // Checked before loginAnswered, which is already true when a refusal box appears; the box
        // would otherwise stay open.
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            *boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            DialogWatcher::clickButton(box, QStringLiteral("OK"));
            return;
        }
        // The whole list of attempts is worked through in one call. A later call for the same
        // dialog must not start it again.
        if (loginAnswered)
            return;
        loginAnswered = true;
        AdminDialogDriver::save(window, QStringLiteral("admins_login"));
        for (const QString& attempt : attempts) {
            const auto typed = split(attempt);
            AdminDialogDriver::type(window, QStringLiteral("Логин"), typed.first);
            AdminDialogDriver::type(window, QStringLiteral("Пароль"), typed.second);
            DialogWatcher::clickButton(window, QStringLiteral("OK"));
            // A hidden dialog means the login was accepted. The return skips the remaining
            // attempts and the Cancel click, which have no open dialog to act on.
            if (!window->isVisible()) {
                *outcomes += QLatin1Char('+');
                return;
            }
            *outcomes += QLatin1Char('-');
            // A refusal must not clear or change the fields, so both are read back before the next
            // attempt overwrites them.
            QCOMPARE(AdminDialogDriver::text(window, QStringLiteral("Логин")), typed.first);
            QCOMPARE(AdminDialogDriver::text(window, QStringLiteral("Пароль")), typed.second);
        }
        // Reached when no attempt got in, and also when the list is empty. That is how the
        // "cancelled" row works: its outcomes stay "".
        DialogWatcher::clickButton(window, QStringLiteral("Cancel"));
    });
    AuthenticationDlg dialog(nullptr);
    return dialog.exec();
}

void tst_AuthenticationDlg::login_data()
{
    // Stored before, as "id:login=password".
    QTest::addColumn<QStringList>("admins");
    // Typed, in order, as "login=password".
    QTest::addColumn<QStringList>("attempts");
    // One character for each attempt typed: "-+" is a refusal followed by a login that closed the
    // dialog.
    QTest::addColumn<QString>("outcomes");
    // The administrators afterwards, as "id:login".
    QTest::addColumn<QStringList>("adminsAfter");
    // As "id:login". An administrator that was never set reads "0:".
    QTest::addColumn<QString>("current");

    const QStringList none;
    const QStringList builtIn{"1:mirobal"};
    QTest::newRow("first start: the built-in login, no password")
        << none << QStringList{"mirobal="} << "+" << builtIn << "1:mirobal";
    // The refused attempt already creates the built-in row, and the second attempt in the same
    // dialog then finds it.
    QTest::newRow("first start: another login creates the built-in one, which then gets in")
        << none << QStringList{"admin=", "mirobal="} << "-+" << builtIn << "1:mirobal";
    // Refused, yet the built-in row is there afterwards: it is created because the table was
    // empty, whether or not the attempt fits.
    QTest::newRow("first start: the built-in login with a password")
        << none << QStringList{"mirobal=x"} << "-" << builtIn << "0:";
    QTest::newRow("first start: the built-in login in other letters")
        << none << QStringList{"Mirobal="} << "-" << builtIn << "0:";

    // The ids are neither 1 nor consecutive, so the current administrator's id has to come from
    // the matching row and not from a position or a default.
    const QStringList two{"4:Ivan=Секрет-1", "7:Petr=p"};
    const QStringList twoAfter{"4:Ivan", "7:Petr"};
    QTest::newRow("stored administrator") << two << QStringList{"Petr=p"} << "+" << twoAfter << "7:Petr";
    QTest::newRow("Cyrillic password") << two << QStringList{"Ivan=Секрет-1"} << "+" << twoAfter << "4:Ivan";
    // This row and the next two change one thing each, the case of the login, the case of the
    // password or a trailing blank, so a failure points at the comparison that became loose.
    QTest::newRow("login in other letters") << two << QStringList{"ivan=Секрет-1"} << "-" << twoAfter << "0:";
    QTest::newRow("password in other letters") << two << QStringList{"Ivan=секрет-1"} << "-" << twoAfter << "0:";
    QTest::newRow("blank after the login") << two << QStringList{"Ivan =Секрет-1"} << "-" << twoAfter << "0:";
    QTest::newRow("built-in login not made while others exist")
        << two << QStringList{"mirobal="} << "-" << twoAfter << "0:";
    QTest::newRow("wrong, then right") << two << QStringList{"Ivan=x", "Ivan=Секрет-1"} << "-+" << twoAfter
                                       << "4:Ivan";
    QTest::newRow("cancelled") << two << QStringList() << "" << twoAfter << "0:";
}

void tst_AuthenticationDlg::login()
{
    QFETCH(QStringList, admins);
    QFETCH(QStringList, attempts);
    QFETCH(QString, outcomes);
    QFETCH(QStringList, adminsAfter);
    QFETCH(QString, current);
    for (const QString& admin : admins) {
        // "4:Ivan=Секрет-1" has its colon at 1: the id is 4, and split makes "Ivan" and "Секрет-1"
        // of the rest. Only the digest of the password goes into the table.
        const int colon = admin.indexOf(QLatin1Char(':'));
        const auto stored = split(admin.mid(colon + 1));
        QVERIFY(m_file.db().insertRow("admins", {{"id", admin.left(colon).toLongLong()},
                                                 {"login", stored.first},
                                                 {"password", StorageUserRows::md5(stored.second)}}));
    }

    // Set up before the dialog runs, so that what the login writes to the log is caught.
    LogCapture log;
    QString seen;
    QStringList boxes;
    const int result = runAttempts(attempts, &seen, &boxes);
    QCOMPARE(seen, outcomes);
    // The last attempt decides: "+" and "-+" mean Accepted, while "-" and the empty string of the
    // cancelled row mean Rejected.
    QCOMPARE(result, outcomes.endsWith(QLatin1Char('+')) ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QStringList refusals;
    // One identical box for each "-". The text is the same for a wrong login and a wrong password,
    // so it does not tell which of the two was wrong.
    for (int i = outcomes.count(QLatin1Char('-')); i > 0; --i)
        refusals << QStringLiteral("Ошибка|Неверный логин или пароль");
    QCOMPARE(boxes, refusals);
    // Compares the whole table, so an administrator added or lost by the login shows up too.
    QCOMPARE(m_file.db().rows("SELECT id || ':' || login FROM admins ORDER BY id"), adminsAfter);
    // The built-in administrator is stored as the digest of the empty text.
    if (adminsAfter == QStringList{"1:mirobal"})
        QCOMPARE(m_file.db().value("SELECT password FROM admins").toString(), StorageUserRows::md5(QString()));
    const AdminInfo& admin = UserMgr::currentAdmin();
    QCOMPARE(QStringLiteral("%1:%2").arg(admin.id).arg(admin.login), current);
    for (const QString& attempt : attempts) {
        const QString password = split(attempt).second;
        // Passwords of a single letter, such as "p", are skipped because that letter can occur in
        // any log line. "Секрет-1" is long enough to be looked for.
        if (password.size() > 1)
            QCOMPARE(log.count(password), 0);
    }
}

// The login cannot be checked: refused like a wrong one, nothing created.
void tst_AuthenticationDlg::unreadableDatabaseRefuses()
{
    // Undoes the renew from init, so the dialog starts without a database file.
    m_file.remove();
    LogCapture log;
    QString seen;
    QStringList boxes;
    QCOMPARE(runAttempts({"mirobal="}, &seen, &boxes), int(QDialog::Rejected));
    QCOMPARE(seen, QStringLiteral("-"));
    QCOMPARE(boxes, QStringList{"Ошибка|Неверный логин или пароль"});
    // The user gets the same box as for a wrong password; only the log tells that the database was
    // the cause.
    QVERIFY(log.errorCount("db is null") > 0);
    QCOMPARE(UserMgr::currentAdmin().id, qint64(0));
    // An attempt to log in must not leave a new database file behind in place of the absent one.
    QVERIFY(!QFile::exists(StorageDbFile::path()));
}

QTEST_MAIN(tst_AuthenticationDlg)
#include "tst_authenticationdlg.moc"
