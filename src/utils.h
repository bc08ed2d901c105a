#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

class QDialog;
class QWidget;

// Stateless helpers shared across the server: unique numbers and names,
// display names, file-name hygiene, list and text conversions, local
// addresses and file deletion. The log functions live in logging.h, the
// scrambler in scrambler.h and the client files in clientsettings.h.
namespace Utils {

// Seconds since 1259000000 (Unix time), strictly increasing within a run;
// a burst within one second runs ahead of the clock. Thread-safe.
quint32 getUniqueId();

// A login session id: "<number>_<n>". The number is drawn from the system's
// cryptographic random source so that a session id cannot be guessed.
QString getUniqueIdString(qint64 n);

// A path in dir (which the caller ends with "/") whose file did not exist and
// has now been created, empty, by this call, so two callers never get the
// same file. Every "XXX" of pattern (put in front when there is none) becomes
// the time "hhmmsszzz" read as a number, raised by 1 until the name is free.
// Separators in pattern are turned into "_" so the file stays inside dir.
// dir is created when missing.
QString getUniqueFileName(QString pattern, QString dir);

// A stored "yyyyMMddhhmmss" stamp as local time, read by position: readers
// of many rows parse one per row, and the general format parser costs more
// than the rest of their work. Anything else goes to that parser (and is
// invalid there alike).
QDateTime dateTimeFromStamp(const QString& text);

// Display name of a document kind; empty for kinds without a name.
QString getDocKindName(int kind);
// Display name of a client product type; "invalid" for unknown types.
QString getProductTypeName(int type);

// Characters that are not allowed in file names, and control characters,
// become blanks.
QString toValidFileName(QString name);

// Appends text to result with a line feed after every n-th word (n 0: as is).
void wrapWords(const QString& text, QString& result, int n);

// Deletes the listed files that exist. False for an empty list, or when some
// file could not be removed (those are named in one error line).
bool removeFiles(QStringList paths);

// IPv4 addresses of the running interfaces, loopback excluded, in interface
// order; empty when there is none.
QStringList getLocalIpAddresses();

// Splits text at separator; with "##", a backslash followed by "##" does not
// split and stays in the piece as it is.
QStringList splitEscaped(QString text, QString separator);

// Unreadable items give 0.
QList<int> toIntList(const QStringList& items);
QList<qint64> toLongLongList(const QStringList& items);
// Empty text gives an empty list; empty pieces give 0.
QList<qint64> splitToLongLongList(QString text, QString separator);

// dir + name is free: "<number>" or "<number>(<counter>)"; returns the name.
QString getFreeCopyName(QString dir, qint64 number);
// Value of the first environment entry matching pattern; "unknown" if none.
QString getEnvVariable(QString pattern);
QStringList variantsToStrings(const QVariantList& values);
// list ends with a null pointer; a null list gives an empty list.
QStringList cStringsToList(const char** list);
// The numbers in decimal joined by separator ("3;0;5"); empty for no numbers.
// Written into one buffer: a text per number would cost an allocation each,
// and deletions join tens of thousands of ids.
template<typename T>
QString joinNumbers(const QList<T>& values, QChar separator = QLatin1Char(';'))
{
    QString joined;
    // Twenty digits and a sign hold any 64-bit number.
    joined.reserve(values.size() * 8);
    QChar digits[21];
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            joined += separator;
        const T value = values.at(i);
        quint64 rest = value < 0 ? 0 - quint64(value) : quint64(value);
        int first = 21;
        do {
            digits[--first] = QLatin1Char(char('0' + rest % 10));
            rest /= 10;
        } while (rest != 0);
        if (value < 0)
            digits[--first] = QLatin1Char('-');
        joined.append(digits + first, 21 - first);
    }
    return joined;
}

// Stored passwords of users and administrators: the lower-case hexadecimal
// MD5 digest of the UTF-8 text, as stored files and clients expect.
QString passwordDigest(const QString& password);

// Takes away every permission of group and others from the existing file
// at path, keeping the owner's as they are (a read-only file stays
// read-only). For files that hold secrets and may have been made before
// the service created its files owner-only. False when the mode could not
// be changed; true when it needed no change or there is no file.
bool keepOwnerOnly(const QString& path);

// A warning box over parent (none: a window of its own) that says what
// failed and, below it, "Причина: " and the reason, waiting until it is
// closed: a failure the administrator caused in a dialog is said where he
// looks, not only in the log.
void showFailure(QWidget* parent, const QString& title, const QString& text, const QString& reason);

// Asks for a backup archive: a file dialog at the backup folder. Empty when
// none was chosen.
QString chooseBackupArchive();

// Restores the storage from archive: on the global thread pool while
// waitDialog runs modally (a watcher closes it when the restore ends), or in
// this thread when there is no dialog. Tells the outcome in a message box, a
// failure with its reason. False when the restore failed. Callers hold the
// program directory's lock from before the archive is asked for until this
// returns (RestoreLock), so no server of the directory runs meanwhile.
bool restoreFromBackup(const QString& archive, QDialog* waitDialog);

} // namespace Utils
