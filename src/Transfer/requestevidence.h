#pragma once

#include "Transfer/admission.h"

#include <QByteArray>
#include <QDataStream>
#include <QHostAddress>
#include <QtGlobal>

#include <functional>

// What a waiting newcomer has sent so far, read off the bytes at the head of
// its connection by the channel's framing, without taking them: nothing, a
// part of its first request, or that request whole. Only the first
// kPeekBytes are looked at: a request longer than that shows as a part,
// which is all a client's first request needs (a login, an opening frame, a
// SOAP call are far smaller).
namespace RequestEvidence {

constexpr int kPeekBytes = 16 * 1024;

// A signed 32-bit count, then that many bytes (the command and file
// channels' frames); a count out of bounds shows nothing.
Admission::Evidence ofFrame(const QByteArray& head, QDataStream::ByteOrder order);
// An HTTP header ended by an empty line ("\r\n\r\n", or a bare "\n\n"),
// then the body its Content-Length announces.
Admission::Evidence ofHttp(const QByteArray& head);

// Whether peer is one of the desks of the person of the account a login
// names by its login, system login and domain.
using IsDesk = std::function<bool(const QString& login, const QString& systemLogin, const QString& domain,
                                  const QHostAddress& peer)>;

// The turn a whole login at the head of a command connection waits in
// (Admission::TurnProbe): the account it names, by its login, system login
// and domain; a null address for anything else, and for a login from one of
// the person's desks (isDesk), which waits in its address's turn, as
// requests do: however many addresses name his account, his login is not
// behind theirs. Only a hint for the order of the waiting: a login naming
// another's account waits in that turn, and proves nothing by it.
QHostAddress loginTurn(const QByteArray& head, const QHostAddress& peer = QHostAddress(),
                       const IsDesk& isDesk = IsDesk());
// loginTurn of what the accepted descriptor holds, from its peer, by the
// desks the logins know (LoginCommand::isDesk).
QHostAddress loginTurnOf(qintptr descriptor);

// What the accepted descriptor holds unread, at most kPeekBytes of it.
QByteArray peek(qintptr descriptor);

// How long ago the system made the accepted connection (it may have waited
// in the listener's queue since), in ms; 0 when the system does not say.
qint64 connectedMs(qintptr descriptor);

} // namespace RequestEvidence
