// The directory layer against real OpenLDAP servers: the account check the
// domain login makes over StartTLS, what happens without TLS or with a
// certificate nobody vouches for, and the texts the layer builds for the
// library.
#include "ldap/domaindirectory.h"
#include "ldap/domaininfo.h"
#include "ldap/ldapconnection.h"

#include "logcapture.h"
#include "serverports.h"
#include "serversettings.h"
#include "slapdprocess.h"

#include <QElapsedTimer>
#include <QSqlField>
#include <QSqlRecord>
#include <QTcpServer>
#include <QtTest>

namespace {

// Makes a record with the columns fromSqlRecord reads. The password is a QVariant so that a test
// can pass NULL, and the field takes its type from the value, so a null string stays a typed NULL.
QSqlRecord domainRow(const QVariant& password)
{
    QSqlRecord row;
    const QList<QPair<QString, QVariant>> values{{"id", 3},           {"name", "dc1.corp.local:636"},
                                                 {"dn", "corp.local"}, {"login", "svc"},
                                                 {"password", password}};
    for (const auto& value : values) {
        QSqlField field(value.first, value.second.type());
        field.setValue(value.second);
        row.append(field);
    }
    return row;
}

using PasswordCheck = DomainDirectory::PasswordCheck;

} // namespace

// The type must be known to QVariant before it can be a column of a test table. The macro has to
// stand outside any namespace and ahead of the first addColumn for the type.
Q_DECLARE_METATYPE(DomainDirectory::PasswordCheck)

class tst_LdapConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void texts_data();
    void texts();
    void domainRowPassword_data();
    void domainRowPassword();

    void checkPassword_data();
    void checkPassword();
    void anAnsweredProbeLetsThePasswordGo();
    void bindFailures_data();
    void bindFailures();
    void failedDomainBindIsLogged();
    void unreachableServerIsNotAsked();
    void plainDirectory_data();
    void plainDirectory();
    void untrustedCertificateIsRefused();
    void directoryThatNeverAnswersTimesOut();

private:
    // Describes a running server as a domain. It returns a fresh value, so a test can spoil one
    // field, the password or the host, and leave the rest right.
    DomainInfo domain(const SlapdProcess& slapd) const;
    DomainInfo domain() const { return domain(m_slapd); }

    // The server most tests use: it offers TLS with a certificate from the CA the client is told
    // to trust. The three servers are started once in initTestCase and serve the whole run.
    SlapdProcess m_slapd;
    SlapdProcess m_plain;   // no TLS at all
    SlapdProcess m_foreign; // TLS from a CA the client does not know
};

// If a check fails here, Qt Test skips the tests, since they would have no servers to ask.
// Accounts and TLS are set up before a server is started.
void tst_LdapConnection::initTestCase()
{
    QVERIFY2(!SlapdProcess::executable().isEmpty(), "slapd is not installed (scripts/bootstrap installs it)");
    m_slapd.addAccount("Sales", "Ivanov", "ivanov", "Пароль1");
    m_slapd.addAccount("Sales", "Petrov", "petrov", "petrov-pass");
    // One account name held by two entries.
    m_slapd.addAccount("Sales", "Twin A", "twin", "twin-pass");
    // The same account name and password in another unit, so the password would fit either entry
    // and the refusal in checkPassword can only come from there being two.
    m_slapd.addAccount("Moscow", "Twin B", "twin", "twin-pass");
    QVERIFY(m_slapd.useTls());
    // Read by the library once, before its first connection.
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    // The plain and the foreign server hold the same account and password as the main one. What
    // differs in the answers is thus due to the connection and not to the account.
    m_plain.addAccount("Sales", "Ivanov", "ivanov", "Пароль1");
    QVERIFY(m_plain.start());
    m_foreign.addAccount("Sales", "Ivanov", "ivanov", "Пароль1");
    QVERIFY(m_foreign.useTls());
    QVERIFY(m_foreign.start());
}

// Runs after each test and each data row, so what one of them leaves in this directory does not
// reach the next. The path is relative to the working directory, and a missing directory is not an
// error.
void tst_LdapConnection::cleanup()
{
    QDir(QStringLiteral("registry")).removeRecursively();
}

DomainInfo tst_LdapConnection::domain(const SlapdProcess& slapd) const
{
    DomainInfo domain;
    domain.id = 1;
    domain.name = slapd.host();
    domain.dn = QStringLiteral("corp.local");
    domain.login = SlapdProcess::adminDn();
    // The password is given as plain bytes, while a database row holds it in base64 and
    // fromSqlRecord decodes it.
    domain.password = SlapdProcess::adminPassword().toUtf8();
    return domain;
}

// The functions under test are called while the rows are built, so texts() has nothing left to do
// but compare two strings. No server is involved.
void tst_LdapConnection::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("host without port") << LdapConnection::uri("dc1.corp.local") << "ldap://dc1.corp.local:389";
    QTest::newRow("host with port") << LdapConnection::uri("127.0.0.1:3890") << "ldap://127.0.0.1:3890";
    // Port 636 switches the scheme to ldaps, so TLS starts with the connection instead of being
    // asked for by StartTLS. The port has to match as a whole, as the row with 6360 shows.
    QTest::newRow("port 636 is TLS from the start") << LdapConnection::uri("dc1.corp.local:636")
                                                    << "ldaps://dc1.corp.local:636";
    QTest::newRow("636 inside another port") << LdapConnection::uri("dc1:6360") << "ldap://dc1:6360";
    QTest::newRow("search base") << LdapConnection::searchBase("a.b.c") << "DC=a,DC=b,DC=c";
    // Each part between the dots becomes a DC element, and an empty part is kept as "DC=" instead
    // of being dropped.
    QTest::newRow("search base, empty part") << LdapConnection::searchBase("a..c") << "DC=a,DC=,DC=c";
    QTest::newRow("account at the domain") << LdapConnection::bindName("svc", "corp.local") << "svc@corp.local";
    QTest::newRow("distinguished name as it is")
        << LdapConnection::bindName("cn=admin,dc=corp,dc=local", "corp.local") << "cn=admin,dc=corp,dc=local";
    // The characters with a meaning in a search filter become a backslash and two hex digits: * is
    // \2a, ) is \29, ( is \28, the backslash \5c and the zero character \00. Letters outside ASCII
    // stay as they are. The zero is added as a QChar because a literal would end at it.
    QTest::newRow("filter value") << LdapConnection::escapeFilterValue(QString("a*)(b\\") + QChar(0) + "ж")
                                  << "a\\2a\\29\\28b\\5c\\00ж";
}

void tst_LdapConnection::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void tst_LdapConnection::domainRowPassword_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("UTF-8 bytes") << QVariant(QString("Пароль").toUtf8().toBase64()) << QString("Пароль").toUtf8();
    // The length 7 keeps the zero byte and what follows in the array, so all of it is encoded.
    // After decoding, the password ends before the zero: "abc".
    QTest::newRow("cut at a zero byte") << QVariant(QByteArray("abc\0def", 7).toBase64()) << QByteArray("abc");
    // A null QVariant of type String stands for NULL in the column and must give an empty
    // password.
    QTest::newRow("NULL") << QVariant(QVariant::String) << QByteArray();
}

void tst_LdapConnection::domainRowPassword()
{
    QFETCH(QVariant, stored);
    QFETCH(QByteArray, password);
    DomainInfo domain;
    domain.fromSqlRecord(domainRow(stored));
    QCOMPARE(domain.id, qint64(3));
    QCOMPARE(domain.name, QStringLiteral("dc1.corp.local:636"));
    QCOMPARE(domain.dn, QStringLiteral("corp.local"));
    QCOMPARE(domain.login, QStringLiteral("svc"));
    QCOMPARE(domain.password, password);
}

void tst_LdapConnection::checkPassword_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<PasswordCheck>("said");
    QTest::newRow("right password") << "ivanov" << "Пароль1" << PasswordCheck::Accepted;
    // The account name is matched without regard to case, but the password is not: the next row
    // differs from the right one just in its first letter.
    QTest::newRow("account name in capitals") << "IVANOV" << "Пароль1" << PasswordCheck::Accepted;
    QTest::newRow("wrong password") << "ivanov" << "пароль1" << PasswordCheck::Refused;
    QTest::newRow("another account's password") << "ivanov" << "petrov-pass" << PasswordCheck::Refused;
    // In LDAP a simple bind with a name and an empty password counts as unauthenticated, and a
    // server may answer it with success. An empty password must therefore be refused whatever the
    // directory would say.
    QTest::newRow("empty password") << "ivanov" << "" << PasswordCheck::Refused;
    QTest::newRow("unknown account") << "sidorov" << "Пароль1" << PasswordCheck::Refused;
    QTest::newRow("wildcard account") << "*" << "Пароль1" << PasswordCheck::Refused;
    // Put into the filter unescaped, the parenthesis would close the value and the rest would
    // match ivanov, whose password this is. Escaped, the whole text is one account name that no
    // entry has.
    QTest::newRow("filter injection") << "x)(sAMAccountName=ivanov" << "Пароль1" << PasswordCheck::Refused;
    QTest::newRow("account name of two entries") << "twin" << "twin-pass" << PasswordCheck::Refused;
}

void tst_LdapConnection::checkPassword()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(PasswordCheck, said);
    LogCapture log;
    QCOMPARE(DomainDirectory::checkPassword(domain(), account, password.toUtf8()), said);
    // Refusals of an account are routine: no error lines, and never a password.
    QCOMPARE(log.errors(), QStringList());
    // An empty text cannot be looked for in the log, so the row with the empty password leaves
    // this check out.
    if (!password.isEmpty())
        QCOMPARE(log.count(password), 0);
}

// A directory that answers the anonymous bind asked before a password is
// checked as ever.
void tst_LdapConnection::anAnsweredProbeLetsThePasswordGo()
{
    // The last argument asks for the probe. A right and a wrong password are both tried, so the
    // probe's own success cannot pass for that of the account.
    QCOMPARE(DomainDirectory::checkPassword(domain(), "ivanov", QString("Пароль1").toUtf8(), true),
             PasswordCheck::Accepted);
    QCOMPARE(DomainDirectory::checkPassword(domain(), "ivanov", QString("пароль1").toUtf8(), true),
             PasswordCheck::Refused);
}

void tst_LdapConnection::bindFailures_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("diagnostic");
    QTest::addColumn<PasswordCheck>("said");
    // A domain controller answers 49 for a wrong password and for a locked or disabled account
    // alike. The code after "data" in the diagnostic text is what tells them apart, and the rows
    // fill it in.
    const QString ad = QStringLiteral("80090308: LdapErr: DSID-0C09044E, comment: AcceptSecurityContext error, "
                                      "data %1, v4563");
    // Without a diagnostic text, 49 is taken at its word as a wrong password.
    QTest::newRow("invalid credentials") << 49 << QString() << PasswordCheck::Refused;
    QTest::newRow("a domain controller's wrong password") << 49 << ad.arg("52e") << PasswordCheck::Refused;
    QTest::newRow("its unknown account") << 49 << ad.arg("525") << PasswordCheck::Refused;
    QTest::newRow("its locked account") << 49 << ad.arg("775") << PasswordCheck::Declined;
    QTest::newRow("its disabled account") << 49 << ad.arg("533") << PasswordCheck::Declined;
    QTest::newRow("its password to change") << 49 << ad.arg("773") << PasswordCheck::Declined;
    QTest::newRow("unwilling to perform") << 53 << QString() << PasswordCheck::Declined;
    QTest::newRow("confidentiality required") << 13 << QString() << PasswordCheck::Declined;
    // Busy and unavailable do come from the server, yet they say nothing of the account, so they
    // are grouped with the time-out and the lost connection below.
    QTest::newRow("busy") << 51 << QString() << PasswordCheck::Unanswered;
    QTest::newRow("unavailable") << 52 << QString() << PasswordCheck::Unanswered;
    // Negative codes are set by the client library and not sent by a server.
    QTest::newRow("no answer in time") << -5 << QString() << PasswordCheck::Unanswered;
    QTest::newRow("connection lost") << -1 << QString() << PasswordCheck::Unanswered;
}

// Only invalid credentials are a wrong password; another answer is the
// account's condition, never "try again", and no answer is no answer.
void tst_LdapConnection::bindFailures()
{
    QFETCH(int, result);
    QFETCH(QString, diagnostic);
    QFETCH(PasswordCheck, said);
    // bindFailure works from the code and the text alone, so conditions that are hard to bring
    // about on a real server can be tested without one.
    QCOMPARE(DomainDirectory::bindFailure(result, diagnostic), said);
}

// The domain's own account is refused: the account's password is never
// sent, so nothing is said of it.
void tst_LdapConnection::failedDomainBindIsLogged()
{
    DomainInfo wrong = domain();
    wrong.password = "not-the-password";
    LogCapture log;
    QCOMPARE(DomainDirectory::checkPassword(wrong, "ivanov", QString("Пароль1").toUtf8()), PasswordCheck::NotSent);
    // The two filters follow one another, so a single line must hold both the tag and the result
    // code 49, and there must be exactly one such line.
    QCOMPARE(log.errors().filter(":DC_Err:").filter("ldap_bind_s failed: 49").size(), 1);
    QCOMPARE(log.count("not-the-password"), 0);
}

// A port nobody listens on stands for a directory that cannot be reached:
// the password is not checked, neither taken nor refused.
void tst_LdapConnection::unreachableServerIsNotAsked()
{
    DomainInfo gone = domain();
    // The port was free when asked for, so a connection to it is refused at once and the test does
    // not have to wait for a time-out.
    gone.name = QStringLiteral("127.0.0.1:%1").arg(freePort());
    LogCapture log;
    QCOMPARE(DomainDirectory::checkPassword(gone, "ivanov", QString("Пароль1").toUtf8()), PasswordCheck::NotSent);
    QCOMPARE(log.errors().filter(":DC_Err:").filter("ldap_connect failed:").size(), 1);
}

void tst_LdapConnection::plainDirectory_data()
{
    QTest::addColumn<bool>("allowPlain");
    QTest::newRow("by default") << false;
    QTest::newRow("plain binds allowed") << true;
}

// A directory without StartTLS gets no password unless the site allows clear
// binds; then the log says so once for the domain, not at every check.
void tst_LdapConnection::plainDirectory()
{
    QFETCH(bool, allowPlain);
    QVERIFY(ServerSettings::setLdapAllowPlainBind(allowPlain));
    LogCapture log;
    // Two checks in a row separate what is logged at each check from what is logged once. Without
    // permission both report the failed StartTLS, 2 lines; with it the warning about clear binds
    // comes 1 time and the failure is not logged as an error.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(DomainDirectory::checkPassword(domain(m_plain), "ivanov", QString("Пароль1").toUtf8()),
                 allowPlain ? PasswordCheck::Accepted : PasswordCheck::NotSent);
    QCOMPARE(log.errors().filter("StartTLS failed").size(), allowPlain ? 0 : 2);
    QCOMPARE(log.errors().filter("go in clear").size(), allowPlain ? 1 : 0);
    // The domain's own bind also goes over the plain connection, so its password must stay out of
    // the log as well.
    QCOMPARE(log.count(SlapdProcess::adminPassword()), 0);
}

// The account and the password would be accepted by this server. The certificate alone stops the
// check, before the password is sent, and the log has the same "StartTLS failed" as for a server
// without TLS.
void tst_LdapConnection::untrustedCertificateIsRefused()
{
    LogCapture log;
    QCOMPARE(DomainDirectory::checkPassword(domain(m_foreign), "ivanov", QString("Пароль1").toUtf8()),
             PasswordCheck::NotSent);
    QCOMPARE(log.errors().filter(":DC_Err:").filter("StartTLS failed").size(), 1);
}

// It takes the connection and never answers: the check ends after the
// time-out the settings give, the password not sent.
void tst_LdapConnection::directoryThatNeverAnswersTimesOut()
{
    const int timeoutMs = 1000;
    writeServerSetting(QStringLiteral("ldap_timeout_ms"), timeoutMs);
    QTcpServer silent;
    // The system completes connections to a listening socket even though the program does not
    // accept them. The client thus gets past connecting and waits for a reply that does not come,
    // which is a different case from the closed port in unreachableServerIsNotAsked.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    DomainInfo mute = domain();
    mute.name = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(DomainDirectory::checkPassword(mute, "ivanov", QString("Пароль1").toUtf8()), PasswordCheck::NotSent);
    // The lower bound, 900 ms, shows that the set time-out was waited for, with some slack for
    // timers. The upper one, 4000 ms, leaves room for more than one wait but not for a hang.
    QVERIFY2(elapsed.elapsed() >= timeoutMs - 100 && elapsed.elapsed() < 4 * timeoutMs,
             qPrintable(QString::number(elapsed.elapsed())));
}

QTEST_GUILESS_MAIN(tst_LdapConnection)
#include "tst_ldapconnection.moc"
