#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The connection files from which the desktop clients learn where the server
// is, and the checksum that tells a client whether its copy of the client
// product's user templates is current.
namespace Utils {

// Writes "storage_settings.ini" (group "server") in "./client_settings/ZIM/"
// and "settings.ini" (group "storage") in "./client_settings/KL/" with the
// address, the command and file ports and the domain-authentication flag;
// other content of the files is kept. Run at every service start.
void writeClientSettingsFiles();
// The same with the local addresses given (the first one is used;
// "127.0.0.1" when there is none).
void writeClientSettingsFilesFor(const QStringList& localAddresses);

// SHA-1 (20 raw bytes) over the plain files of dirPath, smallest first and
// equal sizes by name descending; "checksum", subfolders and links skipped.
QByteArray getDirChecksum(const QString& dirPath);

// The directory's stored checksum as CP1251 text: the file "checksum" in
// dirPath, made from getDirChecksum on first use and never refreshed.
QString getStoredDirChecksum(const QString& dirPath);

} // namespace Utils
