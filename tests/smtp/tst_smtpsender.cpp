// The SMTP sender against a real SMTP server on 127.0.0.1: what arrives
// (envelope, UTF-8 subject, HTML body, attachments with their shown names),
// refusals, the authentication modes and TLS.
#include "smtp/smtpsender.h"

#include "smtpsinkprocess.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char* const kSender = "edms@example.com";
const char* const kRefused = "nobody@example.com";

// Returns the full path, or an empty string when the file can't be opened or the write comes up
// short, so callers test the result with isEmpty(). The file is closed when the local QFile goes
// out of scope.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return file.fileName();
}

mail simpleLetter(const QStringList& recipients = {QStringLiteral("user@example.com")})
{
    mail letter;
    letter.recipients = recipients;
    letter.subject = QStringLiteral("Проверка");
    letter.body = QStringLiteral("<html><body><p>Текст</p></body></html>");
    return letter;
}

// The value of one header of a received letter; empty when absent.
QString header(const QJsonObject& letter, const QString& name)
{
    // Names are compared without regard to case and the first match wins, so a repeated header
    // shows its first value.
    for (const QJsonValue& pair : letter.value(QStringLiteral("headers")).toArray()) {
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray().at(1).toString();
    }
    return QString();
}

QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

// m_sink is started once and shared by the tests that need no login or TLS on the server side; the
// others start a sink or server of their own. Letters stay in the sink until takeLetters()
// collects them, so a test that sends through m_sink must collect them, or the next test would
// count them as its own.
class tst_SmtpSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void letterArrivesWhole();
    void subjectCannotAddHeaders();
    void refusedRecipientFails();
    void unusableLetterOrSettings_data();
    void unusableLetterOrSettings();

    void authModes_data();
    void authModes();

    void sslModeSpeaksTls();
    void untrustedCertificateIsRefused();

    void sendsInBackground();
    void cancelEndsTheExchange();

private:
    void pointAt(SmtpSender* sender, quint16 port) const;

    SmtpSinkProcess m_sink;
};

void tst_SmtpSender::initTestCase()
{
    QVERIFY2(!SmtpSinkProcess::python().isEmpty(), "python3 is not installed (scripts/bootstrap installs it)");
    SmtpSinkProcess::Options options;
    // The sink gets its options at start, so the refused address must be listed before that.
    options.rejected << QString::fromLatin1(kRefused);
    QVERIFY2(m_sink.start(options), "the SMTP sink did not start (needs python3-aiosmtpd, scripts/bootstrap)");
}

// Sets the plain baseline: no login, no encryption, the local server. Tests that need another mode
// change the fields after this call, since it overwrites them.
void tst_SmtpSender::pointAt(SmtpSender* sender, quint16 port) const
{
    sender->host = QStringLiteral("127.0.0.1");
    sender->port = port;
    sender->authMode = SmtpSender::AuthNone;
    sender->secureMode = SmtpSender::SecureNone;
    sender->senderAddress = QString::fromLatin1(kSender);
}

void tst_SmtpSender::letterArrivesWhole()
{
    QTemporaryDir files;
    QByteArray binary;
    // 3000 bytes run through all 256 values eleven times and then on to 183, so zero bytes, line
    // ends and bytes above 127 must survive the transfer.
    for (int i = 0; i < 3000; ++i)
        binary += char(i % 256);
    const QString report = writeFile(files, QStringLiteral("report.pdf"), binary);
    const QString notes = writeFile(files, QStringLiteral("notes.txt"), "line 1\nline 2\n");
    const QString plain = writeFile(files, QStringLiteral("plain.bin"), "x");
    QVERIFY(!report.isEmpty() && !notes.isEmpty() && !plain.isEmpty());

    mail letter;
    // The blanks around the second address must be gone in the envelope checked below.
    letter.recipients = QStringList{QStringLiteral("first@example.com"), QStringLiteral(" second@example.com ")};
    // Long enough to need more than one encoded word.
    letter.subject = QStringLiteral("Изменение отслеживаемого документа «Смета №5» — проверка & <теги>");
    letter.body = QStringLiteral("<html><body><p>Папка: Объекты\\Дом&nbsp;1</p>"
                                 "<table border=1><tr><td>Сумма</td><td>1&nbsp;000 ₽</td></tr></table>"
                                 "</body></html>");
    letter.attachments = QStringList{report, notes, plain};
    // A name far longer than a header line; the last file has no shown name
    // of its own.
    const QString longName = QStringLiteral("Заключение о проверке документа «Смета на строительство дома №5».pdf");
    // Names pair with files by position. Two names for three files leave plain.bin without one,
    // and it must arrive under its file name.
    letter.attachmentNames = QStringList{longName, QStringLiteral("notes \"v2\".txt")};

    SmtpSender sender;
    pointAt(&sender, m_sink.port());
    sender.sendMail(letter);
    QCOMPARE(sender.status, int(SmtpSender::StatusSent));
    // The reply kept must be the one that accepted the letter: the 221 that answers QUIT would
    // fail this check.
    QVERIFY2(sender.lastResponse.startsWith(QLatin1String("250")), qPrintable(sender.lastResponse));

    const QList<QJsonObject> received = m_sink.takeLetters();
    QCOMPARE(received.size(), 1);
    const QJsonObject got = received.first();
    QCOMPARE(got.value("mail_from").toString(), QString::fromLatin1(kSender));
    QCOMPARE(strings(got.value("rcpt_tos")), (QStringList{"first@example.com", "second@example.com"}));
    QCOMPARE(got.value("subject").toString(), letter.subject);
    QCOMPARE(header(got, "From"), QString::fromLatin1(kSender));
    QVERIFY(header(got, "To").contains("first@example.com") && header(got, "To").contains("second@example.com"));
    QVERIFY(!header(got, "Date").isEmpty());
    QVERIFY(header(got, "Message-ID").endsWith("@example.com>"));
    QCOMPARE(got.value("html").toString(), letter.body);
    QCOMPARE(got.value("html_charset").toString(), QStringLiteral("utf-8"));

    const QJsonArray attachments = got.value("attachments").toArray();
    QCOMPARE(attachments.size(), 3);
    QCOMPARE(attachments.at(0)["filename"].toString(), longName);
    QCOMPARE(attachments.at(0)["content_type"].toString(), QStringLiteral("application/pdf"));
    // The sink hands over file content as Base64 inside JSON, so it is decoded before the bytes
    // are compared.
    QCOMPARE(QByteArray::fromBase64(attachments.at(0)["data"].toString().toLatin1()), binary);
    QCOMPARE(attachments.at(1)["filename"].toString(), QStringLiteral("notes \"v2\".txt"));
    QCOMPARE(QByteArray::fromBase64(attachments.at(1)["data"].toString().toLatin1()), QByteArray("line 1\nline 2\n"));
    QCOMPARE(attachments.at(2)["filename"].toString(), QStringLiteral("plain.bin"));
}

void tst_SmtpSender::subjectCannotAddHeaders()
{
    mail letter = simpleLetter();
    // CR and LF would end the Subject line and turn the rest into a header of its own. Each must
    // become a space, hence the two spaces in the expected subject, and the Bcc address must get
    // into neither the headers nor the envelope.
    letter.subject = QStringLiteral("Hello\r\nBcc: thief@example.com");
    SmtpSender sender;
    pointAt(&sender, m_sink.port());
    sender.sendMail(letter);
    QCOMPARE(sender.status, int(SmtpSender::StatusSent));

    const QList<QJsonObject> received = m_sink.takeLetters();
    QCOMPARE(received.size(), 1);
    QCOMPARE(strings(received.first().value("rcpt_tos")), QStringList{"user@example.com"});
    QVERIFY(header(received.first(), "Bcc").isEmpty());
    QCOMPARE(received.first().value("subject").toString(), QStringLiteral("Hello  Bcc: thief@example.com"));
}

void tst_SmtpSender::refusedRecipientFails()
{
    // One good and one refused address: a single refusal must fail the whole letter, so the good
    // recipient gets nothing either.
    mail letter = simpleLetter({QStringLiteral("user@example.com"), QString::fromLatin1(kRefused)});
    SmtpSender sender;
    pointAt(&sender, m_sink.port());
    sender.sendMail(letter);
    QCOMPARE(sender.status, int(SmtpSender::StatusError));
    QVERIFY2(sender.lastResponse.startsWith(QLatin1String("550")), qPrintable(sender.lastResponse));
    QVERIFY(sender.lastResponse.contains(QLatin1String(kRefused)));
    QVERIFY(m_sink.takeLetters().isEmpty());
}

// Each row spoils one thing in an otherwise valid setup and names the status expected. Port 0
// means the port of m_sink, put in by the test. Problems with recipients or files give
// StatusBadLetter; those with host, port, security mode or sender address give StatusBadSettings.
void tst_SmtpSender::unusableLetterOrSettings_data()
{
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("attachment");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("authMode");
    QTest::addColumn<int>("secureMode");
    QTest::addColumn<QString>("senderAddress");
    QTest::addColumn<int>("status");

    const QStringList one{QStringLiteral("user@example.com")};
    const QString host = QStringLiteral("127.0.0.1");
    const QString from = QString::fromLatin1(kSender);
    const int none = SmtpSender::AuthNone;
    const int plain = SmtpSender::SecureNone;
    const int letterStatus = SmtpSender::StatusBadLetter;
    const int settingsStatus = SmtpSender::StatusBadSettings;
    QTest::newRow("no recipient") << QStringList() << QString() << host << 0 << none << plain << from << letterStatus;
    // A list holding one empty string isn't an empty list, so counting the recipients isn't
    // enough.
    QTest::newRow("empty recipient") << QStringList{QString()} << QString() << host << 0 << none << plain << from
                                     << letterStatus;
    // The line break would end the RCPT command early and start a second one for another address.
    QTest::newRow("recipient with a command") << QStringList{QStringLiteral("a@example.com>\r\nRCPT TO:<b@example.com")}
                                              << QString() << host << 0 << none << plain << from << letterStatus;
    QTest::newRow("recipient with a blank") << QStringList{QStringLiteral("a b@example.com")} << QString() << host << 0
                                            << none << plain << from << letterStatus;
    QTest::newRow("missing attachment") << one << QStringLiteral("missing.pdf") << host << 0 << none << plain << from
                                        << letterStatus;
    QTest::newRow("no host") << one << QString() << QString() << 0 << none << plain << from << settingsStatus;
    QTest::newRow("host with a path") << one << QString() << QStringLiteral("evil.example/x") << 0 << none << plain
                                      << from << settingsStatus;
    // 70000 is above 65535, the highest TCP port.
    QTest::newRow("port out of range") << one << QString() << host << 70000 << none << plain << from << settingsStatus;
    QTest::newRow("unknown security mode") << one << QString() << host << 0 << none << 3 << from << settingsStatus;
    QTest::newRow("no sender address") << one << QString() << host << 0 << none << plain << QString() << settingsStatus;
    // 0 isn't a mode the sender knows; it must report the same status as for a mode the server
    // doesn't offer, not StatusBadSettings.
    QTest::newRow("unknown authentication mode")
        << one << QString() << host << 0 << 0 << plain << from << int(SmtpSender::StatusAuthModeNotSupported);
}

void tst_SmtpSender::unusableLetterOrSettings()
{
    QFETCH(QStringList, recipients);
    QFETCH(QString, attachment);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, authMode);
    QFETCH(int, secureMode);
    QFETCH(QString, senderAddress);
    QFETCH(int, status);

    QTemporaryDir dir;
    mail letter = simpleLetter(recipients);
    if (!attachment.isEmpty())
        letter.attachments << dir.filePath(attachment);
    SmtpSender sender;
    sender.host = host;
    sender.port = port ? port : m_sink.port();
    sender.login = QStringLiteral("user");
    sender.authMode = authMode;
    sender.secureMode = secureMode;
    sender.senderAddress = senderAddress;
    sender.sendMail(letter);
    QCOMPARE(sender.status, status);
    // Whatever the cause, the caller must get a text explaining it, and nothing may reach the
    // sink.
    QVERIFY(!sender.lastResponse.isEmpty());
    QVERIFY(m_sink.takeLetters().isEmpty());
}

// The offered column lists the mechanisms the server announces, authMode what the sender is told
// to use. The status separates a mode missing from that list (StatusAuthModeNotSupported) from an
// exchange the server turns down (StatusError).
void tst_SmtpSender::authModes_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<int>("authMode");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");

    // Must equal the password the sink is started with in authModes(). Its Cyrillic letters make
    // the encoding matter too.
    const QString right = QStringLiteral("Пароль-1");
    const QStringList plainAndLogin{QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
    // AuthPlain covers two mechanisms: it must work with a server that offers PLAIN alone and with
    // one that offers LOGIN alone.
    QTest::newRow("plain password, PLAIN") << QStringList{"PLAIN"} << int(SmtpSender::AuthPlain) << right
                                           << int(SmtpSender::StatusSent);
    QTest::newRow("plain password, LOGIN") << QStringList{"LOGIN"} << int(SmtpSender::AuthPlain) << right
                                           << int(SmtpSender::StatusSent);
    QTest::newRow("protected password, CRAM-MD5") << QStringList{"CRAM-MD5", "PLAIN"} << int(SmtpSender::AuthProtected)
                                                  << right << int(SmtpSender::StatusSent);
    QTest::newRow("wrong password") << plainAndLogin << int(SmtpSender::AuthPlain) << QStringLiteral("wrong")
                                    << int(SmtpSender::StatusError);
    QTest::newRow("no authentication where it is required")
        << plainAndLogin << int(SmtpSender::AuthNone) << right << int(SmtpSender::StatusError);
    // The server would take PLAIN here, but a sender told to protect the password must not fall
    // back to sending it openly.
    QTest::newRow("protected password not offered")
        << plainAndLogin << int(SmtpSender::AuthProtected) << right << int(SmtpSender::StatusAuthModeNotSupported);
    QTest::newRow("NTLM not offered") << plainAndLogin << int(SmtpSender::AuthNtlm) << right
                                      << int(SmtpSender::StatusAuthModeNotSupported);
    QTest::newRow("plain password not offered") << QStringList{"CRAM-MD5"} << int(SmtpSender::AuthPlain) << right
                                                << int(SmtpSender::StatusAuthModeNotSupported);
}

void tst_SmtpSender::authModes()
{
    QFETCH(QStringList, offered);
    QFETCH(int, authMode);
    QFETCH(QString, password);
    QFETCH(int, status);

    // Login and mechanisms are given at start, so each row runs a sink of its own.
    SmtpSinkProcess sink;
    SmtpSinkProcess::Options options;
    options.login = QStringLiteral("mailer");
    options.password = QStringLiteral("Пароль-1");
    options.mechanisms = offered;
    QVERIFY(sink.start(options));

    SmtpSender sender;
    pointAt(&sender, sink.port());
    sender.authMode = authMode;
    sender.login = options.login;
    sender.password = password;
    mail letter = simpleLetter();
    sender.sendMail(letter);
    QCOMPARE(sender.status, status);
    // Sending must leave the stored password in place and must not let it into the reply text.
    QVERIFY(!sender.password.isEmpty() && !sender.lastResponse.contains(password));

    const QList<QJsonObject> received = sink.takeLetters();
    QCOMPARE(received.size(), status == SmtpSender::StatusSent ? 1 : 0);
    if (!received.isEmpty())
        QCOMPARE(received.first().value("login").toString(), options.login);
    // A refusal by the server is a 5xx reply, here for a wrong password or for a letter sent
    // without logging in.
    if (status == SmtpSender::StatusError)
        QVERIFY2(sender.lastResponse.startsWith(QLatin1Char('5')), qPrintable(sender.lastResponse));
}

void tst_SmtpSender::sslModeSpeaksTls()
{
    // A server speaking plain SMTP does not understand the TLS greeting.
    SmtpSender sender;
    pointAt(&sender, m_sink.port());
    sender.secureMode = SmtpSender::SecureSsl;
    mail letter = simpleLetter();
    sender.sendMail(letter);
    QCOMPARE(sender.status, int(SmtpSender::StatusError));
    QVERIFY(m_sink.takeLetters().isEmpty());
}

void tst_SmtpSender::untrustedCertificateIsRefused()
{
    SmtpSinkProcess sink;
    SmtpSinkProcess::Options options;
    // With this the server speaks TLS, so the handshake can get as far as the certificate, unlike
    // with the plain sink.
    options.tls = true;
    QVERIFY2(sink.start(options), "the TLS sink did not start (needs openssl, scripts/bootstrap)");

    SmtpSender sender;
    pointAt(&sender, sink.port());
    sender.secureMode = SmtpSender::SecureSsl;
    mail letter = simpleLetter();
    sender.sendMail(letter);
    QCOMPARE(sender.status, int(SmtpSender::StatusError));
    // The text must name the certificate, which tells this failure from other TLS or connection
    // errors.
    QVERIFY2(sender.lastResponse.contains(QLatin1String("certificate")), qPrintable(sender.lastResponse));
    QVERIFY(sink.takeLetters().isEmpty());
}

void tst_SmtpSender::sendsInBackground()
{
    SmtpSender sender;
    pointAt(&sender, m_sink.port());
    // Set up before send(), so that a quick finish isn't missed.
    QSignalSpy finished(&sender, &SmtpSender::signalFinished);
    mail letter = simpleLetter();
    sender.send(letter, false);
    // The caller's letter is not needed once send returns.
    letter.clear();
    // wait() runs the event loop and returns false if the signal doesn't come within kWaitMs. The
    // status arrives as the signal's argument and must agree with the field.
    QVERIFY(finished.wait(SmtpSinkProcess::kWaitMs));
    QCOMPARE(finished.first().first().toInt(), int(SmtpSender::StatusSent));
    QCOMPARE(sender.status, int(SmtpSender::StatusSent));
    QCOMPARE(m_sink.takeLetters().size(), 1);
}

void tst_SmtpSender::cancelEndsTheExchange()
{
    // A server that takes the connection and never greets.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    SmtpSender sender;
    pointAt(&sender, silent.serverPort());
    QSignalSpy finished(&sender, &SmtpSender::signalFinished);
    mail letter = simpleLetter();
    sender.send(letter, false);
    // Waiting for the connection makes sure cancel() hits an exchange in progress, stuck waiting
    // for the greeting, and not one that hasn't begun.
    QVERIFY(silent.waitForNewConnection(SmtpSinkProcess::kWaitMs));
    sender.cancel();
    // A cancelled send must still emit signalFinished; status is read after the signal because the
    // exchange ends in the background.
    QVERIFY(finished.wait(SmtpSinkProcess::kWaitMs));
    QCOMPARE(sender.status, int(SmtpSender::StatusCancelled));
}

// No widgets are used, so a QCoreApplication is enough; it still provides the event loop that
// QSignalSpy::wait() needs.
QTEST_GUILESS_MAIN(tst_SmtpSender)
#include "tst_smtpsender.moc"
