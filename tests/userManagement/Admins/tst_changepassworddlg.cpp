// The change-password dialog offscreen: the digest stored for a user or an
// administrator, the refusal of a repeat that differs, the request that only
// a user's change sends to the running service (with the digest, never the
// typed text), and an account that is not there.
#include "userManagement/Admins/changepassworddlg.h"

#include "../../service/servicetesthelpers.h"
#include "admindialogdriver.h"
#include "commandportsink.h"
#include "dialogwatcher.h"
#include "logcapture.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QLineEdit>
#include <QtTest>

namespace {

// Ids of the two accounts that init stores, the first in users and the second in admins.
const qint64 kUser = 10;
const qint64 kAdmin = 3;

} // namespace

// Opens ChangePasswordDlg for one user and one administrator and follows a change to the three
// places it can reach: the stored digest, the message boxes and the command port of the service. A
// watcher callback fills in and closes the dialog while exec blocks, and a CommandPortSink
// collects what was sent. Both accounts start with the digest of "old", so that digest afterwards
// means nothing was stored. init makes the service look running and cleanup takes that back.
class tst_ChangePasswordDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void save_data();
    void save();
    void unknownAccount_data();
    void unknownAccount();
    void failedStoreSendsNothing();
    void typingStartsInTheNewPassword();

private:
    // The flag picks table and id together, so storedDigest(!isUser) reads the account that the
    // dialog was not opened for.
    QString storedDigest(bool isUser) const
    {
        return m_file.db()
            .value(QStringLiteral("SELECT password FROM %1 WHERE id = %2")
                       .arg(isUser ? "users" : "admins")
                       .arg(isUser ? kUser : kAdmin))
            .toString();
    }

    StorageDbFile m_file;
};

void tst_ChangePasswordDlg::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_ChangePasswordDlg::init()
{
    QVERIFY(m_file.renew());
    // Replaces the users first; the user under test is added to the new rows afterwards and would
    // not survive the other order.
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(m_file.db()));
    QVERIFY(StorageUserRows::addEntry(m_file.db(), kUser, 2, StorageUserRows::User, "Ivanov",
                                      {{"password", StorageUserRows::md5("old")}}));
    QVERIFY(m_file.db().exec("DELETE FROM admins"));
    QVERIFY(m_file.db().insertRow("admins", {{"id", kAdmin}, {"login", "Главный"},
                                             {"password", StorageUserRows::md5("old")}}));
    // The service looks running, so that a request has somewhere to go.
    ServiceTest::pretendServiceRuns();
}

void tst_ChangePasswordDlg::cleanup()
{
    // Ends the pretence begun in init, so that it does not reach beyond the test.
    ServiceRunFiles(g_serviceName).removeOwnPid();
    m_file.remove();
}

void tst_ChangePasswordDlg::save_data()
{
    QTest::addColumn<bool>("isUser");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("stored");

    // An empty password is allowed when the repeat is empty too; the digest of the empty text is
    // then stored.
    QTest::newRow("user, both empty") << true << "" << "" << true;
    QTest::newRow("user") << true << "Новый-пароль7" << "Новый-пароль7" << true;
    // This row and the next require an exact comparison: neither case nor a trailing blank may be
    // ignored.
    QTest::newRow("user, repeat in other letters") << true << "Secret" << "secret" << false;
    QTest::newRow("user, repeat with a blank") << true << "Secret" << "Secret " << false;
    QTest::newRow("administrator") << false << "Новый-пароль7" << "Новый-пароль7" << true;
    QTest::newRow("administrator, both empty") << false << "" << "" << true;
    QTest::newRow("administrator, repeat differs") << false << "a" << "b" << false;
}

void tst_ChangePasswordDlg::save()
{
    QFETCH(bool, isUser);
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    QFETCH(bool, stored);

    // Listens before the dialog opens, so a request sent by the Ok click has a receiver.
    CommandPortSink port;
    LogCapture log;
    QStringList boxes;
    QString loginShown;
    bool stayed = false;
    DialogWatcher watcher([&](QWidget* window) {
        // The box for differing passwords is not the dialog itself and has none of its fields, so
        // it is answered before the code below looks for them.
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            DialogWatcher::clickButton(box, QStringLiteral("OK"));
            return;
        }
        loginShown = AdminDialogDriver::text(window, QStringLiteral("Пользователь"));
        AdminDialogDriver::type(window, QStringLiteral("Новый пароль"), password);
        AdminDialogDriver::type(window, QStringLiteral("Подтверждение пароля"), repeat);
        AdminDialogDriver::save(window, QStringLiteral("admins_changepassword"));
        DialogWatcher::clickButton(window, QStringLiteral("OK"));
        // A closed dialog means the change was accepted, and its fields are not looked at again.
        // If it is still open, the code below has to cancel it or exec would not return.
        if (!window->isVisible())
            return;
        // Both fields have to keep what was typed, so that the user can correct the repeat without
        // starting over.
        stayed = AdminDialogDriver::text(window, QStringLiteral("Новый пароль")) == password
                 && AdminDialogDriver::text(window, QStringLiteral("Подтверждение пароля")) == repeat;
        DialogWatcher::clickButton(window, QStringLiteral("Cancel"));
    });
    // The first argument is 1 for a user and 0 for an administrator, and decides which table the
    // id belongs to.
    ChangePasswordDlg dialog(isUser ? 1 : 0, isUser ? kUser : kAdmin, nullptr);
    QCOMPARE(dialog.exec(), stored ? int(QDialog::Accepted) : int(QDialog::Rejected));

    QCOMPARE(loginShown, isUser ? QStringLiteral("Ivanov") : QStringLiteral("Главный"));
    // After a refusal the expected digest is still that of "old", so a store made before the
    // comparison of the two fields would be noticed.
    QCOMPARE(storedDigest(isUser), StorageUserRows::md5(stored ? password : QStringLiteral("old")));
    // The change must not touch the account in the other table.
    QCOMPARE(storedDigest(!isUser), StorageUserRows::md5("old"));
    QCOMPARE(boxes, stored ? QStringList() : QStringList{"Ошибка|Пароли не совпадают"});
    QCOMPARE(stayed, !stored);

    // A request that is due gets the client's full waiting time. Where none is expected, 200 ms of
    // silence is taken as proof, which keeps those rows short.
    const QStringList requests = port.takeRequests(isUser && stored ? CommandClient::kWaitMs : 200);
    // An administrator's change is stored but not announced, and a refused change is neither.
    if (!isUser || !stored) {
        QCOMPARE(requests, QStringList());
        return;
    }
    QCOMPARE(requests.size(), 1);
    QDomDocument request;
    QVERIFY(request.setContent(requests.first()));
    const QDomElement root = request.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("command::change_user_password_in_cache"));
    QCOMPARE(root.attribute("user_id"), QString::number(kUser));
    // The service gets the same digest that went into the table.
    QCOMPARE(root.attribute("password"), StorageUserRows::md5(password));
    // The empty row has to be left out: contains with an empty string is always true, so the check
    // would fail there without anything being leaked.
    if (!password.isEmpty()) {
        QVERIFY(!requests.first().contains(password));
        QCOMPARE(log.count(password), 0);
    }
}

void tst_ChangePasswordDlg::unknownAccount_data()
{
    QTest::addColumn<int>("isUser");
    QTest::newRow("user") << 1;
    QTest::newRow("administrator") << 0;
}

// No login to show: the error is logged, Ok does nothing, Cancel closes, and
// nothing is stored or sent.
void tst_ChangePasswordDlg::unknownAccount()
{
    QFETCH(int, isUser);
    CommandPortSink port;
    LogCapture log;
    bool stayedAfterOk = false;
    // A text the dialog does not show. The later comparison with the empty string then proves that
    // the callback ran and read an empty login.
    QString loginShown = QStringLiteral("<not shown>");
    DialogWatcher watcher([&](QWidget* window) {
        loginShown = AdminDialogDriver::text(window, QStringLiteral("Пользователь"));
        AdminDialogDriver::type(window, QStringLiteral("Новый пароль"), "x");
        // The repeat matches, so a mismatch cannot be the reason why Ok does nothing.
        AdminDialogDriver::type(window, QStringLiteral("Подтверждение пароля"), "x");
        DialogWatcher::clickButton(window, QStringLiteral("OK"));
        stayedAfterOk = window->isVisible();
        DialogWatcher::clickButton(window, QStringLiteral("Cancel"));
    });
    ChangePasswordDlg dialog(isUser, 999, nullptr);
    // Checked before exec: the error has to come from building the dialog, and just once.
    QCOMPARE(log.errorCount("login is empty"), 1);
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(loginShown, QString());
    QVERIFY(stayedAfterOk);
    // Only the dialog itself was shown, so Ok on an unknown account opens no message box either.
    QCOMPARE(watcher.shown().size(), 1);
    QCOMPARE(storedDigest(true), StorageUserRows::md5("old"));
    QCOMPARE(storedDigest(false), StorageUserRows::md5("old"));
    QCOMPARE(port.takeRequests(200), QStringList());
}

// The store failed: the dialog says so and stays, and the service hears
// nothing of a password that did not change.
void tst_ChangePasswordDlg::failedStoreSendsNothing()
{
    CommandPortSink port;
    QStringList boxes;
    DialogWatcher watcher([&](QWidget* window) {
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            boxes << box->text();
            DialogWatcher::clickButton(box, QStringLiteral("OK"));
            return;
        }
        // A recorded box means Ok was already tried. Without this check another call would type
        // again and drop a table that no longer exists.
        if (!boxes.isEmpty())
            return;
        AdminDialogDriver::type(window, QStringLiteral("Новый пароль"), "x");
        AdminDialogDriver::type(window, QStringLiteral("Подтверждение пароля"), "x");
        // The row is there when the dialog opens and its table gone when Ok
        // stores.
        QVERIFY(m_file.db().exec("DROP TABLE users"));
        DialogWatcher::clickButton(window, QStringLiteral("OK"));
        QVERIFY(window->isVisible());
        DialogWatcher::clickButton(window, QStringLiteral("Cancel"));
    });
    ChangePasswordDlg dialog(1, kUser, nullptr);
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // Exactly one box: the failure is reported once and Cancel adds nothing.
    QCOMPARE(boxes, QStringList{"Не удалось сохранить пароль"});
    QCOMPARE(port.takeRequests(200), QStringList());
}

// The read-only login never takes the focus, neither at the start nor by Tab.
void tst_ChangePasswordDlg::typingStartsInTheNewPassword()
{
    ChangePasswordDlg dialog(1, kUser, nullptr);
    // Shown without exec, so the test itself can send keys and look at the focus.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* login = nullptr;
    QLineEdit* password = nullptr;
    // The login is told by being read-only. Of the editable fields the first one found is kept,
    // which relies on the new password being created before its repeat.
    for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
        if (field->isReadOnly())
            login = field;
        else if (!password)
            password = field;
    }
    QVERIFY(login && password);
    // The focus can arrive some time after the window is exposed, so the comparison is repeated
    // until it holds or times out.
    QTRY_COMPARE(QApplication::focusWidget(), password);
    for (int press = 0; press < 5; ++press) {
        // The key goes to the widget that has the focus at that moment, so each press moves on
        // from where the last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != login);
    }
}

QTEST_MAIN(tst_ChangePasswordDlg)
#include "tst_changepassworddlg.moc"
