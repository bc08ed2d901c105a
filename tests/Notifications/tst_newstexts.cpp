// The news texts: one HTML document per news event, with the object, the
// author, the action and the table of changes, for a viewer.
#include "Cache/userscache.h"
#include "Notifications/NewsTexts/newstexts.h"
#include "Notifications/newsinfo.h"
#include "documentStatus/statusinfo.h"
#include "records/historytypes.h"

#include "cachedstorage.h"
#include "logcapture.h"

#include <QtTest>

namespace {

// Loads a small set of users and documents into the storage, has MailUtils::newsToHtml() build the
// page for one news event at a time, and compares the whole page, so any change of wording, markup
// or escaping shows. An event is an action code and a string of params joined by ##; how the
// params are grouped and what a code in them means depends on the action. A second test varies the
// viewer to see when the author's name is withheld. The ids here are repeated as literals in the
// fixture's SQL and in the params, so they must be changed together.
const qint64 kAuthor = 110;  // group 101
const qint64 kViewer = 112;  // group 102, no rights
const qint64 kLead = 113;    // group 102, right 15
const qint64 kFolder = 1;
const qint64 kDoc = 2;       // in the anonymous status 905
const qint64 kNamed = 3;     // "A<b>" with code, description and sum

// The statements work in order: users and roles are emptied first, so that the ids inserted below
// can't collide with rows already there. Folder 1 holds documents 2 and 3, which gives the paths
// Folder/Doc and Folder/A<b>.
QStringList fixture()
{
    // A mask of 64 characters, one per right, with only position 15 set. It reaches user 113
    // through role 1 and is what sets kLead apart from kViewer, who is in the same group.
    QString lead(64, '0');
    lead[15] = '1';
    return {"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
            "INSERT INTO roles (id, name, mask) VALUES (1, 'lead', '" + lead + "')",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (100, -1, 2, 'Trust', 'trust', '', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (101, 100, 1, 'Смета', 'смета', '', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (102, 100, 1, 'Проверка', 'проверка', '', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (110, 101, 0, 'author', 'author', 'Автор', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (112, 102, 0, 'viewer', 'viewer', 'Зритель', 0, -1)",
            "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
            "VALUES (113, 102, 0, 'lead', 'lead', 'Старший', 0, -1)",
            "INSERT INTO user_roles VALUES (113, 1)",
            "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
            "VALUES (905, 'Тайная проверка', 2, 2, 1, 0)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
            "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, code) "
            "VALUES (2, 1, 1, 'Doc', 0, 1, 905, '')",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, code, desc, sum) "
            "VALUES (3, 1, 1, 'A<b>', 0, 1, 0, 'K-1', 'Описание & c', '100')"};
}

// Read from the cache rather than written out, so the rows don't depend on how a display name is
// put together. Needs the storage to be loaded first.
QString author()
{
    return UsersCache::instance()->getUser(kAuthor).displayName();
}

// The frame around every expected text; for an action without text it is all that remains.
QString page(const QString& content)
{
    return QStringLiteral("<html><body>") + content + QStringLiteral("</body></html>");
}

const QString kTable = QStringLiteral("<table border=1 cellpadding=10 cellspacing=0>");
// Shared by the tables of document, attachment, check and conclusion changes, whose params come in
// threes: code, old value, new value.
const QString kPropertyHeader =
    QStringLiteral("<tr><td>Свойство</td><td>Старое значение</td><td>Новое значение</td></tr>");

} // namespace

class tst_NewsTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void texts_data();
    void texts();
    void anonymousStatusHidesTheAuthor_data();
    void anonymousStatusHidesTheAuthor();

private:
    // Filled once and only read by the tests, so the order of the rows doesn't matter.
    CachedStorage m_storage;
};

void tst_NewsTexts::initTestCase()
{
    // The storage has to be running before reset() can fill it.
    QVERIFY(m_storage.start());
    QVERIFY(m_storage.reset(fixture()));
}

void tst_NewsTexts::cleanupTestCase()
{
    m_storage.stop();
}

void tst_NewsTexts::texts_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("params");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<QString>("expected"); // %1: the author
    // Whether the params are expected to leave one "incorrect params!" error in the log.
    QTest::addColumn<bool>("faulty");
    // The opening shared by rows about kDoc; %1 stays in it until texts() puts in the author.
    const QString doc = QStringLiteral("<p>Документ: Folder/Doc<br/>Пользователь: %1<br/>");
    QTest::newRow("new folder") << int(HistoryTypes::NewVersion) << "1" << kFolder
                                << "<p>Папка: Folder<br/>Пользователь: %1<br/>Добавил папку<br/>Дата: 05.03.2024</p>"
                                << false;
    // Version 1 stands for the document itself, while a later number is reported as a new version.
    // kDoc has an empty code and neither description nor sum, and such rows are left out of the
    // table.
    QTest::newRow("new document: its kind alone in the table")
        << int(HistoryTypes::NewVersion) << "1" << kDoc
        << doc + "Добавил документ<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Тип</td><td>Документ</td></tr></table>"
        << false;
    // Document 999 isn't in the fixture, so the path and the kind can only come from the params,
    // where 10 reads as a link.
    QTest::newRow("deletion: path and kind from the params")
        << int(NewsActions::DocDeleted) << "Old/Gone##10" << qint64(999)
        << "<p>Ссылка: Old/Gone<br/>Пользователь: %1<br/>Удалил ссылку<br/>Дата: 05.03.2024</p>" << false;
    QTest::newRow("escaped attachment name") << int(HistoryTypes::AttachmentDeleted) << "a<b>" << kDoc
                                             << doc + "Удалил вложение \"a&lt;b&gt;\"<br/>Дата: 05.03.2024</p>"
                                             << false;
    // Splits into 0, Old and an empty third part; the empty part still counts as a value, so the
    // group is complete and no error is logged.
    QTest::newRow("properties: an empty value keeps its cell")
        << int(HistoryTypes::Edit) << "0##Old##" << kDoc
        << doc + "изменил свойства.<br/>Дата: 05.03.2024</p>\n" + kTable + kPropertyHeader
               + "<tr><td>Название</td><td>Old</td><td>&nbsp;</td></tr></table>"
        << false;
    // The row has two cells under a header of three.
    QTest::newRow("property code 1000 has no name cell")
        << int(HistoryTypes::Edit) << "1000##a##b" << kDoc
        << doc + "изменил свойства.<br/>Дата: 05.03.2024</p>\n" + kTable + kPropertyHeader
               + "<tr><td>a</td><td>b</td></tr></table>"
        << false;
    QTest::newRow("permissions without params: the header, an error")
        << int(HistoryTypes::PermissionsChange) << "" << kDoc
        << doc + "Изменил права доступа к документу<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Пользователь</td><td>Старый тип доступа</td><td>Новый тип доступа</td></tr></table>"
        << true;
    // Params come in threes: user, old access, new access. User -1 is shown as everybody and
    // access -1 as not set.
    QTest::newRow("permissions of everybody")
        << int(HistoryTypes::PermissionsChange) << "-1##-1##1" << kDoc
        << doc + "Изменил права доступа к документу<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Пользователь</td><td>Старый тип доступа</td><td>Новый тип доступа</td></tr>"
                 "<tr><td>Все</td><td>Не задан</td><td>Только чтение</td></tr></table>"
        << false;
    // Four params make a row: version 1, property 0, a, b. The remaining 2, 0, c are one short, so
    // they give no row but an error, and the finished row is kept.
    QTest::newRow("version table: one row of seven params, then an error")
        << int(HistoryTypes::VersionCommentChange) << "1##0##a##b##2##0##c" << kDoc
        << doc + "Изменил свойства версии<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Версия</td><td>Свойство</td><td>Старое значение</td><td>Новое значение</td></tr>"
                 "<tr><td>1</td><td>Комментарий</td><td>a</td><td>b</td></tr></table>"
        << true;
    // An unhandled action gives an empty page and is not reported as an error.
    QTest::newRow("an action without text") << 19 << "x" << kDoc << "" << false;

    const QString named = QStringLiteral("<p>Документ: Folder/A&lt;b&gt;<br/>Пользователь: %1<br/>");
    const QString header3 = kTable + kPropertyHeader;
    // The counterpart of the row with kDoc: code, description and sum are filled here, so each
    // gets its line, in this order.
    QTest::newRow("new document: the full table, escaped")
        << int(HistoryTypes::NewVersion) << "1" << kNamed
        << named + "Добавил документ<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Код</td><td>K-1</td></tr><tr><td>Тип</td><td>Документ</td></tr>"
                 "<tr><td>Описание</td><td>Описание &amp; c</td></tr>"
                 "<tr><td>Сумма по документу</td><td>100</td></tr></table>"
        << false;
    QTest::newRow("new version without comment") << int(HistoryTypes::NewVersion) << "2" << kDoc
                                                 << doc + "Добавил версию номер 2<br/>Дата: 05.03.2024</p>" << false;
    // The version number is treated as text and escaped like any other param.
    QTest::newRow("version taken") << int(HistoryTypes::VersionDownload) << "3<x>" << kDoc
                                   << doc + "Взял на ознакомление версию номер 3&lt;x&gt;<br/>Дата: 05.03.2024</p>"
                                   << false;
    QTest::newRow("password") << int(HistoryTypes::PasswordChange) << "" << kNamed
                              << named + "Изменил пароль<br/>Дата: 05.03.2024</p>" << false;
    QTest::newRow("attachment added") << int(HistoryTypes::NewAttachmentVersion) << "a&b" << kDoc
                                      << doc + "Добавил вложение \"a&amp;b\"<br/>Дата: 05.03.2024</p>" << false;
    // The last param is taken off as the name and the rest is read in threes: 0, old, new. The
    // quotes round the name are entities here but plain characters in the lines for added, deleted
    // and taken attachments.
    QTest::newRow("attachment properties: the name is the last param")
        << int(HistoryTypes::AttachmentEdit) << "0##old##new##Файл <1>" << kDoc
        << doc + "изменил свойства вложения &quot;Файл &lt;1&gt;&quot;<br/>Дата: 05.03.2024</p>\n" + header3
               + "<tr><td>Название</td><td>old</td><td>new</td></tr></table>"
        << false;
    // Once the name is taken off nothing is left, which is a table without rows and not an error.
    QTest::newRow("attachment properties: the name alone, the header alone")
        << int(HistoryTypes::AttachmentEdit) << "Файл" << kDoc
        << doc + "изменил свойства вложения &quot;Файл&quot;<br/>Дата: 05.03.2024</p>\n" + header3 + "</table>"
        << false;
    QTest::newRow("attachment taken") << int(HistoryTypes::AttachmentDownload) << "x" << kDoc
                                      << doc + "Взял на ознакомление вложение \"x\"<br/>Дата: 05.03.2024</p>"
                                      << false;
    QTest::newRow("inheritance") << int(HistoryTypes::InheritanceOn) << "" << kDoc
                                 << doc + "Включил наследование прав родительской папки<br/>Дата: 05.03.2024</p>"
                                 << false;
    // Five groups of three. Code 0 is the status here, though it is the name for Edit; status ids
    // and user ids are replaced by names, comments are escaped, and the group 9, x, y is dropped
    // without an error.
    QTest::newRow("check table: status, people, comment; an unknown code has no row")
        << int(HistoryTypes::CheckFieldsChange) << "0##905##905##3##112##113##4##110##112##5##a<##b##9##x##y"
        << kDoc
        << doc + "изменил свойства.<br/>Дата: 05.03.2024</p>\n" + header3
               + "<tr><td>Статус</td><td>Тайная проверка</td><td>Тайная проверка</td></tr>"
                 "<tr><td>Проверяющий</td><td>Зритель (viewer)</td><td>Старший (lead)</td></tr>"
                 "<tr><td>Ответственный</td><td>Автор (author)</td><td>Зритель (viewer)</td></tr>"
                 "<tr><td>Комментарий</td><td>a&lt;</td><td>b</td></tr></table>"
        << false;
    // The heading shows where the document was, with kind 1 from the params, and the action line
    // shows where the tree has it now.
    QTest::newRow("move: the old place from the params, the new from the tree")
        << int(NewsActions::DocMoved) << "Old/Place##1" << kDoc
        << "<p>Документ: Old/Place<br/>Пользователь: %1<br/>Переместил документ. Новое местоположение: "
           "Folder/Doc<br/>Дата: 05.03.2024</p>"
        << false;
    QTest::newRow("conclusion added") << int(HistoryTypes::ConclusionCreated) << "Итог" << kDoc
                                      << doc + "Добавил заключение о проверке \"Итог\"<br/>Дата: 05.03.2024</p>"
                                      << false;
    QTest::newRow("conclusion deleted") << int(HistoryTypes::ConclusionDeleted) << "Итог" << kDoc
                                        << doc + "Удалил заключение о проверке \"Итог\"<br/>Дата: 05.03.2024</p>"
                                        << false;
    // With the name taken off, two groups remain. A mailing list holds ids joined by semicolons,
    // and each id is replaced by a name: 112;113 becomes both people, 113 only the second.
    QTest::newRow("conclusion table: names for the lists")
        << int(HistoryTypes::ConclusionEdited) << "6##a##b##7##112;113##113##Итог" << kDoc
        << doc + "изменил свойства заключения &quot;Итог&quot;<br/>Дата: 05.03.2024</p>\n" + header3
               + "<tr><td>Название</td><td>a</td><td>b</td></tr>"
                 "<tr><td>Список рассылки</td><td>Зритель (viewer);Старший (lead)</td><td>Старший (lead)</td></tr>"
                 "</table>"
        << false;
    // Taking off the name leaves 6 and a, one short of a group: no row, and an error.
    QTest::newRow("conclusion table cut short")
        << int(HistoryTypes::ConclusionEdited) << "6##a##Итог" << kDoc
        << doc + "изменил свойства заключения &quot;Итог&quot;<br/>Дата: 05.03.2024</p>\n" + header3 + "</table>"
        << true;
    // Grouped like permissions, but with its own words for the numbers: -1 is not subscribed, 3 is
    // the full subscription, 1 changes and 2 checking.
    QTest::newRow("subscriptions")
        << int(HistoryTypes::SubscriptionsChange) << "-1##-1##3##112##1##2" << kDoc
        << doc + "Изменил подписку<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Пользователь</td><td>Старый тип подписки</td><td>Новый тип подписки</td></tr>"
                 "<tr><td>Все</td><td>Не подписан</td><td>Полная подписка</td></tr>"
                 "<tr><td>Зритель (viewer)</td><td>Изменения</td><td>Проверка</td></tr></table>"
        << false;
    // User 0 is shown as the author, whoever that is, and not looked up as a person.
    QTest::newRow("permissions of the author")
        << int(HistoryTypes::PermissionsChange) << "0##0##7" << kDoc
        << doc + "Изменил права доступа к документу<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Пользователь</td><td>Старый тип доступа</td><td>Новый тип доступа</td></tr>"
                 "<tr><td>Автор</td><td>Нет доступа</td><td>Полный доступ</td></tr></table>"
        << false;
    // The expected text has no %1: this action shows the author's bare name followed by a fixed
    // word, not the display name.
    QTest::newRow("approval started: the author by name, for checking")
        << int(NewsActions::AgreementStarted) << "" << kDoc
        << "<p>Документ: Folder/Doc<br/>Пользователь: Автор (проверка)<br/>Запущено согласование."
           "<br/>Дата: 05.03.2024</p>"
        << false;
}

void tst_NewsTexts::texts()
{
    QFETCH(int, action);
    QFETCH(QString, params);
    QFETCH(qint64, docId);
    QFETCH(QString, expected);
    QFETCH(bool, faulty);
    // Must exist before the call, or the error it may log would be missed.
    LogCapture log;
    // Viewer -1 keeps the author visible although kDoc is in the anonymous status. The name is put
    // in only where %1 occurs, because QString::arg() warns about a text without a place marker.
    QCOMPARE(MailUtils::newsToHtml(action, params, kAuthor, "05.03.2024", docId, -1),
             page(expected.contains("%1") ? expected.arg(author()) : expected));
    // Exactly one error for faulty params, however many are left over, and none for the others.
    QCOMPARE(log.errorCount("incorrect params!"), faulty ? 1 : 0);
}

// The author is in group 101. Without a particular viewer the name is shown; a viewer from group
// 102 doesn't see it unless right 15 is held.
void tst_NewsTexts::anonymousStatusHidesTheAuthor_data()
{
    QTest::addColumn<qint64>("viewer");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("nobody in particular") << qint64(-1) << false;
    QTest::newRow("another group") << kViewer << true;
    QTest::newRow("another group, right 15") << kLead << false;
    // The viewer in this row is the author, so the group is the same by definition.
    QTest::newRow("the author's own group") << kAuthor << false;
}

void tst_NewsTexts::anonymousStatusHidesTheAuthor()
{
    QFETCH(qint64, viewer);
    QFETCH(bool, hidden);
    // Needs kDoc, whose status 905 is the anonymous one; the password action is chosen for its
    // short text without a table.
    const QString text = MailUtils::newsToHtml(HistoryTypes::PasswordChange, "", kAuthor, "", kDoc, viewer);
    QCOMPARE(text.contains(QStringLiteral("Пользователь: Скрыто")), hidden);
    // Checked apart from the placeholder, so that a name left elsewhere on the page would also
    // fail the test.
    QCOMPARE(text.contains(author()), !hidden);
}

QTEST_GUILESS_MAIN(tst_NewsTexts)
#include "tst_newstexts.moc"
