// The mail page against the running service: after a save the service's
// mail scheduler starts again with the stored values (control code 7), and
// its next letter goes to the mail server the page named.
#include "Settings/smtpsettingswidget.h"
#include "dialogwatcher.h"
#include "replyshape.h"
#include "serverports.h"
#include "serversettings.h"
#include "serviceprocess.h"
#include "sessionlogin.h"
#include "smtpsinkprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace {

// The user rows store the md5 of this value and the login request sends the value itself, so both
// must come from the same constant or the login fails.
const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kWriter = 112;
const qint64 kWatcher = 114; // subscribed to the folder the writer adds to

QString loginRequest(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// Replaces users, roles, permissions and subscriptions, then adds folder 1 and a company holding
// two users. The && chain stops at the first step that fails and hands false to the caller. The
// documents table is not emptied here, so the test renews the database file before calling this.
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // Both users get the same password and mask and differ by address alone, which is how a
    // letter's recipient is told apart.
    const auto user = [](const QString& email) {
        return QVariantMap{{"password", md5(kPassword)}, {"mask", 256}, {"email", email}};
    };
    // The one subscription row ties the watcher to folder 1. The writer has none, so a folder
    // added there should bring a letter with a single recipient.
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "DELETE FROM doc_permissions", "DELETE FROM subscribe",
                       "INSERT INTO documents (id, parent_id, type, name, name_lower, owner, parent_perm, status) "
                       "VALUES (1, -1, 0, 'Work', 'work', 0, 0, 0)",
                       "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES (-1, -1, 7), (-1, 0, 7), "
                       "(1, -1, 7), (1, 0, 7)",
                       QStringLiteral("INSERT INTO subscribe (id_doc, id_user, mask_subscribe, auto_subscribe, "
                                      "mask_types_changes) VALUES (1, %1, 1, 0, 32767)")
                           .arg(kWatcher)})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kWriter, 100, User, "Writer", user("writer@x.ru"))
           && addEntry(db, kWatcher, 100, User, "Watcher", user("watcher@x.ru"));
}

// The first letter that comes within the server's wait; empty when none.
QJsonObject nextLetter(SmtpSinkProcess& sink)
{
    // Each poll overwrites the list with what the sink hands over, so the poll that ends the wait
    // is the one whose letters are kept. Further letters of that same poll are dropped.
    QList<QJsonObject> letters;
    if (!QTest::qWaitFor([&] { return !(letters = sink.takeLetters()).isEmpty(); }, ServerProcess::kWaitMs))
        qWarning().noquote() << "no letter; the service logged:\n" << ServiceProcess::log().right(6000);
    // After a timeout the list is empty and value(0) gives an empty object, so the caller's
    // comparison fails with an empty recipient instead of reading past the end.
    return letters.value(0);
}

// Joins the whole recipient list, so one address too many breaks the comparison just as a wrong
// one does.
QString recipients(const QJsonObject& letter)
{
    QStringList addresses;
    for (const QJsonValue& value : letter.value("rcpt_tos").toArray())
        addresses << value.toString();
    return addresses.join(',');
}

// Goes from the group title to the label to its buddy, as the spin box has no text of its own to
// search by. Gives nullptr when a caption is gone or the buddy is no spin box.
QSpinBox* portField(QWidget& page)
{
    for (QGroupBox* box : page.findChildren<QGroupBox*>()) {
        if (box->title() != QStringLiteral("Параметры отправки"))
            continue;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Порт:"))
                return qobject_cast<QSpinBox*>(label->buddy());
        }
    }
    return nullptr;
}

} // namespace

class tst_MailPageServer : public QObject
{
    Q_OBJECT

private slots:
    void savedMailServerTakesTheNextLetter();
};

void tst_MailPageServer::savedMailServerTakesTheNextLetter()
{
    SmtpSinkProcess first;
    SmtpSinkProcess second;
    QVERIFY(first.start());
    QVERIFY(second.start());
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    QVERIFY(writeData(file.db()));
    // The ports are chosen before the service starts, since it is started and logged in to on
    // ports.cmd.
    const ServerPorts ports = useFreePorts();
    QVERIFY(ServerSettings::setHost(QStringLiteral("127.0.0.1")));
    QVERIFY(ServerSettings::setPort(first.port()));
    QVERIFY(ServerSettings::setLogin(QStringLiteral("robot")));
    QVERIFY(ServerSettings::setPass(QStringLiteral("secret")));
    QVERIFY(ServerSettings::setAddress(QStringLiteral("robot@x.ru")));
    QVERIFY(ServerSettings::setSmtpAuthMode(1));
    QVERIFY(ServerSettings::setSmtpSecureMode(1));
    QVERIFY(ServerSettings::setEnableCheckNotif(false));
    // A digest every fifth of a second in place of minutes.
    writeServerSetting(QStringLiteral("mail_digest_period_ms"), 200);

    // Started after the settings are stored, so its first scheduler run sends to the first sink.
    ServiceProcess service;
    QVERIFY(service.start(ports.cmd));
    CommandClient writer;
    const QString session = SessionUsers::logInOn(writer, ports.cmd, loginRequest("Writer"), ServerProcess::kWaitMs);
    QVERIFY(!session.isEmpty());
    // Folders go under folder 1, the one the watcher is subscribed to.
    const auto addFolder = [&](const QString& name) {
        return ReplyShape::of(writer.request(
            QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"1\" name=\"%2\"/>").arg(session, name)));
    };

    QVERIFY(!addFolder("Первая").isEmpty());
    // Shows that letters flow before the change, and takes this letter out of the first sink so
    // that the count at the end starts from zero.
    QJsonObject letter = nextLetter(first);
    QCOMPARE(recipients(letter), QStringLiteral("watcher@x.ru"));
    QVERIFY(letter.value("html").toString().contains(QStringLiteral("Work/Первая")));

    // The page shows the stored values; only the port changes.
    SMTPSettingsWidget page;
    page.show();
    QSpinBox* port = portField(page);
    QVERIFY(port);
    QCOMPARE(port->value(), int(first.port()));
    port->setValue(second.port());
    DialogWatcher watcher;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Применить"))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(watcher.shown(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(ServiceProcess::log().contains("service control code 7"), ServerProcess::kWaitMs);
    // One init comes from the service start and the second from the control code. The next folder
    // waits for both, or its letter could still leave through the old settings.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceProcess::log().count("mail scheduler init finished"), 2, ServerProcess::kWaitMs);

    QVERIFY(!addFolder("Вторая").isEmpty());
    letter = nextLetter(second);
    QCOMPARE(recipients(letter), QStringLiteral("watcher@x.ru"));
    QVERIFY(letter.value("html").toString().contains(QStringLiteral("Work/Вторая")));
    // Nothing has reached the old server since its letter was taken above.
    QCOMPARE(first.takeLetters().size(), 0);
    QVERIFY(service.stop());
}

QTEST_MAIN(tst_MailPageServer)
#include "tst_mailpageserver.moc"
