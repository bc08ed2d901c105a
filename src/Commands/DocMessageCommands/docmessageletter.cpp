/*
 * Builds the HTML notification for a new document message from the users and documents caches.
 * Names, path and message text are escaped one by one, put into a fixed text, and line breaks
 * become markup at the end. The caller decides whether to send it, by testing for an empty letter.
 */
#include "Commands/DocMessageCommands/docmessageletter.h"

#include "Cache/documentscache.h"
#include "Cache/userscache.h"
#include "Notifications/mailutils.h"
#include "records/docmessageinfo.h"

#include <QStringList>

namespace {

// The texts come from users: escaped, so that none of them turns into markup
// of the server's letter.
QString html(const QString& text)
{
    return MailUtils::toHtml(text);
}

} // namespace

mail docMessageLetter(qint64 docId, const DocMessageInfo& message, const QString& senderRoot,
                      const QDateTime& sent)
{
    mail letter;
    UsersCache* users = UsersCache::instance();
    const UserInfo recipient = users->getUser(message.id_to);
    if (recipient.email.isEmpty())
        return letter;
    const UserInfo sender = users->getUser(message.id_from);
    DocumentsCache* documents = DocumentsCache::instance();
    // The sender's root is the starting value, left to stand in the letter if getPath writes no
    // path.
    QString path = senderRoot;
    documents->getPath(docId, path, false);
    // Read at the time of building, so a caller that wants the state after a change must store the
    // change first.
    const bool checkingOn = documents->getDvkChecking(docId).checking_on;

    // Each arg call binds to its own literal before the pieces are joined, so a "%1" typed in a
    // message is not taken for a placeholder. Escaping happens here, before the breaks are added
    // below, or the break tags would be escaped as well.
    const QString body =
        QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой \"Кевра: Велонта\".")
        + QStringLiteral(" Вам отправлено новое сообщение об анализе ДОиМЗД.\n")
        + QStringLiteral("От: %1\n").arg(html(sender.displayName()))
        + QStringLiteral("Путь: %1\n").arg(html(path))
        + QStringLiteral("Дата создания: %1\n").arg(sent.toString(QStringLiteral("dd.MM.yyyy")))
        + QStringLiteral("Статус анализа ДОиМЗД: %1\n")
              .arg(checkingOn ? QStringLiteral("активен") : QStringLiteral("неактивен"))
        + QStringLiteral("Сообщение: %1").arg(html(message.message));
    letter.recipients << recipient.email;
    letter.subject = QStringLiteral("Уведомление о получении сообщения в анализе ДОиМЗД");
    // The letter goes out as HTML, where a bare line break would not show.
    letter.body = QString(body).replace(QLatin1Char('\n'), QStringLiteral("<br>\n"));
    return letter;
}
