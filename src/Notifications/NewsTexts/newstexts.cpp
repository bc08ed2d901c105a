/*
 * Turns journal events into HTML news texts, for letters and for a user's news list. newsToHtml
 * splits the event's parameters, loads the document and its status, has actionText choose the
 * sentence and table, and wraps them with path, author and date. Tables of changes go through
 * groupedTable, which cuts the parameters into rows of fixed size. The viewer id travels along: it
 * sets the root a path starts from and lets isUserHidden mask names, with -1 for no viewer.
 * getUserNews picks the events a user may see and renders them the same way. Names and statuses
 * come from the caches, so an old event shows their present wording.
 */
#include "Notifications/NewsTexts/newstexts.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "DocMgr/docmgr.h"
#include "Notifications/mailutils.h"
#include "Notifications/newscontroller.h"
#include "documentStatus/statusinfo.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/historytypes.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "utils.h"

#include <QDate>
#include <QLocale>
#include <QSet>

#include <functional>

namespace MailUtils {

namespace {

const QString kTableStart = QStringLiteral("<table border=1 cellpadding=10 cellspacing=0>");
// Stands in for a name that isUserHidden withholds, both in the check table and as the author of
// an event.
const QString kHidden = QStringLiteral("Скрыто");

// A deleted user still counts as known, since is_deleted is not tested: old events go on naming
// such users and the hiding rules go on applying to them.
bool isKnown(const UserInfo& user)
{
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

// Not escaped, unlike the function of the same name in the letters; the callers here pass the
// result through cell.
QString userName(qint64 id)
{
    return UsersCache::instance()->getUser(id).displayName();
}

QString cell(const QString& text)
{
    return QStringLiteral("<td>") + toHtml(text) + QStringLiteral("</td>");
}

// Puts the name in as it is, so it must be a fixed caption or text escaped beforehand. Users'
// values belong in cell.
QString nameCell(const QString& name)
{
    return QStringLiteral("<td>") + name + QStringLiteral("</td>");
}

// The parameters of one event, read past their end as empty texts.
class Params
{
public:
    explicit Params(const QString& text)
        : m_items(Utils::splitEscaped(text, QStringLiteral("##")))
    {
    }
    QString at(int i) const { return m_items.value(i); }
    // A missing or non-numeric parameter reads as 0, which is itself a valid code in several
    // places, such as the folder kind.
    int number(int i) const { return at(i).toInt(); }
    // Removes the item as well: some events carry a name behind their groups, and it has to go
    // before the rest is cut into rows.
    QString takeLast() { return m_items.isEmpty() ? QString() : m_items.takeLast(); }
    const QStringList& items() const { return m_items; }

private:
    QStringList m_items;
};

// A table with a header row whose data rows are groups of groupSize
// parameters; a short group ends it with an error line.
QString groupedTable(const QStringList& header, const QStringList& items, int groupSize,
                     const std::function<QString(const QStringList& group)>& row)
{
    QString html = kTableStart + QStringLiteral("<tr>");
    for (const QString& caption : header)
        html += nameCell(caption);
    html += QStringLiteral("</tr>");
    // Without parameters the table is its header row alone, and no error is logged.
    if (!items.isEmpty()) {
        int at = 0;
        for (;;) {
            // With groups of 3, 6 items give rows at 0 and 3 and the loop ends at 6. With 7 items
            // the rows are the same, but at 6 just one item is left, so the error is logged and
            // the rows made so far are kept.
            if (items.size() - at < groupSize) {
                LOG_ERR << "incorrect params!";
                break;
            }
            const QString cells = row(items.mid(at, groupSize));
            // A null string from row means "no row for this group", as checkTable answers for a
            // code it does not know. The test is for null, not for empty.
            if (!cells.isNull())
                html += QStringLiteral("<tr>") + cells + QStringLiteral("</tr>");
            at += groupSize;
            if (at == items.size())
                break;
        }
    }
    return html + QStringLiteral("</table>");
}

const QStringList& propertyHeader()
{
    // Built on the first call and shared by the tables that list a property with its old and new
    // value.
    static const QStringList header{QStringLiteral("Свойство"), QStringLiteral("Старое значение"),
                                    QStringLiteral("Новое значение")};
    return header;
}

// The result is HTML, ready for nameCell. Codes above 1000 are attributes, with 1000 added to the
// attribute's id: 1007 asks the cache for attribute 7. An unknown code gives an empty name.
QString propertyName(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Название");
    case 1:
        return QStringLiteral("Описание");
    case 5:
        return QStringLiteral("Код");
    case 6:
        return QStringLiteral("Сумма");
    case 10:
        return QStringLiteral("Регион");
    case 11:
        return QStringLiteral("Адрес");
    case 14:
        return QStringLiteral("Дата начала");
    case 15:
        return QStringLiteral("Дата окончания");
    case 16:
        return QStringLiteral("Инвестор");
    case 17:
        return QStringLiteral("Заказчик");
    case 18:
        return QStringLiteral("Наша организация");
    case 19:
        return QStringLiteral("Технический надзор");
    case 20:
        return QStringLiteral("Подрядчики");
    case 21:
        return QStringLiteral("Проектировщики");
    default:
        // Captions are typed by administrators: escaped like every other text.
        return code > 1000 ? DocAttrsCache::instance()->getAttributeName(code - 1000).toHtmlEscaped() : QString();
    }
}

QString propertyTable(const QStringList& items)
{
    return groupedTable(propertyHeader(), items, 3, [](const QStringList& g) {
        const QString name = propertyName(g.at(0).toInt());
        return (name.isEmpty() ? QString() : nameCell(name)) + cell(g.at(1)) + cell(g.at(2));
    });
}

// Two ids are not users here: -1 is everybody and 0 the document's author. They must be tested
// before the lookup in the users cache.
QString permissionUser(qint64 id)
{
    if (id == -1)
        return QStringLiteral("Все");
    if (id == 0)
        return QStringLiteral("Автор");
    return userName(id);
}

QString permissionTable(const QStringList& items)
{
    const QStringList header{QStringLiteral("Пользователь"), QStringLiteral("Старый тип доступа"),
                             QStringLiteral("Новый тип доступа")};
    // -1 means that no access was set and is not a mask, so it is caught before permissionText
    // reads the number as one.
    const auto mask = [](const QString& item) {
        return item.toInt() == -1 ? QStringLiteral("Не задан") : DocMgr::permissionText(item.toInt());
    };
    return groupedTable(header, items, 3, [&](const QStringList& g) {
        return cell(permissionUser(g.at(0).toLongLong())) + cell(mask(g.at(1))) + cell(mask(g.at(2)));
    });
}

QString subscriptionTable(const QStringList& items)
{
    const QStringList header{QStringLiteral("Пользователь"), QStringLiteral("Старый тип подписки"),
                             QStringLiteral("Новый тип подписки")};
    // As with access, -1 is a mark and not a mask: the user had, or now has, no subscription.
    // Among the users, just -1 is special in this table; 0 is looked up like any other id.
    const auto mask = [](const QString& item) {
        return item.toInt() == -1 ? QStringLiteral("Не подписан") : DocMgr::subscriptionText(item.toInt());
    };
    return groupedTable(header, items, 3, [&](const QStringList& g) {
        const qint64 user = g.at(0).toLongLong();
        return cell(user == -1 ? QStringLiteral("Все") : userName(user)) + cell(mask(g.at(1))) + cell(mask(g.at(2)));
    });
}

QString deadline(const QString& text)
{
    // Written out in the long form of the server's system locale, unlike the event's own date,
    // which arrives as finished text. An empty or unreadable deadline makes an invalid date and an
    // empty cell.
    return QLocale::system().toString(QDate::fromString(text, QStringLiteral("yyyyMMdd")), QLocale::LongFormat);
}

QString checkTable(const QStringList& items, const StatusInfo& status, qint64 viewerId)
{
    // The old and the new checker are judged separately, so one row can show a name beside
    // "Скрыто": the viewer may share a group with one of them and not with the other. Responsible
    // persons are not masked in this table.
    const auto checker = [&](const QString& id) {
        const qint64 userId = id.toLongLong();
        return isUserHidden(userId, viewerId, status) ? kHidden : userName(userId);
    };
    const StatusesCache* statuses = StatusesCache::instance();
    return groupedTable(propertyHeader(), items, 3, [&](const QStringList& g) {
        switch (g.at(0).toInt()) {
        case 0:
            return nameCell(QStringLiteral("Статус")) + cell(statuses->getStatus(g.at(1).toLongLong()).name)
                   + cell(statuses->getStatus(g.at(2).toLongLong()).name);
        case 2:
            return nameCell(QStringLiteral("Срок")) + cell(deadline(g.at(1))) + cell(deadline(g.at(2)));
        case 3:
            return nameCell(QStringLiteral("Проверяющий")) + cell(checker(g.at(1))) + cell(checker(g.at(2)));
        case 4:
            return nameCell(QStringLiteral("Ответственный")) + cell(userName(g.at(1).toLongLong()))
                   + cell(userName(g.at(2).toLongLong()));
        case 5:
            return nameCell(QStringLiteral("Комментарий")) + cell(g.at(1)) + cell(g.at(2));
        default:
            // A null string, so groupedTable leaves the row out altogether.
            return QString();
        }
    });
}

// Turns "5;9" into the two display names, joined by ";" again. The names are still plain text and
// are escaped by the caller's cell.
QString userNames(const QString& ids)
{
    QStringList names;
    for (const QString& id : ids.split(QLatin1Char(';')))
        names << userName(id.toLongLong());
    return names.join(QLatin1Char(';'));
}

QString conclusionTable(const QStringList& items)
{
    return groupedTable(propertyHeader(), items, 3, [](const QStringList& g) {
        switch (g.at(0).toInt()) {
        case 6:
            return nameCell(QStringLiteral("Название")) + cell(g.at(1)) + cell(g.at(2));
        case 7:
            return nameCell(QStringLiteral("Список рассылки")) + cell(userNames(g.at(1))) + cell(userNames(g.at(2)));
        case 8:
            return nameCell(QStringLiteral("Список согласующих")) + cell(userNames(g.at(1)))
                   + cell(userNames(g.at(2)));
        default:
            return cell(g.at(1)) + cell(g.at(2));
        }
    });
}

QString versionTable(const QStringList& items)
{
    const QStringList header{QStringLiteral("Версия"), QStringLiteral("Свойство"), QStringLiteral("Старое значение"),
                             QStringLiteral("Новое значение")};
    // Groups of four here, since the version number comes first: "3##0##old##new" is version 3,
    // comment, old value, new value.
    return groupedTable(header, items, 4, [](const QStringList& g) {
        QString cells = cell(g.at(0));
        if (g.at(1).toInt() == 0)
            cells += nameCell(QStringLiteral("Комментарий"));
        return cells + cell(g.at(2)) + cell(g.at(3));
    });
}

// The new document's own properties, no header row.
QString documentTable(const DocInfo& doc)
{
    const auto row = [](const QString& name, const QString& value) {
        return QStringLiteral("<tr>") + nameCell(name) + cell(value) + QStringLiteral("</tr>");
    };
    // The type is always listed, while code, description and sum get a row only when they are
    // filled in.
    QString html = kTableStart;
    if (!doc.code.isEmpty())
        html += row(QStringLiteral("Код"), doc.code);
    html += row(QStringLiteral("Тип"), Utils::getDocKindName(doc.type));
    if (!doc.desc.isEmpty())
        html += row(QStringLiteral("Описание"), doc.desc);
    if (!doc.doc_sum.isEmpty())
        html += row(QStringLiteral("Сумма по документу"), doc.doc_sum);
    return html + QStringLiteral("</table>");
}

// Serves both doc.type and the kind stored in an event's parameters, which use the same codes: 0,
// 10, and anything else for a document.
QString kindWord(int kind)
{
    if (kind == 0)
        return QStringLiteral("Папка");
    if (kind == 10)
        return QStringLiteral("Ссылка");
    return QStringLiteral("Документ");
}

// For nobody in particular, from the top of the tree.
QString pathFor(qint64 docId, qint64 viewerId)
{
    // Returns plain text, unlike pathFor in the letters, so callers escape it. It is empty when
    // the cache cannot build the path.
    QString path = viewerId == -1 ? QString() : UsersCache::instance()->getUserRoot(viewerId);
    if (!DocumentsCache::instance()->getPath(docId, path, false))
        return QString();
    return path;
}

// Both parts are finished HTML, with users' texts escaped. An empty text makes newsToHtml drop the
// whole event, table included; an empty table is merely left out.
struct ActionText
{
    QString text;  // T
    QString table; // H
};

// The parameters are not const because some cases take the last one off. For a deleted document,
// doc and status are default-constructed, so that case must rely on the parameters alone.
ActionText actionText(int action, Params& p, const DocInfo& doc, const StatusInfo& status, qint64 docId,
                      qint64 viewerId)
{
    const auto escaped = [&p](int i) { return p.at(i).toHtmlEscaped(); };
    switch (action) {
    case HistoryTypes::NewVersion: {
        // The first parameter is the version number. Version 1 means the document itself was
        // added, so the text names its kind and, unless it is a folder or a link, a table lists
        // its properties. Later versions name their number.
        if (p.number(0) == 1) {
            const QString what = doc.type == 0    ? QStringLiteral("папку")
                                 : doc.type == 10 ? QStringLiteral("ссылку")
                                                  : QStringLiteral("документ");
            const bool withTable = doc.type != 0 && doc.type != 10;
            return {QStringLiteral("Добавил ") + what, withTable ? documentTable(doc) : QString()};
        }
        QString text = QStringLiteral("Добавил версию номер %1").arg(p.number(0));
        // The comment is not part of the event: it is read from the cache now, so the text shows
        // its present wording, or none if it is empty.
        const QString comment = DocVersionsCache::instance()->getVersion(docId, p.number(0)).comment;
        if (!comment.isEmpty())
            text += QStringLiteral(" с комментарием \"%1\"").arg(comment.toHtmlEscaped());
        return {text, QString()};
    }
    case 2:
        return {QStringLiteral("Взял на ознакомление версию номер %1").arg(escaped(0)), QString()};
    case 3:
        return {QStringLiteral("Изменил пароль"), QString()};
    case 4:
        return {QStringLiteral("Добавил вложение \"%1\"").arg(escaped(0)), QString()};
    case 5:
        return {QStringLiteral("Удалил вложение \"%1\"").arg(escaped(0)), QString()};
    case 6: {
        // The attachment's name follows the groups: from "0##old##new##plan.doc" this takes
        // "plan.doc" and leaves one group of three. It has to run before the table is made, or the
        // name would count as a short group and log an error.
        const QString name = p.takeLast();
        return {QStringLiteral("изменил свойства вложения &quot;%1&quot;").arg(name.toHtmlEscaped()),
                propertyTable(p.items())};
    }
    case 7:
        return {QStringLiteral("Взял на ознакомление вложение \"%1\"").arg(escaped(0)), QString()};
    case 8:
        return {QStringLiteral("изменил свойства."), propertyTable(p.items())};
    case 9:
        return {QStringLiteral("Изменил права доступа к документу"), permissionTable(p.items())};
    case 10:
        return {QStringLiteral("Включил наследование прав родительской папки"), QString()};
    case 11:
        return {QStringLiteral("изменил свойства."), checkTable(p.items(), status, viewerId)};
    case NewsActions::DocDeleted: {
        // The kind comes from the event, because the document's record is not loaded for a
        // deletion. A missing kind reads as 0, a folder.
        const int kind = p.number(1);
        const QString text = kind == 0    ? QStringLiteral("Удалил папку")
                             : kind == 10 ? QStringLiteral("Удалил ссылку")
                                          : QStringLiteral("Удалил документ");
        return {text, QString()};
    }
    case NewsActions::DocMoved:
        // The new place is looked up in the cache and seen from the viewer's root. The path at the
        // head of the news comes from the parameters instead, so a move shows both.
        return {QStringLiteral("Переместил документ. Новое местоположение: %1")
                    .arg(pathFor(docId, viewerId).toHtmlEscaped()),
                QString()};
    case 14:
        return {QStringLiteral("Добавил заключение о проверке \"%1\"").arg(escaped(0)), QString()};
    case 15:
        return {QStringLiteral("Удалил заключение о проверке \"%1\"").arg(escaped(0)), QString()};
    case 16: {
        // As with attachments, the conclusion's name stands behind the groups and is taken off
        // first.
        const QString name = p.takeLast();
        return {QStringLiteral("изменил свойства заключения &quot;%1&quot;").arg(name.toHtmlEscaped()),
                conclusionTable(p.items())};
    }
    case 17:
        return {QStringLiteral("Изменил подписку"), subscriptionTable(p.items())};
    case 18:
        return {QStringLiteral("Изменил свойства версии"), versionTable(p.items())};
    case NewsActions::AgreementStarted:
        return {QStringLiteral("Запущено согласование."), QString()};
    default:
        // An action without a text here yields an empty body in newsToHtml, not an error.
        return {};
    }
}

} // namespace

QString newsToHtml(int action, const QString& params, qint64 authorId, const QString& date, qint64 docId,
                   qint64 viewerId)
{
    Params p(params);
    DocInfo doc;
    StatusInfo status;
    const bool deleted = action == NewsActions::DocDeleted;
    // A deleted document is described from its parameters, so neither the cache nor a status is
    // asked; its author is then never hidden.
    if (!deleted) {
        DocumentsCache::instance()->getDocument(docId, doc);
        status = StatusesCache::instance()->getStatus(doc.status);
    }
    // Taken before the tables read the parameters, which may take the last.
    const QString givenPath = p.at(0);
    const int givenKind = p.number(1);
    const ActionText made = actionText(action, p, doc, status, docId, viewerId);
    QString content;
    if (!made.text.isEmpty()) {
        // For deletions and moves, path and kind come from parameters 0 and 1. For other actions
        // these positions hold something else, and the document's cached record is used.
        const bool fromParams = deleted || action == NewsActions::DocMoved;
        const QString path = fromParams ? givenPath : pathFor(docId, viewerId);
        const int kind = fromParams ? givenKind : doc.type;
        const UserInfo author = UsersCache::instance()->getUser(authorId);
        QString user;
        // Whoever starts an approval is named with the note "(проверка)" and without the hiding
        // test. For other events on a living document, an anonymous status may mask the author.
        if (action == NewsActions::AgreementStarted)
            user = QStringLiteral("%1 (проверка)").arg(author.nameOrLogin());
        else if (!deleted && isUserHidden(authorId, viewerId, status))
            user = kHidden;
        else
            user = author.displayName();
        // Paths and names are the users' own texts.
        content = QStringLiteral("<p>%1: ").arg(kindWord(kind)) + path.toHtmlEscaped();
        // The name is plain text up to this point, whichever branch chose it, and is escaped once
        // here.
        if (!user.isEmpty())
            content += QStringLiteral("<br/>Пользователь: ") + user.toHtmlEscaped();
        content += QStringLiteral("<br/>") + made.text;
        // The date goes in as the caller wrote it, neither reformatted nor escaped; an empty one
        // leaves out the line.
        if (!date.isEmpty())
            content += QStringLiteral("<br/>Дата: ") + date;
        content += QStringLiteral("</p>");
        if (!made.table.isEmpty())
            content += QLatin1Char('\n') + made.table;
    }
    return QStringLiteral("<html><body>") + content + QStringLiteral("</body></html>");
}

// A viewer counts when the viewer is a known user, logged in or not: the
// letters go to people who are not logged in, and an anonymous status hides
// its checker from them too.
bool isUserHidden(qint64 userId, qint64 viewerId, const StatusInfo& status)
{
    // Nobody in particular is reading, so nothing is hidden; this is how letters to checkers get
    // the full names.
    if (viewerId == -1)
        return false;
    UsersCache* users = UsersCache::instance();
    const UserInfo viewer = users->getUser(viewerId);
    if (!isKnown(viewer))
        return false;
    const UserInfo user = users->getUser(userId);
    // A name is hidden only under an anonymous status and only if it belongs to a known user. An
    // unset id therefore does not turn into "Скрыто", which would suggest that somebody is there.
    if (!isKnown(user) || !(status.abilities & StatusInfo::Anonymous))
        return false;
    // A checker may be a whole group, which then stands for itself; a person stands for the parent
    // group. With viewer.parent_id 7, both group 7 and any member of it stay visible.
    const qint64 userGroup = user.type == UserInfo::TypeGroup ? user.id : user.parent_id;
    if (userGroup == viewer.parent_id)
        return false;
    const SessionUserInfo rights = SessionUserInfo::fromUser(viewer);
    // Reached by viewers from other groups; either of the two rights is enough to see the name.
    return !rights.hasRight(RightsMask::Admin) && !rights.hasRight(RightsMask::IgnoreCheckLimits);
}

// Access to the document is enough. Failing that, the news still reaches the person whose turn the
// status says it is, responsible or checker, and members of the checker's group who may assign
// checkers. The zero tests keep an unset field from matching a user.
bool maySeeNews(const DocInfo& doc, const UserInfo& user, const SessionUserInfo& session)
{
    // 0 and -1 both count as no access here, so the roles below decide.
    const int access = PermissionsMgr::instance()->getPermission(doc.id, session);
    if (access != 0 && access != -1)
        return true;
    const StatusInfo status = StatusesCache::instance()->getStatus(doc.status);
    if (status.receiver == StatusInfo::Responsible && doc.responsible_id != 0 && doc.responsible_id == user.id)
        return true;
    if (status.receiver == StatusInfo::Checker && doc.checker_id != 0 && doc.checker_id == user.id)
        return true;
    return user.parent_id == doc.checker_id && session.hasRight(RightsMask::AssignChecker);
}

namespace {

QString itemText(const NewsItem& item, qint64 viewerId)
{
    return newsToHtml(item.action, item.params, item.id_user, item.date, item.id, viewerId);
}

} // namespace

void getUserNews(const QList<qint64>& docIds, QStringList& news, qint64 userId, const QString& stamp)
{
    // Without a stamp there is no starting point, and news is left as the caller passed it.
    // Otherwise texts are appended, not replaced.
    if (stamp.isEmpty())
        return;
    NewsController* journal = NewsController::instance();
    const QSet<qint64> withNews = journal->getNewsDocIds(stamp);
    // A set, so a document listed twice is handled once. Its order is arbitrary, so the news does
    // not follow the order of docIds.
    QSet<qint64> docs;
    for (qint64 id : docIds) {
        if (withNews.contains(id))
            docs.insert(id);
    }
    const UserInfo user = UsersCache::instance()->getUser(userId);
    if (!isKnown(user))
        return;
    // Built from the user record, so the rights are known without a logged-in session.
    const SessionUserInfo session = SessionUserInfo::fromUser(user);
    QList<qint64> shown;
    DocumentsCache* cache = DocumentsCache::instance();
    for (qint64 docId : qAsConst(docs)) {
        QList<NewsItem> items;
        // The user's subscription to the document goes along as the last argument. Documents
        // without items are dropped before the costlier look at the record and the rights.
        journal->getDocNews(docId, stamp, items, cache->getUserSubscription(docId, userId).first);
        if (items.isEmpty())
            continue;
        DocInfo doc;
        if (!cache->getDocument(docId, doc) || !maySeeNews(doc, user, session))
            continue;
        for (const NewsItem& item : qAsConst(items)) {
            // Users are not told of their own actions, and one news id is written once even if
            // several documents bring it up.
            if (shown.contains(item.news_id) || item.id_user == userId)
                continue;
            news << itemText(item, userId);
            shown << item.news_id;
        }
    }
    QList<NewsItem> checkItems;
    // Check news is asked for by user, not by document, so it can come from documents outside
    // docIds. The ids written above are handed over, and what comes back is rendered without the
    // access test of the first loop.
    journal->getCheckNews(userId, stamp, checkItems, shown);
    for (const NewsItem& item : qAsConst(checkItems))
        news << itemText(item, userId);
}

} // namespace MailUtils
