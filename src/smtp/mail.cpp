/*
 * Resets an outgoing letter and tells whether it holds anything to send.
 */
#include "smtp/mail.h"

void mail::clear()
{
    *this = mail();
}

bool mail::isEmpty() const
{
    return recipients.isEmpty() || (subject.isEmpty() && body.isEmpty() && attachments.isEmpty());
}
