// The journal rows as people read them: each event type's texts and colour
// through the holder, from rows shaped as their writers store them.
#include "Cache/userscache.h"
#include "accessMonitoring/Events/event.h"
#include "accessMonitoring/Events/eventholder.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "journalsink.h"
#include "logcapture.h"
#include "logging.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Feeds journal rows shaped like stored ones through the event holder and compares the texts and
// colours that come out. A Row is widened to an AccessHistoryRecord, set on the holder and read
// back through its getters; the later tests instead write records to the database and read them
// back from the XML reply of the journal query. The tests share one storage file, the users cache,
// the bases list, the queued-writes switch and the journal sink, so initTestCase must have run
// before even the data functions, one of which reads a user from the cache.
struct Row
{
    // The member order is the order of the values in each Row{...} below. The last three are all
    // strings, so swapping them would still compile and quietly change what the cases mean.
    int type;
    // Picks the outcome for logins, logouts and refusals. Rows of the catalog types 14 and 15
    // carry their action inside addInfo instead, and mostly leave -1 here.
    int action;
    // The meaning depends on the type: the typed login for type 0 with action 2, the administrator
    // for type 18, the version as second item for type 6, and attribute, old and new value for
    // type 14.
    QStringList params;
    QString fullName;
    // Names the kind of entry in catalog rows, such as "rasc". A refused version view uses it for
    // the count of rows left out, its addInfo being taken by the "102##2" pair.
    QString tag;
    QString addInfo;
};

// Everything a Row doesn't name is fixed here, so the expected strings can count on one user
// label, client, address and date. No user_id is set: the user column of these cases comes from
// the label or from params.
AccessHistoryRecord recordOf(const Row& row)
{
    AccessHistoryRecord record;
    record.event_type = row.type;
    record.action = row.action;
    // Shown as the line "Клиент: ЗИМ" in the login and logout cases.
    record.client_type = 1;
    record.userLabel = QStringLiteral("ivanov(Иванов)");
    record.params = row.params;
    record.full_name = row.fullName;
    record.tag = row.tag;
    record.add_info = row.addInfo;
    record.ip = QStringLiteral("10.1.1.1");
    // Month, day, minute and second are single digits, so the date compared in shown() matches
    // only if the holder pads them with zeros.
    record.date = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    return record;
}

// "user|event|object|add info|colour", the skipped row as "skipped".
QString shown(const Row& row)
{
    EventHolder* holder = EventHolder::instance();
    // The getters answer for the record set last on the holder, so this must come before all of
    // them.
    holder->setRecord(recordOf(row));
    // Date and address end in three spaces, which are part of the text compared. The sentence
    // returned on a mismatch equals no expected value, so the calling QCOMPARE fails and prints
    // the reason.
    if (!holder->isValid() || holder->getDate() != QLatin1String("2024.03.05 14:07:09   ")
        || holder->getIp() != QLatin1String("10.1.1.1   "))
        return QStringLiteral("no event, or wrong date or address");
    bool skip = false; // as the readers start it
    // The flag is raised for rows whose user can't be named, here an unknown login or a user edit
    // with empty params. It has to be read before the other columns are used, because such a row
    // is not listed at all.
    const QString user = holder->getUser(&skip);
    if (skip)
        return QStringLiteral("skipped");
    // Empty fields keep their separators, so a login without an access object gives "||" in the
    // middle. The information may itself span several lines.
    return QStringList{user, holder->getEventName(), holder->getAccessObject(), holder->getAddInfoForClients(),
                       holder->getColor().name()}
        .join(QLatin1Char('|'));
}

} // namespace

// QTest::addColumn and QFETCH need Row as a metatype. The macro specialises a Qt template, so it
// must stand outside the unnamed namespace and after the complete type.
Q_DECLARE_METATYPE(Row)

class tst_JournalEvents : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots itself, with initTestCase first and cleanupTestCase last. If
    // initTestCase fails, no test function runs.
    void initTestCase();

    // A slot ending in _data fills the table for the slot of the same name, which then runs once
    // for each row. Renaming one without the other breaks the pair.
    void rowsAsShown_data();
    void rowsAsShown();
    void errorLinesForClientsAndInTheTable_data();
    void errorLinesForClientsAndInTheTable();
    void colours_data();
    void colours();
    void malformedRowsAreLoggedAndListed_data();
    void malformedRowsAreLoggedAndListed();
    void userEditRows_data();
    void userEditRows();
    void readingMalformedRowsAddsNoJournalRows();
    void escapedSeparatorStaysOneValue();
    void replySaysTheCountAsTheWindow();
    void replyKeepsEveryCharacter_data();
    void replyKeepsEveryCharacter();
    void readersOnTwoThreadsKeepTheirOwnRow();
    void cleanupTestCase();

private:
    // Counts what is already in the table, so a test that wants the count straight after an error
    // line turns queued writes off first.
    int journalRowCount() const { return m_file.db().value("SELECT count(*) FROM access_history").toInt(); }

    // One database for the whole run. Tests that write journal rows empty access_history first, so
    // they don't depend on each other's order.
    StorageDbFile m_file;
};

// A storage database with roles 3, 5 and 7 and user 17, read into the users
// cache (which also brings the module captions), and a bases list of two.
void tst_JournalEvents::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(ServerSettings::setUseDomainAuth(false));
    const StorageSchemaTestDb& db = m_file.db();
    // Clears the roles already there, so the ids below are free and only the names given here can
    // turn up in the expected texts.
    QVERIFY(db.exec("DELETE FROM roles"));
    // Role 9 has an empty name on purpose of the case "roles unknown or unnamed". make_pair turns
    // the literals of different length into const char*, which gives the four pairs the one type
    // that the braced list needs.
    for (const auto& role : {std::make_pair(3, "Сметчик"), std::make_pair(5, "Проверяющий"),
                             std::make_pair(7, "Архивариус"), std::make_pair(9, "")}) {
        QVERIFY(db.insertRow("roles", {{"id", role.first}, {"name", QString::fromUtf8(role.second)}}));
    }
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    QVERIFY(StorageUserRows::addEntry(db, 17, 2, StorageUserRows::User, "sidorov", {{"fio", QStringLiteral("Сидоров С.С.")}}));
    // Must follow the inserts, since the cache is filled from the rows present at this moment. The
    // permissions case for user 17 and the role names depend on it.
    QVERIFY(UsersCache::instance()->init());
    // Only ids 10 and 12 are given names. The user edit cases also store id 11, which has none and
    // is therefore left out of the shown list.
    ServerSettings::writeIniValue("bases", "10", QStringLiteral("Основная"));
    ServerSettings::writeIniValue("bases", "12", QStringLiteral("Архив"));
}

void tst_JournalEvents::cleanupTestCase()
{
    // The sink writes error lines into the journal, so it is taken off before the database goes. A
    // failed check returns early from readingMalformedRowsAddsNoJournalRows with the sink still
    // installed, and this call covers that case.
    Utils::setJournalSink(nullptr);
    m_file.remove();
}

// Each expected string has the five fields that shown() joins. The cases pin how many items a
// stored value has, what each position means, and which action turns a title or a colour into that
// of a failure.
void tst_JournalEvents::rowsAsShown_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("expected");
    const QString user = QStringLiteral("ivanov(Иванов)");
    // For a login, action 0 is the success: type 0 and action 0 give the plain title in black. The
    // other login actions in this table get the title "Ошибка входа".
    QTest::newRow("login") << Row{0, 0, {}, "", "", ""} << user + "|Вход в программу||Клиент: ЗИМ|#000000";
    QTest::newRow("login refused: password")
        << Row{0, 5, {}, "", "", ""}
        << user + "|Ошибка входа||Клиент: ЗИМ\nПопытка входа в систему (не совпадает пароль)|#ff0000";
    // Action 1 has no reason text, so the information ends with a bare line break, and the colour
    // stays black although the title says failure. For a logout, action 1 is the normal case
    // instead.
    QTest::newRow("login with action 1: failure without a text") << Row{0, 1, {}, "", "", ""}
                                                                  << user + "|Ошибка входа||Клиент: ЗИМ\n|#000000";
    // The reason for action 8 is not a fixed text: it is taken from addInfo and put under the
    // client's line.
    QTest::newRow("login not checked: its reason on the next line")
        << Row{0, 8, {}, "", "", "Пароль не проверен: контроллер домена занят проверками других входов"}
        << user + "|Ошибка входа||Клиент: ЗИМ\nПароль не проверен: контроллер домена занят проверками других "
                  "входов|#ff0000";
    // The first param replaces the record's own label, so "corp/petrov" stands in the user column
    // and not "ivanov(Иванов)".
    QTest::newRow("unknown login shows the typed one")
        << Row{0, 2, {"corp/petrov"}, "", "", ""}
        << "corp/petrov|Ошибка входа||Клиент: ЗИМ\nУчетная запись пользователя отсутствует в базе данных\n"
           "Учетная запись пользователя отсутствует в списке пользователей базы данных.|#ff0000";
    QTest::newRow("unknown login without its name") << Row{0, 2, {}, "", "", ""} << "skipped";
    // The count is stored in English and shown in Russian: 19 in the stored bracket becomes the 19
    // at the end of the last line.
    QTest::newRow("unknown login after those left out")
        << Row{0, 2, {"petrov"}, "", "", "(19 more such rows left out)"}
        << "petrov|Ошибка входа||Клиент: ЗИМ\nУчетная запись пользователя отсутствует в базе данных\n"
           "Учетная запись пользователя отсутствует в списке пользователей базы данных.\n"
           "(пропущено ещё таких же записей: 19)|#ff0000";
    QTest::newRow("logout lost") << Row{1, 10, {}, "", "", ""}
                                 << user + "|Ошибка выхода||Клиент: ЗИМ\nПользователь отключен (потеря связи)|#ff0000";
    // With two items the second is the document kind: "12##2" gives kind 2, "Смета ЗИМ", and the
    // 12 is not shown. The path gets a leading slash.
    QTest::newRow("document summary, two items") << Row{2, -1, {}, "A/B", "", "12##2"}
                                                 << user + "|Новый документ|/A/B|Тип документа:\nСмета ЗИМ|#0000ff";
    // A lone item is read as the kind itself, so "0" means kind 0, "Папка".
    QTest::newRow("document summary, one item is the kind")
        << Row{4, -1, {}, "A/B", "", "0"} << user + "|Удаление документа|/A/B|Тип документа:\nПапка|#ff0000";
    // The value is read in triples of code, old and new. Code 0 is titled "Название"; code 7 has
    // no title here, so its title line stays empty but its values are still listed.
    QTest::newRow("change list, a code without title")
        << Row{5, -1, {}, "A", "", "0##old##new##7##a##b"}
        << user + "|Атрибуты документа|/A|Название\nСтарое значение: old\nНовое значение: new\n"
                  "\nСтарое значение: a\nНовое значение: b|#000000";
    // The version is the second param, 3. This needs exactly two params: the case with three below
    // shows no information at all.
    QTest::newRow("version view") << Row{6, -1, {"2", "3"}, "A", "", "5##2"}
                                  << user + "|Просмотр версии документа|/A|Тип документа: Смета ЗИМ\nВерсия: 3|#000000";
    QTest::newRow("download refused: no read rights")
        << Row{10, 9, {"1", "3"}, "d101", "", "101##1"}
        << user + "|Сохранение документа: отказано|/d101|Тип документа:\nДокумент\nНет прав на чтение документа|#ff0000";
    QTest::newRow("version view refused: wrong password, after those left out")
        << Row{6, 5, {"2", "1"}, "d102", "(4 more such rows left out)", "102##2"}
        << user + "|Просмотр версии документа: отказано|/d102|Тип документа: Смета ЗИМ\nВерсия: 1\n"
                  "Неверный пароль документа\n(пропущено ещё таких же записей: 4)|#ff0000";
    // The same action 9 means no right to write for a new version but no right to read for a
    // download, so the text depends on type and action together.
    QTest::newRow("new version refused: no write rights")
        << Row{3, 9, {}, "d101", "", "101##1"}
        << user + "|Новая версия: отказано|/d101|Тип документа:\nДокумент\nНет прав на запись в документ|#ff0000";
    // With two params the second one, 130, is named as the message's file; the first is not shown.
    QTest::newRow("new version refused: a message file of the document's message")
        << Row{3, 9, {"19", "130"}, "d101", "", "101##1"}
        << user + "|Новая версия: отказано|/d101|Тип документа:\nДокумент\nФайл сообщения: 130\n"
                  "Нет прав на запись в документ|#ff0000";
    // Only a third item is shown for a created folder. The pair "5##0" alone leaves the
    // information empty, as a case below checks.
    QTest::newRow("folder created") << Row{7, -1, {}, "A", "", "5##0##extra"}
                                    << user + "|Создание каталога|/A|extra|#0000ff";
    // The error's kind sits in fullName: "0" becomes the prefix "Ошибка базы данных", and the
    // access object column stays empty. The message is put together word by word, which leaves a
    // space after the last word.
    QTest::newRow("server error names no user")
        << Row{11, -1, {}, "0", "", "disk is full now"}
        << "|Ошибка в работе серверной части программы||Ошибка базы данных: disk is full now |#ff0000";
    // Keys are looked up by name: editor=1 and type=2 become words and print_path is the last
    // line, while mode is not shown.
    QTest::newRow("print") << Row{13, -1, {}, "A", "", "editor=1;type=2;mode=-1;print_path=C:/p.pdf"}
                           << user + "|Печатная форма|/A|Тип документа: Смета ЗИМ\nРедактор: Внутренний редактор "
                                     "программы\nC:/p.pdf|#808000";
    // action=2 in addInfo makes this an edit, and only then are the three params shown as
    // attribute, old value and new value. The same params with action=0 below add nothing.
    QTest::newRow("catalog edit with its attribute")
        << Row{14, -1, {"Цена", "1", "2"}, "a b", "rasc", "id=7;catalog=ФЕР;action=2"}
        << user + "|Справочники. Редактирование записи|Справочник: ФЕР\nПуть: a b |Тип записи: Расценка\n"
                  "Атрибут: Цена\nСтарое значение: 1\nНовое значение: 2|#000000";
    QTest::newRow("firm collection opened") << Row{15, -1, {}, "", "firm_sborniks", "id=1;catalog=c;action=3"}
                                            << user + "|Изменения в фирменных сборниках||Сборник (Открытие/перенос)|#000000";
    // After the kind come triples of user id, old right and new right: 18, -1 and 4. Nobody has id
    // 18, so the line for the name stays empty, but the change is still listed.
    QTest::newRow("permissions of an unknown user")
        << Row{16, -1, {}, "A", "", "1##18##-1##4"}
        << user + "|Права доступа|/A|Тип документа:\nДокумент\n\nСтарое значение: Не задан\n"
                  "Новое значение: Полный доступ|#000000";
    // Three groups joined by line breaks: code 0 shows nothing and leaves only its break, code 3
    // shows both values, and code 9 shows just the new state. The object, a login here, gets no
    // leading slash.
    QTest::newRow("user edit") << Row{18, -1, {"admin"}, "petrov", "", "0##1##2##3##Пётр##Павел##9##0##1"}
                               << "admin|Пользователи|petrov|\nФИО\nСтарое значение: Пётр\nНовое значение: Павел\n"
                                  "Заблокированный пользователь\nНовое значение: Заблокирован|#000000";
    QTest::newRow("user edit without its administrator") << Row{18, -1, {}, "petrov", "", "3##a##b"} << "skipped";
    QTest::newRow("cumulative statement") << Row{19, -1, {}, "A", "", "5##19"}
                                          << user + "|Создание накопительной ведомости|/A||#0000ff";
    // A type the holder has no texts for is still listed with its user, with the other texts empty
    // and the colour black.
    QTest::newRow("type without a class") << Row{25, -1, {}, "A", "", "x"} << user + "||||#000000";
    QTest::newRow("negative type") << Row{-1, 0, {}, "A", "", "x"} << user + "||||#000000";

    // Every kind, with the cases of its stored shapes.
    QTest::newRow("login, negative action") << Row{0, -1, {}, "", "", ""}
                                            << user + "|Ошибка входа||Клиент: ЗИМ\n|#ff0000";
    // The record's label is set to another user here as well, and still the typed login wins.
    QTest::newRow("unknown login, settings bypass userLabel")
        << Row{0, 2, {"petrov"}, "", "", ""}
        << "petrov|Ошибка входа||Клиент: ЗИМ\nУчетная запись пользователя отсутствует в базе данных\n"
           "Учетная запись пользователя отсутствует в списке пользователей базы данных.|#ff0000";
    QTest::newRow("logout") << Row{1, 1, {}, "", "", ""} << user + "|Выход из программы||Клиент: ЗИМ|#000000";
    QTest::newRow("logout with action 0: failure without a text")
        << Row{1, 0, {}, "", "", ""} << user + "|Ошибка выхода||Клиент: ЗИМ\n|#000000";
    QTest::newRow("logout, negative action") << Row{1, -1, {}, "", "", ""}
                                             << user + "|Ошибка выхода||Клиент: ЗИМ\n|#ff0000";
    QTest::newRow("logout, user disconnected") << Row{1, 7, {}, "", "", ""}
                                               << user + "|Ошибка выхода||Клиент: ЗИМ\n"
                                                         "Пользователь отключен (потеря связи)|#ff0000";
    QTest::newRow("new version with its file name")
        << Row{3, -1, {}, "A/B", "", "12##2##v2.xls"}
        << user + "|Новая версия|/A/B|Тип документа:\nСмета ЗИМ\nv2.xls|#0000ff";
    // The trailing separator makes a third item that is empty; it must not add a blank line.
    QTest::newRow("new version, empty extra") << Row{3, -1, {}, "A/B", "", "12##2##"}
                                              << user + "|Новая версия|/A/B|Тип документа:\nСмета ЗИМ|#0000ff";
    // The position of the kind depends on the number of items: second of two or three, but first
    // of four. Here "1" gives "Документ", where the second item would have given "Смета ЗИМ".
    QTest::newRow("saved, four items take the first as the kind")
        << Row{10, -1, {}, "A", "", "1##2##x##y"} << user + "|Сохранение документа|/A|Тип документа:\nДокумент|#808000";
    QTest::newRow("folder deleted shows nothing") << Row{8, -1, {}, "A", "", "5##0"}
                                                  << user + "|Удаление каталога|/A||#ff0000";
    QTest::newRow("folder edited, two items name the kind")
        << Row{9, -1, {}, "A", "", "5##0"} << user + "|Изменение аттрибутов каталога|/A|Тип документа:\nПапка|#000000";
    QTest::newRow("change list, one triple")
        << Row{5, -1, {}, "A", "", "6##10##20"}
        << user + "|Атрибуты документа|/A|Сумма\nСтарое значение: 10\nНовое значение: 20|#000000";
    QTest::newRow("version view, three params") << Row{6, -1, {"2", "3", "4"}, "A", "", "5##2"}
                                                << user + "|Просмотр версии документа|/A||#000000";
    QTest::newRow("folder created, two items") << Row{7, -1, {}, "A", "", "5##0"}
                                               << user + "|Создание каталога|/A||#0000ff";
    QTest::newRow("folder created, empty access object") << Row{7, -1, {}, "", "", "5##0##x"}
                                                         << user + "|Создание каталога||x|#0000ff";
    const QString server = QStringLiteral("|Ошибка в работе серверной части программы||");
    // The double space in the stored message comes out single, because the text is split into
    // words and joined again.
    QTest::newRow("server error kind 1") << Row{11, -1, {}, "1", "", "no  disk"}
                                         << server + "Ошибка файловой системы: no disk |#ff0000";
    QTest::newRow("server error kind 2") << Row{11, -1, {}, "2", "", "x"}
                                         << server + "Ошибка формирования печатных форм: x |#ff0000";
    QTest::newRow("server error kind 3") << Row{11, -1, {}, "3", "", "x"} << server + "Внутренняя ошибка: x |#ff0000";
    QTest::newRow("server error kind 4") << Row{11, -1, {}, "4", "", "x"}
                                         << server + "Ошибка работы с контроллером домена: x |#ff0000";
    QTest::newRow("server error kind 5") << Row{11, -1, {}, "5", "", "x"}
                                         << server + "Ошибка работы с почтовым сервером: x |#ff0000";
    // An unknown kind has no prefix text, so only the colon and the message remain.
    QTest::newRow("server error kind 9") << Row{11, -1, {}, "9", "", "x"} << server + ": x |#ff0000";
    // Lines break after six words: "a" to "f" fill the first line and "g" starts the next. The
    // words of the prefix are not counted.
    QTest::newRow("server error, seven words wrap after the sixth")
        << Row{11, 0, {}, "0", "", "a b c d e f g"} << server + "Ошибка базы данных: a b c d e f\ng |#ff0000";
    QTest::newRow("client error shows its user")
        << Row{12, -1, {}, "1", "", "x"}
        << user + "|Ошибка в работе клиентской части программы||Ошибка файловой системы: x |#ff0000";
    QTest::newRow("print, editor 7") << Row{13, -1, {}, "A", "", "editor=7;type=2;mode=3;print_path=p.pdf"}
                                     << user + "|Печатная форма|/A|Тип документа: Смета ЗИМ\nРедактор: \np.pdf|#808000";
    QTest::newRow("output to printer, editor 2")
        << Row{17, -1, {}, "A", "", "editor=2;type=1;mode=-1;print_path=p.xls"}
        << user + "|Вывод на принтер|/A|Тип документа: Документ\nРедактор: MS Excel\np.xls|#000000";
    QTest::newRow("catalog entry created")
        << Row{14, -1, {"Цена", "1", "2"}, "a", "rasc", "id=7;catalog=ФЕР;action=0"}
        << user + "|Справочники. Создание записи|Справочник: ФЕР\nПуть: a |Тип записи: Расценка|#0000ff";
    // The tag is matched with its case: "TR_Stage" has a name, while "tr_stage" in the next case
    // is shown as it is stored.
    QTest::newRow("catalog entry deleted") << Row{14, -1, {}, "a", "TR_Stage", "id=7;catalog=ФЕР;action=1"}
                                           << user + "|Справочники. Удаление записи|Справочник: ФЕР\nПуть: a "
                                                     "|Тип записи: Стадия|#ff0000";
    QTest::newRow("catalog edit with two params shows no attribute")
        << Row{14, -1, {"Цена", "1"}, "a", "tr_stage", "id=7;catalog=ФЕР;action=2"}
        << user + "|Справочники. Редактирование записи|Справочник: ФЕР\nПуть: a |Тип записи: tr_stage|#000000";
    QTest::newRow("catalog action beyond the names")
        << Row{14, -1, {"Цена", "1", "2"}, "a", "koeff", "id=7;catalog=ФЕР;action=5"}
        << user + "|Справочники. %1|Справочник: ФЕР\nПуть: a |Тип записи: Коэффициент|#000000";
    QTest::newRow("firm collection created") << Row{15, -1, {}, "x y", "firm_razdel", "id=1;catalog=c;action=0"}
                                             << user + "|Изменения в фирменных сборниках|/x y |Раздел (Создание)|#0000ff";
    QTest::newRow("firm collection deleted") << Row{15, -1, {}, "", "firm_sborniks", "id=1;catalog=c;action=1"}
                                             << user + "|Изменения в фирменных сборниках||Сборник (Удаление)|#ff0000";
    QTest::newRow("firm collection, unknown action") << Row{15, -1, {}, "", "razdel", "id=1;catalog=c;action=9"}
                                                     << user + "|Изменения в фирменных сборниках||Раздел ()|#000000";
    // The row's own action is 1, which would colour type 15 red as a deletion. Black shows that
    // the colour follows action=4 from addInfo.
    QTest::newRow("firm collection viewed") << Row{15, 1, {}, "", "Struct", "id=1;catalog=c;action=4"}
                                            << user + "|Изменения в фирменных сборниках||Сооружение (Просмотр)|#000000";
    QTest::newRow("permissions, lone kind") << Row{16, -1, {}, "A", "", "2"}
                                            << user + "|Права доступа|/A|Тип документа:\nСмета ЗИМ\n|#000000";
    // Taken from the cache rather than written out, so the case does not depend on how a display
    // name is composed.
    const QString sidorov = UsersCache::instance()->getUser(17).displayName();
    QTest::newRow("permissions of a known user")
        << Row{16, -1, {}, "A", "", "1##17##-1##4"}
        << user + "|Права доступа|/A|Тип документа:\nДокумент\n" + sidorov
               + "\nСтарое значение: Не задан\nНовое значение: Полный доступ|#000000";
    QTest::newRow("new building") << Row{20, -1, {}, "A", "", "12##2"}
                                  << user + "|Новая папка-стройка|/A|Тип документа:\nСмета ЗИМ|#0000ff";
    QTest::newRow("type 21") << Row{21, 1, {}, "A", "", "x"} << user + "||||#000000";
    // A value stored with an escaped separator stays one value, shown plain.
    QTest::newRow("summary extra holding the separator")
        << Row{2, -1, {}, "A", "", "12##2##a\\##b"} << user + "|Новый документ|/A|Тип документа:\nСмета ЗИМ\na##b|#0000ff";
    // In the source "\\##" is one backslash before the separator. The value splits into three
    // items, 0, "x##y" and "z", and not into four, so the triple stays whole.
    QTest::newRow("change list value holding the separator")
        << Row{5, -1, {}, "A", "", "0##x\\##y##z"}
        << user + "|Атрибуты документа|/A|Название\nСтарое значение: x##y\nНовое значение: z|#000000";
    QTest::newRow("folder name holding the separator") << Row{7, -1, {}, "A", "", "5##0##a\\##b"}
                                                       << user + "|Создание каталога|/A|a##b|#0000ff";
}

void tst_JournalEvents::rowsAsShown()
{
    QFETCH(Row, row);
    QFETCH(QString, expected);
    QCOMPARE(shown(row), expected);
}

// The clients read the additional information as it is stored, but for a
// paced row's count of those left out, which they read where it stands in
// the words the window uses; the settings window's table shows a server's
// error line with its message before its place in the source, and the
// count before all else, in the few lines a row shows.
void tst_JournalEvents::errorLinesForClientsAndInTheTable_data()
{
    // Both texts are read from the same record: one is what the clients get, the other what the
    // settings window lists.
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("forClients");
    QTest::addColumn<QString>("inTheTable");
    const QString line = QStringLiteral("\"E [10:11:12.345] (src/SQL/sqlcommand.cpp : 88)\"  insert failed: disk full");
    // The parts of the log header count as words: the quoted E, the time, the path, the colon and
    // the line number are five, so the line breaks after "insert", the sixth. The two spaces after
    // the header become one.
    const QString asStored =
        QStringLiteral("\"E [10:11:12.345] (src/SQL/sqlcommand.cpp : 88)\" insert\nfailed: disk full ");
    // For the table the header is cut off first. The four words left fit on one line, and the
    // source's place follows on a line of its own.
    QTest::newRow("server error line with its log header")
        << Row{11, -1, {}, "0", "", line} << "Ошибка базы данных: " + asStored
        << "Ошибка базы данных: insert failed: disk full \n(src/SQL/sqlcommand.cpp : 88)";
    QTest::newRow("server error without a header") << Row{11, -1, {}, "1", "", "no disk"}
                                                   << "Ошибка файловой системы: no disk "
                                                   << "Ошибка файловой системы: no disk ";
    // Only type 11 is rearranged for the table; a client's error of the same text keeps its header
    // in front.
    QTest::newRow("client error keeps its text") << Row{12, -1, {}, "0", "", line} << "Ошибка базы данных: " + asStored
                                                 << "Ошибка базы данных: " + asStored;
    QTest::newRow("other kinds keep theirs") << Row{2, -1, {}, "A", "", "12##2"} << "Тип документа:\nСмета ЗИМ"
                                             << "Тип документа:\nСмета ЗИМ";
    const QString unknown = QStringLiteral("Клиент: ЗИМ\nУчетная запись пользователя отсутствует в базе данных\n"
                                           "Учетная запись пользователя отсутствует в списке пользователей базы "
                                           "данных.");
    // In the table a refused login's title comes first, then its count, then
    // the client's line.
    const auto inTable = [](const QString& count) {
        // Of the two sentences the clients read about an unknown login, the table keeps only the
        // first, so this is not just a reordering of the text above.
        return QStringLiteral("Учетная запись пользователя отсутствует в базе данных\n") + count
               + QStringLiteral("\nКлиент: ЗИМ");
    };
    QTest::newRow("login not checked: in the table its reason first, told apart at once")
        << Row{0, 8, {}, "", "", "Пароль не проверен: нет ответа контроллера домена (недоступен или не ответил)"}
        << "Клиент: ЗИМ\nПароль не проверен: нет ответа контроллера домена (недоступен или не ответил)"
        << "Пароль не проверен: нет ответа контроллера домена (недоступен или не ответил)\nКлиент: ЗИМ";
    // Two counts in one bracket: 2 for this account, then the other accounts with their numbers,
    // kept as stored after the translated words.
    QTest::newRow("wrong password of an account: its title, its count, then the client")
        << Row{0, 5, {}, "", "", "(2 more such rows left out; rows of other accounts left out: petrov 4)"}
        << "Клиент: ЗИМ\nПопытка входа в систему (не совпадает пароль)\n(пропущено ещё таких же записей: 2; по "
           "другим учётным записям: petrov 4)"
        << "Попытка входа в систему (не совпадает пароль)\n(пропущено ещё таких же записей: 2; по другим учётным "
           "записям: petrov 4)\nКлиент: ЗИМ";
    // The number of addresses is joined to its words by no-break spaces, U+00A0, so a plain space
    // in the expected text would not match.
    QTest::newRow("refused login with the count of many addresses")
        << Row{0, 2, {"petrov"}, "", "", "(354 more such rows from 71 addresses left out)"}
        << unknown + "\n(пропущено ещё таких же записей: 354, с\u00A071\u00A0адреса)"
        << inTable("(пропущено ещё таких же записей: 354, с\u00A071\u00A0адреса)");
    QTest::newRow("refused login with the count of its address")
        << Row{0, 2, {"petrov"}, "", "", "(19 more such rows left out)"}
        << unknown + "\n(пропущено ещё таких же записей: 19)"
        << inTable("(пропущено ещё таких же записей: 19)");
    // A row of an account written for every account past what all peers
    // may write: its own count, then the other accounts' as stored.
    QTest::newRow("refused login with the counts of other accounts")
        << Row{0, 2, {"petrov"}, "", "",
               "(3 more such rows from 2 addresses left out; rows of other accounts left out: ivanov 40, "
               "sidorov 12 and 196 more accounts with 3000)"}
        << unknown + "\n(пропущено ещё таких же записей: 3, с\u00A02\u00A0адресов; по другим учётным записям: "
                     "ivanov 40, sidorov 12, ещё учётных записей: 196, записей по ним: 3000)"
        << inTable("(пропущено ещё таких же записей: 3, с\u00A02\u00A0адресов; по другим учётным записям: ivanov 40, "
                   "sidorov 12, ещё учётных записей: 196, записей по ним: 3000)");
    // Without a count of its own the bracket opens with other words, as there are no "more such
    // rows" to speak of.
    QTest::newRow("refused login with only other accounts' counts")
        << Row{0, 2, {"petrov"}, "", "", "(rows of other accounts left out: ivanov 40)"}
        << unknown + "\n(пропущено записей по другим учётным записям: ivanov 40)"
        << inTable("(пропущено записей по другим учётным записям: ivanov 40)");
    // The table says the count in the window's language, the address's
    // number agreeing with its noun.
    const QList<QPair<int, QString>> addresses{{11, QStringLiteral("адресов")},
                                               {21, QStringLiteral("адреса")},
                                               {102, QStringLiteral("адресов")},
                                               {111, QStringLiteral("адресов")}};
    // The noun is singular when the number ends in 1 but not in 11: 21 takes "адреса", while 11,
    // 111 and 102 take "адресов".
    for (const auto& count : addresses) {
        const QString stored = QStringLiteral("(5 more such rows from %1 addresses left out)").arg(count.first);
        // addRow formats the name like printf, which gives each number a row name of its own.
        QTest::addRow("refused login with the count of %d addresses", count.first)
            << Row{0, 2, {"petrov"}, "", "", stored}
            << unknown + QStringLiteral("\n(пропущено ещё таких же записей: 5, с\u00A0%1\u00A0%2)")
                             .arg(count.first)
                             .arg(count.second)
            << inTable(QStringLiteral("(пропущено ещё таких же записей: 5, с\u00A0%1\u00A0%2)")
                           .arg(count.first)
                           .arg(count.second));
    }
    // The count is taken off before the message's words are re-flowed.
    const QString paced = QStringLiteral("\"E [10:11:12.345] (src/Transfer/localserver.cpp : 310)\" request length "
                                         "out of bounds, connection closed: 4; peer: \"10.0.0.7\" (1 more such lines "
                                         "from 1 address left out)");
    // Without the count and the header, "request" to "connection" are the first six words of the
    // table's text, so it breaks before "closed:". The clients' text still counts the header's
    // five parts and breaks after "request".
    QTest::newRow("paced server error line")
        << Row{11, -1, {}, "3", "", paced}
        << "Внутренняя ошибка: \"E [10:11:12.345] (src/Transfer/localserver.cpp : 310)\" request\nlength out of bounds, "
           "connection closed:\n4; peer: \"10.0.0.7\" (пропущено ещё таких же строк: 1, с\u00A01\u00A0адреса)"
        << "(пропущено ещё таких же строк: 1, с\u00A01\u00A0адреса)\n"
           "Внутренняя ошибка: request length out of bounds, connection\n"
           "closed: 4; peer: \"10.0.0.7\" \n(src/Transfer/localserver.cpp : 310)";
    QTest::newRow("paced server error line without a header")
        << Row{11, -1, {}, "1", "", "no disk (3 more such lines left out)"}
        << "Ошибка файловой системы: no disk (пропущено ещё таких же строк: 3)"
        << "(пропущено ещё таких же строк: 3)\nОшибка файловой системы: no disk ";
    // Ending in "left out)" is not enough to be taken for a count: the bracket has to have the
    // wording of one, or part of a real message would be moved.
    QTest::newRow("a message ending in brackets has no count")
        << Row{11, -1, {}, "1", "", "no disk (sda1 left out)"} << "Ошибка файловой системы: no disk (sda1 left out) "
        << "Ошибка файловой системы: no disk (sda1 left out) ";
}

void tst_JournalEvents::errorLinesForClientsAndInTheTable()
{
    QFETCH(Row, row);
    QFETCH(QString, forClients);
    QFETCH(QString, inTheTable);
    EventHolder* holder = EventHolder::instance();
    holder->setRecord(recordOf(row));
    QVERIFY(holder->isValid());
    QCOMPARE(holder->getAddInfoForClients(), forClients);
    // Read after the clients' text from the same set record, so the first getter must leave the
    // record as it was.
    QCOMPARE(holder->getAddInfoForTable(), inTheTable);
}

// Asks for the colour by type and action directly, without a holder. For types 14 and 15 the
// number passed is the catalog action itself, which the rows above keep in addInfo.
void tst_JournalEvents::colours_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("colour");
    QTest::newRow("logout normal") << 1 << 1 << "#000000";
    QTest::newRow("login, negative action") << 0 << -1 << "#ff0000";
    QTest::newRow("building") << 20 << -1 << "#0000ff";
    QTest::newRow("save to file") << 10 << 0 << "#808000";
    QTest::newRow("catalog created") << 14 << 0 << "#0000ff";
    QTest::newRow("catalog deleted") << 15 << 1 << "#ff0000";
    QTest::newRow("catalog viewed") << 15 << 4 << "#000000";
    QTest::newRow("user edit") << 18 << 1 << "#000000";
    QTest::newRow("beyond the table") << 21 << 1 << "#000000";
    // Compared unsigned: a negative number is beyond every table entry.
    QTest::newRow("type 25") << 25 << 0 << "#000000";
    QTest::newRow("type -1") << -1 << 0 << "#000000";
    QTest::newRow("logout, negative action") << 1 << -1 << "#ff0000";
    QTest::newRow("login refused") << 0 << 2 << "#ff0000";
    QTest::newRow("download refused") << 10 << 9 << "#ff0000";
    QTest::newRow("version view refused") << 6 << 5 << "#ff0000";
    QTest::newRow("new version refused") << 3 << 9 << "#ff0000";
    // 9 means a refusal for types 3 and 10 but not for a catalog type, so a refusal can't be told
    // from the action alone.
    QTest::newRow("a catalog action of a refusal's number") << 15 << 9 << "#000000";
    QTest::newRow("catalog, negative action") << 14 << -1 << "#000000";
    QTest::newRow("print") << 13 << 0 << "#808000";
}

void tst_JournalEvents::colours()
{
    QFETCH(int, type);
    QFETCH(int, action);
    QFETCH(QString, colour);
    // QColor::name() gives "#rrggbb" in lower case, so the expected colours must be written that
    // way.
    QCOMPARE(AccessMonitoringMgr::getEventColor(type, action).name(), colour);
}

// A row whose stored shape does not fit is still listed; the fault is
// logged.
void tst_JournalEvents::malformedRowsAreLoggedAndListed_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("expected");
    // A piece of the error line that must have been logged while the row was read.
    QTest::addColumn<QString>("logged");
    const QString user = QStringLiteral("ivanov(Иванов)");
    // Four items make one whole triple and a leftover code 1. The triple is shown, the leftover is
    // dropped and logged.
    QTest::newRow("change list with a short triple")
        << Row{9, -1, {}, "A", "", "0##a##b##1"}
        << user + "|Изменение аттрибутов каталога|/A|Название\nСтарое значение: a\nНовое значение: b|#000000"
        << "incorrect params!";
    // Without its keys the type reads as 0, hence "Папка", and the editor has no name.
    QTest::newRow("print without its keys") << Row{17, -1, {}, "A", "", "garbage"}
                                            << user + "|Вывод на принтер|/A|Тип документа: Папка\nРедактор: \n|#000000"
                                            << "editor и type:garbage";
    // A missing action reads as 0, so the row gets the title and the blue of a created entry.
    QTest::newRow("catalog entry without its keys")
        << Row{14, -1, {}, "p", "g", "garbage"}
        << user + "|Справочники. Создание записи|Справочник: \nПуть: p |Тип записи: Группа индексов|#0000ff"
        << "id и catalog:garbage";
    QTest::newRow("user edit of one item") << Row{18, -1, {"admin"}, "", "", ""} << "admin|Пользователи|||#000000"
                                           << "incorrect params!";
    QTest::newRow("change list of one item that is no number")
        << Row{5, -1, {}, "A", "", "x"} << user + "|Атрибуты документа|/A||#000000" << "incorrect params!";
    // The kind is shown, but a user needs three more items and "17##-1" has only two, so nothing
    // follows the line break after the kind.
    QTest::newRow("permissions, kind and two items")
        << Row{16, -1, {}, "A", "", "1##17##-1"} << user + "|Права доступа|/A|Тип документа:\nДокумент\n|#000000"
        << "incorrect params!";
    QTest::newRow("user edit, login group and one more item")
        << Row{18, -1, {"admin"}, "ivanov", "", "2##a##b##3"}
        << "admin|Пользователи|ivanov|Логин\nСтарое значение: a\nНовое значение: b|#000000" << "incorrect params!";
}

void tst_JournalEvents::malformedRowsAreLoggedAndListed()
{
    QFETCH(Row, row);
    QFETCH(QString, expected);
    QFETCH(QString, logged);
    // Must exist before shown() runs, because the errors are logged while the getters parse the
    // row.
    LogCapture log;
    QCOMPARE(shown(row), expected);
    QVERIFY2(log.errorCount(logged) > 0, qPrintable(log.errors().join(QLatin1Char('\n'))));
}

// The change list of a user edit, with the roles and modules of the fixture
// and its bases list.
void tst_JournalEvents::userEditRows_data()
{
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("shown");
    // Groups are joined by line breaks whether or not they show anything, so the hidden code 0
    // leaves the break in front of "Логин".
    QTest::newRow("unshown code 0 leaves its line break")
        << "0##5##6##2##a##b" << "\nЛогин\nСтарое значение: a\nНовое значение: b";
    // Two hidden groups leave two empty texts and the one break between them.
    QTest::newRow("unshown groups only") << "0##5##6##1##0##1" << "\n";
    QTest::newRow("blocked") << "9##0##1" << "Заблокированный пользователь\nНовое значение: Заблокирован";
    QTest::newRow("unblocked") << "9##1##0" << "Заблокированный пользователь\nНовое значение: Не заблокирован";
    // A value that is no number counts as 0, which reads as not blocked.
    QTest::newRow("blocked, new value not a number") << "9##0##x"
                                                     << "Заблокированный пользователь\nНовое значение: Не заблокирован";
    QTest::newRow("deleted as digits") << "8##0##1" << "Удаленный пользователь\nСтарое значение: 0\nНовое значение: 1";
    // Old and new values are bit masks: 8 is set only in the new one and so added, 32 only in the
    // old one and so removed.
    QTest::newRow("modules 32 to 8") << "15##32##8" << "Модули\nДобавлены:\nНЦС-НЦКР\nУдалены:\nСмета";
    // 48 is 32 + 16. The module of bit 32 is listed before that of bit 16.
    QTest::newRow("modules 0 to 48, higher first")
        << "15##0##48" << "Модули\nДобавлены:\nСмета\nКалендарное планирование";
    // Bits 1 and 64 have no caption, so neither list gets a heading and only the title remains.
    QTest::newRow("modules naming nothing") << "15##1##64" << "Модули";
    // Unlike the modules, the two values are not old and new: the first lists the ids added, 3 and
    // 5, the second those removed, 7.
    QTest::newRow("roles added and removed") << "16##3;5##7"
                                             << "Роли\nДобавлены:\nСметчик\nПроверяющий\nУдалены:\nАрхивариус";
    QTest::newRow("roles unknown or unnamed") << "16##99;9##" << "Роли";
    QTest::newRow("bases added and removed") << "17##10;11##12" << "Базы\nДобавлены:\nОсновная\nУдалены:\nАрхив";
    QTest::newRow("bases unknown") << "17##11##" << "Базы";
    // Code 40 is unknown and shows nothing, but its place between two groups leaves an empty line.
    QTest::newRow("unknown code between groups") << "3##a##b##40##c##d##14##e##f"
                                                 << "ФИО\nСтарое значение: a\nНовое значение: b\n\n"
                                                    "Причина блокировки\nСтарое значение: e\nНовое значение: f";
    // Seven items split into 3, a, b and then c, 4, x, with y left over. As "c" is no code, the
    // second group is empty and the profession is lost; the escaped form in the next case keeps
    // it.
    QTest::newRow("raw separator in a value shifts the groups")
        << "3##a##b##c##4##x##y" << "ФИО\nСтарое значение: a\nНовое значение: b\n";
    QTest::newRow("escaped separator stays in its value")
        << "3##a\\##b##c##4##x##y"
        << "ФИО\nСтарое значение: a##b\nНовое значение: c\nПрофессия\nСтарое значение: x\nНовое значение: y";
}

void tst_JournalEvents::userEditRows()
{
    QFETCH(QString, changes);
    QFETCH(QString, shown);
    EventHolder* holder = EventHolder::instance();
    holder->setRecord(recordOf(Row{18, -1, {"admin"}, "petrov", "", changes}));
    QVERIFY(holder->isValid());
    QCOMPARE(holder->getAddInfo(), shown);
}

// Every error line becomes a journal row; the lines a reader logs for a
// malformed row must not, or each reading would grow the journal it reads.
void tst_JournalEvents::readingMalformedRowsAddsNoJournalRows()
{
    // With queueing off an error line's row is in the table as soon as the line is logged, so the
    // counts below can be read without waiting.
    AccessMonitoringMgr::setQueuedWrites(false);
    AccessMonitoringMgr::installJournalSink();
    QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    const Row malformed{14, -1, {}, "p", "g", "garbage"};
    {
        // The capture is given the program's own message handler, since the last check needs an
        // error line to reach the journal sink as well as the capture.
        LogCapture log(Utils::messageHandler);
        for (int round = 0; round < 2; ++round)
            shown(malformed);
        // One shown() of this row logs the line four times, and two rounds make 8. A getter that
        // parses the row more or less often changes this number. It also shows that errors were
        // really logged, so the zero rows below mean something.
        QCOMPARE(log.errorCount("id и catalog:garbage"), 8);
        QCOMPARE(journalRowCount(), 0);
        for (const Row& row : {Row{5, -1, {}, "A", "", "x"}, Row{17, -1, {}, "A", "", "garbage"},
                               Row{18, -1, {"admin"}, "", "", "2##a"}})
            shown(row);
        QCOMPARE(journalRowCount(), 0);

        // The sink is live: an error line of the thread outside a reading
        // is journalled.
        LOG_ERR << "an error of its own";
        QCOMPARE(journalRowCount(), 1);
    }
    // The sink and the queueing are shared by the whole program, so both go back before the next
    // test.
    Utils::setJournalSink(nullptr);
    AccessMonitoringMgr::setQueuedWrites(true);
}

// A login and a file name holding "##" stay one field from the writer
// through the client's journal query, shown without the escape.
void tst_JournalEvents::escapedSeparatorStaysOneValue()
{
    AccessMonitoringMgr::setQueuedWrites(false);
    QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    // Within the kept days, so the query's purge bound keeps the rows.
    const QDateTime when = QDateTime::currentDateTime().addSecs(-60);
    AccessHistoryRecord login;
    login.event_type = 0;
    login.action = 2;
    login.date = when;
    // Two params, the first holding the separator. Stored unescaped they would read back as three,
    // and the login would end at "corp/pe".
    login.params = QStringList{"corp/pe##trov", "forged"};
    AccessMonitoringMgr::writeRecord(login);
    AccessHistoryRecord created;
    created.event_type = 2;
    // One second later, so the order by date in the query below and the order of the reply are
    // both certain.
    created.date = when.addSecs(1);
    created.full_name = "A";
    created.add_info = AccessMonitoringMgr::makeDocParams(12, 2, "смета ## 1.xls");
    AccessMonitoringMgr::writeRecord(created);
    AccessMonitoringMgr::setQueuedWrites(true);
    // Checks the stored form first: the separators inside values carry a backslash and those
    // between items don't. The "|" is put between the two columns by the test's helper, so the
    // login row ends in an empty add_info.
    QCOMPARE(m_file.db().rows("SELECT params, add_info FROM access_history ORDER BY date"),
             (QStringList{"corp/pe\\##trov##forged|", "|12##2##смета \\## 1.xls"}));

    const QString stamp = QStringLiteral("yyyyMMddhhmmss");
    // The bounds are stamps of a day either side, and "0,2" limits the reply to the two event
    // types written above.
    const QString reply = AccessMonitoringMgr::getAccessJournalInfo(
        when.addDays(-1).toString(stamp), when.addDays(1).toString(stamp), "", "", "0,2", "");
    QDomDocument document;
    QVERIFY2(document.setContent(reply), qPrintable(reply));
    const QDomNodeList infos = document.documentElement().elementsByTagName("info");
    QCOMPARE(infos.size(), 2);
    // Newest first.
    QCOMPARE(infos.at(0).toElement().attribute("column5"), QStringLiteral("Тип документа:\nСмета ЗИМ\nсмета ## 1.xls"));
    // Only the first param is the login. The second, "forged", must not get into the user column.
    QCOMPARE(infos.at(1).toElement().attribute("column1"), QStringLiteral("corp/pe##trov"));
}

// The clients' reply says a paced row's count in the words of the settings
// window's table.
void tst_JournalEvents::replySaysTheCountAsTheWindow()
{
    AccessMonitoringMgr::setQueuedWrites(false);
    QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    // Midnight today less 3599 seconds is 23:00:01 yesterday: in the past, recent, and a whole
    // second, so the stamp below loses nothing.
    const QDateTime when = QDateTime(QDate::currentDate(), QTime(0, 0, 0)).addSecs(-3599);
    AccessHistoryRecord login;
    // The record is stored with a user id and no label, unlike the rows of recordOf, so the user
    // is the one added in initTestCase.
    login.user_id = 17;
    login.event_type = 0;
    login.action = 0;
    login.client_type = 1;
    login.date = when;
    login.add_info = QStringLiteral("(19 more such rows left out)");
    AccessMonitoringMgr::writeRecord(login);
    AccessMonitoringMgr::setQueuedWrites(true);

    const QString stamp = when.toString(QStringLiteral("yyyyMMddhhmmss"));
    // The same stamp serves as both bounds, so the row is found only if both are inclusive.
    const QString reply = AccessMonitoringMgr::getAccessJournalInfo(stamp, stamp, "", "", "0", "");
    QDomDocument document;
    QVERIFY2(document.setContent(reply), qPrintable(reply));
    const QDomElement info = document.documentElement().firstChildElement("info");
    // An empty reply has no info element, and the null element would otherwise only show up as an
    // empty attribute in the comparison.
    QVERIFY(!info.isNull());
    QCOMPARE(info.attribute("column5"), QStringLiteral("Клиент: ЗИМ\n(пропущено ещё таких же записей: 19)"));
}

void tst_JournalEvents::replyKeepsEveryCharacter_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("markup") << QStringLiteral("a<b>&\"c'd");
    // An XML parser turns raw line ends and tabs in an attribute into spaces, so these survive
    // only if the reply writes them as character references.
    QTest::newRow("line ends and tabs") << QStringLiteral("one\ntwo\r\nthree\tfour");
    QTest::newRow("end of a CDATA section") << QStringLiteral("x]]>y");
    // Four bytes in UTF-8 and two code units in a QString, which the reply must keep together as
    // one character.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("смета \xF0\x9F\x98\x80.xls");
    // The ampersand itself has to be escaped, or the client would read "&" and a tab instead of
    // the text typed.
    QTest::newRow("references as text") << QStringLiteral("&amp; &#x9;");
}

// Whatever a name holds, the client reads back exactly what was stored, at
// the second it was stored.
void tst_JournalEvents::replyKeepsEveryCharacter()
{
    QFETCH(QString, name);
    AccessMonitoringMgr::setQueuedWrites(false);
    QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    const QDateTime when = QDateTime(QDate::currentDate(), QTime(0, 0, 0)).addSecs(-3599);
    AccessHistoryRecord created;
    created.event_type = 2;
    created.date = when;
    created.full_name = name;
    // The name goes in twice, as the object and as the summary's extra item, so both columns of
    // the reply are checked.
    created.add_info = AccessMonitoringMgr::makeDocParams(12, 2, name);
    AccessMonitoringMgr::writeRecord(created);
    AccessMonitoringMgr::setQueuedWrites(true);

    const QString stamp = when.toString(QStringLiteral("yyyyMMddhhmmss"));
    const QString reply = AccessMonitoringMgr::getAccessJournalInfo(stamp, stamp, "", "", "2", "");
    QDomDocument document;
    QVERIFY2(document.setContent(reply), qPrintable(reply));
    const QDomElement info = document.documentElement().firstChildElement("info");
    QVERIFY(!info.isNull());
    // Besides the text, this pins the time to the second and the three spaces that follow it.
    QCOMPARE(info.attribute("column0"), when.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss   ")));
    // The slash in front is added for display; the rest must equal the name character by
    // character.
    QCOMPARE(info.attribute("column3"), QLatin1Char('/') + name);
    QCOMPARE(info.attribute("column5"), QStringLiteral("Тип документа:\nСмета ЗИМ\n") + name);
}

// The client's journal query also runs on file-channel threads: two readers
// at once each see their own row only.
void tst_JournalEvents::readersOnTwoThreadsKeepTheirOwnRow()
{
    // Both threads count their mismatches here and the main thread compares once at the end, so no
    // Qt Test check runs outside the test's own thread.
    std::atomic<int> mixed{0};
    const auto reader = [&mixed](const Row& row, const QString& expected) {
        for (int i = 0; i < 2000; ++i) {
            // Fetched inside the loop, on the reader's own thread, because the test holds only if
            // each thread gets its own record behind instance().
            EventHolder* holder = EventHolder::instance();
            holder->setRecord(recordOf(row));
            // Gives the other thread a chance to set its record between this thread's write and
            // its reads, which is where a shared holder would mix the rows.
            QThread::yieldCurrentThread();
            if (holder->getEventName() != expected || holder->getAccessObject() != "/" + row.fullName)
                ++mixed;
        }
    };
    // The two rows differ in type and in name, so a mix-up shows in the event name, the object or
    // both. std::thread copies its arguments, so the temporaries may end with this statement.
    std::thread first(reader, Row{2, -1, {}, "first", "", "1##2"}, QStringLiteral("Новый документ"));
    std::thread second(reader, Row{8, -1, {}, "second", "", ""}, QStringLiteral("Удаление каталога"));
    // Both joins must come before the count is read, and before the function returns, since the
    // lambda refers to the local counter.
    first.join();
    second.join();
    QCOMPARE(mixed.load(), 0);
}

// Starts the tests with a QCoreApplication, so no display is needed; QColor works without a GUI
// application.
QTEST_GUILESS_MAIN(tst_JournalEvents)
#include "tst_journalevents.moc"
