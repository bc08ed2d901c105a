#pragma once

#include <QString>

// Why this process could not open path, for the administrator who mends it:
// the system's words for error, whose the file is (its folder's owner when
// the file is not there) and, when that is another user, the chown that
// gives mendFolder back to this process's user. A tool run as root leaves
// root's files behind, which the service's own user can then not open.
QString accessFailure(const QString& path, int error, const QString& mendFolder);
// The same for a box, in Russian: failed (what could not be done, in
// Russian), whose the file is and the mend, then the system's words for
// error as the system gives them.
QString shownAccessFailure(const QString& failed, const QString& path, int error, const QString& mendFolder);
