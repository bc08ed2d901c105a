// The domain synchronisation against a real slapd over StartTLS (and one
// without TLS): which users a run refreshes, creates and moves, how a failing
// domain is logged without stopping the next, and the single-account lookup.
#include "userManagement/Sync/ldapsync.h"

#include "Cache/userscache.h"
#include "logcapture.h"
#include "serversettings.h"
#include "slapdprocess.h"
#include "sqlqueuegate.h"
#include "storagedbfile.h"
#include "syncfixture.h"

#include <QDate>
#include <QtTest>

using namespace SyncFixture;

// The two directories are started once and shared, while init() gives each test a renewed storage
// file with the same users and no domains row. A test then adds the domains rows it needs, runs
// LDAPSync and compares the users table, the cache or the captured log. Nothing puts the
// directory's accounts back between tests, so a test that changed one would change the
// expectations of those after it.
class tst_LdapSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupOf_data();
    void groupOf();
    void updateOnlyRefreshesDomainUsersOnly();
    void updateOnlyKeepsTheBases_data();
    void updateOnlyKeepsTheBases();
    void createAndUpdate();
    void failingDomainsAreLoggedAndTheNextSyncs();
    void emptyDomainsTableReadsNothing();
    void queuedRunRefillsTheCacheAfterTheQueue();
    void plainDirectory_data();
    void plainDirectory();
    void getDomainUser_data();
    void getDomainUser();

private:
    StorageSchemaTestDb& db() { return m_file.db(); }
    QStringList codeLines(const QStringList& lines) const;

    StorageDbFile m_file;
    SlapdProcess m_slapd;
    // Holds the same accounts as m_slapd but has no TLS set up, so a bind here would send its
    // password unencrypted.
    SlapdProcess m_plain;
};

void tst_LdapSync::initTestCase()
{
    // A missing slapd fails the whole run instead of skipping it, so the suite cannot pass without
    // having asked a directory.
    QVERIFY2(!SlapdProcess::executable().isEmpty(), "slapd is not installed (scripts/bootstrap installs it)");
    addAccounts(m_slapd);
    addAccounts(m_plain);
    QVERIFY(m_slapd.useTls());
    // libldap takes its options from the environment when it initialises, so the CA file has to be
    // named before the first LDAP call of this process.
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    QVERIFY(m_plain.start());
    QVERIFY(m_file.build());
}

void tst_LdapSync::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(addUsers(db()));
    // plainDirectory() switches this on, and the setting is not part of the users that addUsers()
    // writes, so it is put back for each test.
    ServerSettings::setLdapAllowPlainBind(false);
}

void tst_LdapSync::cleanup()
{
    // Its connection would outlive the file that the next test renews.
    SQLCommandThread::stopInstance();
    m_file.remove();
}

// Keeps the lines that hold an outcome and cuts them down to what follows the marker: a line
// ending in "Error code: 4" becomes "4". Text after the number would stay, so the comparisons also
// require the code to end its line. The order of the log is kept, which lets a test match codes to
// domains.
QStringList tst_LdapSync::codeLines(const QStringList& lines) const
{
    return lines.filter(QStringLiteral("Error code:")).replaceInStrings(QRegularExpression(".*Error code: "),
                                                                              QString());
}

void tst_LdapSync::groupOf_data()
{
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("group");
    // A DN starts at the entry itself, so the first OU from the left is the nearest: Sales, which
    // lies inside Moscow. In the next row CN=Users is a container but not an OU, and so gives no
    // group.
    QTest::newRow("nearest unit") << "CN=Ivanov,OU=Sales,OU=Moscow,DC=corp,DC=local" << "Sales";
    QTest::newRow("no unit") << "CN=Ivanov,CN=Users,DC=corp,DC=local" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_LdapSync::groupOf()
{
    QFETCH(QString, dn);
    QFETCH(QString, group);
    QCOMPARE(LDAPSync::groupOf(dn), group);
}

void tst_LdapSync::updateOnlyRefreshesDomainUsersOnly()
{
    QVERIFY(addGoodDomain(db(), m_slapd));
    // The snapshot takes whole rows of everybody but user 10, so an added or removed user shows as
    // well as a changed field.
    const QStringList before = db().rows("SELECT * FROM users WHERE id <> 10 ORDER BY id");
    // The first argument allows creating users, the second writes directly instead of through the
    // SQL queue. That is why the results can be compared right after the call, without waiting.
    LDAPSync::instance()->syncAllDomains(false, true);

    QCOMPARE(userFields(db(), 10), QStringLiteral("Иванов Иван|Инженер|Продажи|ivanov@corp.local"));
    // The local petrov, the case-different caseuser: as they were; nothing
    // created.
    QCOMPARE(db().rows("SELECT * FROM users WHERE id <> 10 ORDER BY id"), before);
    QCOMPARE(UsersCache::instance()->getUser(10).fio, QStringLiteral("Иванов Иван"));
}

void tst_LdapSync::updateOnlyKeepsTheBases_data()
{
    QTest::addColumn<QString>("bases");
    QTest::newRow("none") << "";
    QTest::newRow("two") << "3;5";
    // "0" is a list with one base in it and must not be taken for an empty one.
    QTest::newRow("base 0") << "0";
}

// The refresh writes the bases it read; an empty list stays no bases (the
// store writes it as NULL, which reads back as no bases too).
void tst_LdapSync::updateOnlyKeepsTheBases()
{
    QFETCH(QString, bases);
    QVERIFY(addGoodDomain(db(), m_slapd));
    QVERIFY(db().exec(QStringLiteral("UPDATE users SET base_ids = '%1' WHERE id = 10").arg(bases)));
    LDAPSync::instance()->syncAllDomains(false, true);
    // Shows that the row really was rewritten; without it, bases left alone by a run that did
    // nothing would pass too.
    QCOMPARE(userFields(db(), 10), QStringLiteral("Иванов Иван|Инженер|Продажи|ivanov@corp.local"));
    // COALESCE makes NULL and an empty text equal, so the "none" row passes whichever of the two
    // is stored.
    QCOMPARE(db().rows("SELECT COALESCE(base_ids, '') FROM users WHERE id = 10"), QStringList{bases});
}

void tst_LdapSync::createAndUpdate()
{
    using namespace StorageUserRows;
    // A "Sales" group of another company is never reused.
    QVERIFY(addEntry(db(), 20, -1, Company, "Рога и копыта"));
    QVERIFY(addEntry(db(), 30, -1, Company, "Other"));
    // Has the name of ivanov's unit but the wrong company, so a search for the group by name alone
    // would put him here.
    QVERIFY(addEntry(db(), 31, 30, Group, "Sales"));
    QVERIFY(addGoodDomain(db(), m_slapd));

    LDAPSync::instance()->syncAllDomains(true, true);

    const QString groups = "SELECT c.login || '/' || g.login FROM users g JOIN users c ON c.id = g.parent_id "
                           "WHERE g.type = 1 ORDER BY g.id";
    // A group is matched by company and name together, which gives three different groups called
    // Sales. Ordering by id puts the created groups after the ones that were there.
    QCOMPARE(db().rows(groups), QStringList({"Acme/Team", "Other/Sales", "Рога и копыта/Sales",
                                             "Рога и копыта/Moscow", "Организация/Sales"}));
    // The company inserted as row 20 was found by its name and not made a second time.
    QCOMPARE(db().rows("SELECT login FROM users WHERE type = 2 AND login = 'Рога и копыта'").size(), 1);
    const QString placed = "SELECT u.login || ':' || c.login || '/' || g.login FROM users u "
                           "JOIN users g ON g.id = u.parent_id JOIN users c ON c.id = g.parent_id "
                           "WHERE u.type = 0 ORDER BY u.login";
    // Logins are matched by exact case and within the domain: CaseUser is created beside caseuser,
    // and the domain's petrov beside the local one. Only ivanov was known already, and he changes
    // his group instead of getting a second row.
    QCOMPARE(db().rows(placed), QStringList({"CaseUser:Организация/Sales", "caseuser:Acme/Team",
                                             "ivanov:Рога и копыта/Sales", "petrov:Acme/Team",
                                             "petrov:Организация/Sales", "sidorov:Рога и копыта/Moscow"}));
    // New users: disabled, the documents module, this domain, today.
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    QCOMPARE(db().rows(QString("SELECT is_disabled, mask, domain_id, date_create, fio FROM users "
                               "WHERE login = 'sidorov'")),
             QStringList({QString("1|256|%1|%2|Сидоров").arg(kDomain).arg(today)}));
    // Creating a user writes no role for him.
    QCOMPARE(db().value("SELECT count(*) FROM user_roles WHERE user_id IN "
                        "(SELECT id FROM users WHERE login = 'sidorov')").toInt(), 0);
    // ivanov was moved; his fields wait for the next run.
    QCOMPARE(userFields(db(), 10), QStringLiteral("old|||"));

    // The second run finds each account in its place. No id, parent or login may change, so groups
    // and users are not created twice, and ivanov, who needs no move now, gets his fields.
    const QStringList rows = db().rows("SELECT id, parent_id, login FROM users ORDER BY id");
    LDAPSync::instance()->syncAllDomains(true, true);
    QCOMPARE(db().rows("SELECT id, parent_id, login FROM users ORDER BY id"), rows);
    QCOMPARE(userFields(db(), 10), QStringLiteral("Иванов Иван|Инженер|Продажи|ivanov@corp.local"));
}

// A refused bind and a base the directory refuses ("corp..local" gives
// DC=corp,DC=,DC=local) each end their domain; the last one still syncs.
void tst_LdapSync::failingDomainsAreLoggedAndTheNextSyncs()
{
    QVERIFY(addDomain(db(), 5, m_slapd.host(), "corp.local", SlapdProcess::adminDn(), "wrong"));
    QVERIFY(addDomain(db(), 6, m_slapd.host(), "corp..local", SlapdProcess::adminDn(),
                      SlapdProcess::adminPassword().toUtf8()));
    QVERIFY(addGoodDomain(db(), m_slapd));
    LogCapture log;
    LDAPSync::instance()->syncAllDomains(false, true);
    // One code for each domain, in the order of their ids: 4 for the refused bind of 5, 5 for the
    // refused base of 6, 0 for the good domain 7.
    QCOMPARE(codeLines(log.lines()), QStringList({"4", "5", "0"}));
    QVERIFY(!log.errors().filter("ldap_bind_s failed").isEmpty());
    // Domains 6 and 7 bind with this password, and it may not appear in a log line of any level.
    QVERIFY(log.lines().filter(SlapdProcess::adminPassword()).isEmpty());
    QCOMPARE(userFields(db(), 10), QStringLiteral("Иванов Иван|Инженер|Продажи|ivanov@corp.local"));
}

void tst_LdapSync::emptyDomainsTableReadsNothing()
{
    // The cache is filled while the row still says "old", and the UPDATE then goes past it. If the
    // run read the users again, the last check would see "changed".
    QVERIFY(UsersCache::instance()->init());
    QVERIFY(db().exec("UPDATE users SET fio = 'changed' WHERE id = 10"));
    LogCapture log;
    LDAPSync::instance()->syncAllDomains(true, true);
    QVERIFY(codeLines(log.lines()).isEmpty());
    QCOMPARE(UsersCache::instance()->getUser(10).fio, QStringLiteral("old"));
}

// The service's run: queued writes, and a cache that reads them only once
// the SQL command thread has applied them. Creation is never queued.
void tst_LdapSync::queuedRunRefillsTheCacheAfterTheQueue()
{
    QVERIFY(addGoodDomain(db(), m_slapd));
    QVERIFY(UsersCache::instance()->init());
    const int users = db().value("SELECT count(*) FROM users").toInt();
    {
        SqlQueueGate gate;
        // Creation is asked for here but the writes are queued, so the count of users taken above
        // has to be the same at the end.
        LDAPSync::instance()->syncAllDomains(true, false);
        QCOMPARE(userFields(db(), 10), QStringLiteral("old|||"));
        // Lets a refill that was posted too early run now, while the table still holds the old
        // row, so that the next check would notice it.
        QCoreApplication::processEvents();
        QCOMPARE(UsersCache::instance()->getUser(10).fio, QStringLiteral("old"));
    }
    // Keeps the event loop running until the refill arrives. The cache reads after the writes, so
    // the table can then be compared without waiting.
    QTRY_COMPARE(UsersCache::instance()->getUser(10).fio, QStringLiteral("Иванов Иван"));
    QCOMPARE(userFields(db(), 10), QStringLiteral("Иванов Иван|Инженер|Продажи|ivanov@corp.local"));
    QCOMPARE(db().value("SELECT count(*) FROM users").toInt(), users);
}

// A directory without StartTLS gets the bind's password only where plain
// binds are allowed.
void tst_LdapSync::plainDirectory_data()
{
    QTest::addColumn<bool>("allowPlain");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("fio");
    // Code 3 ends the domain before the bind, and the user's row stays as it was.
    QTest::newRow("plain binds off") << false << "3" << "old";
    QTest::newRow("plain binds on") << true << "0" << "Иванов Иван";
}

void tst_LdapSync::plainDirectory()
{
    QFETCH(bool, allowPlain);
    QFETCH(QString, code);
    QFETCH(QString, fio);
    ServerSettings::setLdapAllowPlainBind(allowPlain);
    QVERIFY(addGoodDomain(db(), m_plain));
    LogCapture log;
    LDAPSync::instance()->syncAllDomains(false, true);
    QCOMPARE(codeLines(log.lines()), QStringList({code}));
    QCOMPARE(db().value("SELECT fio FROM users WHERE id = 10").toString(), fio);
}

void tst_LdapSync::getDomainUser_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<qint64>("domainId");
    QTest::addColumn<QString>("fio");
    QTest::addColumn<qint64>("resultDomain");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("traces");
    const QStringList bound{"ldap_init", "ldap_connect", "ldap_bind_s"};
    QTest::newRow("found") << "ivanov" << kDomain << "Иванов Иван" << kDomain << "0" << bound;
    // Without a domains row there is nothing to connect to: no outcome line, no step, and a result
    // whose domain is 0.
    QTest::newRow("unknown domain") << "ivanov" << qint64(99) << "" << qint64(0) << "" << QStringList();
    // A wildcard is a character of the name, not a pattern.
    QTest::newRow("escaped filter") << "iv*" << kDomain << "" << kDomain << "0" << bound;
    // Domain 5 has the wrong password, so the connection leaves its trace and the bind does not.
    // The result carries the domain id although no user was found, just as in the row above.
    QTest::newRow("bind refused") << "ivanov" << qint64(5) << "" << qint64(5) << "4"
                                  << QStringList{"ldap_init", "ldap_connect"};
}

// The outcome is an error line whatever the code; each step that succeeded
// leaves its trace.
void tst_LdapSync::getDomainUser()
{
    QFETCH(QString, login);
    QFETCH(qint64, domainId);
    QFETCH(QString, fio);
    QFETCH(qint64, resultDomain);
    QFETCH(QString, code);
    QFETCH(QStringList, traces);
    QVERIFY(addGoodDomain(db(), m_slapd));
    QVERIFY(addDomain(db(), 5, m_slapd.host(), "corp.local", SlapdProcess::adminDn(), "wrong"));
    LogCapture log;
    const UserInfo user = LDAPSync::instance()->getDomainUser(login, domainId);
    QCOMPARE(user.fio, fio);
    QCOMPARE(user.domain_id, resultDomain);
    QCOMPARE(codeLines(log.errors()), code.isEmpty() ? QStringList() : QStringList({code}));
    QStringList stepLines;
    for (const LogCapture::Message& message : log.messages()) {
        // The step is the last word of its message. The error "ldap_bind_s failed" is left out
        // both by its type and by ending in another word.
        const QString step = message.text.section(QLatin1Char(' '), -1);
        if (message.type == QtDebugMsg && step.startsWith(QLatin1String("ldap_")))
            stepLines << step;
    }
    QCOMPARE(stepLines, traces);
    if (!fio.isEmpty()) {
        QCOMPARE(user.login, login);
        QCOMPARE(user.profession, QStringLiteral("Инженер"));
        QCOMPARE(user.email, QStringLiteral("ivanov@corp.local"));
        QCOMPARE(int(user.mask), 256);
    }
}

// No window is needed, but the queued refill of the cache depends on an event loop, which the
// QCoreApplication made here provides.
QTEST_GUILESS_MAIN(tst_LdapSync)
#include "tst_ldapsync.moc"
