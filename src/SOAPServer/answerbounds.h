#pragma once

#include <QtGlobal>

// What answers to outside systems may take of the server, in one place. No
// SOAP peer proves itself, so what it asks for is given in turns and within
// budgets, never at the cost of the users' own work:
//
//   making answers          kMadeAtOnce getDocuments made at once (their
//   (the SQL command        pages on the SQL command thread, their items on
//   thread, the documents   a core each), the others waiting their turn (the
//   cache, the cores)       addresses taking turns), at most
//                           kWaitingToBeMade of them; past that, or past an
//                           answer's wait (soap_wait_ms), the busy fault
//                           (AnswerTurns)
//   the data disk           the answers' spools, made and not yet sent,
//                           within soap_spool_budget_mib together, and never
//                           so much that the volume keeps less free than the
//                           uploads' reserve, the uploads under way and that
//                           budget once more; an answer finding no room
//                           waits for it within its wait, then the busy
//                           fault (SpoolBudget)
//   a place                 a reader taking its answer at kReaderFloorBytes-
//                           PerSecond or more (over kReaderWindowMs, after
//                           kReaderGraceMs) keeps its place as a moving
//                           transfer; a slower one may be taken by a whole
//                           request, and a stop does not wait for it
//                           (ServerThread::sendAnswer, ReaderPace)
namespace AnswerBounds {

// getDocuments of every coded document of an office (20 000, 5.4 MB) is
// made in about 0.13 s alone on the development machine: 5 ms of page reads
// on the SQL command thread, the rest its items (each document's sum from
// the documents cache) and its spool on its connection's thread, a core's
// work. Four at once take four cores at most, leave a user's write behind
// four page reads at most, and make some thirty such answers a second.
constexpr int kMadeAtOnce = 4;
// Those waiting have seven turns to wait at most: about a second on a quiet
// machine, a few under a flood's load (0.4 to 1 s an answer, its sending
// included), far within an answer's wait (soap_wait_ms, 30 s), so an outside
// system asking a dozen at once is served, not told the server is busy.
// More would hold places for answers made only at the end of their wait.
// Never more than half the channel's places less those being made, so the
// others are left to requests answered at once (a GET, the WSDL).
constexpr int kWaitingToBeMade = 28;

// A client taking its answer slower than this (128 kbit/s, below any line
// an outside system reads over) holds its place only while no whole request
// waits for one.
constexpr qint64 kReaderFloorBytesPerSecond = 16 * 1024;
// The rate is what the client took over the last kReaderWindowMs, from
// kReaderGraceMs after the answer's first piece: a client's first reads
// fill its receive buffer at once, its pauses between reads are shorter.
constexpr int kReaderWindowMs = 2000;
constexpr int kReaderGraceMs = 2000;

} // namespace AnswerBounds
