#include "Commands/InfoCommands/getaccessjournalinfocommand.h"

#include "accessMonitoring/accessmonitoringmgr.h"
#include "records/rightsmask.h"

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
    emit signalSendCmd(socket, AccessMonitoringMgr::getAccessJournalInfo(m_dateStart, m_dateEnd, m_usersIds,
                                                                         m_objectsIds, m_events, m_ip));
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
