/*
 * Writes the news and notification answers from values the caller has already gathered; only the
 * news answer also reads shared state, that of the session registry, at the moment it is built.
 */
#include "CmdCreator/newsreplies.h"

#include "CmdCreator/cmdcreator.h"
#include "sessions/sessionregistry.h"

namespace CmdCreator {

QString showLastNews(const QStringList& news)
{
    TreeMessage message(QStringLiteral("command::show_last_news"));
    for (const QString& text : news) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("news"));
        item.setAttribute(QStringLiteral("str"), text);
    }
    // This check does not depend on the news list, so a client learns of a scheduled stop even
    // when there is no news. In any other server state the element is left out altogether rather
    // than written with an empty time.
    const SessionRegistry* registry = SessionRegistry::instance();
    if (registry->getServerState() == SessionRegistry::StateStopScheduled) {
        QDomElement stop = message.appendChild(message.root(), QStringLiteral("prepareStopServer"));
        stop.setAttribute(QStringLiteral("timeStop"), registry->getStopTime());
    }
    return message.text();
}

QString notificationStatusOff(const QStringList& ids)
{
    TreeMessage message(QStringLiteral("command::notification_status_off"));
    for (const QString& id : ids) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("item"));
        item.setAttribute(QStringLiteral("id"), id);
    }
    return message.text();
}

QString showNotificationSettings(const QString& email,
                                 const QList<QPair<qint64, QString>>& watchedDocs)
{
    TreeMessage message(QStringLiteral("command::show_notification_settings"));
    // The address goes on the root, so it is sent even when no document is watched.
    message.root().setAttribute(QStringLiteral("email"), email);
    for (const auto& doc : watchedDocs) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("item"));
        item.setAttribute(QStringLiteral("id"), doc.first);
        item.setAttribute(QStringLiteral("name"), doc.second);
    }
    return message.text();
}

} // namespace CmdCreator
