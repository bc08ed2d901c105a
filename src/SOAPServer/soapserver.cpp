/*
 * Owns what the connections' threads share and hands each accepted socket over to be served. The
 * constructor fills m_limits with settings and with plain pointers to the budgets and turns held
 * here; accepted() passes m_limits to each new ServerThread, whose getDocuments() finds its turn,
 * its room and its spool folder there. A stop either lets requests under way finish or ends the
 * threads outright, as the destructor does.
 */
#include "soapserver.h"

#include "SOAPServer/serverthread.h"
#include "Transfer/abstractserver.h"
#include "Transfer/openfiles.h"
#include "Transfer/requestevidence.h"
#include "serversettings.h"
#include "zimpath.h"

#include <QDir>

namespace {

const char* const kChannel = "SOAP server";

} // namespace

SOAPServer::SOAPServer(QObject* parent)
    : AbstractServer(parent, kChannel)
    , m_requestBudget(ServerSettings::getSoapRequestBudgetBytes(), ServerThread::kMaxRequestBytes + 1)
    , m_replyBudget(std::make_shared<ReplyBudget>(ServerSettings::getCmdReplyBudgetBytes()))
    , m_turns(WorkTurns::kAnswersMadeAtOnce, AnswerTurns::waitingFor(kMaxConnections))
    , m_threads(Admission::bounds(kChannel, "is not being answered", kMaxConnections,
                                  ServerSettings::getSoapMaxConnectionsPerPeer(), ServerSettings::getSoapWaitMs()),
                &RequestEvidence::ofHttp)
{
    m_limits.waitMs = ServerSettings::getSoapWaitMs();
    m_limits.requestBudget = &m_requestBudget;
    m_limits.replyBudget = m_replyBudget.get();
    // Resolved now: the threads must not depend on the current folder.
    m_limits.spoolFolder = QDir(zimPath::getPath(zimPath::StorageTempDir)).absolutePath();
    m_spoolBudget = std::make_shared<SpoolBudget>(ServerSettings::getSoapSpoolBudgetBytes(), m_limits.spoolFolder);
    m_limits.spoolBudget = m_spoolBudget.get();
    // The databases and a backup write without a word to the uploads: the
    // spools look at the volume for them.
    connect(&m_volumeLook, &QTimer::timeout, this, [this] { m_spoolBudget->yieldToTheVolume(); });
    // Each tick reads m_spoolBudget anew, so one put in by setSpoolBudget() is looked after too.
    m_volumeLook.start(kVolumeLookMs);
    m_limits.turns = &m_turns;
    m_threads.setDescriptorsPerPlace(OpenFiles::kSoapPlace);
    holdArrivalsFor(m_threads.admission());
    connect(&m_threads, &ConnectionThreads::allEnded, this, &SOAPServer::requestsAnswered);
}

SOAPServer::~SOAPServer()
{
    // The budgets and the turns still stand here; the threads reach them by plain pointers.
    closeConnections();
}

// Every thread of the channel is a ServerThread.
void SOAPServer::finishRequests()
{
    // Told first, then woken: a waiting thread checks for its own end, and woken too early it
    // could find none and wait on.
    m_threads.finishAll([](QThread* thread) { static_cast<ServerThread*>(thread)->finishRequest(); });
    // Answers waiting for their turn or for room are not begun.
    m_turns.wake();
    m_spoolBudget->wake();
}

void SOAPServer::closeConnections()
{
    m_threads.endAll();
}

void SOAPServer::setMaxConnections(int maxConnections)
{
    m_threads.setMaxThreads(maxConnections);
    // Overwrites a number given by setAnswerTurns(), so call that one last when both are used.
    m_turns.setWaiting(AnswerTurns::waitingFor(maxConnections));
}

void SOAPServer::setMaxConnectionsPerPeer(int maxConnections)
{
    m_threads.setMaxPerPeer(maxConnections);
}

void SOAPServer::setGraceMs(int graceMs)
{
    m_threads.setGraceMs(graceMs);
}

void SOAPServer::setMaxWaiting(int maxWaiting)
{
    m_threads.setMaxWaiting(maxWaiting);
}

void SOAPServer::setReplyBudget(std::shared_ptr<ReplyBudget> budget)
{
    // The old budget may die here, so m_limits must point at the new one before a thread uses it.
    m_replyBudget = std::move(budget);
    m_limits.replyBudget = m_replyBudget.get();
}

void SOAPServer::setAnswerPieces(int pageRows, qint64 pieceBytes)
{
    // Must be above 0: findDocuments() stops at a page shorter than this, so 4 documents at 2 a
    // page take three reads, the last one empty.
    m_limits.pageRows = pageRows;
    m_limits.pieceBytes = pieceBytes;
}

void SOAPServer::setWaitStepMs(int stepMs)
{
    m_limits.waitStepMs = stepMs;
}

void SOAPServer::setAnswerTurns(int atOnce, int waiting)
{
    m_turns.setAtOnce(atOnce);
    m_turns.setWaiting(waiting);
}

void SOAPServer::setSpoolBudget(std::shared_ptr<SpoolBudget> budget)
{
    m_spoolBudget = std::move(budget);
    m_limits.spoolBudget = m_spoolBudget.get();
}

void SOAPServer::setReaderPace(const ReaderPace::Bounds& pace)
{
    m_limits.readerPace = pace;
}

void SOAPServer::accepted(qintptr socketDescriptor)
{
    // finishRequests() relies on this for its cast: nothing but a ServerThread is made here.
    m_threads.offer(socketDescriptor, [this](qintptr descriptor, std::shared_ptr<Admission::Place> place) {
        return new ServerThread(descriptor, m_limits, std::move(place));
    });
}
