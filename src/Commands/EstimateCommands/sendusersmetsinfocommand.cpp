#include "Commands/EstimateCommands/sendusersmetsinfocommand.h"

#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/usersmetsreplies.h"
#include "Commands/refusedrequest.h"
#include "estimates/usersmets.h"
#include "logging.h"
#include "records/requestlist.h"

namespace {

// "information::error": the rows could not be stored.
const int kNotStored = 4;

} // namespace

SendUserSmetsInfoCommand::SendUserSmetsInfoCommand(qint64 userId, const QList<UserSmetInfo>& records)
    : m_userId(userId)
    , m_records(records)
{
}

SendUserSmetsInfoCommand::~SendUserSmetsInfoCommand() = default;

// Nothing is logged for a request that is dropped.
bool SendUserSmetsInfoCommand::writesStartLine() const
{
    return false;
}

// A request may only report for the user whose session it comes under.
bool SendUserSmetsInfoCommand::isReportingUser() const
{
    if (m_userId != context().user.id)
        return false;
    const UserInfo user = UsersCache::instance()->getUser(m_userId);
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

void SendUserSmetsInfoCommand::execute()
{
    if (!isReportingUser()) {
        omitDoneLine();
        return;
    }
    writeCommandLog(QStringLiteral("%1 start").arg(logName()));
    finishLater();
    UserSmets::replace(m_records, this, [this](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            emit signalSendCmd(socket, CmdCreator::sendUserSmetsInfo(m_records));
        } else {
            LOG_ERR << DB_ERR << "users' estimates not stored for" << m_userId;
            refuse(CmdCreator::informationError(kNotStored, true));
        }
        emit finished();
    });
}

QString SendUserSmetsCmdFactory::name()
{
    return QStringLiteral("command::send_user_smets");
}

Command* SendUserSmetsCmdFactory::create(const QDomElement& request)
{
    const QString tag = QStringLiteral("user_smets_info");
    if (!RequestList::childrenWithin(request, tag))
        return new RefusedRequest(SendUserSmetsInfoCommand::staticMetaObject,
                                  CmdCreator::informationError(kNotStored, true));
    QList<UserSmetInfo> records;
    for (QDomElement item = request.firstChildElement(tag); !item.isNull(); item = item.nextSiblingElement(tag)) {
        UserSmetInfo record;
        record.user_id = item.attribute(QStringLiteral("user_id")).toLongLong();
        record.loc_id = item.attribute(QStringLiteral("loc_id")).toLongLong();
        record.parent_id = item.attribute(QStringLiteral("parent_id")).toLongLong();
        record.number = item.attribute(QStringLiteral("number"));
        record.name = item.attribute(QStringLiteral("name"));
        record.date = QDate::fromString(item.attribute(QStringLiteral("date")), QStringLiteral("yyyyMMdd"));
        record.summ = item.attribute(QStringLiteral("summ")).toDouble();
        record.type = item.attribute(QStringLiteral("type")).toInt();
        record.sort = item.attribute(QStringLiteral("sort")).toInt();
        records << record;
    }
    return new SendUserSmetsInfoCommand(request.attribute(QStringLiteral("user_id")).toLongLong(), records);
}

SessionSource SendUserSmetsCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
