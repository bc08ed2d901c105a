// The reading commands in-process: the news poll moves the user's read mark
// and announces a scheduled stop, and the journal query's filters, each a
// row of a table against one set of journal rows.
#include "Cache/userscache.h"
#include "Commands/InfoCommands/getaccessjournalinfocommand.h"
#include "Commands/InfoCommands/showlastnewscommand.h"
#include "Notifications/newscontroller.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "records/historytypes.h"
#include "records/requestlist.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"

#include "cachedstorage.h"
#include "countingroom.h"
#include "heldworkers.h"
#include "replyshape.h"
#include "sessioncommandtest.h"
#include "storageuserrows.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtTest>

namespace {

// The three user ids and the document id are written out again as literals in fixture(): in the
// users, user_roles, documents, subscribe and journal rows. A change here needs the same change
// there.
const qint64 kAdmin = 110;  // right 0
const qint64 kReader = 111; // right 47
const qint64 kPlain = 112;  // no rights; watches document 2
const qint64 kDoc = 2;

// The one place that forms a test session id, 110 giving "7100_110". init() registers it,
// cleanup() removes it and the requests send it, so all three must go through here.
QString sessionOf(qint64 userId)
{
    return QStringLiteral("7100_%1").arg(userId);
}

// A role mask is 64 characters, '0' except for a '1' at the index of the right: mask(47) is 47
// zeros, a one and 16 zeros. The right must lie in 0 to 63.
QString mask(int right)
{
    QString text(64, '0');
    text[right] = '1';
    return text;
}

// The journal rows are inserted by ascending date, while the answers are expected newest first, so
// insertion order cannot pass for sorting. Only Reader has a domain (3), which is why the journal
// is expected to name him "CORP/Reader" and the other user "Admin(Админ)".
QStringList fixture()
{
    return {"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM access_history",
            "DELETE FROM domains",
            "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + mask(0) + "')",
            "INSERT INTO roles (id, name, mask) VALUES (2, 'journal', '" + mask(47) + "')",
            "INSERT INTO domains (id, name) VALUES (3, 'CORP')",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (100, -1, 2, 'Trust', 'trust', '', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (110, 100, 0, 'Admin', 'admin', 'Админ', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (111, 100, 0, 'Reader', 'reader', 'Читатель', 0, 3)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (112, 100, 0, 'Plain', 'plain', 'Простой', 0, -1)",
            "INSERT INTO user_roles VALUES (110, 1)", "INSERT INTO user_roles VALUES (111, 2)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
            "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
            "VALUES (2, 1, 1, 'Doc', 0, 1, 0)",
            "INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (2, 112, 1)",
            // The journal: (user, action, date, client, params, type, full name, ip, add_info).
            "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, full_name, ip, "
            "add_info) VALUES (110, 0, '20240305140709', 2, '', 0, '', '10.0.0.1', '')",
            "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, full_name, ip, "
            "add_info) VALUES (111, -1, '20240305150000', 2, '', 2, 'Folder/Doc', '10.0.0.2', '2##1##file.txt')",
            "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, full_name, ip, "
            "add_info) VALUES (-1, 2, '20240306090000', 1, 'nobody', 0, '', '10.0.0.3', '')",
            "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, full_name, ip, "
            "add_info) VALUES (110, 2, '20240306100000', 1, '', 0, '', '10.0.0.1', '')",
            "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, full_name, ip, "
            "add_info) VALUES (0, -1, '20240307100000', 0, '', 11, '0', '10.0.0.9', ':DB_Err: one two')",
            // An error line as the server's log writes it.
            "INSERT INTO access_history (user_id, action, date, client_type, params, event_type, full_name, ip, "
            "add_info) VALUES (0, -1, '20240307110000', 0, '', 11, '0', '10.0.0.9', "
            "'\"E [11:00:00.000] (src/SQL/sqlcommandthread.cpp : 212)\"  insert failed')"};
}

// The filter is pasted in as attribute text, so it brings its own names and quotes; an empty one
// leaves only the session. Both values go through one arg() call, which keeps a percent sign in
// the filter from being taken for a place marker.
QString journal(qint64 userId, const QString& filter)
{
    return QStringLiteral("<command::getAccessJournalInfo session_id=\"%1\" %2/>").arg(sessionOf(userId), filter);
}

// The rows of a journal answer as "date|user|event|object|ip|add info|colour".
QStringList rows(const QString& reply)
{
    QDomDocument document;
    // A reply that cannot be parsed becomes a row of its own, so a test that expects no rows fails
    // and prints the text instead of passing.
    if (!document.setContent(reply))
        return {QStringLiteral("not XML: ") + reply};
    QStringList result;
    for (QDomElement info = document.documentElement().firstChildElement(); !info.isNull();
         info = info.nextSiblingElement()) {
        QStringList columns;
        // A missing attribute reads as an empty string and still takes its place between the bars,
        // so the colour stays the seventh field. An entry without an object shows as "||".
        for (int i = 0; i < 6; ++i)
            columns << info.attribute(QStringLiteral("column%1").arg(i));
        result << (columns << info.attribute(QStringLiteral("color"))).join(QLatin1Char('|'));
    }
    return result;
}

// The item concerns the document kPlain is subscribed to, so the author decides whether it counts
// as news for that user or as the user's own.
NewsInfo newsItem(qint64 author, const QString& date)
{
    NewsInfo item;
    item.id = kDoc;
    item.id_user = author;
    item.action = HistoryTypes::PasswordChange;
    item.date = date;
    return item;
}

// Year first and fixed width make plain string comparison agree with time order, which the tests
// use when they compare marks with < and >=. A negative count gives a stamp in the past.
QString stampIn(int seconds)
{
    return QDateTime::currentDateTime().addSecs(seconds).toString(QStringLiteral("yyyyMMddhhmmss"));
}

} // namespace

// QtTest calls init() and cleanup() around each test function and, where there is a data table,
// around each of its rows. No row therefore depends on journal entries or sessions left by the one
// before.
class tst_InfoCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void newsSinceTheLastPoll();
    void stopAnnouncedWithEveryPoll();
    void journalFilters_data();
    void journalFilters();
    void readOnAWorker_data();
    void readOnAWorker();
    void journalTakesRoomWhileBuilt_data();
    void journalTakesRoomWhileBuilt();
    void withMailOnlyForYes_data();
    void withMailOnlyForYes();

    void journalRefusesMalformedFilters_data();
    void journalRefusesMalformedFilters();

private:
    QStringList poll(qint64 userId)
    {
        const QStringList replies = runRequest<ShowLastNewsCmdFactory>(
            QStringLiteral("<command::show_last_news session_id=\"%1\"/>").arg(sessionOf(userId)), &m_socket);
        // Unless there is exactly one reply, the raw list is returned: a poll that was not
        // answered gives an empty list and fails the caller's comparison.
        return replies.size() == 1 ? ReplyShape::lines(replies.first()) : replies;
    }

    CachedStorage m_storage;
    QBuffer m_socket;
};

void tst_InfoCommands::initTestCase()
{
    QVERIFY(m_storage.start());
    QVERIFY(QDir().mkpath("log"));
    // The fixture's journal dates are fixed in 2024. 100000 days are about 273 years, so those
    // rows stay within the period whenever the test is run.
    QVERIFY(ServerSettings::setDayCountForAccessHistory(100000));
}

void tst_InfoCommands::cleanupTestCase()
{
    m_storage.stop();
}

void tst_InfoCommands::init()
{
    // The storage is reset first because the sessions below are built from the users the cache
    // returns.
    QVERIFY(m_storage.reset(fixture()));
    SessionRegistry* registry = SessionRegistry::instance();
    // Set before each test, since a failed check in stopAnnouncedWithEveryPoll() returns early and
    // would leave the stop scheduled for the tests after it.
    registry->setServerState(SessionRegistry::StateRunning);
    for (qint64 id : {kAdmin, kReader, kPlain}) {
        SessionUserInfo session = SessionUserInfo::fromUser(UsersCache::instance()->getUser(id));
        session.clientType = 2;
        QCOMPARE(registry->addUser(sessionOf(id), session), 0);
    }
}

// The next init() adds the same three session ids and expects 0 from each addUser(), so they are
// taken out here, after a failed test as well.
void tst_InfoCommands::cleanup()
{
    for (qint64 id : {kAdmin, kReader, kPlain})
        SessionRegistry::instance()->removeUser(sessionOf(id));
}

// The first poll of a user who never read news shows none and sets the
// mark; news from others after it show once; the user's own never.
void tst_InfoCommands::newsSinceTheLastPoll()
{
    UsersCache* users = UsersCache::instance();
    // An empty mark stands for a user who has never read news. The item added next is a minute
    // old, yet the poll must answer with the bare root line.
    users->setLastNewsDate(kPlain, QString());
    NewsController::instance()->addNews(newsItem(kAdmin, stampIn(-60)), {});
    QCOMPARE(poll(kPlain), QStringList{"command::show_last_news"});
    const QString mark = users->getLastNewsDate(kPlain);
    QVERIFY(!mark.isEmpty());

    // Dated after the mark, as news of the next seconds are.
    NewsController::instance()->addNews(newsItem(kAdmin, stampIn(60)), {});
    // Same document and same date as the item before, but written by the polling user. Of the two,
    // one may be shown, hence the size of 2 below: the root line and one item.
    NewsController::instance()->addNews(newsItem(kPlain, stampIn(60)), {});
    users->setLastNewsDate(kPlain, mark);
    const QStringList first = poll(kPlain);
    QCOMPARE(first.size(), 2);
    QVERIFY2(first.at(1).contains(QStringLiteral("Изменил пароль")), qPrintable(first.at(1)));
    QVERIFY2(first.at(1).contains(QStringLiteral("Документ: Folder/Doc")), qPrintable(first.at(1)));
    // Stamps count whole seconds, so two polls within one second leave equal marks; a strict
    // comparison would fail now and then.
    QVERIFY(users->getLastNewsDate(kPlain) >= mark);

    // The mark has moved past them: an immediate second poll repeats
    // nothing (the items' dates lie a minute ahead, so move the mark there).
    users->setLastNewsDate(kPlain, stampIn(60));
    QCOMPARE(poll(kPlain), QStringList{"command::show_last_news"});
    // The mark stood a minute ahead before this poll. The poll is expected to put its own time
    // there, even though that is earlier.
    QVERIFY(users->getLastNewsDate(kPlain) < stampIn(60));
}

void tst_InfoCommands::stopAnnouncedWithEveryPoll()
{
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateStopScheduled);
    registry->setStopTime(QStringLiteral("18:45:00"));
    const QStringList expected{"command::show_last_news", "  prepareStopServer timeStop=18:45:00"};
    QCOMPARE(poll(kAdmin), expected);
    // Polled twice with the same result: announcing the stop does not use it up.
    QCOMPARE(poll(kAdmin), expected);
    // The stop time stays set; going back to the running state is enough to end the announcement.
    registry->setServerState(SessionRegistry::StateRunning);
    QCOMPARE(poll(kAdmin), QStringList{"command::show_last_news"});
}

void tst_InfoCommands::journalFilters_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // Dates and addresses come with three trailing blanks, which are part of the expected text.
    // The stored 20240305140709 is shown as "2024.03.05 14:07:09".
    const QString login = "2024.03.05 14:07:09   |Admin(Админ)|Вход в программу||10.0.0.1   |Клиент: КЛ|#000000";
    // The stored add_info is '2##1##file.txt': its leading 2 is the document id that the objects
    // filter looks for, and the file name ends up as the last line of the column.
    const QString created = "2024.03.05 15:00:00   |CORP/Reader|Новый документ|/Folder/Doc|10.0.0.2   |"
                            "Тип документа:\nДокумент\nfile.txt|#0000ff";
    // This row has user id -1, so the name shown comes from its params, 'nobody'.
    const QString unknown = "2024.03.06 09:00:00   |nobody|Ошибка входа||10.0.0.3   |Клиент: ЗИМ\n"
                            "Учетная запись пользователя отсутствует в базе данных\nУчетная запись пользователя "
                            "отсутствует в списке пользователей базы данных.|#ff0000";
    // Both error rows store user 0 and the full name '0', and both are expected with the user and
    // object columns empty.
    const QString serverError = "2024.03.07 10:00:00   ||Ошибка в работе серверной части программы||10.0.0.9   |"
                                "Ошибка базы данных: :DB_Err: one two |#ff0000";
    // The line as stored, its header first, re-flowed six words a line.
    const QString logLine = "2024.03.07 11:00:00   ||Ошибка в работе серверной части программы||10.0.0.9   |"
                            "Ошибка базы данных: \"E [11:00:00.000] (src/SQL/sqlcommandthread.cpp : 212)\" "
                            "insert\nfailed |#ff0000";
    // The bounds cover all six journal rows. The trailing blank lets further attributes be
    // appended directly.
    const QString all = "dateStart=\"20240101000000\" dateEnd=\"20241231235959\" ";
    QTest::newRow("every type, newest first; a login of action 2 without its name is left out")
        << kAdmin << all + "events=\"0,2,11\"" << QStringList{logLine, serverError, unknown, created, login};
    // The events filter goes by event_type and not by action: the created document has type 2 and
    // action -1, while the failed logins have action 2 and type 0.
    QTest::newRow("right 47 reads it too") << kReader << all + "events=\"2\"" << QStringList{created};
    QTest::newRow("no right: no rows") << kPlain << all + "events=\"0,2,11\"" << QStringList();
    QTest::newRow("no events: no rows") << kAdmin << all << QStringList();
    // The two bounds are exactly the stamps of the login and of the created document, so an
    // exclusive comparison at either end would lose a row.
    QTest::newRow("bounds included") << kAdmin
                                     << "dateStart=\"20240305140709\" dateEnd=\"20240305150000\" events=\"0,2\""
                                     << QStringList{created, login};
    QTest::newRow("users") << kAdmin << all + "events=\"0,2\" usersIds=\"111,999\"" << QStringList{created};
    QTest::newRow("objects: the document id in front of add_info")
        << kAdmin << all + "events=\"0,2\" objectsIds=\"2\"" << QStringList{created};
    QTest::newRow("address") << kAdmin << all + "events=\"0,2,11\" ip=\"10.0.0.3\"" << QStringList{unknown};
    // The refusal is an element without children, which rows() turns into an empty list.
    // journalRefusesMalformedFilters() checks the refusal itself.
    QTest::newRow("a bound that is not a stamp: no rows")
        << kAdmin << "dateStart=\"0 OR 1=1\" dateEnd=\"20241231235959\" events=\"0\"" << QStringList();
    QTest::newRow("users that are not numbers name nobody")
        << kAdmin << all + "events=\"0,2\" usersIds=\"0) OR (1=1\"" << QStringList();
    // One entry fewer than the limit, because 111 is put in front: the list then holds exactly
    // kMaxEntries and must still be accepted.
    const QStringList others(QVector<QString>(RequestList::kMaxEntries - 1, QStringLiteral("999")).toList());
    QTest::newRow("as many users as a list holds")
        << kAdmin << all + "events=\"0,2\" usersIds=\"111," + others.join(',') + "\"" << QStringList{created};
}

void tst_InfoCommands::journalFilters()
{
    QFETCH(qint64, user);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    const QStringList replies = runRequest<GetAccessJournalInfoCmdFactory>(journal(user, filter), &m_socket);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(rows(replies.first()), expected);
}

void tst_InfoCommands::readOnAWorker_data()
{
    QTest::addColumn<bool>("journalQuery");
    QTest::addColumn<QString>("request");
    QTest::newRow("the journal") << true
                                 << journal(kAdmin, "dateStart=\"20240101000000\" dateEnd=\"20241231235959\" "
                                                    "events=\"0,2,11\"");
    QTest::newRow("the news poll") << false
                                   << QStringLiteral("<command::show_last_news session_id=\"%1\"/>")
                                          .arg(sessionOf(kPlain));
}

// A day's journal may hold a million rows, two weeks of news thousands: while
// every worker is held, the request has left the thread that runs commands
// with nothing answered; once they are let go the answer comes, the same as
// the request's alone.
void tst_InfoCommands::readOnAWorker()
{
    QFETCH(bool, journalQuery);
    QFETCH(QString, request);
    // The factory is a template argument, fixed when compiling, so the table can only carry a flag
    // that picks between the two calls.
    const auto start = [&] {
        return journalQuery ? startRequest<GetAccessJournalInfoCmdFactory>(request, &m_socket)
                            : startRequest<ShowLastNewsCmdFactory>(request, &m_socket);
    };
    // The reference answer is taken while the workers are still free.
    const QStringList alone = start().finish();
    QCOMPARE(alone.size(), 1);

    // The workers must be held before the request starts; otherwise one could answer it before the
    // checks below.
    HeldWorkers held;
    StartedRequest started = start();
    QVERIFY(started.command->finishesLater());
    QCOMPARE(*started.replies, QStringList());
    held.letGo();
    QCOMPARE(started.finish(), alone);
}

void tst_InfoCommands::journalTakesRoomWhileBuilt_data()
{
    QTest::addColumn<qint64>("room");
    QTest::newRow("room for it") << qint64(1024 * 1024);
    QTest::newRow("no room") << qint64(0);
}

// As a listing: room for what is built, at least the answer, charged to the
// session's user and all given back as the answer is handed over; without
// room no answer.
void tst_InfoCommands::journalTakesRoomWhileBuilt()
{
    QFETCH(qint64, room);
    // Shared, so that the counts can still be read here after the request has ended.
    const auto counted = std::make_shared<CountingRoom>(room);
    const QStringList replies = runRequest<GetAccessJournalInfoCmdFactory>(
        journal(kReader, "dateStart=\"20240101000000\" dateEnd=\"20241231235959\" events=\"2\""), &m_socket,
        counted);
    // The user charged and the return of all room are checked before the branch, so they hold for
    // the refused request too.
    QCOMPARE(counted->user(), kReader);
    QCOMPARE(counted->held(), qint64(0));
    if (room == 0) {
        QCOMPARE(replies, QStringList());
        return;
    }
    QCOMPARE(replies.size(), 1);
    QCOMPARE(rows(replies.first()).size(), 1);
    // The answer is measured in Cp1251 bytes, one per character, and compared with the most room
    // held at any moment, since by now nothing is held.
    QVERIFY(counted->most() >= Cp1251::fromUnicode(replies.first()).size());
}

void tst_InfoCommands::withMailOnlyForYes_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<bool>("withMail");
    // Each attribute starts with a blank to part it from the tag name. Only the exact spelling
    // "Yes" counts; the other rows differ in case or by a blank, or have no value.
    QTest::newRow("Yes") << " with_mail=\"Yes\"" << true;
    QTest::newRow("yes") << " with_mail=\"yes\"" << false;
    QTest::newRow("YES") << " with_mail=\"YES\"" << false;
    QTest::newRow("blank around Yes") << " with_mail=\" Yes\"" << false;
    QTest::newRow("empty") << " with_mail=\"\"" << false;
    QTest::newRow("absent, no session either") << "" << false;
}

void tst_InfoCommands::withMailOnlyForYes()
{
    QFETCH(QString, attribute);
    QFETCH(bool, withMail);
    QDomDocument request;
    QVERIFY(request.setContent("<command::show_last_news" + attribute + "/>"));
    ShowLastNewsCmdFactory factory;
    // The command is only created from the parsed element and never run, so this needs neither a
    // session nor a socket.
    const std::unique_ptr<Command> command(factory.create(request.documentElement()));
    const auto* news = qobject_cast<ShowLastNewsCommand*>(command.get());
    // The cast gives null if the factory made another type of command; stopping here keeps the
    // next line from using it.
    QVERIFY(news);
    QCOMPARE(news->withMail(), withMail);
}

// Each row has a single fault and is otherwise well formed, so a refusal can be traced to that one
// attribute.
void tst_InfoCommands::journalRefusesMalformedFilters_data()
{
    QTest::addColumn<QString>("filter");
    const QString end = "dateEnd=\"20241231235959\" ";
    QTest::newRow("bound not a stamp") << "dateStart=\"0 OR 1=1\" " + end + "events=\"0\"";
    QTest::newRow("bound of 13 digits") << "dateStart=\"2024010100000\" " + end + "events=\"0\"";
    QTest::newRow("no bound") << end + "events=\"0\"";
    QTest::newRow("users not numbers") << "dateStart=\"20240101000000\" " + end + "usersIds=\"0) OR (1=1\"";
    QTest::newRow("events with a blank") << "dateStart=\"20240101000000\" " + end + "events=\"0, 2\"";
    QTest::newRow("objects with a sign") << "dateStart=\"20240101000000\" " + end + "objectsIds=\"-2\"";
    // Each entry is a valid number and only the count, one above the limit, is wrong. Repeated
    // values count towards the limit as well.
    const QStringList many(QVector<QString>(RequestList::kMaxEntries + 1, QStringLiteral("2")).toList());
    QTest::newRow("events past their bound")
        << "dateStart=\"20240101000000\" " + end + "events=\"" + many.join(',') + "\"";
}

// Told apart from a journal without matching rows.
void tst_InfoCommands::journalRefusesMalformedFilters()
{
    QFETCH(QString, filter);
    // Sent as the administrator, who may read the journal, so the error cannot come from a missing
    // right.
    const QStringList replies = runRequest<GetAccessJournalInfoCmdFactory>(journal(kAdmin, filter), &m_socket);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(ReplyShape::lines(replies.first()), QStringList{"information::error code=4 removeTab=0"});
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_InfoCommands)
#include "tst_infocommands.moc"
