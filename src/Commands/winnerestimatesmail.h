#pragma once

#include "smtp/mail.h"

#include <QDateTime>
#include <QList>

// The winners' daily run: it starts checks through EditCheckWinnerCommand, so
// it sits with the commands, above the lot utilities it reads offers with.
namespace VornUtils {

// The daily letter on the offers dated within the day before now, one per
// address of the setting winner_report_address, appended to letters for the
// caller to queue. Each offers folder still in the start status of its
// schema, below a folder under check, is sent to checking at once: status
// winner_status_id, the checker's group (the group or user the ancestor's
// check names), the folder's owner as responsible person, in the name of
// winner_checking_user_id. A letter lists the offers of folders on check and
// the important offers; with no such offer there is no letter.
void sendWinnerEstimatesMail(QList<mail>& letters, const QDateTime& now = QDateTime::currentDateTime());

} // namespace VornUtils
