/*
 * Offers each accepted socket of the file channel to a set of connection threads, which makes a
 * DataTransfer for it once it has a place. The constructor gathers the settings into one set of
 * limits that new transfers are given, with pointers to the budgets and reader threads held here.
 * At a stop, finishRequests() lets requests under way end by themselves and requestsAnswered()
 * reports the last, stopCopies() interrupts, and closeConnections() ends what remains.
 */
#include "fileservertcp.h"

#include "Transfer/datatransfer.h"
#include "Transfer/fileframe.h"
#include "Transfer/openfiles.h"
#include "Transfer/requestevidence.h"
#include "serversettings.h"

namespace {

const char* const kChannel = "file server";

Admission::Bounds channelBounds()
{
    Admission::Bounds bounds = Admission::bounds(kChannel, "has named no live session",
                                                 FileServerTcp::kMaxConnections,
                                                 ServerSettings::getFileMaxConnectionsPerPeer(),
                                                 ServerSettings::getFileOpeningWaitMs());
    // The shared bounds know nothing of users or of proven connections, so these two are added for
    // this channel.
    bounds.maxPerOwner = ServerSettings::getFileMaxConnectionsPerUser();
    bounds.provenIdleMs = FileServerTcp::kProvenIdleMs;
    return bounds;
}

} // namespace

FileServerTcp::FileServerTcp(QObject* parent)
    : AbstractServer(parent, kChannel)
    , m_openingBudget(ServerSettings::getFileFrameBudgetBytes(), kMaxFrameBytes)
    , m_replyBudget(std::make_shared<ReplyBudget>(ServerSettings::getCmdReplyBudgetBytes()))
    , m_requestReaders(std::make_shared<RequestReaders>(ServerSettings::getRequestParseThreads()))
    , m_threads(channelBounds(),
                [](const QByteArray& head) { return RequestEvidence::ofFrame(head, FileFrame::kByteOrder); })
{
    m_limits.idleTimeoutMs = ServerSettings::getFileIdleTimeoutMs();
    m_limits.openingWaitMs = ServerSettings::getFileOpeningWaitMs();
    m_limits.openingTimeoutMs = ServerSettings::getFrameTimeoutMs();
    // The limits carry bare pointers to objects held by this server, so those objects must outlast
    // the transfers that use them.
    m_limits.openingBudget = &m_openingBudget;
    m_limits.replyBudget = m_replyBudget.get();
    m_limits.requestReaders = m_requestReaders.get();
    m_threads.setDescriptorsPerPlace(OpenFiles::kFilePlace);
    holdArrivalsFor(m_threads.admission());
    connect(&m_threads, &ConnectionThreads::allEnded, this, &FileServerTcp::requestsAnswered);
}

FileServerTcp::~FileServerTcp()
{
    // Members are destroyed in reverse order, so m_limits would go before m_threads; ending the
    // threads here comes before either.
    closeConnections();
}

// Every thread of the channel is a DataTransfer.
void FileServerTcp::finishRequests()
{
    m_threads.finishAll([](QThread* thread) { static_cast<DataTransfer*>(thread)->finishRequest(); });
}

void FileServerTcp::stopCopies()
{
    m_threads.interruptAll();
}

void FileServerTcp::closeConnections()
{
    m_threads.endAll();
}

void FileServerTcp::setParser(CmdParser* parser)
{
    m_parser = parser;
}

void FileServerTcp::setReplyBudget(std::shared_ptr<ReplyBudget> budget)
{
    // A running transfer could still hold the pointer to the old budget, which the assignment
    // below may free.
    Q_ASSERT(connectionCount() == 0);
    m_replyBudget = std::move(budget);
    // The limits keep a copy of the pointer, so it has to follow the exchange.
    m_limits.replyBudget = m_replyBudget.get();
}

void FileServerTcp::setRequestReaders(std::shared_ptr<RequestReaders> readers)
{
    Q_ASSERT(connectionCount() == 0);
    m_requestReaders = std::move(readers);
    m_limits.requestReaders = m_requestReaders.get();
}

void FileServerTcp::setMaxConnections(int maxConnections)
{
    m_threads.setMaxThreads(maxConnections);
}

void FileServerTcp::setMaxConnectionsPerPeer(int maxConnections)
{
    m_threads.setMaxPerPeer(maxConnections);
}

void FileServerTcp::setMaxConnectionsPerUser(int maxConnections)
{
    m_threads.setMaxPerOwner(maxConnections);
}

void FileServerTcp::setProvenIdleMs(int idleMs)
{
    m_threads.setProvenIdleMs(idleMs);
}

void FileServerTcp::setGraceMs(int graceMs)
{
    m_threads.setGraceMs(graceMs);
}

void FileServerTcp::setMaxWaiting(int maxWaiting)
{
    m_threads.setMaxWaiting(maxWaiting);
}

void FileServerTcp::setLastAnswerMs(int ms)
{
    m_limits.lastAnswerMs = ms;
}

void FileServerTcp::accepted(qintptr socketDescriptor)
{
    // The function reads m_limits and m_parser when it runs, not when the socket is offered, so a
    // transfer gets the values in force when it is made.
    m_threads.offer(socketDescriptor, [this](qintptr descriptor, std::shared_ptr<Admission::Place> place) {
        auto* transfer = new DataTransfer(descriptor, m_limits, std::move(place));
        transfer->setParser(m_parser);
        return transfer;
    });
}
