#pragma once

#include <QString>

// The folder that receives the clients' exported files (the setting
// pathExportDataCp), as the server reads it for a login's answer and for an
// export upload.
namespace ExportFolder {

// The setting as stored. A folder that is there but that this process may
// not write (one outside the program directory under the unit's read-only
// system, another user's) is named in an error line with the system's
// reason: logins still tell the clients it is there, and every export upload
// into it fails. The line comes once for a folder and reason, and again only
// when either changes or the folder could be written in between, so that
// logins do not repeat it.
QString read();

} // namespace ExportFolder
