#include "Commands/commandframe.h"

#include "CmdCreator/cmdcreator.h"
#include "Commands/command.h"
#include "logging.h"
#include "pacedoutput.h"
#include "requestlog.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"

#include <QAbstractSocket>

namespace {

// A listener on every address sees IPv4 peers as IPv4-mapped IPv6; the
// journal and the login throttle want them as clients know them.
QHostAddress plainPeer(const QHostAddress& peer)
{
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : peer;
}

// The command channel deletes a connection's socket when it forgets the
// connection; the file channel keeps it until the connection's last
// command has finished, so there the socket's disconnection tells. Both
// happen on the socket's own thread; the flag is read on any. A request
// run after its connection closed would see neither: both have fired.
WorkScheduler::Gone goneWith(QIODevice* connection, CommandFrame::Connection state, const Command& command)
{
    if (!connection)
        return {};
    auto gone = std::make_shared<std::atomic<bool>>(state == CommandFrame::Connection::Gone);
    const auto setGone = [gone] { gone->store(true); };
    QObject::connect(connection, &QObject::destroyed, &command, setGone, Qt::DirectConnection);
    if (auto* socket = qobject_cast<QAbstractSocket*>(connection))
        QObject::connect(socket, &QAbstractSocket::disconnected, &command, setGone, Qt::DirectConnection);
    return gone;
}

} // namespace

QString CommandFrame::sessionOf(const Session& session, const QIODevice* connection)
{
    switch (session.source) {
    case SessionSource::None:
        return QString();
    case SessionSource::Request:
        return session.requestSessionId;
    case SessionSource::Connection:
        return session.requestSessionId.isEmpty() ? Command::boundSession(connection) : session.requestSessionId;
    }
    return QString();
}

qint64 CommandFrame::liveUserOf(const Session& session, const QIODevice* connection)
{
    const QString id = sessionOf(session, connection);
    return id.isEmpty() ? 0 : SessionRegistry::instance()->getSession(id).id;
}

bool CommandFrame::run(Command& command, const Session& session, QIODevice* connection, const QHostAddress& peer,
                       std::shared_ptr<ReplyRoom> replyRoom, Connection state, std::shared_ptr<LoginPlace> loginPlace)
{
    command.socket = connection;
    CommandContext& context = command.m_context;
    context.connection = connection;
    context.peer = plainPeer(peer);
    context.gone = goneWith(connection, state, command);
    context.loginPlace = std::move(loginPlace);
    // Until a live session answers for it, what the request makes the
    // server write is its address's, paced per address.
    const PacedOutput::Scope paced(PacedOutput::ofPeer(context.peer));
    if (session.source != SessionSource::None) {
        context.sessionId = sessionOf(session, connection);
        const SessionRegistry::SessionUse use = SessionRegistry::instance()->useSession(context.sessionId);
        if (!use.live) {
            if (session.logsRefusal)
                LOG_ERR << "invalid session:" << Utils::requestTextForLog(context.sessionId);
            command.refuse(CmdCreator::sessionNotFound(use.displaced));
            return false;
        }
        PacedOutput::Scope::becomeUser(use.user.id);
        context.user = use.user;
        // The connection's unread replies count against the user who asks
        // for them, however many connections and addresses the user spreads
        // them over.
        if (replyRoom)
            replyRoom->chargeTo(use.user.id);
    }
    context.replyRoom = std::move(replyRoom);

    command.m_logged = ServerSettings::getUseCommandLog();
    command.m_logForm = session.logForm;
    if (command.m_logged && command.writesStartLine()) {
        const QString name = command.logName();
        Command::appendCommandLog(command.logsUserId()
                                      ? QStringLiteral("%1 start\t%2").arg(name).arg(context.user.id)
                                      : QStringLiteral("%1 start").arg(name));
    }
    command.m_elapsed.start();
    command.execute();
    if (command.finishesLater())
        QObject::connect(&command, &Command::finished, &command, [&command] { writeDoneLine(command); });
    else
        writeDoneLine(command);
    return true;
}

void CommandFrame::writeDoneLine(Command& command)
{
    if (!command.m_writesDoneLine || !command.m_logged)
        return;
    const QString name = command.logName();
    if (command.m_logForm == CommandLogForm::StartFinish) {
        Command::appendCommandLog(command.logsUserId()
                                      ? QStringLiteral("%1 finish\t%2").arg(name).arg(command.m_context.user.id)
                                      : QStringLiteral("%1 finish").arg(name));
        return;
    }
    const qint64 elapsed = command.m_elapsed.elapsed();
    Command::appendCommandLog(command.logsUserId()
                                  ? QStringLiteral("%1 done\t%2\t%3").arg(name).arg(elapsed).arg(command.m_context.user.id)
                                  : QStringLiteral("%1 done\t%2").arg(name).arg(elapsed));
}
