// The letters of conclusions, end to end: the real server mails a local SMTP
// sink. Approvers are asked to reconcile (never the creator), the author
// hears when the answers settle, and a conclusion is sent with its file and
// its approval sheet.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "smtp/smtpsender.h"
#include "smtpsinkprocess.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QDir>
#include <QDomDocument>
#include <QJsonArray>
#include <QtTest>

#include <memory>

namespace {

using SessionUsers::kIvanov;
using SessionUsers::kRooted;

// The ids are fixed so that the fixture rows and the requests can name the same items: kChecked
// lies in the folder kTrust and is the parent of each conclusion made here.
const qint64 kTrust = 1000;
const qint64 kChecked = 1001;
const QString kIvanovMail = QStringLiteral("ivanov@example.org");
const QString kRootedMail = QStringLiteral("rooted@example.org");
// The two contents differ, so the text of an attachment tells whether it came from the stored
// conclusion or from the file uploaded for sending.
const QByteArray kStored("stored conclusion");
const QByteArray kSheet("approval sheet");

using Attributes = QMap<QString, QString>;

QString request(const QString& root, const QString& session, const Attributes& attributes,
                const QString& children = QString())
{
    QDomDocument document;
    QDomElement element = document.createElement(root);
    document.appendChild(element);
    element.setAttribute(QStringLiteral("session_id"), session);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        element.setAttribute(it.key(), it.value());
    QString text = document.toString(-1);
    // An element without children is written with a short closing, which is swapped here for the
    // children and a full closing tag. The replacement touches each such closing in the text, so
    // attribute values must not contain one.
    if (!children.isEmpty())
        text.replace(QStringLiteral("/>"), QStringLiteral(">") + children + QStringLiteral("</") + root + QStringLiteral(">"));
    return text;
}

QString approver(qint64 userId)
{
    return QStringLiteral("<reconc_info user_id=\"%1\" result=\"0\" comment=\"\" date=\"\"/>").arg(userId);
}

// A person who gets two letters is listed twice, so a doubled letter shows up in a comparison.
// Sorting makes the result independent of the order in which the letters came.
QStringList recipients(const QList<QJsonObject>& letters)
{
    QStringList all;
    for (const QJsonObject& letter : letters) {
        for (const QJsonValue& to : letter.value("rcpt_tos").toArray())
            all << to.toString();
    }
    all.sort();
    return all;
}

} // namespace

// One server, sink and database serve the whole run. Each test makes its own conclusion and has to
// collect the letters it causes, or the next test would count them as its own.
class tst_ConclusionMailServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void creatorIsNotAsked();
    void authorHearsWhenSettled();
    void sentWithFiles_data();
    void sentWithFiles();

private:
    // The answer to an upload of data with the request.
    QDomElement upload(const QString& root, const Attributes& attributes, const QString& children,
                       const QByteArray& data);
    qint64 create(const QString& name, const QString& extension, const QList<qint64>& approvers);
    QDomElement command(const QString& session, const QString& root, const Attributes& attributes);
    // The letters that came within a while after the last one, gathered.
    QList<QJsonObject> lettersSettled(int expected);

    StorageDbFile m_file;
    SmtpSinkProcess m_sink;
    // Held by pointer because the server object is made only after the database, the ports and the
    // mail settings are in place.
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_ivanov;
    QString m_rooted;
};

// The order matters: the sink must run before its port can go into the settings, the users must
// exist before their addresses are updated, and logging in needs a started server.
void tst_ConclusionMailServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY2(m_sink.start(), "the SMTP sink did not start (needs python3-aiosmtpd, scripts/bootstrap)");
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(db.exec(QStringLiteral("UPDATE users SET email = '%1' WHERE id = %2").arg(kIvanovMail).arg(kIvanov)));
    QVERIFY(db.exec(QStringLiteral("UPDATE users SET email = '%1' WHERE id = %2").arg(kRootedMail).arg(kRooted)));
    QVERIFY(addDocument(db, kTrust, -1, Folder, "trust"));
    QVERIFY(addDocument(db, kChecked, kTrust, Document, "Проверяемый"));

    m_ports = useFreePorts();
    QVERIFY(ServerSettings::setHost("127.0.0.1"));
    QVERIFY(ServerSettings::setPort(m_sink.port()));
    QVERIFY(ServerSettings::setLogin("edms"));
    QVERIFY(ServerSettings::setPass("secret"));
    QVERIFY(ServerSettings::setSmtpAuthMode(SmtpSender::AuthNone));
    QVERIFY(ServerSettings::setSmtpSecureMode(SmtpSender::SecureNone));
    QVERIFY(ServerSettings::setAddress("edms@example.org"));
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_ivanov = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    m_rooted = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_ivanov.isEmpty() && !m_rooted.isEmpty());
}

void tst_ConclusionMailServer::cleanupTestCase()
{
    // The pointer is still null if initTestCase failed before making the server, as Qt Test runs
    // the cleanup even then.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Works as a dialogue on the data port under Ivanov's session: the frame announces the size and
// carries the request, the bytes follow once the server answers Ready, and the last answer holds
// the XML reply. A failure at any step gives a null element, whose empty tag name fails the
// callers' checks.
QDomElement tst_ConclusionMailServer::upload(const QString& root, const Attributes& attributes,
                                             const QString& children, const QByteArray& data)
{
    FileClient client;
    if (!client.connectTo(m_ports.data)
        || !client.sendRaw(FileClient::uploadFrame(-1, 1, m_ivanov, data.size(),
                                                   request(root, m_ivanov, attributes, children))))
        return QDomElement();
    if (client.nextAnswer().code != FileClient::Ready)
        return QDomElement();
    client.sendChunks(data);
    const FileClient::Answer answer = client.nextAnswer();
    QDomDocument reply;
    if (answer.code != FileClient::Text || !reply.setContent(answer.text()))
        return QDomElement();
    return reply.documentElement();
}

qint64 tst_ConclusionMailServer::create(const QString& name, const QString& extension, const QList<qint64>& approvers)
{
    QString children;
    for (qint64 id : approvers)
        children += approver(id);
    const QDomElement reply = upload(QStringLiteral("command::create_conclusion"),
                                     {{"parent_id", QString::number(kChecked)}, {"name", name},
                                      {"extension", extension}, {"mail_list", ""}},
                                     children, kStored);
    // A refusal comes back under another tag and so gives 0, which is why the callers check for an
    // id above 0.
    return reply.tagName() == QLatin1String("command::create_conclusion") ? reply.attribute("id").toLongLong() : 0;
}

QDomElement tst_ConclusionMailServer::command(const QString& session, const QString& root,
                                              const Attributes& attributes)
{
    CommandClient client;
    if (!client.connectTo(m_ports.cmd))
        return QDomElement();
    QDomDocument reply;
    reply.setContent(client.request(request(root, session, attributes)));
    return reply.documentElement();
}

QList<QJsonObject> tst_ConclusionMailServer::lettersSettled(int expected)
{
    QList<QJsonObject> letters;
    // The result of the wait is not used: after ten seconds the letters gathered so far are
    // returned and the caller's comparison fails. With 0 expected the condition holds at once,
    // leaving just the short wait below to catch an unwanted letter.
    QTest::qWaitFor([&] {
        letters += m_sink.takeLetters();
        return letters.size() >= expected;
    }, 10000);
    // Anything beyond the expected ones would come with them.
    QTest::qWait(300);
    letters += m_sink.takeLetters();
    return letters;
}

void tst_ConclusionMailServer::creatorIsNotAsked()
{
    // Ivanov is both the author and a listed approver, so a single letter, to Rooted, shows that
    // he was left out.
    QVERIFY(create(QStringLiteral("Спросить"), "pdf", {kIvanov, kRooted}) > 0);
    QCOMPARE(recipients(lettersSettled(1)), QStringList{kRootedMail});
}

// The author hears each time the answers move into agreed or refused.
void tst_ConclusionMailServer::authorHearsWhenSettled()
{
    const qint64 id = create(QStringLiteral("Ответы"), "pdf", {kRooted});
    QVERIFY(id > 0);
    // Takes away the letter that asks Rooted to reconcile, which would otherwise be counted in the
    // first step below.
    lettersSettled(1);
    const auto answer = [&](const QString& result) {
        return command(m_rooted, "command::set_reconcilement", {{"id", QString::number(id)}, {"result", result}})
            .tagName();
    };
    // With one approver, his answer alone decides the state. From 0, answer 1 brings a letter; 1
    // again changes nothing; going back to 0 is silent; 2 brings a letter, and so does the direct
    // move from 2 to 1.
    const QList<QPair<QString, QStringList>> steps{
        {"1", {kIvanovMail}}, {"1", {}}, {"0", {}}, {"2", {kIvanovMail}}, {"1", {kIvanovMail}}};
    for (const auto& step : steps) {
        QCOMPARE(answer(step.first), QStringLiteral("command::set_reconcilement"));
        QCOMPARE(recipients(lettersSettled(step.second.size())), step.second);
    }
}

void tst_ConclusionMailServer::sentWithFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("withUpload");
    QTest::addColumn<QStringList>("shown"); // name=content of each attachment
    QTest::newRow("Word in capitals: only the upload, under the conclusion's name")
        << "Акт" << "DOCX" << true << QStringList{"Акт.DOCX=" + kSheet};
    QTest::newRow("Word named with its extension: shown unchanged")
        << "Акт.doc" << "doc" << true << QStringList{"Акт.doc=" + kSheet};
    // The attachments are compared as an ordered list, so the stored file must come before the
    // sheet.
    QTest::newRow("PDF: the stored file and the approval sheet")
        << "Отчёт" << "pdf" << true
        << QStringList{"Отчёт.pdf=" + kStored, QStringLiteral("Лист согласования.doc=") + kSheet};
    QTest::newRow("PDF without upload: the stored file only") << "Без листа" << "pdf" << false
                                                              << QStringList{"Без листа.pdf=" + kStored};
}

// The letter carries the files as the conclusion's kind says; the copies
// made for it are gone once it has been sent.
void tst_ConclusionMailServer::sentWithFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, withUpload);
    QFETCH(QStringList, shown);
    // Without approvers nobody is asked to reconcile, so the one letter expected below can only be
    // the sent conclusion.
    const qint64 id = create(name, extension, {});
    QVERIFY(id > 0);
    const Attributes attributes{{"id", QString::number(id)}, {"addresses", "one@example.org;two@example.org"}};
    // A sheet has to travel with its request over the data port; without one the same request goes
    // over the command port.
    const QDomElement reply = withUpload ? upload(QStringLiteral("command::send_conclusion"), attributes, approver(kRooted), kSheet)
                                         : command(m_ivanov, "command::send_conclusion", attributes);
    QCOMPARE(reply.tagName(), QStringLiteral("command::conclusion_sent"));
    const QList<QJsonObject> letters = lettersSettled(1);
    // Two addresses still make one letter, with both as its recipients.
    QCOMPARE(letters.size(), 1);
    QCOMPARE(recipients(letters), (QStringList{"one@example.org", "two@example.org"}));
    QStringList got;
    for (const QJsonValue& attachment : letters.first().value("attachments").toArray())
        got << attachment["filename"].toString() + "="
                   + QString::fromLatin1(QByteArray::fromBase64(attachment["data"].toString().toLatin1()));
    QCOMPARE(got, shown);
    // The copies may outlive the arrival of the letter for a moment, hence the wait. The folder
    // above is checked after it for files left by the upload; its subfolders are not listed.
    QVERIFY(QTest::qWaitFor([] { return QDir("storage/temp/letters").entryList(QDir::Files).isEmpty(); }, 5000));
    QVERIFY(QDir("storage/temp").entryList(QDir::Files).isEmpty());
}

QTEST_MAIN(tst_ConclusionMailServer)
#include "tst_conclusionmailserver.moc"
