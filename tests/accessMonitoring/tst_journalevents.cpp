// The journal rows as people read them: each event type's texts and colour
// through the holder, from rows shaped as their writers store them.
#include "accessMonitoring/Events/event.h"
#include "accessMonitoring/Events/eventholder.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logcapture.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QtTest>

#include <memory>

namespace {

struct Row
{
    int type;
    int action;
    QStringList params;
    QString fullName;
    QString tag;
    QString addInfo;
};

// "user|event|object|add info|colour", the skipped row as "skipped".
QString shown(const Row& row)
{
    AccessHistoryRecord record;
    record.event_type = row.type;
    record.action = row.action;
    record.client_type = 1;
    record.userLabel = QStringLiteral("ivanov(Иванов)");
    record.params = row.params;
    record.full_name = row.fullName;
    record.tag = row.tag;
    record.add_info = row.addInfo;
    record.ip = QStringLiteral("10.1.1.1");
    record.date = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    EventHolder* holder = EventHolder::instance();
    holder->setRecord(record);
    if (!holder->isValid() || holder->getDate() != QLatin1String("2024.03.05 14:07:09   ")
        || holder->getIp() != QLatin1String("10.1.1.1   "))
        return QStringLiteral("no event, or wrong date or address");
    bool skip = false; // as the readers start it
    const QString user = holder->getUser(&skip);
    if (skip)
        return QStringLiteral("skipped");
    return QStringList{user, holder->getEventName(), holder->getAccessObject(), holder->getAddInfo(),
                       holder->getColor().name()}
        .join(QLatin1Char('|'));
}

} // namespace

Q_DECLARE_METATYPE(Row)

class tst_JournalEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowsAsShown_data();
    void rowsAsShown();
    void colours_data();
    void colours();
    void malformedRowsAreLoggedAndListed_data();
    void malformedRowsAreLoggedAndListed();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_JournalEvents::initTestCase()
{
    m_dir.reset(new TestProgramDir);
    QVERIFY(ServerSettings::setUseDomainAuth(false));
}

void tst_JournalEvents::rowsAsShown_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("expected");
    const QString user = QStringLiteral("ivanov(Иванов)");
    QTest::newRow("login") << Row{0, 0, {}, "", "", ""} << user + "|Вход в программу||Клиент: ЗИМ|#000000";
    QTest::newRow("login refused: password")
        << Row{0, 5, {}, "", "", ""}
        << user + "|Ошибка входа||Клиент: ЗИМ\nПопытка входа в систему (не совпадает пароль)|#ff0000";
    QTest::newRow("login with action 1: failure without a text") << Row{0, 1, {}, "", "", ""}
                                                                  << user + "|Ошибка входа||Клиент: ЗИМ\n|#000000";
    QTest::newRow("unknown login shows the typed one")
        << Row{0, 2, {"corp/petrov"}, "", "", ""}
        << "corp/petrov|Ошибка входа||Клиент: ЗИМ\nУчетная запись пользователя отсутствует в базе данных\n"
           "Учетная запись пользователя отсутствует в списке пользователей базы данных.|#ff0000";
    QTest::newRow("unknown login without its name") << Row{0, 2, {}, "", "", ""} << "skipped";
    QTest::newRow("logout lost") << Row{1, 10, {}, "", "", ""}
                                 << user + "|Ошибка выхода||Клиент: ЗИМ\nПользователь отключен (потеря связи)|#ff0000";
    QTest::newRow("document summary, two items") << Row{2, -1, {}, "A/B", "", "12##2"}
                                                 << user + "|Новый документ|/A/B|Тип документа:\nСмета ЗИМ|#0000ff";
    QTest::newRow("document summary, one item is the kind")
        << Row{4, -1, {}, "A/B", "", "0"} << user + "|Удаление документа|/A/B|Тип документа:\nПапка|#ff0000";
    QTest::newRow("change list, a code without title")
        << Row{5, -1, {}, "A", "", "0##old##new##7##a##b"}
        << user + "|Атрибуты документа|/A|Название\nСтарое значение: old\nНовое значение: new\n"
                  "\nСтарое значение: a\nНовое значение: b|#000000";
    QTest::newRow("version view") << Row{6, -1, {"2", "3"}, "A", "", "5##2"}
                                  << user + "|Просмотр версии документа|/A|Тип документа: Смета ЗИМ\nВерсия: 3|#000000";
    QTest::newRow("folder created") << Row{7, -1, {}, "A", "", "5##0##extra"}
                                    << user + "|Создание каталога|/A|extra|#0000ff";
    QTest::newRow("server error names no user")
        << Row{11, -1, {}, "0", "", "disk is full now"}
        << "|Ошибка в работе серверной части программы||Ошибка базы данных: disk is full now |#ff0000";
    QTest::newRow("print") << Row{13, -1, {}, "A", "", "editor=1;type=2;mode=-1;print_path=C:/p.pdf"}
                           << user + "|Печатная форма|/A|Тип документа: Смета ЗИМ\nРедактор: Внутренний редактор "
                                     "программы\nC:/p.pdf|#808000";
    QTest::newRow("catalog edit with its attribute")
        << Row{14, -1, {"Цена", "1", "2"}, "a b", "rasc", "id=7;catalog=ФЕР;action=2"}
        << user + "|Справочники. Редактирование записи|Справочник: ФЕР\nПуть: a b |Тип записи: Расценка\n"
                  "Атрибут: Цена\nСтарое значение: 1\nНовое значение: 2|#000000";
    QTest::newRow("firm collection opened") << Row{15, -1, {}, "", "firm_sborniks", "id=1;catalog=c;action=3"}
                                            << user + "|Изменения в фирменных сборниках||Сборник (Открытие/перенос)|#000000";
    QTest::newRow("permissions of an unknown user")
        << Row{16, -1, {}, "A", "", "1##17##-1##4"}
        << user + "|Права доступа|/A|Тип документа:\nДокумент\n\nСтарое значение: Не задан\n"
                  "Новое значение: Полный доступ|#000000";
    QTest::newRow("user edit") << Row{18, -1, {"admin"}, "petrov", "", "0##1##2##3##Пётр##Павел##9##0##1"}
                               << "admin|Пользователи|petrov|\nФИО\nСтарое значение: Пётр\nНовое значение: Павел\n"
                                  "Заблокированный пользователь\nНовое значение: Заблокирован|#000000";
    QTest::newRow("user edit without its administrator") << Row{18, -1, {}, "petrov", "", "3##a##b"} << "skipped";
    QTest::newRow("cumulative statement") << Row{19, -1, {}, "A", "", "5##19"}
                                          << user + "|Создание накопительной ведомости|/A||#0000ff";
    QTest::newRow("type without a class") << Row{25, -1, {}, "A", "", "x"} << user + "||||#000000";
    QTest::newRow("negative type") << Row{-1, 0, {}, "A", "", "x"} << user + "||||#000000";
}

void tst_JournalEvents::rowsAsShown()
{
    QFETCH(Row, row);
    QFETCH(QString, expected);
    QCOMPARE(shown(row), expected);
}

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
}

void tst_JournalEvents::colours()
{
    QFETCH(int, type);
    QFETCH(int, action);
    QFETCH(QString, colour);
    QCOMPARE(AccessMonitoringMgr::getEventColor(type, action).name(), colour);
}

// A row whose stored shape does not fit is still listed; the fault is
// logged.
void tst_JournalEvents::malformedRowsAreLoggedAndListed_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("logged");
    const QString user = QStringLiteral("ivanov(Иванов)");
    QTest::newRow("change list with a short triple")
        << Row{9, -1, {}, "A", "", "0##a##b##1"}
        << user + "|Изменение аттрибутов каталога|/A|Название\nСтарое значение: a\nНовое значение: b|#000000"
        << "incorrect params!";
    QTest::newRow("print without its keys") << Row{17, -1, {}, "A", "", "garbage"}
                                            << user + "|Вывод на принтер|/A|Тип документа: Папка\nРедактор: \n|#000000"
                                            << "editor и type:garbage";
    QTest::newRow("catalog entry without its keys")
        << Row{14, -1, {}, "p", "g", "garbage"}
        << user + "|Справочники. Создание записи|Справочник: \nПуть: p |Тип записи: Группа индексов|#0000ff"
        << "id и catalog:garbage";
    QTest::newRow("user edit of one item") << Row{18, -1, {"admin"}, "", "", ""} << "admin|Пользователи|||#000000"
                                           << "incorrect params!";
}

void tst_JournalEvents::malformedRowsAreLoggedAndListed()
{
    QFETCH(Row, row);
    QFETCH(QString, expected);
    QFETCH(QString, logged);
    LogCapture log;
    QCOMPARE(shown(row), expected);
    QVERIFY2(log.errorCount(logged) > 0, qPrintable(log.errors().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_JournalEvents)
#include "tst_journalevents.moc"
