#include "Commands/InfoCommands/getaccessjournalinfocommand.h"

#include "CmdCreator/cmdcreator.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "requestlog.h"
#include "records/requestlist.h"
#include "records/rightsmask.h"

#include <QRegularExpression>

namespace {

const int kNotRead = 4;

bool isStamp(const QString& text)
{
    static const QRegularExpression stamp(QStringLiteral("^[0-9]{14}$"));
    return stamp.match(text).hasMatch();
}

// An absent list is no filter; a present one is numbers joined by ",", no
// more of them than a request's list holds.
bool isNumberList(const QString& text)
{
    static const QRegularExpression list(QStringLiteral("^[0-9,]*$"));
    return RequestList::piecesWithin(text, QStringLiteral(",")) && list.match(text).hasMatch();
}

} // namespace

GetAccessJournalInfoCommand::GetAccessJournalInfoCommand(const QString& dateStart, const QString& dateEnd,
                                                         const QString& usersIds, const QString& objectsIds,
                                                         const QString& events, const QString& ip)
    : m_dateStart(dateStart)
    , m_dateEnd(dateEnd)
    , m_usersIds(usersIds)
    , m_objectsIds(objectsIds)
    , m_events(events)
    , m_ip(ip)
{
}

void GetAccessJournalInfoCommand::execute()
{
    if (!context().user.hasRight(RightsMask::ReadAccessJournal)) {
        emit signalSendCmd(socket, AccessMonitoringMgr::emptyAccessJournalInfo());
        return;
    }
    // A malformed filter and an unreadable journal are told apart from a
    // journal without matching rows.
    if (!isStamp(m_dateStart) || !isStamp(m_dateEnd) || !isNumberList(m_usersIds) || !isNumberList(m_objectsIds)
        || !isNumberList(m_events)) {
        // Cut: the texts come from the client, a list may run to megabytes.
        LOG_ERR << "malformed journal filter:" << Utils::requestTextForLog(m_dateStart)
                << Utils::requestTextForLog(m_dateEnd) << Utils::requestTextForLog(m_usersIds)
                << Utils::requestTextForLog(m_objectsIds) << Utils::requestTextForLog(m_events);
        emit signalSendCmd(socket, CmdCreator::informationError(kNotRead, false));
        return;
    }
    const QString reply = AccessMonitoringMgr::getAccessJournalInfo(m_dateStart, m_dateEnd, m_usersIds,
                                                                    m_objectsIds, m_events, m_ip);
    emit signalSendCmd(socket, reply.isNull() ? CmdCreator::informationError(kNotRead, false) : reply);
}

QString GetAccessJournalInfoCmdFactory::name()
{
    return QStringLiteral("command::getAccessJournalInfo");
}

Command* GetAccessJournalInfoCmdFactory::create(const QDomElement& request)
{
    const auto text = [&request](const char* name) { return request.attribute(QLatin1String(name)); };
    return new GetAccessJournalInfoCommand(text("dateStart"), text("dateEnd"), text("usersIds"),
                                           text("objectsIds"), text("events"), text("ip"));
}

SessionSource GetAccessJournalInfoCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
