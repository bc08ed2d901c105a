#include "Commands/InfoCommands/showlastnewscommand.h"

#include "Cache/documentscache.h"
#include "Cache/userscache.h"
#include "CmdCreator/newsreplies.h"
#include "Notifications/NewsTexts/newstexts.h"

#include <QDateTime>
#include <QDomElement>

ShowLastNewsCommand::ShowLastNewsCommand(bool withMail)
    : m_withMail(withMail)
{
}

void ShowLastNewsCommand::execute()
{
    const qint64 userId = context().user.id;
    UsersCache* users = UsersCache::instance();
    const QString since = users->getLastNewsDate(userId);
    const QList<qint64> watched = DocumentsCache::instance()->getWatchedDocIds(userId);
    QStringList news;
    MailUtils::getUserNews(watched, news, userId, since);
    users->setLastNewsDate(userId, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    emit signalSendCmd(socket, CmdCreator::showLastNews(news));
}

QString ShowLastNewsCmdFactory::name()
{
    return QStringLiteral("command::show_last_news");
}

Command* ShowLastNewsCmdFactory::create(const QDomElement& request)
{
    // Exactly "Yes": the clients have always sent it so.
    return new ShowLastNewsCommand(request.attribute(QStringLiteral("with_mail")) == QLatin1String("Yes"));
}

SessionSource ShowLastNewsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
