#include "Commands/InfoCommands/showlastnewscommand.h"

#include "Cache/documentscache.h"
#include "Cache/userscache.h"
#include "CmdCreator/newsreplies.h"
#include "Notifications/NewsTexts/newstexts.h"
#include "cp1251text.h"
#include "workscheduler.h"

#include <QDateTime>
#include <QDomElement>

ShowLastNewsCommand::ShowLastNewsCommand(bool withMail)
    : m_withMail(withMail)
{
}

// A user who has not asked for a while gets up to two weeks of news, each
// watched document a query of the news journal and each item a text: they
// are read and answered on a worker, in the user's turns. The mark moves as
// the answer is handed over, to when the news were read.
void ShowLastNewsCommand::execute()
{
    const qint64 userId = context().user.id;
    const QString since = UsersCache::instance()->getLastNewsDate(userId);
    const std::shared_ptr<ReplyRoom> room = context().replyRoom;
    finishOffThread<Reply>(OffThread::Answer, [userId, since, room] { return newsReply(userId, since, room); },
                           [this, userId](const Reply& reply) {
                               if (reply.answer.bytes.isEmpty())
                                   return;
                               UsersCache::instance()->setLastNewsDate(userId, reply.readAt);
                               emit signalSendCp1251(socket, reply.answer.handOver());
                           });
}

ShowLastNewsCommand::Reply ShowLastNewsCommand::newsReply(qint64 userId, const QString& since,
                                                          const std::shared_ptr<ReplyRoom>& room)
{
    const QList<qint64> watched = DocumentsCache::instance()->getWatchedDocIds(userId);
    QStringList news;
    MailUtils::getUserNews(watched, news, userId, since);
    Reply reply{QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")),
                ChargedReply{QByteArray(), ReplyCharge(room)}};
    if (!WorkScheduler::sliceEnd())
        return Reply();
    const QString text = CmdCreator::showLastNews(news);
    news.clear();
    if (!reply.answer.charge.hold(text.size() * qint64(sizeof(QChar) + 1)))
        return Reply();
    reply.answer.bytes = Cp1251::fromUnicode(text);
    reply.answer.charge.hold(reply.answer.bytes.size());
    return reply;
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
