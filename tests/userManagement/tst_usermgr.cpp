// The user manager's client checks on a storage database made by our
// schema: the login check, and the domain password check against a real
// slapd named by the domains table, over StartTLS.
#include "userManagement/usermgr.h"

#include "logcapture.h"
#include "records/logindata.h"
#include "sessionusers.h"
#include "slapdprocess.h"
#include "storagedbfile.h"

#include <QtTest>

class tst_UserMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void authenticateUser_data();
    void authenticateUser();
    void withoutDatabase();
    void checkDomainPassword_data();
    void checkDomainPassword();

private:
    SlapdProcess m_slapd;
    StorageDbFile m_file;
};

void tst_UserMgr::initTestCase()
{
    m_slapd.addAccount("Sales", "Ivanov", "ivanov", "Доменный-1");
    QVERIFY(m_slapd.useTls());
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    QVERIFY(m_file.build());
}

void tst_UserMgr::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db(), m_slapd.host(), SlapdProcess::adminDn(), SlapdProcess::adminPassword()));
    QVERIFY(m_file.db().exec("UPDATE users SET root = '/own', base_ids = '3;5' WHERE id = 104"));
}

void tst_UserMgr::cleanup()
{
    m_file.remove();
}

void tst_UserMgr::authenticateUser_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("domainId");
    QTest::addColumn<qint64>("userId");
    const QString right = SessionUsers::password();
    QTest::newRow("local account") << "Rooted" << right << -1 << SessionUsers::kRooted;
    QTest::newRow("login in other letter case") << "ROOTED" << right << -1 << SessionUsers::kRooted;
    QTest::newRow("wrong password") << "Rooted" << "секрет-1" << -1 << qint64(0);
    QTest::newRow("a group's name") << "Сметный отдел" << "" << -1 << qint64(0);
    QTest::newRow("domain user, any password") << "IVANOV" << "anything" << 1 << SessionUsers::kDomainUser;
    QTest::newRow("domain user of another domain") << "ivanov" << "" << 2 << qint64(0);
    QTest::newRow("local account asked for a domain") << "Rooted" << right << 1 << qint64(0);
}

void tst_UserMgr::authenticateUser()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(int, domainId);
    QFETCH(qint64, userId);
    LoginData data;
    QCOMPARE(UserMgr::authenticateUser(login, password, domainId, &data), userId != 0);
    QCOMPARE(data.id, userId);
    if (userId == SessionUsers::kRooted) {
        QCOMPARE(data.modules, SessionUsers::kModules);
        QCOMPARE(data.root, QStringLiteral("/own"));
        QCOMPARE(data.bases, (QList<qint64>{3, 5}));
    }
}

void tst_UserMgr::withoutDatabase()
{
    m_file.remove();
    LoginData data;
    QVERIFY(!UserMgr::authenticateUser("Rooted", SessionUsers::password(), -1, &data));
    LogCapture log;
    QVERIFY(!UserMgr::checkDomainPassword(SessionUsers::kDomain, "ivanov", "Доменный-1"));
    QCOMPARE(log.errorCount("db is null"), 1);
    QVERIFY(!QFile::exists(StorageDbFile::path()));
}

void tst_UserMgr::checkDomainPassword_data()
{
    QTest::addColumn<qint64>("domainId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("directory password") << SessionUsers::kDomain << "Доменный-1" << true;
    QTest::newRow("wrong password") << SessionUsers::kDomain << "Доменный-2" << false;
    QTest::newRow("no password") << SessionUsers::kDomain << "" << false;
    QTest::newRow("unknown domain") << qint64(7) << "Доменный-1" << false;
}

void tst_UserMgr::checkDomainPassword()
{
    QFETCH(qint64, domainId);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QCOMPARE(UserMgr::checkDomainPassword(domainId, "ivanov", password), accepted);
}

QTEST_GUILESS_MAIN(tst_UserMgr)
#include "tst_usermgr.moc"
