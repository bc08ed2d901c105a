// The login answer: every element and attribute from the values the login
// passes, the session record, the users and schemas caches and the settings.
#include "CmdCreator/cmdcreator.h"

#include "Cache/schemascache.h"
#include "Cache/userscache.h"
#include "DocAttributeMgr/docattributeinfo.h"
#include "documentStatus/statusinfo.h"
#include "estimates/vidsmetinfo.h"
#include "logcapture.h"
#include "replyshape.h"
#include "serverports.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "sessionusers.h"
#include "storagedbfile.h"

#include <QtTest>

namespace {

// The number after the underscore is also the user_id expected in fullAnswer, where the session
// belongs to user 102.
const QString kSession = QStringLiteral("987654_102");

// Fixes the arguments that do not vary between tests: the code mask, one extra working day, one
// holiday and the modules mask 288. The lists default to empty, so a test that looks at one
// element need not supply them.
QString answer(const QList<StatusInfo>& statuses = {}, const QList<DocAttributeInfo>& attributes = {},
               const QList<VidSmetInfo>& kinds = {})
{
    return CmdCreator::loginSuccessfull(kSession, "3;;;12", statuses, "20240101", "20240308", attributes, 288,
                                        kinds);
}

// The attributes of the first element with that tag, as "a=1 b=2"; null
// when there is none.
QString element(const QString& text, const QString& tag)
{
    // The space after the tag keeps a longer tag with the same beginning from matching. For an
    // element without attributes mid() starts past the end, so the result is empty there as well.
    for (const QString& line : ReplyShape::lines(text)) {
        const QString trimmed = line.trimmed();
        if (trimmed == tag || trimmed.startsWith(tag + ' '))
            return trimmed.mid(tag.size() + 1);
    }
    return QString();
}

// Derives some fields from the id: ord is ten times the id, so status 10 is expected with ord=100,
// and id 12 alone is inactive.
StatusInfo status(qint64 id, const QString& name, qint64 schema, quint8 abilities = 0)
{
    StatusInfo status;
    status.id = id;
    status.name = name;
    status.id_schema = schema;
    status.period = 5;
    status.receiver = 2;
    status.remind_day_count = 3;
    status.is_active = id != 12;
    status.abilities = abilities;
    status.changer = 1;
    status.ord = int(id) * 10;
    return status;
}

// The empty middle param must survive as "a;;b", whereas doc_types is expected with a separator
// after the last number too, "1;2;".
DocAttributeInfo attribute(qint64 id, bool active)
{
    DocAttributeInfo attribute;
    attribute.id = id;
    attribute.is_active = active;
    attribute.name = QStringLiteral("Атрибут %1").arg(id);
    attribute.desc = QStringLiteral("описание");
    attribute.type = 1;
    attribute.params = QStringList{"a", "", "b"};
    attribute.use_in_search = true;
    attribute.def_val = QStringLiteral("по умолчанию");
    attribute.doc_types = {1, 2};
    return attribute;
}

} // namespace

// init and cleanup run around every test function, and for the data-driven ones around every row,
// so each row starts with a renewed database, reloaded caches and no session.
class tst_LoginSuccessfull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullAnswer();
    void companyChecking_data();
    void companyChecking();
    void exportPath_data();
    void exportPath();
    void unwritableExportFolderNamedOnce();
    void notifyContactWithoutFile();
    void commonBaseAccountForEveryClientType_data();
    void commonBaseAccountForEveryClientType();
    void unknownSessionGivesDefaults();

private:
    // Kept out of the private slots, since Qt Test would otherwise run it as a test of its own.
    void registerSession(int clientType);

    StorageDbFile m_file;
};

void tst_LoginSuccessfull::initTestCase()
{
    QVERIFY(m_file.build());
}

// Users and schemas are written before the caches are initialised from the database. The settings
// are loaded anew because several tests expect defaults, for instance an empty address and port
// 3306, which fullAnswer changes.
void tst_LoginSuccessfull::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    // Schema 5 has use_general 1 and schema 6 has 0; fullAnswer relies on the difference for the
    // id_schema of its statuses.
    QVERIFY(m_file.db().execAll({"INSERT INTO schema (id, id_company, name, use_general) VALUES (5, 100, 'g', 1)",
                                 "INSERT INTO schema (id, id_company, name, use_general) VALUES (6, 100, 'o', 0)"}));
    QVERIFY(UsersCache::instance()->init(m_file.db().db()));
    QVERIFY(SchemasCache::instance()->init(m_file.db().db()));
    ServerSettings::loadCachedSettings();
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
}

// unknownSessionGivesDefaults needs the session gone, and notifyContactWithoutFile needs the
// contact file gone. Qt Test calls this after a failed test too, so leftovers do not reach the
// next one.
void tst_LoginSuccessfull::cleanup()
{
    SessionRegistry::instance()->removeUser(kSession);
    QFile::remove("notify_settings.ini");
    QDir("registry").removeRecursively();
    m_file.remove();
}

// Sets only what the session itself contributes; name, department and company in the expected
// user_info come from the users cache by the id given here.
void tst_LoginSuccessfull::registerSession(int clientType)
{
    SessionUserInfo session;
    session.id = SessionUsers::kIvanov;
    session.clientType = clientType;
    session.root = QStringLiteral("/trust");
    session.rightsMask = SessionUsers::rightsMask();
    QCOMPARE(SessionRegistry::instance()->addUser(kSession, session), 0);
}

void tst_LoginSuccessfull::fullAnswer()
{
    registerSession(2);
    ServerSettings::setClientId(7);
    ServerSettings::setSmetSumWithoutNds(false);
    ServerSettings::setEnabledFiletypesMode(2);
    ServerSettings::setEnabledFiletypes({"doc", "pdf"});
    ServerSettings::setCheckSettings(5);
    ServerSettings::setMySqlIp("10.1.1.1");
    ServerSettings::setMySqlPort(3307);
    ServerSettings::setCommonBasePassword("from-settings");
    // The status comes first and the receiver second, so this is expected as id_status=12 and
    // id_reciever=34.
    writeServerSetting("spec_checking_str", "12;34");
    QFile notify("notify_settings.ini");
    QVERIFY(notify.open(QIODevice::WriteOnly));
    notify.write("[notify]\nemail=help@trust.ru\nphone=Телефон 123\n");
    // Closing writes the buffered text to disk, which has to happen before the answer reads the
    // file.
    notify.close();

    // Of the three attributes passed below, only 3 and 12 are active; number 5 is expected to be
    // left out of the answer.
    DocAttributeInfo listed = attribute(3, true);
    listed.values = {{30, 3, "первое", "d1"}, {31, 3, "второе", ""}};
    // Given with ord 2 before the one with ord 1: the answer keeps the order of the list and
    // leaves sorting by ord aside.
    VidSmetInfo local;
    local.id = 4;
    local.name = QStringLiteral("Локальная");
    local.ord = 2;
    VidSmetInfo summary;
    summary.id = 9;
    summary.name = QStringLiteral("Сводная");
    summary.ord = 1;

    // The ability 0x88 is 136 and is expected as a signed byte, 136 - 256 = -120. The statuses
    // also cover three schemas: 5 is written as it is, 6 with use_general 0 becomes 0, and so does
    // the unknown 99.
    const QString text = answer({status(10, "Общий", 5, 0x88), status(11, "Свой", 6), status(12, "Ничей", 99)},
                                {listed, attribute(5, false), attribute(12, true)}, {local, summary});
    // This answer has no XML declaration and ends with a line break, unlike a complete XML
    // document.
    QVERIFY2(!text.startsWith("<?xml") && text.endsWith(">\n"), qPrintable(text));
    const QString mask = SessionUsers::rightsMask();
    // The expected lines name the attributes alphabetically and indent each level by two spaces,
    // so a new attribute has to be put at its alphabetical place here.
    QCOMPARE(ReplyShape::lines(text), (QStringList{
        "command::login_successfull check_params=5 client_id=7 document_code_mask=3;;;12 enabled_filetypes=doc pdf "
        "enabled_filetypes_mode=2 notify_email=help@trust.ru notify_phone=Телефон 123 path_export_data_cp=0 "
        "session_id=987654_102 smets_without_acts=1 smets_without_nds=0 smets_without_rz=1",
        "  modules mask=288",
        "  user_info company_id=100 fio=Иванов Иван group=Сметный отдел parent_id=101 permissions_mask=" + mask
            + " profession=Сметчик root=/trust save_with_exit=1 user_id=102 user_name=Ivanov",
        "  company_checking_info id_reciever=34 id_status=12",
        "  status_info ability=-120 changer=1 id=10 id_schema=5 is_active=1 name=Общий ord=100 period=5 receiver=2 "
        "remind_day_count=3",
        "  status_info ability=0 changer=1 id=11 id_schema=0 is_active=1 name=Свой ord=110 period=5 receiver=2 "
        "remind_day_count=3",
        "  status_info ability=0 changer=1 id=12 id_schema=0 is_active=0 name=Ничей ord=120 period=5 receiver=2 "
        "remind_day_count=3",
        "  excl_days excl_holidays=20240308 excl_workdays=20240101",
        "  vid_smet_info id=4 name=Локальная ord=2",
        "  vid_smet_info id=9 name=Сводная ord=1",
        "  attr_info def_val=по умолчанию desc=описание doc_types=1;2; id=3 name=Атрибут 3 params=a;;b "
        "show_in_columns=0 type=1 use_in_search=1",
        "    value_info desc=d1 id=30 value=первое",
        "    value_info desc= id=31 value=второе",
        "  attr_info def_val=по умолчанию desc=описание doc_types=1;2; id=12 name=Атрибут 12 params=a;;b "
        "show_in_columns=0 type=1 use_in_search=1",
        "  client_KL_info login=commonBase mySql_IP=10.1.1.1 mySql_Port=3307 pass=from-settings",
    }));
}

void tst_LoginSuccessfull::companyChecking_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two ids") << "12;34" << "id_reciever=34 id_status=12";
    // Splitting a lone separator gives two empty parts, which is still the required number, so the
    // element appears with empty ids. One part or three parts leave the element out.
    QTest::newRow("lone separator") << ";" << "id_reciever= id_status=";
    QTest::newRow("three ids") << "1;2;3" << QString();
    QTest::newRow("one id") << "5" << QString();
    QTest::newRow("empty") << "" << QString();
}

void tst_LoginSuccessfull::companyChecking()
{
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    registerSession(1);
    writeServerSetting("spec_checking_str", setting);
    QCOMPARE(element(answer(), "company_checking_info"), expected);
}

void tst_LoginSuccessfull::exportPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("flag");
    QTest::newRow("unset") << "" << "0";
    QTest::newRow("missing") << "no/such/folder" << "0";
    QTest::newRow("folder relative to the program directory") << "bases" << "1";
}

// Only whether it is there: the path itself is not sent.
void tst_LoginSuccessfull::exportPath()
{
    QFETCH(QString, path);
    QFETCH(QString, flag);
    registerSession(1);
    ServerSettings::setPathExportDataCp(path);
    const QString root = element(answer(), "command::login_successfull");
    // The spaces on both sides pin the whole value, which works because the attribute is neither
    // the first nor the last in its line.
    QVERIFY(root.contains(" path_export_data_cp=" + flag + ' '));
    // An empty path has to be excepted, since every string contains the empty one.
    QVERIFY(path.isEmpty() || !root.contains(path));
}

// A folder the server may not write (here one that not even root may) is
// still announced to the clients, but named in one error line with the
// system's reason, not one per login; once it could be written, a new
// failure is named again.
void tst_LoginSuccessfull::unwritableExportFolderNamedOnce()
{
    registerSession(1);
    const QString unwritable = QStringLiteral("/proc/sys");
    const QString named = QStringLiteral("the export folder /proc/sys (setting pathExportDataCp) cannot be written: ");
    LogCapture capture;
    QVERIFY(ServerSettings::setPathExportDataCp(unwritable));
    // Both logins must see the flag 1; only the log line is limited to one.
    for (int login = 0; login < 2; ++login)
        QVERIFY(element(answer(), "command::login_successfull").contains(" path_export_data_cp=1 "));
    const QStringList lines = capture.matching(named);
    QCOMPARE(lines.size(), 1);
    // The line has to go on after the fixed text, which is where the system's reason stands.
    QVERIFY2(!lines.first().endsWith(named), qPrintable(lines.first()));

    QVERIFY(ServerSettings::setPathExportDataCp(QStringLiteral("bases")));
    // The text is not needed: building the answer is what tries the folder, and this success makes
    // the next failure count as new.
    answer();
    QVERIFY(ServerSettings::setPathExportDataCp(unwritable));
    answer();
    QCOMPARE(capture.count(named), 2);
    // Two errors in total also means that nothing else was logged as an error during these logins.
    QCOMPARE(capture.errors().size(), 2);
}

void tst_LoginSuccessfull::notifyContactWithoutFile()
{
    registerSession(1);
    // Taken before the file exists, to give the built-in phone for the comparison below. The file
    // is read for each answer, so the second call sees it without any reload.
    const QString builtIn = element(answer(), "command::login_successfull");
    QVERIFY(builtIn.contains("notify_email=support@"));
    // A file that names only the e-mail keeps the built-in phone.
    QFile notify("notify_settings.ini");
    QVERIFY(notify.open(QIODevice::WriteOnly));
    notify.write("[notify]\nemail=help@trust.ru\n");
    notify.close();
    const QString partly = element(answer(), "command::login_successfull");
    QVERIFY(partly.contains("notify_email=help@trust.ru "));
    const QRegularExpression phone("notify_phone=([^ ]*) ");
    QCOMPARE(phone.match(partly).captured(1), phone.match(builtIn).captured(1));
    // Without this check two empty captures would compare equal and hide a lost phone.
    QVERIFY(!phone.match(partly).captured(1).isEmpty());
}

// The client type is the client's own claim: every type gets the account.
void tst_LoginSuccessfull::commonBaseAccountForEveryClientType_data()
{
    QTest::addColumn<int>("clientType");
    for (int type = 1; type <= 4; ++type)
        QTest::newRow(qPrintable(QString::number(type))) << type;
}

void tst_LoginSuccessfull::commonBaseAccountForEveryClientType()
{
    QFETCH(int, clientType);
    registerSession(clientType);
    QCOMPARE(element(answer(), "client_KL_info"), "login=commonBase mySql_IP= mySql_Port=3306 pass=80637");
    // The new password is expected in the very next answer of the same session, without a new
    // login.
    QVERIFY(ServerSettings::setCommonBasePassword("stored-pass"));
    QCOMPARE(element(answer(), "client_KL_info"), "login=commonBase mySql_IP= mySql_Port=3306 pass=stored-pass");
}

// No session is registered here. The answer still has to be complete: the user fields fall back to
// empty or zero values, the company to -1 and the rights mask to 64 zeros.
void tst_LoginSuccessfull::unknownSessionGivesDefaults()
{
    const QString text = answer();
    QCOMPARE(element(text, "user_info"),
             "company_id=-1 fio= group= parent_id=0 permissions_mask=" + QString(64, '0')
                 + " profession= root= save_with_exit=0 user_id=0 user_name=");
    QCOMPARE(element(text, "client_KL_info"), "login=commonBase mySql_IP= mySql_Port=3306 pass=80637");
}

QTEST_GUILESS_MAIN(tst_LoginSuccessfull)
#include "tst_loginsuccessfull.moc"
