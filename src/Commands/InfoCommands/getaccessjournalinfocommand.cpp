#include "Commands/InfoCommands/getaccessjournalinfocommand.h"

#include "CmdCreator/cmdcreator.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "cp1251text.h"
#include "logging.h"
#include "pacedoutput.h"
#include "requestlog.h"
#include "records/requestlist.h"
#include "records/rightsmask.h"
#include "workscheduler.h"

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
    : m_filter{dateStart, dateEnd, usersIds, objectsIds, events, ip}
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
    if (!isStamp(m_filter.dateStart) || !isStamp(m_filter.dateEnd) || !isNumberList(m_filter.usersIds)
        || !isNumberList(m_filter.objectsIds) || !isNumberList(m_filter.events)) {
        // Cut: the texts come from the client, a list may run to megabytes.
        // Sent again and again, it is written once a second.
        const PacedOutput::Scope paced(PacedOutput::ofUser(context().user.id));
        LOG_ERR << "malformed journal filter:" << Utils::requestTextForLog(m_filter.dateStart)
                << Utils::requestTextForLog(m_filter.dateEnd) << Utils::requestTextForLog(m_filter.usersIds)
                << Utils::requestTextForLog(m_filter.objectsIds) << Utils::requestTextForLog(m_filter.events);
        emit signalSendCmd(socket, CmdCreator::informationError(kNotRead, false));
        return;
    }
    const Filter filter = m_filter;
    const std::shared_ptr<ReplyRoom> room = context().replyRoom;
    finishOffThread<ChargedReply>(OffThread::Answer, [filter, room] { return journalReply(filter, room); },
                                  [this](const ChargedReply& reply) {
                                      if (!reply.bytes.isEmpty())
                                          emit signalSendCp1251(socket, reply.handOver());
                                  });
}

// The answer of a day's journal holds tens of megabytes: its room is taken as
// it grows, a slice at a time, each slice end a place where the work gives
// its turn to another user's or stops for a client that has gone.
ChargedReply GetAccessJournalInfoCommand::journalReply(const Filter& filter, const std::shared_ptr<ReplyRoom>& room)
{
    ChargedReply reply{QByteArray(), ReplyCharge(room)};
    bool stopped = false;
    const auto sliceEnd = [&reply, &stopped](qint64 answerChars) {
        stopped = !reply.charge.hold(answerChars * qint64(sizeof(QChar))) || !WorkScheduler::sliceEnd();
        return !stopped;
    };
    QString text = AccessMonitoringMgr::getAccessJournalInfo(filter.dateStart, filter.dateEnd, filter.usersIds,
                                                             filter.objectsIds, filter.events, filter.ip, sliceEnd);
    if (stopped)
        return ChargedReply();
    if (text.isNull())
        text = CmdCreator::informationError(kNotRead, false);
    // The text and its bytes side by side for a moment, then the bytes alone.
    if (!reply.charge.hold(text.size() * qint64(sizeof(QChar) + 1)))
        return ChargedReply();
    reply.bytes = Cp1251::fromUnicode(text);
    text = QString();
    reply.charge.hold(reply.bytes.size());
    return reply;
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
