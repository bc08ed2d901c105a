// The mail scheduler in the running server: news caused over the command
// port reach the other subscribers by mail, in a real SMTP sink, once each.
#include "serversettings.h"

#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "smtpsinkprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

namespace {

// writeData stores the md5 of this value and login() sends the value itself, so both must use the
// same constant.
const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kWriter = 112;  // subscribed to "Work"
const qint64 kWatcher = 114; // subscribed to "Work" and to "Inner" in it

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// Fills the database with the folder Work (1), the folder Inner (2) inside it, and one company
// with the two users. Old users, roles, permissions and subscriptions are deleted first, so nobody
// else can receive a letter. The && chain stops at the first failed step and returns false.
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    const auto user = [](const QString& email) {
        return QVariantMap{{"password", md5(kPassword)}, {"mask", 256}, {"email", email}};
    };
    // Mask 1 subscribes to changes. 32767 is 0x7fff, bits 0 to 14, so no kind of change is
    // filtered out by type.
    const QString subscription = QStringLiteral("INSERT INTO subscribe (id_doc, id_user, mask_subscribe, "
                                                "auto_subscribe, mask_types_changes) VALUES (%1, %2, 1, 0, 32767)");
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "DELETE FROM doc_permissions", "DELETE FROM subscribe",
                       "INSERT INTO documents (id, parent_id, type, name, name_lower, owner, parent_perm, status) "
                       "VALUES (1, -1, 0, 'Work', 'work', 0, 0, 0)",
                       "INSERT INTO documents (id, parent_id, type, name, name_lower, owner, parent_perm, status) "
                       "VALUES (2, 1, 0, 'Inner', 'inner', 0, 1, 0)",
                       "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES (-1, -1, 7), (-1, 0, 7), "
                       "(1, -1, 7), (1, 0, 7)",
                       subscription.arg(1).arg(kWriter), subscription.arg(1).arg(kWatcher),
                       subscription.arg(2).arg(kWatcher)})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kWriter, 100, User, "Writer", user("writer@x.ru"))
           && addEntry(db, kWatcher, 100, User, "Watcher", user("watcher@x.ru"));
}

// Reads the addresses from the SMTP envelope, which decide the delivery, and not from the letter's
// headers.
QString recipientOf(const QJsonObject& letter)
{
    QStringList recipients;
    for (const QJsonValue& value : letter.value("rcpt_tos").toArray())
        recipients << value.toString();
    return recipients.join(',');
}

} // namespace

class tst_MailServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void subscribersHearOfOthersNews();

private:
    // Creates the folder in Inner (id 2), where a subscription to Work and one to Inner both
    // apply. The name goes into the XML attribute as it is, so it must not contain quotes or
    // markup characters. The two-argument arg() fills both places in one pass, so a percent sign
    // in the session id or name is not taken for a placeholder.
    QString createFolder(qint64 user, const QString& name)
    {
        return m_clients[user]->request(QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"2\" "
                                                       "name=\"%2\"/>")
                                            .arg(m_sessions[user], name));
    }
    // Waits for letters until count have come.
    QList<QJsonObject> lettersUntil(int count)
    {
        // The count is a running total over the whole test, since m_letters keeps earlier letters.
        // On a timeout the list comes back short, and a batch can take it past count, so callers
        // must compare the size themselves.
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        while (m_letters.size() < count && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_letters += m_sink.takeLetters();
        }
        return m_letters;
    }

    StorageDbFile m_file;
    SmtpSinkProcess m_sink;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // QMap copies its values, hence shared_ptr here where unique_ptr would not do.
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
    QList<QJsonObject> m_letters;
};

void tst_MailServer::initTestCase()
{
    QVERIFY(m_sink.start());
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    m_ports = useFreePorts();
    // The sink has to be running by now, because its port is written here. These settings must
    // also be complete before the server process starts, so that it begins with them.
    QVERIFY(ServerSettings::setHost(QStringLiteral("127.0.0.1")));
    QVERIFY(ServerSettings::setPort(m_sink.port()));
    QVERIFY(ServerSettings::setLogin(QStringLiteral("robot")));
    QVERIFY(ServerSettings::setPass(QStringLiteral("secret")));
    QVERIFY(ServerSettings::setAddress(QStringLiteral("robot@x.ru")));
    QVERIFY(ServerSettings::setSmtpAuthMode(1));
    QVERIFY(ServerSettings::setSmtpSecureMode(1));
    // With daily letters off, the digest is what reaches the sink, and the exact letter counts in
    // the test hold.
    QVERIFY(ServerSettings::setEnableCheckNotif(false));
    // A digest every fifth of a second in place of minutes.
    writeServerSetting(QStringLiteral("mail_digest_period_ms"), 200);

    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    const QMap<qint64, QString> names{{kWriter, "Writer"}, {kWatcher, "Watcher"}};
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        auto client = std::make_shared<CommandClient>();
        m_clients[it.key()] = client;
        // Logins are refused while the caches load.
        m_sessions[it.key()] =
            SessionUsers::logInOn(*client, m_ports.cmd, login(it.value()), ServerProcess::kWaitMs);
        QVERIFY(!m_sessions[it.key()].isEmpty());
    }
}

void tst_MailServer::cleanupTestCase()
{
    m_clients.clear();
    // m_server is null when initTestCase failed before creating it, and cleanup still runs in that
    // case. The clients are dropped before the server is told to stop, and the database file is
    // removed after the process has ended.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// The watcher, subscribed to both folders above the new one, hears once of
// the writer's folder; the writer does not hear of his own. The watcher's
// folder then reaches the writer, and by then any second letter about the
// first would have come.
void tst_MailServer::subscribersHearOfOthersNews()
{
    QVERIFY(!ReplyShape::of(createFolder(kWriter, "Первая")).isEmpty());
    QList<QJsonObject> letters = lettersUntil(1);
    // The size is checked exactly because a batch may bring more than was asked for: a letter to
    // the writer, or a second one to the watcher for his other subscription, would show here.
    QCOMPARE(letters.size(), 1);
    QCOMPARE(recipientOf(letters.first()), QStringLiteral("watcher@x.ru"));
    const QString first = letters.first().value("html").toString();
    QVERIFY2(first.contains(QStringLiteral("Папка: Work/Inner/Первая")), qPrintable(first));
    QVERIFY(first.contains(QStringLiteral("Добавил папку")));

    QVERIFY(!ReplyShape::of(createFolder(kWatcher, "Вторая")).isEmpty());
    letters = lettersUntil(2);
    // Two is the total since the start, so the new letter is at index 1. A late repeat of the
    // first would raise the count or put the watcher's address in that place.
    QCOMPARE(letters.size(), 2);
    QCOMPARE(recipientOf(letters.at(1)), QStringLiteral("writer@x.ru"));
    QVERIFY(letters.at(1).value("html").toString().contains(QStringLiteral("Work/Inner/Вторая")));
}

QTEST_GUILESS_MAIN(tst_MailServer)
#include "tst_mailserver.moc"
