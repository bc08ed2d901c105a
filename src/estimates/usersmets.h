#pragma once

#include "SQL/queuedwrite.h"
#include "records/usersmetinfo.h"

#include <QList>

class QObject;

// The estimates users report (table user_smets): each user's list is kept
// whole, as the user's client last sent it.
namespace UserSmets {

// Replaces the rows of every user that the records name by the records, in
// one transaction, and tells done the outcome on context's thread (see
// QueuedWrite::runAsync). Users the records do not name keep their rows.
void replace(const QList<UserSmetInfo>& records, QObject* context, QueuedWrite::Completion done);

} // namespace UserSmets
