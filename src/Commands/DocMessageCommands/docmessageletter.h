#pragma once

#include "smtp/mail.h"

#include <QDateTime>
#include <QString>

struct DocMessageInfo;

// The notification of a new document message to its recipient: who sent it,
// the document's path below the sender's root, the day, the state of the
// document's DVK checking and the text. An empty letter (no recipient) when
// the users cache holds no address for the recipient.
mail docMessageLetter(qint64 docId, const DocMessageInfo& message, const QString& senderRoot,
                      const QDateTime& sent);
