/*
 * Composes the notification letters and, except in the fill functions, hands them to the mail
 * thread. The caller supplies the record or event; names, addresses, paths and statuses come from
 * the caches at the moment of composing. Letters about documents pick their recipients through
 * notificationAddress, letters about conclusions through approverAddress, which ignores the
 * notification setting. Bodies are HTML, so users' texts are escaped on the way in, while subjects
 * stay plain. News bodies come from newsToHtml, whose viewer argument decides where the path
 * starts and which names are hidden.
 */
#include "Notifications/Letters/mailletters.h"

#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Notifications/NewsTexts/newstexts.h"
#include "Notifications/mailthread.h"
#include "Notifications/mailutils.h"
#include "Notifications/newsinfo.h"
#include "records/conclusioninfo.h"
#include "records/docinfo.h"
#include "records/userinfo.h"
#include "serversettings.h"
#include "smtp/mail.h"

#include <QDate>
#include <QDateTime>

#include <functional>

namespace MailUtils {

namespace {

// The bit of a user's mask that asks for notification mail.
constexpr int kNotificationMailBit = 0x100;

// In the greetings %1 takes programTitle(), which is HTML already, and %2 takes roleWord(). The
// short greeting ends without a line break because its users go on with a sentence that begins
// with a space.
const QString kGreetingPlain = QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой %1.\n\n");
const QString kGreetingRole =
    QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой %1.\nВы указаны как ''%2''.\n\n");
const QString kGreetingShort = QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой %1.");
const QString kGreetingAgreement =
    QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой %1.\nВас просят согласовать документ.\n\n");

// Any role but 2 reads as the responsible person, so a caller that accepts only certain roles must
// test them first, as fillCheckNotifyMail does.
QString roleWord(int role)
{
    return role == 2 ? QStringLiteral("Проверяющий") : QStringLiteral("Ответственный");
}

// The trimmed address of a user who takes notification mail, else empty.
QString notificationAddress(const UserInfo& user)
{
    // Without the bit a user gets nothing, even with an address on record. Callers skip on an
    // empty result, which an address of blanks also becomes once trimmed.
    if (user.is_deleted || !(user.mask & kNotificationMailBit))
        return QString();
    return user.email.trimmed();
}

// The trimmed address of an approver or author of a conclusion, else empty.
QString approverAddress(const UserInfo& user)
{
    // The account must be complete: id, type and login all set. The notification bit is not
    // tested, so approvers and authors get conclusion letters without having asked for
    // notification mail.
    if (user.id == 0 || user.type == UserInfo::TypeUnset || user.login.isEmpty() || user.is_deleted)
        return QString();
    return user.email.trimmed();
}

// The bodies are HTML and the names in them the users' own texts.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The document's path as the user sees it from the user's root, escaped;
// empty when the document's chain is not in the cache.
QString pathFor(qint64 docId, qint64 userId)
{
    // The path goes into getPath holding the user's root and comes out as the text to show. When
    // the lookup fails, whatever it holds is dropped.
    QString path = UsersCache::instance()->getUserRoot(userId);
    if (!DocumentsCache::instance()->getPath(docId, path, false))
        return QString();
    return escaped(path);
}

// Escaped here, so callers insert the result as it is; a second escaping would show the entities
// as text.
QString userName(qint64 userId)
{
    return escaped(UsersCache::instance()->getUser(userId).displayName());
}

// For example, "20240305143000" read as "yyyyMMddhhmmss" gives "05.03.2024"; the time is dropped.
// A text that does not fit the format makes an invalid date and so an empty string, and the letter
// goes out with the date blank.
QString shownDate(const QString& text, const QString& format)
{
    return QDateTime::fromString(text, format).toString(QStringLiteral("dd.MM.yyyy"));
}

QString shownStamp(const QString& stamp)
{
    return shownDate(stamp, QStringLiteral("yyyyMMddhhmmss"));
}

DocInfo cachedDocument(qint64 id)
{
    // The answer of the lookup is ignored: for a document the cache does not hold, the letter is
    // still composed, from a record that started out default-constructed.
    DocInfo document;
    DocumentsCache::instance()->getDocument(id, document);
    return document;
}

// "Путь к документу: ..." (or "папке"), from the author's root.
QString conclusionPathLine(const ConclusionInfo& conclusion, const DocInfo& document)
{
    const QString kind = document.type == DocInfo::Folder ? QStringLiteral("папке") : QStringLiteral("документу");
    // Both values go in with one arg call, so a "%1" or "%2" inside a path stays text. Two chained
    // calls would replace it.
    return QStringLiteral("Путь к %1: %2\n").arg(kind, pathFor(conclusion.parent_id, conclusion.owner));
}

QString creationDateLine(const ConclusionInfo& conclusion)
{
    return QStringLiteral("Дата создания: %1\n").arg(conclusion.date.toString(QStringLiteral("dd.MM.yyyy")));
}

QString stateLine(const ConclusionInfo& conclusion)
{
    return QStringLiteral("Статус: %1\n")
        .arg(ReconcilementInfo::resultText(conclusion.reconcilementState(), false));
}

void queue(const QList<mail>& letters)
{
    // With every recipient filtered out the mail thread is not touched at all.
    if (letters.isEmpty())
        return;
    MailThread::instance()->addMails(letters);
}

// Queues one letter to each user who takes notification mail, in the order of
// the ids; bodyFor composes the body for the user.
void queueNotifications(const QList<qint64>& userIds, const QString& subject,
                        const std::function<QString(qint64 userId)>& bodyFor)
{
    QList<mail> letters;
    for (qint64 userId : userIds) {
        const QString address = notificationAddress(UsersCache::instance()->getUser(userId));
        // Tested before bodyFor runs, so no body is composed for a user who is skipped.
        if (address.isEmpty())
            continue;
        mail letter;
        letter.recipients << address;
        letter.subject = subject;
        letter.body = bodyFor(userId);
        letters << letter;
    }
    queue(letters);
}

} // namespace

QString programTitle()
{
    return QStringLiteral("&quot;Кевра:Велонта&quot;");
}

void fillTestMail(mail& letter)
{
    letter.subject = QStringLiteral("Тестовое письмо");
    letter.body = kGreetingPlain.arg(programTitle()) + QStringLiteral("Тест");
}

void fillCheckNotifyMail(const DocInfo& document, int role, mail& letter)
{
    // Cleared first, so that each early return below leaves an empty letter, the caller's sign
    // that there is nothing to send.
    letter.clear();
    qint64 userId = 0;
    if (role == 1)
        userId = document.responsible_id;
    else if (role == 2)
        userId = document.checker_id;
    else
        return;
    const QString address = notificationAddress(UsersCache::instance()->getUser(userId));
    if (address.isEmpty())
        return;
    letter.recipients << address;
    // The path starts at the recipient's own root, so the responsible person and the checker may
    // read different paths for one document. The deadline has no time part, hence the shorter
    // format than in shownStamp.
    letter.body = kGreetingRole.arg(programTitle(), roleWord(role))
                  + QStringLiteral("Документ: ") + pathFor(document.id, userId) + QLatin1Char('\n')
                  + QStringLiteral("Статус: ") + escaped(StatusesCache::instance()->getStatus(document.status).name)
                  + QLatin1Char('\n') + QStringLiteral("Срок: ")
                  + shownDate(document.status_date_finish, QStringLiteral("yyyyMMdd"));
}

void approversTable(const QList<ReconcilementInfo>& reconcilements, QString& text)
{
    text += QStringLiteral("Согласующие:\n<table border=1 cellpadding=10 cellspacing=0>"
                           "<tr><td>ФИО</td><td>Результат согласования</td><td>Комментарии</td><td>Дата</td></tr>");
    // A template: arg returns a new string and leaves cell unchanged, so it serves each column of
    // each row. An empty list would still give the header row, which is why the callers here test
    // for entries first.
    const QString cell = QStringLiteral("<td>%1</td>");
    for (const ReconcilementInfo& entry : reconcilements) {
        text += QStringLiteral("<tr>");
        text += cell.arg(toHtml(UsersCache::instance()->getUser(entry.user_id).displayName()));
        text += cell.arg(toHtml(ReconcilementInfo::resultText(entry.result, true)));
        text += cell.arg(toHtml(entry.comment));
        text += cell.arg(toHtml(entry.date.toString(QStringLiteral("dd.MM.yyyy"))));
        text += QStringLiteral("</tr>");
    }
    text += QStringLiteral("</table>");
}

void fillConclusionMail(mail& letter, const ConclusionInfo& conclusion)
{
    const DocInfo document = cachedDocument(conclusion.parent_id);
    const QString kind = document.type == DocInfo::Folder ? QStringLiteral("папки") : QStringLiteral("документа");
    // The name is not escaped because a subject is not HTML; entities would show up in it. The
    // subject is replaced, while the body is appended to, so an opening text the caller has put
    // there stays in front.
    letter.subject = QStringLiteral("Заключение о проверке %1 \"%2\"").arg(kind, document.name);
    letter.body += QStringLiteral("Название заключения: %1\n").arg(escaped(conclusion.name));
    letter.body += conclusionPathLine(conclusion, document);
    letter.body += creationDateLine(conclusion);
    letter.body += QStringLiteral("Автор: %1\n").arg(userName(conclusion.owner));
    letter.body += stateLine(conclusion);
    if (!conclusion.reconcilements.isEmpty())
        approversTable(conclusion.reconcilements, letter.body);
}

void sendConclusionReconcileMails(const ConclusionInfo& conclusion,
                                  const QList<ReconcilementInfo>& reconcilements, qint64 skipUserId)
{
    if (!ServerSettings::isMailConfigured())
        return;
    const DocInfo document = cachedDocument(conclusion.parent_id);
    // Composed once for all approvers: the path starts at the author's root, and nothing in the
    // text depends on who reads it.
    const QString body =
        kGreetingShort.arg(programTitle())
        + QStringLiteral(" Для согласования Вам направлено заключение \"%1\".\n").arg(escaped(conclusion.name))
        + conclusionPathLine(conclusion, document) + creationDateLine(conclusion)
        + QStringLiteral("Автор: %1\n").arg(userName(conclusion.owner));
    QList<mail> letters;
    for (const ReconcilementInfo& entry : reconcilements) {
        // Entries are taken one by one without looking for repeats, so an approver listed twice
        // gets two letters.
        if (entry.user_id == skipUserId)
            continue;
        const QString address = approverAddress(UsersCache::instance()->getUser(entry.user_id));
        if (address.isEmpty())
            continue;
        mail letter;
        letter.recipients << address;
        letter.subject = QStringLiteral("Уведомление о необходимости согласования заключения");
        letter.body = body;
        letters << letter;
    }
    queue(letters);
}

void sendConclusionReconciledMail(const ConclusionInfo& conclusion)
{
    if (!ServerSettings::isMailConfigured())
        return;
    const UserInfo author = UsersCache::instance()->getUser(conclusion.owner);
    // The author has to pass the same account test as an approver; a deleted or incomplete account
    // ends the call before anything is composed.
    if (approverAddress(author).isEmpty())
        return;
    const DocInfo document = cachedDocument(conclusion.parent_id);
    mail letter;
    letter.recipients << author.email;
    letter.subject = QStringLiteral("Уведомление о завершении согласования заключения");
    letter.body = kGreetingShort.arg(programTitle())
                  + QStringLiteral(" Согласование заключения, автором которого Вы являетесь, завершено.\n")
                  + QStringLiteral("Название заключения: %1\n").arg(escaped(conclusion.name))
                  + conclusionPathLine(conclusion, document) + creationDateLine(conclusion) + stateLine(conclusion);
    if (!conclusion.reconcilements.isEmpty())
        approversTable(conclusion.reconcilements, letter.body);
    queue({letter});
}

void sendDocChangeMails(const QList<qint64>& userIds, const HistoryEntry& event, qint64 docId, int mode,
                        const QString& subject, const QString& prefix)
{
    if (userIds.isEmpty() && subject.isEmpty())
        return;
    const QString date = shownStamp(event.date);
    const QString params = HistoryEntry::joinParams(event.params);
    // The lambda holds references to the locals above. That works because queueNotifications calls
    // it before returning; it must not be kept for later. Viewer -1 makes the path start at the
    // top of the tree and hides no name.
    queueNotifications(userIds, subject, [&](qint64 userId) {
        return prefix + newsToHtml(event.type, params, event.user_id, date, docId, mode == 2 ? -1 : userId);
    });
}

void sendCheckChangeMails(const QList<qint64>& userIds, const HistoryEntry& event, qint64 docId, int role)
{
    if (userIds.isEmpty())
        return;
    const QString date = shownStamp(event.date);
    const QString params = HistoryEntry::joinParams(event.params);
    // The greeting depends on the role alone, so it is composed once, while the news text is made
    // anew for each recipient.
    const QString greeting = kGreetingRole.arg(programTitle(), roleWord(role));
    queueNotifications(userIds, QStringLiteral("Изменение в процессе проверки документа"), [&](qint64 userId) {
        // With role 2 the viewer is -1 and isUserHidden hides nobody. With any other role the
        // recipient is the viewer, and an anonymous status can turn the checker's name into
        // "Скрыто".
        return greeting + newsToHtml(event.type, params, event.user_id, date, docId, role == 2 ? -1 : userId);
    });
}

void sendDocDeletedMails(const QList<qint64>& userIds, const NewsInfo& news)
{
    if (!ServerSettings::isMailConfigured())
        return;
    const QString date = shownStamp(news.date);
    // The deleted-document letter has no subject.
    queueNotifications(userIds, QString(), [&](qint64 userId) {
        // The parameters come joined already, unlike those of a HistoryEntry. The path and kind of
        // the deleted document are read from them, not from the cache.
        return newsToHtml(news.action, news.params, news.id_user, date, news.id, userId);
    });
}

void sendAgreementStartedMails(const QList<qint64>& approverIds, qint64 docId, qint64 starterId)
{
    if (approverIds.isEmpty())
        return;
    const DocInfo document = cachedDocument(docId);
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // One body serves all approvers: it names the document without its path, which would differ
    // with each reader's root. The lambda below therefore ignores the user id.
    const QString body = kGreetingAgreement.arg(programTitle())
                         + QStringLiteral("Документ: %1\n").arg(escaped(document.name))
                         + QStringLiteral("Пользователь: %1 (проверка)\n")
                               .arg(escaped(UsersCache::instance()->getUser(starterId).nameOrLogin()))
                         + QStringLiteral("Запущено согласование.\n") + QStringLiteral("Дата запроса %1").arg(today);
    queueNotifications(approverIds, QStringLiteral("Запущено согласование по документу"),
                       [&](qint64) { return body; });
}

} // namespace MailUtils
