#pragma once

#include <QDateTime>
#include <QDebug>
#include <QString>

// Every log site writes one header first, then its items through Qt's debug
// stream: "E [time] (file : line)" at warning level for errors, "D [...]" at
// debug level for traces. The message handler routes them (see Utils below).
// The file is named from the top of the source tree ("src/…"), whatever
// folder the program was built in.
#define ZIM_LOG_HEADER(letter, timeFormat)                                              \
    QString(QStringLiteral(letter " [%1] (%2 : %3)"))                                   \
        .arg(QDateTime::currentDateTime().toString(QStringLiteral(timeFormat)),         \
             QLatin1String(Utils::sourceFileName(__FILE__)))                             \
        .arg(__LINE__)

#define LOG_ERR QMessageLogger().warning() << ZIM_LOG_HEADER("E", "hh:mm:ss.zzz")
#define LOG_DBG QMessageLogger().debug() << ZIM_LOG_HEADER("D", "hh:mm:ss.zzz")
// The login, logout, SOAP and daily clean-up traces carry the date too.
#define LOG_DBG_DATED QMessageLogger().debug() << ZIM_LOG_HEADER("D", "dd.MM.yyyy hh:mm:ss.zzz")
// An error line that others can make the server write again and again,
// written through PacedOutput as owner's entry of kind (owner empty: the
// server's own, paced per kind alone): built here with its site's time and
// place, then written now, later with the count of those left out, or only
// counted. LOG_ERR inside a PacedOutput::Scope paces per site instead.
#define LOG_ERR_PACED(owner, kind) Utils::PacedLine((owner), (kind)).stream() << ZIM_LOG_HEADER("E", "hh:mm:ss.zzz")

// Error-kind prefixes, written right after the header of an error line.
#define DB_ERR ":DB_Err: "
#define FS_ERR ":FS_Err: "
#define DC_ERR ":DC_Err: "
#define MS_ERR ":MS_Err: "

#include "journalsink.h"

namespace Utils {

// Lines logged on this thread while a scope lives are written, but never
// handed to the journal: the failures of the store the journal lives in,
// which journalling would only send back into the failing store.
class UnjournalledScope
{
public:
    UnjournalledScope();
    ~UnjournalledScope();
    UnjournalledScope(const UnjournalledScope&) = delete;
    UnjournalledScope& operator=(const UnjournalledScope&) = delete;

private:
    bool m_outer;
};

// The line of LOG_ERR_PACED, handed to PacedOutput once the statement has
// streamed it whole.
class PacedLine
{
public:
    PacedLine(const QString& owner, const QString& kind);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    QDebug& stream() { return m_stream; }

private:
    QString m_owner;
    QString m_kind;
    QString m_text;
    // Writes into m_text, which is made before it.
    QDebug m_stream;
};

void initLogFile();
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void appendToLogFile(const char* utf8Line);
QString getLogFilePath();
void stopLogging();
// file as the compiler named it (absolute, or relative to the build folder),
// from the top of the source tree on: a pointer into the same text.
const char* sourceFileName(const char* file);


} // namespace Utils
