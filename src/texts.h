#pragma once

#include <QString>
#include <QtGlobal>

// Process-wide texts that exist before main() runs.
extern const QString g_serviceName;   // "ZimStorageServer"
extern QString g_logFilePath;         // "output.log" until Utils::initLogFile
extern const QString g_holidaysTable; // "holidays"

// The administrator logged in to the administration GUI.
struct AdminRecord
{
    qint64 id = 0;
    QString login;
    QString password;
};

extern AdminRecord g_currentAdmin;
