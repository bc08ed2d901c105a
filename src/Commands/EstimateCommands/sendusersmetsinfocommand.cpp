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

// A day written "yyyyMMdd"; invalid when it is no such day. Eight digits
// are read directly: the general parser costs more than the rest of a
// record, and a request carries ten thousand of them.
QDate dayOf(const QString& text)
{
    if (text.isEmpty())
        return QDate();
    if (text.size() == 8) {
        int digits[8];
        bool plain = true;
        for (int i = 0; i < 8 && plain; ++i) {
            const ushort c = text.at(i).unicode();
            plain = c >= '0' && c <= '9';
            digits[i] = c - '0';
        }
        if (plain)
            return QDate(digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3],
                         digits[4] * 10 + digits[5], digits[6] * 10 + digits[7]);
    }
    return QDate::fromString(text, QStringLiteral("yyyyMMdd"));
}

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
    // The reply of a long list takes long to make: it is made on a worker,
    // from a copy, and the write follows it.
    const QList<UserSmetInfo> records = m_records;
    runOffThread<QString>(OffThread::Change, [records] { return CmdCreator::sendUserSmetsInfo(records); },
                          [this](const QString& reply) { store(reply); });
}

void SendUserSmetsInfoCommand::store(const QString& reply)
{
    UserSmets::replace(m_records, this, [this, reply](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            emit signalSendCmd(socket, reply);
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
        return createRefused();
    QList<UserSmetInfo> records;
    for (QDomElement item = request.firstChildElement(tag); !item.isNull(); item = item.nextSiblingElement(tag)) {
        UserSmetInfo record;
        record.user_id = item.attribute(QStringLiteral("user_id")).toLongLong();
        record.loc_id = item.attribute(QStringLiteral("loc_id")).toLongLong();
        record.parent_id = item.attribute(QStringLiteral("parent_id")).toLongLong();
        record.number = item.attribute(QStringLiteral("number"));
        record.name = item.attribute(QStringLiteral("name"));
        record.date = dayOf(item.attribute(QStringLiteral("date")));
        record.summ = item.attribute(QStringLiteral("summ")).toDouble();
        record.type = item.attribute(QStringLiteral("type")).toInt();
        record.sort = item.attribute(QStringLiteral("sort")).toInt();
        records << record;
    }
    return new SendUserSmetsInfoCommand(request.attribute(QStringLiteral("user_id")).toLongLong(), records);
}

Command* SendUserSmetsCmdFactory::createRefused()
{
    return new RefusedRequest(SendUserSmetsInfoCommand::staticMetaObject, CmdCreator::informationError(kNotStored, true));
}

SessionSource SendUserSmetsCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
