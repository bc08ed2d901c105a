/*
 * Sends a prepared refusal under another command's log name; a null reply sends nothing and drops
 * the done line.
 */
#include "Commands/refusedrequest.h"

RefusedRequest::RefusedRequest(const QMetaObject& command, const QString& reply)
    : m_logName(QString::fromLatin1(command.className()))
    , m_reply(reply)
{
}

void RefusedRequest::execute()
{
    if (m_reply.isNull())
        omitDoneLine();
    else
        refuse(m_reply);
}

QString RefusedRequest::logName() const
{
    return m_logName;
}
