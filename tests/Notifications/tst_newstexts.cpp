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

const qint64 kAuthor = 110;  // group 101
const qint64 kViewer = 112;  // group 102, no rights
const qint64 kLead = 113;    // group 102, right 15
const qint64 kFolder = 1;
const qint64 kDoc = 2;       // in the anonymous status 905

QStringList fixture()
{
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
            "VALUES (2, 1, 1, 'Doc', 0, 1, 905, '')"};
}

QString author()
{
    return UsersCache::instance()->getUser(kAuthor).displayName();
}

QString page(const QString& content)
{
    return QStringLiteral("<html><body>") + content + QStringLiteral("</body></html>");
}

const QString kTable = QStringLiteral("<table border=1 cellpadding=10 cellspacing=0>");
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
    CachedStorage m_storage;
};

void tst_NewsTexts::initTestCase()
{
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
    QTest::addColumn<bool>("faulty");
    const QString doc = QStringLiteral("<p>Документ: Folder/Doc<br/>Пользователь: %1<br/>");
    QTest::newRow("new folder") << int(HistoryTypes::NewVersion) << "1" << kFolder
                                << "<p>Папка: Folder<br/>Пользователь: %1<br/>Добавил папку<br/>Дата: 05.03.2024</p>"
                                << false;
    QTest::newRow("new document: its kind alone in the table")
        << int(HistoryTypes::NewVersion) << "1" << kDoc
        << doc + "Добавил документ<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Тип</td><td>Документ</td></tr></table>"
        << false;
    QTest::newRow("deletion: path and kind from the params")
        << int(NewsActions::DocDeleted) << "Old/Gone##10" << qint64(999)
        << "<p>Ссылка: Old/Gone<br/>Пользователь: %1<br/>Удалил ссылку<br/>Дата: 05.03.2024</p>" << false;
    QTest::newRow("escaped attachment name") << int(HistoryTypes::AttachmentDeleted) << "a<b>" << kDoc
                                             << doc + "Удалил вложение \"a&lt;b&gt;\"<br/>Дата: 05.03.2024</p>"
                                             << false;
    QTest::newRow("properties: an empty value keeps its cell")
        << int(HistoryTypes::Edit) << "0##Old##" << kDoc
        << doc + "изменил свойства.<br/>Дата: 05.03.2024</p>\n" + kTable + kPropertyHeader
               + "<tr><td>Название</td><td>Old</td><td>&nbsp;</td></tr></table>"
        << false;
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
    QTest::newRow("permissions of everybody")
        << int(HistoryTypes::PermissionsChange) << "-1##-1##1" << kDoc
        << doc + "Изменил права доступа к документу<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Пользователь</td><td>Старый тип доступа</td><td>Новый тип доступа</td></tr>"
                 "<tr><td>Все</td><td>Не задан</td><td>Только чтение</td></tr></table>"
        << false;
    QTest::newRow("version table: one row of seven params, then an error")
        << int(HistoryTypes::VersionCommentChange) << "1##0##a##b##2##0##c" << kDoc
        << doc + "Изменил свойства версии<br/>Дата: 05.03.2024</p>\n" + kTable
               + "<tr><td>Версия</td><td>Свойство</td><td>Старое значение</td><td>Новое значение</td></tr>"
                 "<tr><td>1</td><td>Комментарий</td><td>a</td><td>b</td></tr></table>"
        << true;
    QTest::newRow("an action without text") << 19 << "x" << kDoc << "" << false;
}

void tst_NewsTexts::texts()
{
    QFETCH(int, action);
    QFETCH(QString, params);
    QFETCH(qint64, docId);
    QFETCH(QString, expected);
    QFETCH(bool, faulty);
    LogCapture log;
    QCOMPARE(MailUtils::newsToHtml(action, params, kAuthor, "05.03.2024", docId, -1),
             page(expected.contains("%1") ? expected.arg(author()) : expected));
    QCOMPARE(log.errorCount("incorrect params!"), faulty ? 1 : 0);
}

void tst_NewsTexts::anonymousStatusHidesTheAuthor_data()
{
    QTest::addColumn<qint64>("viewer");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("nobody in particular") << qint64(-1) << false;
    QTest::newRow("another group") << kViewer << true;
    QTest::newRow("another group, right 15") << kLead << false;
    QTest::newRow("the author's own group") << kAuthor << false;
}

void tst_NewsTexts::anonymousStatusHidesTheAuthor()
{
    QFETCH(qint64, viewer);
    QFETCH(bool, hidden);
    const QString text = MailUtils::newsToHtml(HistoryTypes::PasswordChange, "", kAuthor, "", kDoc, viewer);
    QCOMPARE(text.contains(QStringLiteral("Пользователь: Скрыто")), hidden);
    QCOMPARE(text.contains(author()), !hidden);
}

QTEST_GUILESS_MAIN(tst_NewsTexts)
#include "tst_newstexts.moc"
