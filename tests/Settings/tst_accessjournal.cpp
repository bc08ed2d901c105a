// The journal page on a storage database made by our schema: what it lists
// and how, the filter dialog and the search around a reload, the kept days
// and the CSV export.
#include "Settings/accessjournal.h"
#include "accessMonitoring/gui/logfilter.h"
#include "serversettings.h"

#include "dialogwatcher.h"
#include "logcapture.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "windowlook.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextLayout>
#include <QtMath>
#include <QtTest>

#include <memory>

namespace {

struct Row
{
    int type;
    int action;
    QString time; // "hhmmss" of today
    QString params;
    QString fullName;
    QString tag;
    QString addInfo;
    qint64 user = 11;
};

// One row of every type, one minute apart from 01:00, the newest last; the
// stored shapes are those their writers make.
const QList<Row> kEveryType{
    {0, 0, "010000", "", "", "", ""},
    {1, 1, "010100", "", "", "", ""},
    {2, -1, "010200", "", "A/B", "", "12##2"},
    {3, -1, "010300", "", "A/B", "", "12##2##v2.xls"},
    {4, -1, "010400", "", "A/B", "", "0"},
    {5, -1, "010500", "", "A", "", "6##10##20"},
    {6, -1, "010600", "2##3", "A", "", "5##2"},
    {7, -1, "010700", "", "A", "", "5##0##extra"},
    {8, -1, "010800", "", "A", "", "5##0"},
    {9, -1, "010900", "", "A", "", "5##0"},
    {10, -1, "011000", "", "A", "", "1##2"},
    {11, -1, "011100", "", "0", "", "disk is full now", 0},
    {12, -1, "011200", "", "1", "", "x"},
    {13, -1, "011300", "", "A", "", "editor=1;type=2;mode=-1;print_path=C:/p.pdf"},
    {14, 0, "011400", "Цена##1##2", "a b", "rasc", "id=7;catalog=ФЕР;action=2"},
    {15, 1, "011500", "", "", "firm_sborniks", "id=1;catalog=c;action=3"},
    {16, -1, "011600", "", "A", "", "1##18##-1##4"},
    {17, -1, "011700", "", "A", "", "editor=1;type=2;mode=-1;print_path=C:/p.pdf"},
    {18, -1, "011800", "admin", "petrov", "", "0##1##2##3##Пётр##Павел"},
    {19, -1, "011900", "", "A", "", "5##19"},
    {20, -1, "012000", "", "A", "", "5##20"},
};

QString today()
{
    return QDate::currentDate().toString("yyyyMMdd");
}

QString shownDate(const QString& time)
{
    return QDateTime::fromString(today() + time, "yyyyMMddhhmmss").toString("yyyy.MM.dd hh:mm:ss") + "   ";
}

QStringList columnTexts(const QTableWidget* table, int column, bool visibleOnly = false)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (visibleOnly && table->isRowHidden(row))
            continue;
        const QTableWidgetItem* item = table->item(row, column);
        texts << (item ? item->text() : QStringLiteral("<no item>"));
    }
    return texts;
}

QByteArray cp1251(const QString& text)
{
    return QTextCodec::codecForName("CP1251")->fromUnicode(text);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every address of the column shown whole in its cell, laid out as the page
// lets an address break: after a colon, not inside a "::", and before the
// interface of a link-local one. No line wider than the cell's room, every
// line within the row.
void verifyAddressesWhole(const QTableWidget* table, int column)
{
    const int grid = table->showGrid() ? 1 : 0;
    const int room = table->columnWidth(column)
                     - 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) - grid;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString address = table->item(row, column)->text().trimmed();
        QString breakable;
        for (int i = 0; i < address.size(); ++i) {
            if (address.at(i) == '%')
                breakable += QChar(0x200B);
            breakable += address.at(i);
            if (address.at(i) == ':' && i + 1 < address.size() && address.at(i + 1) != ':')
                breakable += QChar(0x200B);
        }
        QTextLayout layout(breakable, table->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            QVERIFY2(line.naturalTextWidth() <= room,
                     qPrintable(QStringLiteral("a line of \"%1\" needs %2 px, has %3")
                                    .arg(address)
                                    .arg(line.naturalTextWidth())
                                    .arg(room)));
            height += line.height();
        }
        layout.endLayout();
        QVERIFY2(qCeil(height) <= table->rowHeight(row) - grid,
                 qPrintable(QStringLiteral("\"%1\" needs %2 px of height, has %3")
                                .arg(address)
                                .arg(qCeil(height))
                                .arg(table->rowHeight(row) - grid)));
    }
}

// With ZIM_SCREENSHOT_DIR set, the page as the current data row shows it is
// kept there, named after the row.
bool keepPicture(QWidget* page, const QString& prefix)
{
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return true;
    const QString name = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "_");
    return page->grab().save(QStringLiteral("%1/%2_%3.png").arg(folder, prefix, name));
}

// Typed key by key, as a person types it: the page searches on the edits
// a person makes, not on texts set by the program.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

} // namespace

class tst_AccessJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTodaysRowsOfEveryType();
    void serverErrorLineShowsItsMessageFirst();
    void countOfAPacedRowIsShown_data();
    void countOfAPacedRowIsShown();
    void acceptedFilterReloadsCancelledDoesNot_data();
    void acceptedFilterReloadsCancelledDoesNot();
    void searchIsAppliedAgainAfterReload();
    void refreshKeepsAddressesWhole_data();
    void refreshKeepsAddressesWhole();
    void daysKeptWrittenWhenEditingEnds();
    void zeroDaysOnlyAfterTheQuestion_data();
    void zeroDaysOnlyAfterTheQuestion();

    void csvBytes();
    void csvFormulasStayText_data();
    void csvFormulasStayText();
    void csvName_data();
    void csvName();
    void csvFileThatCannotBeOpened();
    void csvThroughTheSaveDialog();
    void csvNotWrittenIsSaid_data();
    void csvNotWrittenIsSaid();

    void readableAtOfficeSize_data();
    void readableAtOfficeSize();
    void longestAddressKeepsEveryColumn_data();
    void longestAddressKeepsEveryColumn();
    void captionsWholeAfterASearch_data();
    void captionsWholeAfterASearch();
    void render();

private:
    bool addRow(const Row& row, const QString& day = today()) const;
    void showPage();
    QTableWidget* table() const { return m_page->findChild<QTableWidget*>(); }
    QLineEdit* searchField() const;
    QSpinBox* daysField() const;
    QPushButton* button(const QString& text) const;
    int journalRows() const { return m_file.db().value("SELECT count(*) FROM access_history").toInt(); }

    StorageDbFile m_file;
    std::unique_ptr<AccessJournal> m_page;
};

void tst_AccessJournal::initTestCase()
{
    QVERIFY(m_file.build());
}

// Users 11 "ivanov" and 12 "petrov" of group "Team"; the journal empty.
void tst_AccessJournal::init()
{
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    QVERIFY(StorageUserRows::addEntry(db, 11, 2, StorageUserRows::User, "ivanov", {{"fio", "Иванов"}}));
    QVERIFY(StorageUserRows::addEntry(db, 12, 2, StorageUserRows::User, "petrov", {{"fio", "Петров"}}));
    QVERIFY(db.exec("DELETE FROM access_history"));
    QVERIFY(ServerSettings::setDayCountForAccessHistory(14));
    m_page = std::make_unique<AccessJournal>();
    m_page->resize(1000, 500);
}

void tst_AccessJournal::cleanup()
{
    m_page.reset();
    m_file.remove();
}

bool tst_AccessJournal::addRow(const Row& row, const QString& day) const
{
    return m_file.db().insertRow("access_history",
                                 {{"user_id", row.user}, {"event_type", row.type}, {"action", row.action},
                                  {"date", day + row.time}, {"client_type", 1}, {"ip", "10.1.1.1"},
                                  {"params", row.params}, {"full_name", row.fullName}, {"tag", row.tag},
                                  {"add_info", row.addInfo}});
}

void tst_AccessJournal::showPage()
{
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
}

QSpinBox* tst_AccessJournal::daysField() const
{
    for (QLabel* label : m_page->findChildren<QLabel*>()) {
        if (label->text() == "Сколько дней хранить")
            return qobject_cast<QSpinBox*>(label->buddy());
    }
    return nullptr;
}

QLineEdit* tst_AccessJournal::searchField() const
{
    for (QLineEdit* field : m_page->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Поиск")
            return field;
    }
    return nullptr;
}

QPushButton* tst_AccessJournal::button(const QString& text) const
{
    for (QPushButton* button : m_page->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

void tst_AccessJournal::showsTodaysRowsOfEveryType()
{
    for (const Row& row : kEveryType)
        QVERIFY(addRow(row));
    // Left out: yesterday's login, and a refused login that names no one,
    // which sits between two shown rows.
    QVERIFY(addRow({0, 0, "120000", "", "", "", ""}, QDate::currentDate().addDays(-1).toString("yyyyMMdd")));
    QVERIFY(addRow({0, 2, "011030", "", "", "", ""}));
    showPage();

    QTableWidget* journal = table();
    QStringList labels;
    for (int column = 0; column < journal->columnCount(); ++column)
        labels << journal->horizontalHeaderItem(column)->text();
    QCOMPARE(labels, (QStringList{"Дата", "Пользователь", "Событие", "Объект доступа", "IP адрес", "Доп.инфо"}));

    QStringList dates;
    for (int i = kEveryType.size() - 1; i >= 0; --i)
        dates << shownDate(kEveryType[i].time);
    QCOMPARE(columnTexts(journal, 0), dates);
    QCOMPARE(columnTexts(journal, 2),
             (QStringList{"Новая папка-стройка", "Создание накопительной ведомости", "Пользователи",
                          "Вывод на принтер", "Права доступа", "Изменения в фирменных сборниках",
                          "Справочники. Редактирование записи", "Печатная форма",
                          "Ошибка в работе клиентской части программы", "Ошибка в работе серверной части программы",
                          "Сохранение документа", "Изменение аттрибутов каталога", "Удаление каталога",
                          "Создание каталога", "Просмотр версии документа", "Атрибуты документа",
                          "Удаление документа", "Новая версия", "Новый документ", "Выход из программы",
                          "Вход в программу"}));
    QCOMPARE(columnTexts(journal, 4), QStringList(QVector<QString>(kEveryType.size(), "10.1.1.1   ").toList()));

    // Whole rows as shown, the newest (type 20) first.
    const auto rowText = [journal](int type) {
        const int row = 20 - type;
        QStringList cells;
        for (int column = 0; column < 6; ++column)
            cells << journal->item(row, column)->text();
        return cells.mid(1).join('|');
    };
    QCOMPARE(rowText(0), QString("ivanov(Иванов)|Вход в программу||10.1.1.1   |Клиент: ЗИМ"));
    QCOMPARE(rowText(7), QString("ivanov(Иванов)|Создание каталога|/A|10.1.1.1   |extra"));
    QCOMPARE(rowText(11), QString("|Ошибка в работе серверной части программы||10.1.1.1   |"
                                  "Ошибка базы данных: disk is full now "));
    QCOMPARE(rowText(18), QString("admin|Пользователи|petrov|10.1.1.1   |\nФИО\nСтарое значение: Пётр\n"
                                  "Новое значение: Павел"));

    // The colour of every cell of a row is its event's.
    const QColor black(Qt::black), red(Qt::red), blue(Qt::blue), yellow(Qt::darkYellow);
    // (The catalog rows, 14 and 15, take the colour of the catalog action
    // they carry: 2 and 3 are black.)
    const QList<QColor> colours{black, black, blue,   blue,  red,   black, black, blue,  red,  black, yellow,
                                red,   red,   yellow, black, black, black, black, black, blue, blue};
    for (int type = 0; type <= 20; ++type) {
        for (int column = 0; column < 6; ++column) {
            const QBrush brush = journal->item(20 - type, column)->foreground();
            QCOMPARE(brush.style(), Qt::SolidPattern);
            QVERIFY2(brush.color() == colours[type], qPrintable(QString("type %1 column %2").arg(type).arg(column)));
        }
    }
    QCOMPARE(journal->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(journal->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(journal->horizontalHeader()->stretchLastSection());
}

// The log's header would fill the lines a row shows; the clients' reply keeps
// the line as stored.
void tst_AccessJournal::serverErrorLineShowsItsMessageFirst()
{
    QVERIFY(addRow({11, -1, "010000", "", "0", "",
                    "\"E [01:00:00.000] (src/SQL/sqlcommandthread.cpp : 212)\"  insert failed", 0}));
    showPage();
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(table()->item(0, 5)->text(),
             QString("Ошибка базы данных: insert failed \n(src/SQL/sqlcommandthread.cpp : 212)"));
}

// A row that stands for others left out shows their count in the lines a
// row shows, however many lines its kind's text has: wholly, and with a line
// of room after it when text follows (the cell elides its last visible line
// when more follows). On a 1024x768 screen and in the window, in the test
// platform's font and in a desktop one.
void tst_AccessJournal::countOfAPacedRowIsShown_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QSize>("size");
    QTest::newRow("the whole screen") << QFont() << QSize(1024, 768);
    QTest::newRow("in the window") << QFont() << QSize(720, 560);
    QTest::newRow("in the window, desktop font") << QFont(QStringLiteral("Sans Serif"), 9) << QSize(660, 560);
}

void tst_AccessJournal::countOfAPacedRowIsShown()
{
    QFETCH(QFont, font);
    QFETCH(QSize, size);
    if (font != QFont())
        m_page->setFont(font);
    for (const Row& row : kEveryType)
        QVERIFY(addRow(row));
    // A refused login of a name the database does not know (its text the
    // longest), and a server's error line of a peer, as the pacing stores
    // their counts; the page says them in its own language.
    const QStringList stored{"(354 more such rows from 71 addresses left out)",
                             "(12 more such lines from 1 address left out)"};
    const QStringList counts{"(пропущено ещё таких же записей: 354, с\u00A071\u00A0адреса)",
                             "(пропущено ещё таких же строк: 12, с\u00A01\u00A0адреса)"};
    QVERIFY(addRow({0, 2, "012100", "nobody", "", "", stored[0], 0}));
    QVERIFY(addRow({11, -1, "012200", "", "3", "",
                    "\"E [01:22:00.000] (src/Transfer/localserver.cpp : 310)\"  request length out of bounds, "
                    "connection closed: 4294967295; peer: \"10.0.0.7\" "
                        + stored[1],
                    0}));
    m_page->resize(size);
    showPage();
    QVERIFY(keepPicture(m_page.get(), "accessjournal_counts"));

    QTableWidget* journal = table();
    const int grid = journal->showGrid() ? 1 : 0;
    const int room = journal->columnWidth(5)
                     - 2 * (journal->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, journal) + 1) - grid;
    const int line = qMax(journal->fontMetrics().lineSpacing(), journal->fontMetrics().height());
    QStringList found;
    for (int row = 0; row < journal->rowCount(); ++row) {
        // Laid out as the cell lays it out, its line breaks included.
        const QString text = journal->item(row, 5)->text().replace('\n', QChar::LineSeparator);
        for (const QString& count : counts) {
            const int end = text.indexOf(count) + count.size();
            if (end < count.size())
                continue;
            found << count;
            const int needed =
                WindowLook::wrappedHeight(journal->font(), text.left(end), room) + (end < text.size() ? line : 0);
            QVERIFY2(needed <= journal->rowHeight(row) - grid,
                     qPrintable(QStringLiteral("\"%1\" needs %2 px of height, has %3")
                                    .arg(journal->item(row, 5)->text())
                                    .arg(needed)
                                    .arg(journal->rowHeight(row) - grid)));
        }
    }
    QCOMPARE(found, (QStringList{counts[1], counts[0]}));
}

void tst_AccessJournal::acceptedFilterReloadsCancelledDoesNot_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("ip"); // typed into the dialog first
    QTest::addColumn<QStringList>("users");
    QTest::newRow("accepted, nothing changed") << "Применить" << "" << QStringList{"petrov(Петров)", "ivanov(Иванов)"};
    QTest::newRow("accepted, another address") << "Применить" << "10.9.9.9" << QStringList{};
    QTest::newRow("cancelled") << "Отмена" << "10.9.9.9" << QStringList{"ivanov(Иванов)"};
}

void tst_AccessJournal::acceptedFilterReloadsCancelledDoesNot()
{
    QFETCH(QString, answer);
    QFETCH(QString, ip);
    QFETCH(QStringList, users);
    QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    showPage();
    QCOMPARE(table()->rowCount(), 1);
    QVERIFY(addRow({0, 0, "100000", "", "", "", "", 12}));

    DialogWatcher watcher;
    watcher.answerNext([answer, ip](QWidget* window) {
        auto* dialog = qobject_cast<LogFilter*>(window);
        QVERIFY(dialog);
        dialog->ipLE->setText(ip);
        DialogWatcher::clickButton(window, answer);
    });
    QTest::mouseClick(button("Фильтр"), Qt::LeftButton);
    QCOMPARE(watcher.shown(), QStringList{"LogFilter: Фильтр"});
    QCOMPARE(watcher.pendingAnswers(), 0);
    QCOMPARE(columnTexts(table(), 1), users);
    QVERIFY(button("Обновить")->isEnabled());
}

void tst_AccessJournal::searchIsAppliedAgainAfterReload()
{
    QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    QVERIFY(addRow({1, 1, "093000", "", "", "", ""}));
    showPage();
    typeText(searchField(), "ВХОД программу");
    QCOMPARE(columnTexts(table(), 0, true), QStringList{shownDate("090000")});

    QVERIFY(addRow({0, 0, "100000", "", "", "", "", 12}));
    QVERIFY(addRow({1, 1, "103000", "", "", "", "", 12}));
    QTest::mouseClick(button("Обновить"), Qt::LeftButton);
    QCOMPARE(searchField()->text(), QString("ВХОД программу"));
    QCOMPARE(table()->rowCount(), 4);
    QCOMPARE(columnTexts(table(), 0, true), (QStringList{shownDate("100000"), shownDate("090000")}));
}

void tst_AccessJournal::refreshKeepsAddressesWhole_data()
{
    QTest::addColumn<bool>("openedEmpty");
    QTest::newRow("page opened on an empty journal") << true;
    QTest::newRow("page opened on a shorter address") << false;
}

// The address column is fitted at the first fill; the rows a refresh brings
// widen it as far as their addresses need, and nothing scrolls sideways.
void tst_AccessJournal::refreshKeepsAddressesWhole()
{
    QFETCH(bool, openedEmpty);
    if (!openedEmpty)
        QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    m_page->resize(720, 560);
    showPage();

    QVERIFY(addRow({1, 1, "093000", "", "", "", ""}));
    QVERIFY(m_file.db().exec("UPDATE access_history SET ip = '192.168.100.200' WHERE date = '" + today() + "093000'"));
    QTest::mouseClick(button("Обновить"), Qt::LeftButton);
    QCOMPARE(columnTexts(table(), 4).first(), QString("192.168.100.200   "));
    WindowLook::verifyWholeWords(table(), 4);
    QVERIFY(!table()->horizontalScrollBar()->isVisible());
}

void tst_AccessJournal::daysKeptWrittenWhenEditingEnds()
{
    QSpinBox* days = daysField();
    QVERIFY(days);
    QCOMPARE(days->value(), 14);
    QCOMPARE(days->minimum(), 0);
    QCOMPARE(days->maximum(), 9999);
    showPage();
    days->setFocus();
    QTest::keyClick(days, Qt::Key_Up);
    QTest::keyClick(days, Qt::Key_Up);
    QCOMPARE(days->value(), 16);
    QCOMPARE(ServerSettings::getDayCountForAccessHistory(), 14);
    QTest::keyClick(days, Qt::Key_Return);
    QCOMPARE(ServerSettings::getDayCountForAccessHistory(), 16);
    // Ending an edit that changed nothing asks nothing.
    DialogWatcher watcher;
    QTest::keyClick(days, Qt::Key_Return);
    QVERIFY(watcher.shown().isEmpty());
    QCOMPARE(ServerSettings::getDayCountForAccessHistory(), 16);
}

void tst_AccessJournal::zeroDaysOnlyAfterTheQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("rowsAfterReload");
    QTest::newRow("yes: the journal is emptied at the next load") << "&Yes" << 0 << 0;
    QTest::newRow("no: nothing written") << "&No" << 14 << 1;
}

void tst_AccessJournal::zeroDaysOnlyAfterTheQuestion()
{
    QFETCH(QString, answer);
    QFETCH(int, stored);
    QFETCH(int, rowsAfterReload);
    QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    showPage();
    QSpinBox* days = daysField();
    days->setFocus();
    days->selectAll();
    QTest::keyClicks(days, "0");
    DialogWatcher watcher;
    watcher.answerNext([answer](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Question);
        DialogWatcher::clickButton(window, QString(answer).remove('&'));
    });
    QTest::keyClick(days, Qt::Key_Return);
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY(watcher.shown().first().startsWith("QMessageBox: При значении 0 журнал событий не хранится"));
    QCOMPARE(ServerSettings::getDayCountForAccessHistory(), stored);
    QCOMPARE(days->value(), stored);

    QTest::mouseClick(button("Обновить"), Qt::LeftButton);
    QCOMPARE(table()->rowCount(), rowsAfterReload);
    QCOMPARE(journalRows(), rowsAfterReload);
    QCOMPARE(watcher.shown().size(), 1);
}

void tst_AccessJournal::csvBytes()
{
    QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    QVERIFY(addRow({7, -1, "100000", "", "Папка", "", "5##0##say \"hi\"; bye"}));
    QVERIFY(addRow({1, 1, "110000", "", "", "", "", 12}));
    showPage();
    // The search hides a row; the file still has it.
    typeText(searchField(), "каталог");
    QCOMPARE(columnTexts(table(), 2, true), QStringList{"Создание каталога"});

    QTemporaryDir dir;
    const QString path = dir.filePath("journal.csv");
    QVERIFY(m_page->saveCsv(path));
    const QString expected =
        "\" \";\"Дата\";\"Пользователь\";\"Событие\";\"Объект доступа\";\"IP адрес\";\"Доп.инфо\"\n"
        "\"1\";\"" + shownDate("110000") + "\";\"petrov(Петров)\";\"Выход из программы\";\"\";\"10.1.1.1   \";"
        "\"Клиент: ЗИМ\"\n"
        "\"2\";\"" + shownDate("100000") + "\";\"ivanov(Иванов)\";\"Создание каталога\";\"/Папка\";\"10.1.1.1   \";"
        "\"say \"\"hi\"\"; bye\"\n"
        "\"3\";\"" + shownDate("090000") + "\";\"ivanov(Иванов)\";\"Вход в программу\";\"\";\"10.1.1.1   \";"
        "\"Клиент: ЗИМ\"\n";
    QCOMPARE(readFile(path), cp1251(expected));
}

void tst_AccessJournal::csvFormulasStayText_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("field");
    QTest::newRow("equals") << "=HYPERLINK(\"http://x\")" << "\"'=HYPERLINK(\"\"http://x\"\")\"";
    QTest::newRow("plus") << "+1+1" << "\"'+1+1\"";
    QTest::newRow("minus") << "-2" << "\"'-2\"";
    QTest::newRow("at") << "@SUM(A1)" << "\"'@SUM(A1)\"";
    QTest::newRow("a sign further in") << "a=b" << "\"a=b\"";
}

// A text that begins like a formula opens in a spreadsheet as the text it
// is, not as a formula.
void tst_AccessJournal::csvFormulasStayText()
{
    QFETCH(QString, info);
    QFETCH(QString, field);
    QVERIFY(addRow({7, -1, "100000", "", "Папка", "", "5##0##" + info}));
    showPage();
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.csv");
    QVERIFY(m_page->saveCsv(path));
    QVERIFY2(readFile(path).endsWith(cp1251(";" + field + "\n")), readFile(path).constData());
}

void tst_AccessJournal::csvName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "journal" << "journal.csv";
    QTest::newRow("ends in .csv") << "journal.csv" << "journal.csv";
    QTest::newRow("capitals are another ending") << "journal.CSV" << "journal.CSV.csv";
    QTest::newRow("other extension") << "journal.txt" << "journal.txt.csv";
}

void tst_AccessJournal::csvName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QTemporaryDir dir;
    QVERIFY(m_page->saveCsv(dir.filePath(chosen)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QCOMPARE(readFile(dir.filePath(written)),
             cp1251("\" \";\"Дата\";\"Пользователь\";\"Событие\";\"Объект доступа\";\"IP адрес\";\"Доп.инфо\"\n"));
}

void tst_AccessJournal::csvFileThatCannotBeOpened()
{
    QTemporaryDir dir;
    // A folder where the file should be: fails for root too.
    QVERIFY(QDir(dir.path()).mkdir("taken.csv"));
    for (const QString& name : {dir.filePath("missing/journal"), dir.filePath("taken")}) {
        DialogWatcher watcher;
        LogCapture log;
        QVERIFY(!m_page->saveCsv(name));
        QCOMPARE(log.errors().size(), 1);
        QVERIFY2(log.errors().first().contains(":FS_Err:  cannot open  \"" + name + ".csv\""),
                 qPrintable(log.errors().first()));
        QVERIFY(watcher.shown().isEmpty());
    }
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

void tst_AccessJournal::csvThroughTheSaveDialog()
{
    QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    showPage();
    QTemporaryDir dir;
    DialogWatcher watcher;
    watcher.answerNext(DialogWatcher::typeFileName(dir.filePath("today")));
    QTest::mouseClick(button("Сохранить"), Qt::LeftButton);
    QCOMPARE(watcher.shown(), QStringList{"QFileDialog: Сохранение журнала событий"});
    QCOMPARE(readFile(dir.filePath("today.csv")).count('\n'), 2);

    watcher.answerNext(&DialogWatcher::dismiss);
    QTest::mouseClick(button("Сохранить"), Qt::LeftButton);
    QCOMPARE(watcher.shown().size(), 2);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"today.csv"});
}

void tst_AccessJournal::csvNotWrittenIsSaid_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::newRow("folder missing") << "missing/journal";
    // Fails for root too.
    QTest::newRow("a folder in the file's place") << "taken";
}

// A file that could not be written is said with its reason, not only logged.
void tst_AccessJournal::csvNotWrittenIsSaid()
{
    QFETCH(QString, chosen);
    QVERIFY(addRow({0, 0, "090000", "", "", "", ""}));
    showPage();
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("taken.csv"));
    const QString written = dir.filePath(chosen + ".csv");
    DialogWatcher watcher;
    watcher.answerNext(DialogWatcher::typeFileName(dir.filePath(chosen)));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString reason;
    watcher.answerNext([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        icon = box->icon();
        reason = box->informativeText();
        DialogWatcher::dismiss(window);
    });
    LogCapture log;
    QTest::mouseClick(button("Сохранить"), Qt::LeftButton);
    QCOMPARE(watcher.shown(), (QStringList{"QFileDialog: Сохранение журнала событий",
                                           "QMessageBox: Не удалось сохранить журнал событий в файл " + written}));
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY2(reason.startsWith("Причина: ") && reason.size() > QString("Причина: .").size(), qPrintable(reason));
    QVERIFY2(log.errors().join('\n').contains(":FS_Err:  cannot open  \"" + written + "\""),
             qPrintable(log.errors().join('\n')));
    QCOMPARE(QFileInfo(written).isDir(), chosen == "taken");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// The page as large as the settings window gives it on a 1024x768 screen:
// no sideways scrolling, the add-info column not narrower than the object
// one, nor than the event one where that holds more than its widest word,
// every caption whole, every event name whole (errors of the server as its
// log writes them among them), rows at most three lines high (or as high as
// their event name) with the whole text in the tooltip.
// In the test platform's font, and in the 9-point sans a Linux desktop gives
// (its lines, negative leading and all, are higher than its line spacing),
// at the width the window gives the page with it.
void tst_AccessJournal::readableAtOfficeSize_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<int>("width");
    QTest::newRow("platform font") << QFont() << 720;
    QTest::newRow("desktop font") << QFont(QStringLiteral("Sans Serif"), 9) << 660;
}

void tst_AccessJournal::readableAtOfficeSize()
{
    QFETCH(QFont, font);
    QFETCH(int, width);
    if (font != QFont())
        m_page->setFont(font);
    for (const Row& row : kEveryType)
        QVERIFY(addRow(row));
    const QString longPath = QString("Объект/Раздел ").repeated(20) + "смета.xls";
    QVERIFY(addRow({13, -1, "012000", "", "A", "", "editor=1;type=2;mode=-1;print_path=" + longPath}));
    QVERIFY(addRow({11, -1, "012100", "", "0", "",
                    "\"E [01:21:00.000] (src/SQL/sqlcommandthread.cpp : 212)\"  insert failed: disk is full", 0}));
    m_page->resize(width, 560);
    showPage();

    QTableWidget* journal = table();
    QHeaderView* header = journal->horizontalHeader();
    QVERIFY(!journal->horizontalScrollBar()->isVisible());
    QCOMPARE(header->length(), journal->viewport()->width());
    for (int column = 0; column < journal->columnCount(); ++column) {
        // A caption may wrap between its words, never inside one.
        const QString caption = journal->horizontalHeaderItem(column)->text();
        for (const QString& word : caption.split(' '))
            QVERIFY2(header->sectionSize(column) > header->fontMetrics().horizontalAdvance(word), qPrintable(caption));
        if (column == 3)
            QVERIFY2(header->sectionSize(5) >= header->sectionSize(column), qPrintable(caption));
    }
    int widestName = 0;
    for (int row = 0; row < journal->rowCount(); ++row) {
        for (const QString& word : journal->item(row, 2)->text().split(' '))
            widestName = qMax(widestName, journal->fontMetrics().horizontalAdvance(word));
    }
    const int cellMargins =
        2 * (journal->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, journal) + 1) + 1;
    QVERIFY2(header->sectionSize(5) >= header->sectionSize(2) || header->sectionSize(2) <= widestName + cellMargins + 1,
             qPrintable(QStringLiteral("event %1 px, add-info %2 px").arg(header->sectionSize(2)).arg(header->sectionSize(5))));
    WindowLook::verifyWholeWords(journal, 2);
    // A painted line is as high as the glyphs, more than the line spacing for
    // a font with a negative leading.
    const int threeLines =
        3 * qMax(journal->fontMetrics().lineSpacing(), journal->fontMetrics().height()) + 6;
    // Every event name whole: no line of it cut off, no word of it cut
    // where the column can hold the word.
    const int padding = 2 * journal->fontMetrics().averageCharWidth();
    const int nameWidth =
        header->sectionSize(2) - 2 * (journal->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, journal) + 1);
    for (int row = 0; row < journal->rowCount(); ++row) {
        const QString name = journal->item(row, 2)->text();
        const QRect needed = journal->fontMetrics().boundingRect(QRect(0, 0, nameWidth, 1000), Qt::TextWordWrap, name);
        QVERIFY2(needed.height() <= journal->rowHeight(row), qPrintable(name));
    }
    QVERIFY(header->sectionSize(2) >= header->fontMetrics().horizontalAdvance("аттрибутов каталога") / 2 + padding);
    bool longShown = false;
    for (int row = 0; row < journal->rowCount(); ++row) {
        const int name = WindowLook::wrappedHeight(journal->font(), journal->item(row, 2)->text(), nameWidth - 1);
        QVERIFY2(journal->rowHeight(row) <= qMax(threeLines, name + 6),
                 qPrintable(journal->item(row, 5)->text()));
        for (int column = 0; column < journal->columnCount(); ++column)
            QCOMPARE(journal->item(row, column)->toolTip(), journal->item(row, column)->text());
        longShown = longShown || journal->item(row, 5)->text().contains(longPath);
    }
    QVERIFY(longShown);
}

// The longest address a peer can have, among rows with long reasons, keeps
// every column on the page on a 1024x768 screen: the page alone at the
// screen's size and at the width the window gives it, in the test platform's
// font and in a desktop one, when the page opens on it and when a refresh
// brings it. The address shows whole (broken after its colons where the page
// is narrow), the reasons take what is left, and each cell's whole text is
// in its tooltip. (A peer reaching an IPv6 listener over IPv4 is journalled
// by its IPv4 address, so the IPv4-mapped form is not among them.)
void tst_AccessJournal::longestAddressKeepsEveryColumn_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("byRefresh");
    const QString whole = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    const QString linkLocal = "fe80::ffff:ffff:ffff:ffff%enp0s31f6";
    const QFont desktop(QStringLiteral("Sans Serif"), 9);
    QTest::newRow("whole IPv6, page on the whole screen") << whole << QFont() << QSize(1024, 768) << false;
    QTest::newRow("whole IPv6, in the window") << whole << QFont() << QSize(720, 560) << false;
    QTest::newRow("whole IPv6, in the window, desktop font") << whole << desktop << QSize(660, 560) << false;
    QTest::newRow("whole IPv6 brought by a refresh") << whole << QFont() << QSize(720, 560) << true;
    QTest::newRow("whole IPv6 brought by a refresh, desktop font") << whole << desktop << QSize(660, 560) << true;
    QTest::newRow("link-local with its interface, in the window, desktop font")
        << linkLocal << desktop << QSize(660, 560) << false;
}

void tst_AccessJournal::longestAddressKeepsEveryColumn()
{
    QFETCH(QString, address);
    QFETCH(QFont, font);
    QFETCH(QSize, size);
    QFETCH(bool, byRefresh);
    if (font != QFont())
        m_page->setFont(font);
    for (const Row& row : kEveryType)
        QVERIFY(addRow(row));
    const QString longPath = QString("Объект/Раздел ").repeated(20) + "смета.xls";
    QVERIFY(addRow({13, -1, "012000", "", "A", "", "editor=1;type=2;mode=-1;print_path=" + longPath}));
    // A refused login of a user the database does not know: the longest
    // failure text.
    QVERIFY(addRow({0, 2, "012100", "nobody", "", "", "", 0}));
    const QString setAddress = "UPDATE access_history SET ip = '" + address + "' WHERE event_type IN (0, 1, 13)";
    if (!byRefresh)
        QVERIFY(m_file.db().exec(setAddress));
    m_page->resize(size);
    showPage();
    if (byRefresh) {
        QVERIFY(m_file.db().exec(setAddress));
        QTest::mouseClick(button("Обновить"), Qt::LeftButton);
    }

    QTableWidget* journal = table();
    QHeaderView* header = journal->horizontalHeader();
    QVERIFY(keepPicture(m_page.get(), "accessjournal"));
    QVERIFY(columnTexts(journal, 4).contains(address + "   "));
    int sum = 0;
    for (int column = 0; column < journal->columnCount(); ++column)
        sum += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
    QVERIFY2(sum <= journal->viewport()->width(),
             qPrintable(QStringLiteral("columns %1 px, page shows %2").arg(sum).arg(journal->viewport()->width())));
    WindowLook::verifyReadable(journal, header);
    verifyAddressesWhole(journal, 4);
    bool longShown = false;
    for (int row = 0; row < journal->rowCount(); ++row) {
        const QTableWidgetItem* reason = journal->item(row, 5);
        QCOMPARE(reason->toolTip(), reason->text());
        longShown = longShown || reason->text().contains(longPath);
    }
    QVERIFY(longShown);
}

void tst_AccessJournal::captionsWholeAfterASearch_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("search");
    const QFont desktop(QStringLiteral("Sans Serif"), 9);
    QTest::newRow("a user found, page on the whole screen") << QFont() << QSize(1024, 768) << "ivanov";
    QTest::newRow("a user found, in the window") << QFont() << QSize(720, 560) << "ivanov";
    QTest::newRow("a user found, in the window, desktop font") << desktop << QSize(660, 560) << "ivanov";
    QTest::newRow("an address found, in the window") << QFont() << QSize(720, 560) << "10.1.1.1";
}

// Whichever column a search finds first, every caption's longest word fits
// its column in the font the header draws it in (bold, were the found
// cell's column highlighted), and the columns still fit the page.
void tst_AccessJournal::captionsWholeAfterASearch()
{
    QFETCH(QFont, font);
    QFETCH(QSize, size);
    QFETCH(QString, search);
    if (font != QFont())
        m_page->setFont(font);
    for (const Row& row : kEveryType)
        QVERIFY(addRow(row));
    m_page->resize(size);
    showPage();
    typeText(searchField(), search);
    QVERIFY(keepPicture(m_page.get(), "captions"));

    QTableWidget* journal = table();
    QHeaderView* header = journal->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int found = journal->currentColumn();
    QVERIFY(found >= 0);
    int sum = 0;
    for (int column = 0; column < journal->columnCount(); ++column) {
        const bool highlighted = header->highlightSections() && column == found;
        const QFontMetrics captions(highlighted ? bold : header->font());
        const QString caption = journal->horizontalHeaderItem(column)->text();
        for (const QString& word : caption.split(QLatin1Char(' ')))
            QVERIFY2(captions.horizontalAdvance(word) + margins <= header->sectionSize(column), qPrintable(word));
        sum += header->sectionSize(column);
    }
    QVERIFY(sum <= journal->viewport()->width());
}

// The page as a person sees it; with ZIM_SCREENSHOT_DIR set the picture is
// kept there.
void tst_AccessJournal::render()
{
    for (const Row& row : kEveryType)
        QVERIFY(addRow(row));
    m_page->resize(720, 560);
    showPage();
    typeText(searchField(), "документ");
    const QImage picture = m_page->grab().toImage();
    QVERIFY(!picture.isNull());
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(picture.save(folder + "/accessjournal.png"));
}

QTEST_MAIN(tst_AccessJournal)
#include "tst_accessjournal.moc"
