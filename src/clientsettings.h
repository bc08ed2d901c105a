#pragma once

#include <QByteArray>
#include <QFileInfoList>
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

// The plain files of dirPath (hidden ones too) that the checksum covers, in
// its order: smallest first and equal sizes by name descending; "checksum",
// subfolders and links left out.
QFileInfoList getDirChecksumFiles(const QString& dirPath);
// SHA-1 (20 raw bytes) over the contents of getDirChecksumFiles in order.
QByteArray getDirChecksum(const QString& dirPath);

// The directory's stored checksum as CP1251 text: the file "checksum" in
// dirPath, made from getDirChecksum when it is missing and made again when
// anything in the folder changed after it was written (a file written,
// added, removed or renamed). A "checksum" written by hand after the last
// change is served as it is.
QString getStoredDirChecksum(const QString& dirPath);

} // namespace Utils
